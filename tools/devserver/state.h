// Everything the development server knows: devices, commands, the release, analyses, the
// recorded traffic and the pending faults. Not synchronised; DevServer holds one mutex
// around every use.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devserver.h"

namespace movarin::devserver {

struct State {
  explicit State(const Options& options);

  std::string base_url;
  Organization organization;
  RuntimeSettings runtime;
  std::set<std::string, std::less<>> activation_codes;
  std::vector<Device> devices;  // in registration order
  std::string last_token;
  std::vector<Command> commands;  // in queueing order
  std::optional<Release> release;
  std::map<std::string, std::string, std::less<>> downloads;  // file name to bytes
  std::vector<AnalysisStep> analysis_script;
  std::vector<Analysis> analyses;
  bool analyses_held = false;
  std::vector<RecordedRequest> requests;
  std::deque<Fault> faults;
  // The `error` text of the 401 that refuses an unknown token.
  std::string token_refusal = "Device token is invalid.";

  Device* device_by_token(std::string_view token);
  Device* device_by_id(std::string_view id);
  Command* command_of(const Device& device, std::string_view id);
  Analysis* analysis_of(const Device& device, std::string_view id);

  Device& register_device(std::string name, std::string platform, std::string version,
                          std::optional<std::string> fingerprint, std::string activation_code);
  const std::string& rotate_token(Device& device);
  std::optional<Command> queue_command(NewCommand command);
  Release set_release(Release next);
  Analysis& add_analysis(const Device& device, std::string prompt, std::optional<std::string> title,
                         std::vector<FormPart> parts);
  // Reveals the analysis's next scripted status.
  void poll(Analysis& analysis);
  // Takes one use of the first fault that matches, if any.
  std::optional<Fault> take_fault(std::string_view method, std::string_view path);
};

// -1, 0 or 1 as dotted version a is lower than, equal to or higher than b. Each component
// counts by its leading digits; missing components count as 0.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace movarin::devserver
