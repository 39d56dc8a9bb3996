// JSON forms of the development server's records, shared by the agent and control endpoints,
// and the answer that a handler gives back.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "devserver.h"

namespace movarin::devserver {

using Json = nlohmann::ordered_json;

// A request as the endpoint handlers see it.
struct Incoming {
  const RecordedRequest& recorded;
  std::string method;
  std::string path;                                // percent-decoded
  std::multimap<std::string, std::string> params;  // decoded query
  std::string body;                                // after transfer decoding; empty for a form
  bool multipart = false;
  std::vector<FormPart> parts;

  std::string param(const std::string& name) const;
  bool has_param(const std::string& name) const { return params.count(name) != 0; }
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

Reply json_reply(const Json& body, int status = 200);
Reply error_reply(int status, std::string_view message);

Json to_json(const Device& device);  // DeviceSnapshot
Json to_json(const Organization& organization);
Json to_json(const RuntimeSettings& runtime);
Json to_json(const Command& command);    // DeviceCommandEnvelope
Json to_json(const Release& release);    // AgentUpdateRelease
Json to_json(const Analysis& analysis);  // AnalysisEnvelope

}  // namespace movarin::devserver
