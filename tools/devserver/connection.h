// Connections of the development server. httplib parses the requests and writes the answers,
// while these classes own the sockets: each request's bytes are kept exactly as they arrived,
// a handler can drop its connection without answering, and shutdown cuts every wait short.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "certificate.h"
#include "devserver.h"

namespace movarin::devserver {

// One accepted connection, plain or TLS, as httplib reads and writes it. The socket is
// non-blocking; every wait polls in short slices so that shutdown is noticed at once.
class Connection final : public httplib::Stream {
 public:
  Connection(socket_t sock, SSL* ssl, const std::atomic<bool>& stopping);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }
  // Counted from 1 in the order the server accepted them.
  std::uint64_t ordinal() const { return ordinal_; }

  bool handshake();  // TLS only
  // True when the next request has begun to arrive before `idle` ran out; a zero `idle`
  // waits until the client closes the connection or the server stops.
  bool wait_for_request(std::chrono::seconds idle);
  void begin_request() { received_.clear(); }
  // The bytes httplib has taken so far for the current request, request line first.
  const std::string& received() const { return received_; }
  // Room for `size` bytes in all, so that a large upload is not copied as it grows.
  void reserve_received(std::size_t size) { received_.reserve(size); }
  // The current request's bytes, handed over whole: an upload of megabytes is not copied.
  std::string take_received() { return std::move(received_); }

  // Nothing more is written: the answer in progress is abandoned and the connection closed.
  void drop() { dropped_ = true; }
  bool dropped() const { return dropped_; }
  // The connection is closed once the current answer is out.
  void close_after_response() { closing_ = true; }
  bool closing() const { return closing_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool wait(short events, Clock::time_point deadline) const;
  ssize_t fill();

  socket_t sock_;
  std::uint64_t ordinal_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  // Large enough that an upload of megabytes is taken in a few hundred reads, not thousands.
  std::vector<char> buffer_ = std::vector<char>(256 * 1024);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string received_;
  bool dropped_ = false;
  bool closing_ = false;
};

// The connection that the calling handler serves; null outside a handler.
Connection* current_connection();

class Listener {
 public:
  virtual ~Listener() = default;
  virtual httplib::Server& server() = 0;
  // Ends accepting and interrupts every connection; listen_after_bind then returns.
  virtual void stop() = 0;
};

// Plain HTTP without a certificate, HTTPS with it, offering TLS 1.0 alone when
// `tls_1_0_only`. A connection may sit idle between two requests for `idle_timeout`; zero
// keeps it open, for any number of requests, until the client closes it.
std::unique_ptr<Listener> make_listener(const Certificate* certificate,
                                        std::chrono::seconds idle_timeout,
                                        bool tls_1_0_only = false);

// Splits the bytes of one request into request line, headers and body.
RecordedRequest parse_received(std::string bytes);

}  // namespace movarin::devserver
