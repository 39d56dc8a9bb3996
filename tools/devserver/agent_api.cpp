// Endpoints of the agent API. Replies carry every key of the agent's reply types, absent
// optional values as null; refusals carry {"error": text}, which the agent shows as is.
#include "agent_api.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding.h"

namespace movarin::devserver {
namespace {

using Handler = std::function<Reply(State&, Incoming&, Device&, const std::vector<std::string>&)>;

// One dispatch entry. The method and each non-placeholder segment must equal the request's
// exactly, and the handler receives the placeholder segments in order.
struct Route {
  std::string_view method;
  std::string_view pattern;  // "{}" stands for one path segment
  Handler handler;
};

// Splits at every '/' and keeps empty pieces, so "/agent/me" gives {"", "agent", "me"}, "" gives
// {""}, and a trailing slash adds a final empty piece. The loop's <= lets that last empty piece be
// produced.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The segments that the pattern's placeholders stand for, or none when it does not match.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view path) {
  // Because empty pieces count, "/agent/me/" has four segments and does not match "/agent/me".
  const auto want = segments(pattern);
  const auto have = segments(path);
  if (want.size() != have.size()) return std::nullopt;
  std::vector<std::string> captured;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "{}") {
      // A placeholder refuses an empty segment, so "/agent/commands//ack" matches no route.
      if (have[i].empty()) return std::nullopt;
      captured.emplace_back(have[i]);
    } else if (want[i] != have[i]) {
      return std::nullopt;
    }
  }
  return captured;
}

std::optional<Json> json_body(const Incoming& request) {
  // Parses without exceptions: malformed text yields a discarded value. Valid JSON that is not an
  // object is still returned, so callers check is_object themselves.
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

// Only a string value counts. A key holding a number, null or object reads as absent, so "name": 5
// gets the "required" refusal.
std::optional<std::string> text_member(const Json& body, const char* key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string trimmed(std::string_view text) {
  // Only ASCII space, tab, CR and LF are trimmed, so a name made of other spaces still counts as
  // non-blank.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

Reply bad_json() {
  return error_reply(400, "Request body must be a JSON object.");
}

// Reached without a token, before the route table. The checks run in a fixed order: JSON object
// (400), code present (400), code known (403), then name non-blank (422). The name is stored
// untrimmed. Platform and version fall back to "windows" and "0.1.0".
Reply register_device(State& state, const Incoming& request) {
  const std::optional<Json> body = json_body(request);
  if (!body || !body->is_object()) return bad_json();
  const std::optional<std::string> code = text_member(*body, "activationCode");
  if (!code) return error_reply(400, "activationCode is required.");
  if (!state.activation_codes.contains(*code)) {
    return error_reply(403, "Activation code is invalid or expired.");
  }
  std::optional<std::string> name = text_member(*body, "name");
  if (!name || trimmed(*name).empty()) return error_reply(422, "Device name is required.");
  Device& device = state.register_device(
      std::move(*name), text_member(*body, "platform").value_or("windows"),
      text_member(*body, "version").value_or("0.1.0"), text_member(*body, "fingerprint"), *code);
  // The reply carries the new device's token, which later requests send as the Bearer credential.
  return json_reply(Json{{"ok", true},
                         {"token", device.token},
                         {"device", to_json(device)},
                         {"organization", to_json(state.organization)}});
}

Reply me(State& state, const Incoming&, Device& device, const std::vector<std::string>&) {
  return json_reply(Json{{"ok", true},
                         {"device", to_json(device)},
                         {"organization", to_json(state.organization)},
                         {"runtime", to_json(state.runtime)},
                         {"serverTime", timestamp_now()}});
}

Reply heartbeat(State& state, const Incoming& request, Device& device,
                const std::vector<std::string>&) {
  const std::optional<Json> body = json_body(request);
  if (!body || !body->is_object()) return bad_json();
  // Only string members overwrite the device's fields, so a heartbeat without "version" keeps the
  // old one. The whole body is kept in last_heartbeat.
  if (auto version = text_member(*body, "version")) device.version = std::move(*version);
  if (auto platform = text_member(*body, "platform")) device.platform = std::move(*platform);
  device.status = "ONLINE";
  device.last_seen_at = timestamp_now();
  device.last_heartbeat = nlohmann::json(*body);
  return json_reply(Json{{"ok", true},
                         {"device", to_json(device)},
                         {"runtime", to_json(state.runtime)},
                         {"serverTime", timestamp_now()}});
}

Reply rotate_token(State& state, const Incoming&, Device& device, const std::vector<std::string>&) {
  const std::string token = state.rotate_token(device);
  return json_reply(Json{{"ok", true},
                         {"token", token},
                         {"runtime", to_json(state.runtime)},
                         {"serverTime", timestamp_now()}});
}

Reply list_commands(State& state, const Incoming& request, Device& device,
                    const std::vector<std::string>&) {
  std::size_t limit = SIZE_MAX;
  if (request.has_param("limit")) {
    const std::string text = request.param("limit");
    // from_chars into an unsigned size refuses an empty text, a sign and trailing characters, so
    // "10x" and "-1" get 400. Without the parameter, the limit is unbounded.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (error != std::errc() || end != text.data() + text.size()) {
      return error_reply(400, "limit must be a whole number.");
    }
  }
  // A present but empty "status=" still filters, matching only commands whose status is empty.
  const bool filtered = request.has_param("status");
  const std::string status = request.param("status");
  Json commands = Json::array();
  for (const Command& command : state.commands) {
    // The size check comes before filtering, so the limit counts returned commands only. With
    // limit 2 the loop stops at the first iteration after two matches, and limit 0 returns an
    // empty list.
    if (commands.size() >= limit) break;
    if (command.device_id != device.id || (filtered && command.status != status)) continue;
    commands.push_back(to_json(command));
  }
  return json_reply(Json{{"ok", true}, {"commands", std::move(commands)}});
}

Reply command_not_found() {
  return error_reply(404, "Command not found.");
}

Reply acknowledge_command(State& state, const Incoming& request, Device& device,
                          const std::vector<std::string>& captured) {
  // The command is looked up before the body is read, so an unknown id gives 404 even with a
  // malformed body.
  Command* command = state.command_of(device, captured[0]);
  if (command == nullptr) return command_not_found();
  const std::optional<Json> body = json_body(request);
  if (!body || !body->is_object()) return bad_json();
  const auto note = body->find("note");
  if (note != body->end() && !note->is_string() && !note->is_null()) {
    return error_reply(400, "note must be a text or null.");
  }
  // A string note is stored, and an absent or null note clears any earlier one. The status is set
  // without looking at its previous value.
  command->note = note != body->end() && note->is_string()
                      ? std::optional<std::string>(note->get<std::string>())
                      : std::nullopt;
  command->status = "ACKNOWLEDGED";
  command->acknowledged_at = timestamp_now();
  // Copying the acknowledgement time makes both fields the same instant.
  command->updated_at = *command->acknowledged_at;
  return json_reply(Json{{"ok", true}, {"command", to_json(*command)}});
}

Reply complete_command(State& state, const Incoming& request, Device& device,
                       const std::vector<std::string>& captured) {
  Command* command = state.command_of(device, captured[0]);
  if (command == nullptr) return command_not_found();
  const std::optional<Json> body = json_body(request);
  if (!body || !body->is_object()) return bad_json();
  const auto success = body->find("success");
  // A missing or non-boolean success is refused before anything on the command changes.
  if (success == body->end() || !success->is_boolean()) {
    return error_reply(400, "success must be true or false.");
  }
  const auto message = body->find("errorMessage");
  if (message != body->end() && !message->is_string() && !message->is_null()) {
    return error_reply(400, "errorMessage must be a text or null.");
  }
  const std::string now = timestamp_now();
  command->success = success->get<bool>();
  command->status = *command->success ? "COMPLETED" : "FAILED";
  (*command->success ? command->completed_at : command->failed_at) = now;
  command->updated_at = now;
  // As with the note, an absent or null errorMessage clears the stored message.
  command->error_message = message != body->end() && message->is_string()
                               ? std::optional<std::string>(message->get<std::string>())
                               : std::nullopt;
  const auto result = body->find("result");
  // An absent result becomes JSON null, and a present one of any type is stored as sent.
  command->result = result == body->end() ? nlohmann::json() : nlohmann::json(*result);
  return json_reply(Json{{"ok", true}, {"command", to_json(*command)}});
}

Reply update_status(State& state, const Incoming& request, Device& device,
                    const std::vector<std::string>&) {
  // A currentVersion query parameter takes precedence over the version from the last registration
  // or heartbeat.
  const std::string current =
      request.has_param("currentVersion") ? request.param("currentVersion") : device.version;
  bool available = false;
  bool mandatory = false;
  Json latest = nullptr;
  if (state.release) {
    // A set update_available on the release overrides the comparison. Otherwise current "1.2.3"
    // against release "1.10.0" compares 2 < 10, so an update is available. Without a release,
    // available and mandatory are false and latest is null.
    available = state.release->update_available.value_or(
        compare_versions(current, state.release->version) < 0);
    mandatory = state.release->mandatory;
    latest = to_json(*state.release);
  }
  return json_reply(Json{{"ok", true},
                         {"platform", "windows"},
                         {"currentVersion", current},
                         {"updateAvailable", available},
                         {"mandatory", mandatory},
                         {"latest", std::move(latest)}});
}

// With duplicate part names, the first one wins.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name) {
  const auto found =
      std::find_if(parts.begin(), parts.end(), [&](const FormPart& p) { return p.name == name; });
  return found == parts.end() ? nullptr : &*found;
}

Reply submit_analysis(State& state, Incoming& request, Device& device,
                      const std::vector<std::string>&) {
  // Checks run in order: multipart, both fields present, size, then type. Since the size test is
  // strictly greater, a screenshot of exactly the maximum passes. The content type must equal a
  // listed entry byte for byte.
  if (!request.multipart) return error_reply(400, "Expected a multipart/form-data upload.");
  const FormPart* prompt = find_part(request.parts, "prompt");
  const FormPart* screenshot = find_part(request.parts, "screenshot");
  if (prompt == nullptr || screenshot == nullptr) {
    return error_reply(400, "The prompt and screenshot fields are required.");
  }
  if (screenshot->content.size() > state.runtime.max_screenshot_bytes) {
    return error_reply(413, "Screenshot exceeds the maximum size.");
  }
  const auto& types = state.runtime.supported_screenshot_mime_types;
  if (std::find(types.begin(), types.end(), screenshot->content_type) == types.end()) {
    return error_reply(415, "Only PNG, JPEG, and WebP screenshots are supported.");
  }
  const FormPart* title = find_part(request.parts, "title");
  // Prompt and title are copied into locals before the call, because the order of argument
  // evaluation is unspecified and the same call hands request.parts over.
  std::string prompt_text = prompt->content;
  std::optional<std::string> title_text;
  if (title != nullptr) title_text = title->content;
  const Analysis& analysis = state.add_analysis(device, std::move(prompt_text),
                                                std::move(title_text), std::move(request.parts));
  return json_reply(Json{{"ok", true}, {"analysisId", analysis.id}, {"status", analysis.status}});
}

Reply get_analysis(State& state, const Incoming&, Device& device,
                   const std::vector<std::string>& captured) {
  Analysis* analysis = state.analysis_of(device, captured[0]);
  if (analysis == nullptr) return error_reply(404, "Analysis not found.");
  // poll runs on the analysis before it is serialized, so the reply reflects whatever that call
  // changes.
  state.poll(*analysis);
  return json_reply(Json{{"ok", true}, {"analysis", to_json(*analysis)}});
}

const std::vector<Route>& routes() {
  // Built once, on first use. Patterns are matched after kApiPrefix is stripped, and table order
  // decides which entry is tried first.
  static const std::vector<Route> table = {
      {"GET", "/agent/me", me},
      {"POST", "/agent/heartbeat", heartbeat},
      {"POST", "/agent/token/rotate", rotate_token},
      {"GET", "/agent/commands", list_commands},
      {"POST", "/agent/commands/{}/ack", acknowledge_command},
      {"POST", "/agent/commands/{}/complete", complete_command},
      {"GET", "/agent/update", update_status},
      {"POST", "/agent/analyses", submit_analysis},
      {"GET", "/agent/analyses/{}", get_analysis},
  };
  return table;
}

// Reads the header from the recorded request bytes. The scheme matches in any case, so "bearer
// abc" gives "abc". The rest is returned untrimmed, so "Bearer  abc" gives " abc", and a bare
// "Bearer " gives an empty token.
std::optional<std::string> bearer_token(const RecordedRequest& request) {
  if (!request.has_header("Authorization")) return std::nullopt;
  const std::string value = request.header("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return std::nullopt;
    }
  }
  return value.substr(kScheme.size());
}

Reply download(State& state, const Incoming& request) {
  // The key is the path after the prefix. A request with another method is refused with 404, not
  // 405, even for a known file.
  const auto found = state.downloads.find(request.path.substr(kDownloadPrefix.size()));
  if (request.method != "GET" || found == state.downloads.end()) {
    return error_reply(404, "Not found.");
  }
  return Reply{200, found->second, "application/octet-stream"};
}

}  // namespace

Reply handle_agent_request(State& state, Incoming& request) {
  // Order of dispatch: downloads first, then the API prefix, then registration, then the table.
  if (request.path.starts_with(kDownloadPrefix)) return download(state, request);
  if (!request.path.starts_with(kApiPrefix)) return error_reply(404, "Not found.");
  const std::string_view route_path = std::string_view(request.path).substr(kApiPrefix.size());

  if (route_path == "/agent/register") {
    if (request.method != "POST") return error_reply(405, "Method not allowed.");
    return register_device(state, request);
  }
  bool path_known = false;
  for (const Route& route : routes()) {
    std::optional<std::vector<std::string>> captured = match(route.pattern, route_path);
    if (!captured) continue;
    path_known = true;
    // A path match with another method only marks the path as known. The loop goes on, so a later
    // entry with the same pattern and this method can still serve it.
    if (route.method != request.method) continue;
    // The token is checked only after both path and method match. An unknown path therefore gets
    // 404 and a wrong method gets 405 without credentials, while a matched route with a missing or
    // unknown token gets 401.
    const std::optional<std::string> token = bearer_token(request.recorded);
    Device* device = token ? state.device_by_token(*token) : nullptr;
    if (device == nullptr) return error_reply(401, state.token_refusal);
    return route.handler(state, request, *device, *captured);
  }
  // For example, GET /agent/heartbeat matches a pattern under another method and gets 405, while
  // GET /agent/nothing gets 404.
  return path_known ? error_reply(405, "Method not allowed.") : error_reply(404, "Not found.");
}

}  // namespace movarin::devserver
