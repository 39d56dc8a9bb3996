// DevServer: start-up and shutdown, the entry of every request (recording, faults, dispatch)
// and the steering methods that tests and the /_dev/ endpoints share.
//
// Index of this file:
//   Replies, bodies and scripted answers
//   Recorded requests
//   The server: start-up, shutdown and handlers
//   The entry of every request
//   Steering, for the tests and the /_dev/ endpoints
#include "devserver.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "agent_api.h"
#include "certificate.h"
#include "connection.h"
#include "control_api.h"
#include "multipart.h"
#include "state.h"
#include "wire.h"

namespace movarin::devserver {
namespace {

// [SECTION] Replies, bodies and scripted answers

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The most room made ahead for an announced body; a larger one grows as it arrives.
constexpr std::size_t kReservedBodyBytes = 256u << 20;

// A Content-Length as a number, 0 when it is not one.
std::size_t announced_length(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

struct Body {
  bool ok = true;
  std::string text;
  bool multipart = false;
  std::vector<FormPart> parts;
};

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type);
}

bool written_by_hand(const Fault& fault) {
  return fault.raw || fault.bytes_per_second > 0 || fault.body_size > 0 || fault.endless;
}

// The answer of a fault written by hand: its head, then the body, made as it goes.
class ScriptedAnswer {
 public:
  explicit ScriptedAnswer(const Fault& fault) {
    if (fault.raw) {
      head_ = *fault.raw;
      raw_ = true;
      if (!fault.endless) return;
    }
    const std::string pattern = fault.body.empty() ? std::string("x") : fault.body;
    period_ = pattern.size();
    // The pattern repeated past the largest slice, so that any slice of the body is one copy
    // from it: hundreds of megabytes go out at the speed of the connection, not of a loop
    // over their bytes.
    while (pattern_.size() < kLargestSlice + period_) pattern_ += pattern;
    body_size_ = fault.endless         ? kEndless
                 : fault.body_size > 0 ? fault.body_size
                                       : fault.body.size();
    if (raw_) return;
    head_ = "HTTP/1.1 " + std::to_string(fault.status.value_or(200)) + " Scripted\r\n";
    head_ += "Content-Type: " + fault.content_type + "\r\n";
    if (!fault.endless) head_ += "Content-Length: " + std::to_string(body_size_) + "\r\n";
    for (const auto& [name, value] : fault.headers) head_ += name + ": " + value + "\r\n";
    head_ += "Connection: close\r\n\r\n";
  }
  std::uint64_t size() const {
    return body_size_ == kEndless ? kEndless : head_.size() + body_size_;
  }
  // What goes out at once when the answer is trickled: the head of a composed answer (only
  // its body trickles), nothing of a raw one.
  std::uint64_t untrickled() const { return raw_ ? 0 : head_.size(); }
  // Up to `count` bytes from `offset` on.
  std::string slice(std::uint64_t offset, std::size_t count) const {
    std::string out;
    if (offset >= size()) return out;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size() - offset));
    out.reserve(count);
    if (offset < head_.size()) {
      const std::size_t n = std::min<std::size_t>(count, head_.size() - offset);
      out.append(head_, static_cast<std::size_t>(offset), n);
      offset += n;
    }
    while (out.size() < count) {
      const auto at = static_cast<std::size_t>((offset - head_.size()) % period_);
      const std::size_t n = std::min(count - out.size(), pattern_.size() - at);
      out.append(pattern_, at, n);
      offset += n;
    }
    return out;
  }
  static constexpr std::size_t kLargestSlice = 64 * 1024;

 private:
  static constexpr std::uint64_t kEndless = UINT64_MAX;
  std::string head_;
  bool raw_ = false;
  std::string pattern_;  // the body's pattern, repeated
  std::size_t period_ = 1;
  std::uint64_t body_size_ = 0;
};

}  // namespace

// [SECTION] Recorded requests

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return same_name(entry.first, name); });
}

// [SECTION] The server: start-up, shutdown and handlers

struct DevServer::Impl {
  Impl(DevServer& owner_server, Options server_options);
  ~Impl();

  void install_handlers();
  void serve(const httplib::Request& req, httplib::Response& res, Body body);
  void write_scripted(Connection& connection, const Fault& fault);

  DevServer& owner;
  const Options options;
  std::optional<Certificate> certificate;
  std::unique_ptr<Listener> listener;
  std::uint16_t port = 0;
  std::string url;
  std::thread thread;
  std::atomic<bool> listen_returned{false};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request was recorded, or shutdown began
  bool stopping = false;
  std::uint64_t releases = 0;  // calls of release_held_requests
  State state;
};

DevServer::Impl::Impl(DevServer& owner_server, Options server_options)
    : owner(owner_server), options(std::move(server_options)), state(options) {
  if (options.tls) certificate = make_loopback_certificate();
  listener = make_listener(certificate ? &*certificate : nullptr, options.idle_timeout,
                           options.tls_1_0_only);
  if (!listener) throw std::runtime_error("the TLS context could not be set up");
  install_handlers();

  httplib::Server& server = listener->server();
  int bound = -1;
  if (options.port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", options.port)) {
    bound = options.port;
  }
  if (bound <= 0) {
    throw std::runtime_error("unable to listen on 127.0.0.1:" + std::to_string(options.port));
  }
  port = static_cast<std::uint16_t>(bound);
  url = std::string(options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  state.base_url = url;

  thread = std::thread([this] {
    // The pool's threads start from this one and inherit the mask: a TLS write to a peer that
    // has gone then fails with EPIPE instead of killing the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    listener->server().listen_after_bind();
    listen_returned = true;
  });
  // stop() is ignored until the accept loop runs, so the destructor must not come earlier.
  while (!server.is_running() && !listen_returned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (listen_returned) {
    thread.join();
    throw std::runtime_error("the server stopped as soon as it started");
  }
}

DevServer::Impl::~Impl() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  listener->stop();
  if (thread.joinable()) thread.join();
}

void DevServer::Impl::install_handlers() {
  httplib::Server& server = listener->server();
  const auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, Body{true, req.body, false, {}});
  };
  const auto reading = [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    Body body;
    body.multipart = req.is_multipart_form_data();
    // Room for the body announced, up to a bound: an upload of megabytes then arrives without
    // being copied as its storage grows.
    const std::size_t announced =
        std::min(kReservedBodyBytes, announced_length(req.get_header_value("Content-Length")));
    Connection* connection = current_connection();
    if (connection != nullptr) {
      connection->reserve_received(connection->received().size() + announced);
    }
    // A form is read as plain bytes and parsed whole (multipart.h): httplib reads a body as
    // a form whenever the request's type says so, and its parser is far slower. The request
    // is httplib's own, not a const object, and gets its type back before anything reads it.
    auto& request = const_cast<httplib::Request&>(req);
    std::vector<std::string> types;
    if (body.multipart) {
      const auto [first, last] = request.headers.equal_range("Content-Type");
      for (auto it = first; it != last; ++it) types.push_back(it->second);
      request.headers.erase(first, last);
    }
    // A form sent as it is, neither chunked nor compressed, is parsed from the recorded bytes
    // themselves rather than from a copy.
    const bool as_sent = body.multipart && connection != nullptr &&
                         !req.has_header("Transfer-Encoding") &&
                         !req.has_header("Content-Encoding");
    if (!as_sent) body.text.reserve(announced);
    body.ok = reader([&](const char* data, size_t size) {
      if (!as_sent) body.text.append(data, size);
      return true;
    });
    if (body.multipart) {
      for (std::string& value : types) request.headers.emplace("Content-Type", std::move(value));
      std::string_view bytes = body.text;
      if (as_sent) {
        bytes = connection->received();
        const std::size_t head_end = bytes.find("\r\n\r\n");
        bytes.remove_prefix(head_end == std::string_view::npos ? bytes.size() : head_end + 4);
      }
      auto parts = parse_multipart(req.get_header_value("Content-Type"), bytes);
      body.ok = body.ok && parts.has_value();
      if (parts) body.parts = std::move(*parts);
      std::string().swap(body.text);  // a form's bytes live on in the record only
    }
    serve(req, res, std::move(body));
  };
  // One catch-all per method: the request is recorded and faults apply before any routing.
  server.Get(".*", plain);
  server.Options(".*", plain);
  server.Post(".*", reading);
  server.Put(".*", reading);
  server.Patch(".*", reading);
  server.Delete(".*", reading);
  server.Post(".*", plain);
  server.Put(".*", plain);
  server.Patch(".*", plain);
  server.Delete(".*", plain);
}

// [SECTION] The entry of every request

void DevServer::Impl::serve(const httplib::Request& req, httplib::Response& res, Body body) {
  Connection* connection = current_connection();
  RecordedRequest recorded =
      parse_received(connection != nullptr ? connection->take_received() : std::string());
  if (connection != nullptr) recorded.connection = connection->ordinal();
  // The handlers read the request line and headers; the body, which may be megabytes, moves
  // into the record instead of being copied.
  const RecordedRequest head{
      recorded.method, recorded.path, recorded.query, recorded.headers, {}, recorded.connection};
  Incoming incoming{
      head,           req.method,           req.path, req.params, std::move(body.text),
      body.multipart, std::move(body.parts)};

  const bool control = head.path.starts_with(kControlPrefix);
  // A release lets go of every request recorded before it, also of one that has not reached
  // its fault's delay yet: a test that saw the request and then released it never waits for
  // the whole delay.
  std::uint64_t releases_seen = 0;
  if (!control) {
    {
      std::lock_guard lock(mutex);
      state.requests.push_back(std::move(recorded));
      releases_seen = releases;
    }
    changed.notify_all();
  }
  if (!body.ok) {
    // What is left of the body cannot be told apart from the next request.
    if (connection != nullptr) connection->close_after_response();
    send(res, error_reply(400, "The request body could not be read."));
    return;
  }
  if (control) {
    send(res, handle_control_request(owner, incoming));
    return;
  }

  std::optional<Fault> fault;
  {
    std::lock_guard lock(mutex);
    fault = state.take_fault(head.method, head.path);
  }
  if (fault) {
    if (fault->delay.count() > 0) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, fault->delay, [&] { return stopping || releases != releases_seen; });
      if (stopping) {
        if (connection != nullptr) connection->drop();
        return;
      }
    }
    if (fault->drop && connection != nullptr) {
      connection->drop();
      return;
    }
    if (written_by_hand(*fault) && connection != nullptr) {
      write_scripted(*connection, *fault);
      return;
    }
    if (fault->status) {
      send(res, Reply{*fault->status, fault->body, fault->content_type});
      for (const auto& [name, value] : fault->headers) res.set_header(name, value);
      return;
    }
  }
  Reply reply;
  {
    std::lock_guard lock(mutex);
    reply = handle_agent_request(state, incoming);
  }
  send(res, reply);
}

void DevServer::Impl::write_scripted(Connection& connection, const Fault& fault) {
  const ScriptedAnswer answer(fault);
  // Trickled answers go out a byte at a time; others in slices, so that a body of hundreds of
  // megabytes is never held.
  const bool trickled = fault.bytes_per_second > 0;
  const auto pause = trickled ? std::chrono::microseconds(1'000'000 / fault.bytes_per_second)
                              : std::chrono::microseconds(0);
  std::uint64_t offset = 0;
  if (trickled && answer.untrickled() > 0) {
    const std::string head = answer.slice(0, answer.untrickled());
    if (connection.write(head.data(), head.size()) < 0) offset = answer.size();
    offset += head.size();
  }
  for (; offset < answer.size(); offset += trickled ? 1 : ScriptedAnswer::kLargestSlice) {
    const std::string bytes = answer.slice(offset, trickled ? 1 : ScriptedAnswer::kLargestSlice);
    // A client that has gone ends the answer.
    if (connection.write(bytes.data(), bytes.size()) < 0) break;
    if (pause.count() > 0) {
      std::unique_lock lock(mutex);
      if (changed.wait_for(lock, pause, [this] { return stopping; })) break;
    }
  }
  connection.drop();
}

DevServer::DevServer(Options options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

DevServer::~DevServer() = default;

// [SECTION] Steering, for the tests and the /_dev/ endpoints

std::string DevServer::url() const {
  return impl_->url;
}

std::uint16_t DevServer::port() const {
  return impl_->port;
}

std::string DevServer::certificate_pem() const {
  return impl_->certificate ? impl_->certificate->pem : std::string();
}

std::vector<RecordedRequest> DevServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.requests;
}

void DevServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->state.requests.clear();
}

bool DevServer::wait_for_requests(std::string_view path, std::size_t count,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    const auto& requests = impl_->state.requests;
    return static_cast<std::size_t>(std::count_if(
               requests.begin(), requests.end(),
               [&](const RecordedRequest& request) { return request.path == path; })) >= count;
  });
}

void DevServer::add_activation_code(std::string code) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.activation_codes.insert(std::move(code));
}

std::vector<Device> DevServer::devices() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.devices;
}

std::string DevServer::last_token() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.last_token;
}

std::optional<Command> DevServer::queue_command(NewCommand command) {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.queue_command(std::move(command));
}

std::vector<Command> DevServer::commands() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.commands;
}

RuntimeSettings DevServer::runtime() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.runtime;
}

void DevServer::set_runtime(RuntimeSettings runtime) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.runtime = std::move(runtime);
}

Release DevServer::set_release(Release release) {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.set_release(std::move(release));
}

void DevServer::clear_release() {
  std::lock_guard lock(impl_->mutex);
  impl_->state.release.reset();
}

std::optional<Release> DevServer::release() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.release;
}

void DevServer::set_analysis_script(std::vector<AnalysisStep> steps) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.analysis_script = steps.empty() ? default_analysis_script() : std::move(steps);
}

void DevServer::hold_analyses(bool held) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.analyses_held = held;
}

std::vector<Analysis> DevServer::analyses() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.analyses;
}

void DevServer::set_token_refusal(std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.token_refusal = std::move(text);
}

void DevServer::inject_fault(Fault fault) {
  if (fault.times == 0) return;
  std::lock_guard lock(impl_->mutex);
  impl_->state.faults.push_back(std::move(fault));
}

void DevServer::release_held_requests() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releases;
  }
  impl_->changed.notify_all();
}

void DevServer::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->state.faults.clear();
}

}  // namespace movarin::devserver
