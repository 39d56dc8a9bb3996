// Control endpoints: JSON in, a DevServer call, JSON out. Malformed input is answered with
// 400 and {"error": text} naming the offending key.
#include "control_api.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "encoding.h"

namespace movarin::devserver {
namespace {

struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr std::size_t kDefaultInstallerSize = 4096;

// Parses with exceptions turned off, so malformed JSON and an empty body both come back discarded
// and are refused here; a valid array, text or number is refused as well, so every handler below
// may assume an object.
Json object_body(const Incoming& request) {
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    throw BadRequest("The body must be a JSON object.");
  }
  return body;
}

// Treats an explicit null the same as a missing key. {"summary": null} therefore behaves like
// leaving summary out, and for a required key it yields "is required".
const Json* member(const Json& body, const char* key) {
  const auto found = body.find(key);
  return found == body.end() || found->is_null() ? nullptr : &*found;
}

// A key that is present but not a text is refused, naming the key. For example {"version": 3}
// gives "version must be a text." There is no conversion from numbers or booleans.
std::optional<std::string> optional_text(const Json& body, const char* key) {
  const Json* value = member(body, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw BadRequest(std::string(key) + " must be a text.");
  return value->get<std::string>();
}

// A missing or null key gives "is required", while a wrong type gives "must be a text". The caller
// can tell the two cases apart from the message alone.
std::string required_text(const Json& body, const char* key) {
  std::optional<std::string> value = optional_text(body, key);
  if (!value) throw BadRequest(std::string(key) + " is required.");
  return std::move(*value);
}

// Only JSON true and false pass. The text "true" and the number 1 are both refused.
std::optional<bool> optional_bool(const Json& body, const char* key) {
  const Json* value = member(body, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) throw BadRequest(std::string(key) + " must be true or false.");
  return value->get<bool>();
}

// Only JSON that the library stores as unsigned passes: 5 does, while -1, 2.5 and 5.0 are refused.
// The value is not range-checked here, so each caller bounds it where it needs to.
std::optional<std::uint64_t> optional_number(const Json& body, const char* key) {
  const Json* value = member(body, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number_unsigned()) {
    throw BadRequest(std::string(key) + " must be a non-negative whole number.");
  }
  return value->get<std::uint64_t>();
}

Json ok() {
  return Json{{"ok", true}};
}

// Headers are sent as a list of name/value pairs rather than an object, so their order and any
// repeated names survive. The body goes out as base64 because it may hold any bytes, such as a
// multipart upload.
Json recorded_json(const RecordedRequest& request) {
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers) {
    headers.push_back(Json{{"name", name}, {"value", value}});
  }
  return Json{{"method", request.method},
              {"path", request.path},
              {"query", request.query},
              {"headers", std::move(headers)},
              {"bodyBase64", base64_encode(request.body)},
              {"connection", request.connection}};
}

// Extends the fields to_json gives with the ones the steering side sees. Each empty optional is
// written as JSON null, so the key is always present.
Json device_record_json(const Device& device) {
  Json out = to_json(device);
  out["token"] = device.token;
  out["fingerprint"] = device.fingerprint ? Json(*device.fingerprint) : Json(nullptr);
  out["activationCode"] = device.activation_code;
  out["lastHeartbeat"] = device.last_heartbeat ? Json(*device.last_heartbeat) : Json(nullptr);
  return out;
}

Json command_record_json(const Command& command) {
  Json out = to_json(command);
  out["deviceId"] = command.device_id;
  out["note"] = command.note ? Json(*command.note) : Json(nullptr);
  out["result"] = command.result;
  out["success"] = command.success ? Json(*command.success) : Json(nullptr);
  return out;
}

// Reports only the installer's length. A release record does not carry the bytes themselves, which
// may be large.
Json release_record_json(const Release& release) {
  Json out = to_json(release);
  out["mandatory"] = release.mandatory;
  out["updateAvailable"] =
      release.update_available ? Json(*release.update_available) : Json(nullptr);
  out["installerSize"] = release.installer.size();
  return out;
}

Json analysis_record_json(const Analysis& analysis) {
  Json out = to_json(analysis);
  out["deviceId"] = analysis.device_id;
  out["polls"] = analysis.polls;
  Json parts = Json::array();
  for (const FormPart& part : analysis.parts) {
    // A part counts as a file when it has a filename or a content type. Such a part reports its
    // size with a null value; a plain form field reports its content as the value.
    const bool file = !part.filename.empty() || !part.content_type.empty();
    parts.push_back(Json{{"name", part.name},
                         {"filename", part.filename},
                         {"contentType", part.content_type},
                         {"size", part.content.size()},
                         {"value", file ? Json(nullptr) : Json(part.content)}});
  }
  out["parts"] = std::move(parts);
  return out;
}

// Every method other than DELETE lists the recorded requests. The route table admits only GET and
// DELETE here.
Reply requests(DevServer& server, const Incoming& request) {
  if (request.method == "DELETE") {
    server.clear_requests();
    return json_reply(ok());
  }
  Json list = Json::array();
  for (const RecordedRequest& recorded : server.requests()) list.push_back(recorded_json(recorded));
  return json_reply(Json{{"ok", true}, {"requests", std::move(list)}});
}

Reply devices(DevServer& server, const Incoming&) {
  Json list = Json::array();
  for (const Device& device : server.devices()) list.push_back(device_record_json(device));
  return json_reply(
      Json{{"ok", true}, {"devices", std::move(list)}, {"lastToken", server.last_token()}});
}

Reply activation_codes(DevServer& server, const Incoming& request) {
  server.add_activation_code(required_text(object_body(request), "code"));
  return json_reply(ok());
}

// GET lists the queued commands and POST queues one. The payload is copied as any JSON value, but
// null counts as absent.
Reply commands(DevServer& server, const Incoming& request) {
  if (request.method == "GET") {
    Json list = Json::array();
    for (const Command& command : server.commands()) list.push_back(command_record_json(command));
    return json_reply(Json{{"ok", true}, {"commands", std::move(list)}});
  }
  const Json body = object_body(request);
  NewCommand command;
  command.kind = required_text(body, "kind");
  if (const Json* payload = member(body, "payload")) command.payload = nlohmann::json(*payload);
  command.summary = optional_text(body, "summary");
  command.device_id = optional_text(body, "deviceId");
  // Whether a deviceId was given only picks the 404 text when queue_command finds no device to
  // take the command.
  const bool named = command.device_id.has_value();
  const std::optional<Command> queued = server.queue_command(std::move(command));
  if (!queued) return error_reply(404, named ? "No such device." : "No device is registered.");
  return json_reply(Json{{"ok", true}, {"command", command_record_json(*queued)}});
}

// Starts from a copy of the current settings, so a PUT or POST changes only the keys it names. GET
// returns the settings unchanged; a write returns them as they were stored.
Reply runtime(DevServer& server, const Incoming& request) {
  RuntimeSettings settings = server.runtime();
  if (request.method != "GET") {
    const Json body = object_body(request);
    const auto number = [&](const char* key, std::uint64_t& field) {
      if (auto value = optional_number(body, key)) field = *value;
    };
    number("heartbeatIntervalSeconds", settings.heartbeat_interval_seconds);
    number("analysisPollIntervalSeconds", settings.analysis_poll_interval_seconds);
    number("deviceOfflineAfterMinutes", settings.device_offline_after_minutes);
    number("maxScreenshotBytes", settings.max_screenshot_bytes);
    // The list is replaced whole, never merged. An empty array is accepted and clears it.
    if (const Json* types = member(body, "supportedScreenshotMimeTypes")) {
      const auto refuse = [] {
        throw BadRequest("supportedScreenshotMimeTypes must be a list of texts.");
      };
      if (!types->is_array()) refuse();
      std::vector<std::string> list;
      for (const Json& type : *types) {
        if (!type.is_string()) refuse();
        list.push_back(type.get<std::string>());
      }
      settings.supported_screenshot_mime_types = std::move(list);
    }
    server.set_runtime(settings);
  }
  return json_reply(Json{{"ok", true}, {"runtime", to_json(settings)}});
}

Reply release(DevServer& server, const Incoming& request) {
  if (request.method == "DELETE") {
    server.clear_release();
    return json_reply(ok());
  }
  if (request.method == "GET") {
    const std::optional<Release> current = server.release();
    return json_reply(
        Json{{"ok", true}, {"release", current ? release_record_json(*current) : Json(nullptr)}});
  }
  // A new release is built from scratch, so any key that is left out falls back to its default
  // rather than keeping the previous release's value. mandatory, for example, becomes false.
  const Json body = object_body(request);
  Release next;
  next.version = required_text(body, "version");
  if (auto channel = optional_text(body, "channel")) next.channel = std::move(*channel);
  next.mandatory = optional_bool(body, "mandatory").value_or(false);
  // installerBase64 wins when given, and installerSize is then ignored. Invalid base64 is a 400
  // error, and nothing is stored.
  if (auto encoded = optional_text(body, "installerBase64")) {
    std::optional<std::string> bytes = base64_decode(*encoded);
    if (!bytes) throw BadRequest("installerBase64 is not valid base64.");
    next.installer = std::move(*bytes);
  } else {
    // With neither key given, generated installer bytes of kDefaultInstallerSize, 4096, are used.
    // For example, {"installerSize": 10} yields a 10-byte installer.
    next.installer = make_installer_bytes(static_cast<std::size_t>(
        optional_number(body, "installerSize").value_or(kDefaultInstallerSize)));
  }
  next.installer_url = optional_text(body, "installerUrl");
  next.installer_sha256 = optional_text(body, "installerSha256");
  next.release_notes_url = optional_text(body, "releaseNotesUrl");
  next.published_at = optional_text(body, "publishedAt");
  next.minimum_supported_version = optional_text(body, "minimumSupportedVersion");
  next.update_available = optional_bool(body, "updateAvailable");
  return json_reply(
      Json{{"ok", true}, {"release", release_record_json(server.set_release(std::move(next)))}});
}

// The list must hold at least one step. Each step needs a status text, and its other three texts
// are optional.
Reply analysis_script(DevServer& server, const Incoming& request) {
  const Json body = object_body(request);
  const Json* steps = member(body, "steps");
  if (steps == nullptr || !steps->is_array() || steps->empty()) {
    throw BadRequest("steps must be a non-empty list.");
  }
  std::vector<AnalysisStep> script;
  for (const Json& step : *steps) {
    if (!step.is_object()) throw BadRequest("Each step must be a JSON object.");
    script.push_back(
        AnalysisStep{required_text(step, "status"), optional_text(step, "resultSummary"),
                     optional_text(step, "resultMarkdown"), optional_text(step, "errorMessage")});
  }
  server.set_analysis_script(std::move(script));
  return json_reply(ok());
}

Reply analyses(DevServer& server, const Incoming&) {
  Json list = Json::array();
  for (const Analysis& analysis : server.analyses()) list.push_back(analysis_record_json(analysis));
  return json_reply(Json{{"ok", true}, {"analyses", std::move(list)}});
}

// DELETE removes every injected fault. POST adds one, after checking all its keys.
Reply faults(DevServer& server, const Incoming& request) {
  if (request.method == "DELETE") {
    server.clear_faults();
    return json_reply(ok());
  }
  const Json body = object_body(request);
  Fault fault;
  fault.path = required_text(body, "path");
  const std::string match = optional_text(body, "match").value_or("exact");
  if (match != "exact" && match != "prefix") throw BadRequest("match must be exact or prefix.");
  fault.prefix = match == "prefix";
  // An empty method is what an absent key becomes; it is passed to the Fault as it is.
  fault.method = optional_text(body, "method").value_or("");
  // times defaults to 1. A times of 0 reaches inject_fault, which adds nothing, yet the reply is
  // still ok.
  fault.times = static_cast<std::size_t>(optional_number(body, "times").value_or(1));
  fault.delay = std::chrono::milliseconds(optional_number(body, "delayMs").value_or(0));
  fault.drop = optional_bool(body, "drop").value_or(false);
  if (auto status = optional_number(body, "status")) {
    // An out-of-range code such as 42 or 600 is refused before it can reach a status line. A
    // status left out stays unset.
    if (*status < 100 || *status > 599) throw BadRequest("status must be from 100 to 599.");
    fault.status = static_cast<int>(*status);
  }
  fault.body = optional_text(body, "body").value_or("");
  if (auto type = optional_text(body, "contentType")) fault.content_type = std::move(*type);
  if (const Json* headers = member(body, "headers")) {
    if (!headers->is_object()) throw BadRequest("headers must be an object of texts.");
    // Headers keep the order the JSON object gives when iterated. Every value must be a text, or
    // the whole fault is refused.
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) throw BadRequest("headers must be an object of texts.");
      fault.headers.emplace_back(name, value.get<std::string>());
    }
  }
  fault.body_size = optional_number(body, "bodySize").value_or(0);
  fault.endless = optional_bool(body, "endless").value_or(false);
  fault.raw = optional_text(body, "raw");
  fault.bytes_per_second = optional_number(body, "bytesPerSecond").value_or(0);
  server.inject_fault(std::move(fault));
  return json_reply(ok());
}

// The path is compared whole, with no prefix or pattern matching. methods lists every verb the
// route's handler expects to see.
struct ControlRoute {
  std::string_view path;
  std::vector<std::string_view> methods;
  Reply (*handler)(DevServer&, const Incoming&);
};

// A function-local static, built once on first use; its initialization is thread-safe in C++11 and
// later.
const std::vector<ControlRoute>& control_routes() {
  static const std::vector<ControlRoute> table = {
      {"/_dev/requests", {"GET", "DELETE"}, requests},
      {"/_dev/devices", {"GET"}, devices},
      {"/_dev/activation-codes", {"POST", "PUT"}, activation_codes},
      {"/_dev/commands", {"GET", "POST"}, commands},
      {"/_dev/runtime", {"GET", "PUT", "POST"}, runtime},
      {"/_dev/release", {"GET", "PUT", "POST", "DELETE"}, release},
      {"/_dev/analysis-script", {"PUT", "POST"}, analysis_script},
      {"/_dev/analyses", {"GET"}, analyses},
      {"/_dev/faults", {"POST", "DELETE"}, faults},
  };
  return table;
}

}  // namespace

// Routes are searched in order until one path matches exactly. A method that is not listed gets
// 405 before the handler runs, and an unknown path gets 404. For example, PATCH /_dev/release
// gives 405 and GET /_dev/nothing gives 404.
Reply handle_control_request(DevServer& server, const Incoming& request) {
  for (const ControlRoute& route : control_routes()) {
    if (route.path != request.path) continue;
    bool allowed = false;
    for (std::string_view method : route.methods) allowed = allowed || method == request.method;
    if (!allowed) return error_reply(405, "Method not allowed.");
    // Only BadRequest becomes a 400. Each handler parses every key before its single DevServer
    // call, so a refused body leaves the server unchanged; other exceptions propagate to the
    // caller.
    try {
      return route.handler(server, request);
    } catch (const BadRequest& error) {
      return error_reply(400, error.what());
    }
  }
  return error_reply(404, "Unknown development endpoint.");
}

}  // namespace movarin::devserver
