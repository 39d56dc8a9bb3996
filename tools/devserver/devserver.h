// The development server: a stand-in for the Movarin server that speaks the agent API on
// 127.0.0.1, records what it receives and can be steered from tests (this C++ interface) or
// from outside (the /_dev/ endpoints, which call the same methods).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movarin::devserver {

inline constexpr std::string_view kDefaultActivationCode = "DEV-ACTIVATION-CODE";
inline constexpr std::string_view kApiPrefix = "/api/v1";
inline constexpr std::string_view kControlPrefix = "/_dev/";
inline constexpr std::string_view kDownloadPrefix = "/downloads/";

// One request as it came off the wire. Control requests (/_dev/) are not recorded.
struct RecordedRequest {
  std::string method;
  std::string path;   // the request target up to '?', not percent-decoded
  std::string query;  // after '?', not decoded; empty without one
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string body;  // the bytes after the header block; chunked framing, if any, is kept
  // Which accepted connection carried it, counted from 1 (0 outside a connection): shows
  // whether a client keeps its connection alive.
  std::uint64_t connection = 0;

  // The first value of the header, names compared without case; empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// One part of a multipart upload. filename and content_type are empty when the part did not
// carry them (text parts).
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RuntimeSettings {
  std::uint64_t heartbeat_interval_seconds = 30;
  std::uint64_t analysis_poll_interval_seconds = 10;
  std::uint64_t device_offline_after_minutes = 5;
  std::uint64_t max_screenshot_bytes = 5242880;
  std::vector<std::string> supported_screenshot_mime_types = {"image/png", "image/jpeg",
                                                              "image/webp"};
};

struct Organization {
  std::string id = "org_dev";
  std::string name = "Movarin Development";
  std::string slug = "movarin-dev";
  std::string status = "ACTIVE";
  std::string license_status = "ACTIVE";
};

struct Device {
  std::string id;
  std::string token;  // the one that currently works
  std::string name;
  std::string status;
  std::string platform;
  std::string version;
  std::string last_seen_at;
  std::optional<std::string> fingerprint;
  std::string activation_code;
  std::optional<nlohmann::json> last_heartbeat;  // the last heartbeat body, parsed
};

struct NewCommand {
  std::string kind;
  nlohmann::json payload;  // null: none
  std::optional<std::string> summary;
  std::optional<std::string> device_id;  // none: the most recently registered device
};

// A queued command and what the agent reported about it.
struct Command {
  std::string id;
  std::string device_id;
  std::string kind;
  std::string status;  // PENDING, ACKNOWLEDGED, COMPLETED or FAILED
  std::optional<std::string> summary;
  nlohmann::json payload;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> acknowledged_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> failed_at;
  std::optional<std::string> error_message;
  std::optional<std::string> note;  // from the acknowledgement
  nlohmann::json result;            // from the completion
  std::optional<bool> success;
};

// The release offered to every device. The installer bytes are served by this server under
// /downloads/MovarinSetup-<version>.exe unless installer_url points elsewhere.
struct Release {
  std::string version;
  std::string channel = "stable";
  bool mandatory = false;
  std::string installer;
  std::optional<std::string> installer_url;     // set by set_release when not given
  std::optional<std::string> installer_sha256;  // likewise; give one to announce a wrong digest
  std::optional<std::string> release_notes_url;
  std::optional<std::string> published_at;
  std::optional<std::string> minimum_supported_version;
  // Replaces the comparison of the device's version with this one.
  std::optional<bool> update_available;
};

// Deterministic stand-in installer content of the given size.
std::string make_installer_bytes(std::size_t size);

// One status of an analysis as a poll reveals it.
struct AnalysisStep {
  std::string status;
  std::optional<std::string> result_summary;
  std::optional<std::string> result_markdown;
  std::optional<std::string> error_message;
};

// QUEUED, PROCESSING, then COMPLETED with a Markdown answer.
std::vector<AnalysisStep> default_analysis_script();

struct Analysis {
  std::string id;
  std::string device_id;
  std::optional<std::string> title;
  std::string prompt;
  std::vector<FormPart> parts;  // in upload order
  std::vector<AnalysisStep> script;
  std::size_t polls = 0;
  std::string status;
  std::optional<std::string> result_summary;
  std::optional<std::string> result_markdown;
  std::optional<std::string> error_message;
  std::string created_at;
  std::optional<std::string> completed_at;
};

// Misbehaviour for the next `times` requests whose method (when given) and path match.
// The delay comes first; then the connection is dropped, or the canned answer is sent, or,
// with neither, the request is served normally. A canned answer that is raw, trickled or of
// a given body size is written by the server itself, with its own head
// (Content-Type, Content-Length, the extra headers, "Connection: close"), and the connection
// closes after it; the body of a given size is made while it is sent, never held.
struct Fault {
  std::string path;     // compared with RecordedRequest::path
  bool prefix = false;  // path is a prefix rather than the whole path
  std::string method;   // empty: any
  std::size_t times = 1;
  std::chrono::milliseconds delay{0};  // ends early at release_held_requests()
  bool drop = false;                   // close the connection without any answer
  std::optional<int> status;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // added to the canned answer
  // Non-zero: the body is `body` (or "x" when empty) repeated up to this many bytes.
  std::uint64_t body_size = 0;
  // The body is `body` (or "x") repeated without end: no Content-Length, and it goes on
  // until the client closes the connection.
  bool endless = false;
  // The whole answer, head and body, as it stands, instead of the canned answer above. With
  // `endless`, `body` (or "x") follows it without end: a head that never ends, for one.
  std::optional<std::string> raw;
  // Non-zero: the body of the answer (all of a raw one) goes out at this many bytes a second.
  std::uint64_t bytes_per_second = 0;
};

struct Options {
  bool tls = false;  // HTTPS with a self-signed certificate made at start-up
  // With `tls`: TLS 1.0 alone, as an outdated server offers it; otherwise what OpenSSL offers.
  bool tls_1_0_only = false;
  std::uint16_t port = 0;  // 0: any free port
  // How long a connection may sit idle between requests before the server closes it; zero
  // keeps idle connections open until the client closes them.
  std::chrono::seconds idle_timeout{5};
  std::vector<std::string> activation_codes;  // accepted besides kDefaultActivationCode
  RuntimeSettings runtime;
  Organization organization;
  std::vector<AnalysisStep> analysis_script = default_analysis_script();
};

class DevServer {
 public:
  // Binds 127.0.0.1 and serves on threads of its own. Throws std::runtime_error when the port
  // cannot be bound or the certificate cannot be made.
  explicit DevServer(Options options = {});
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;
  // Stops promptly, cutting short delayed answers and idle connections.
  ~DevServer();

  std::string url() const;  // http://127.0.0.1:PORT, or https:// with TLS
  std::uint16_t port() const;
  std::string certificate_pem() const;  // empty without TLS

  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  // Waits until at least `count` recorded requests have this path; false on timeout.
  bool wait_for_requests(std::string_view path, std::size_t count,
                         std::chrono::milliseconds timeout) const;

  void add_activation_code(std::string code);
  std::vector<Device> devices() const;
  // The token of the device most recently registered or rotated; empty before any.
  std::string last_token() const;

  // None when the device is unknown, or when no device is registered and none is named.
  std::optional<Command> queue_command(NewCommand command);
  std::vector<Command> commands() const;

  RuntimeSettings runtime() const;
  void set_runtime(RuntimeSettings runtime);

  // Returns the release as announced, with its installer address and digest filled in.
  Release set_release(Release release);
  void clear_release();
  std::optional<Release> release() const;

  // For analyses uploaded from now on; an empty script restores the default one.
  void set_analysis_script(std::vector<AnalysisStep> steps);
  // While held, a poll shows an analysis's current status again instead of its script's next
  // step: a test decides when an answer arrives.
  void hold_analyses(bool held);
  std::vector<Analysis> analyses() const;

  // The text of the 401 that refuses an unknown token, "Device token is invalid." until set:
  // a real server may word it otherwise.
  void set_token_refusal(std::string text);

  void inject_fault(Fault fault);
  void clear_faults();
  // Ends the delay of every request recorded so far that a fault holds or is about to hold,
  // as if it had run out: a test that must act while a request is held holds it for long and
  // lets it go when done. Requests that arrive later are held again.
  void release_held_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace movarin::devserver
