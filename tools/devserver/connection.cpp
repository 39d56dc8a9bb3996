// Connection handling beneath httplib: socket and TLS reads and writes, the keep-alive loop
// and the split of a request's recorded bytes.
#include "connection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <type_traits>
#include <utility>

namespace movarin::devserver {
namespace {

using namespace std::chrono_literals;

// The poll slice: a blocked wait sees stopping_ within about 20 ms.
constexpr auto kSlice = 20ms;
constexpr auto kReadTimeout = 10s;
constexpr auto kWriteTimeout = 10s;
constexpr auto kHandshakeTimeout = 5s;
// Applies only when an idle timeout is set; a zero timeout keeps a connection open without a
// count.
constexpr std::uint64_t kMaxRequestsPerConnection = 100;

// A worker thread serves one connection at a time, so code run by httplib on that thread can reach
// the connection being served through current_connection.
thread_local Connection* t_current = nullptr;

// For any other address family, ip becomes empty and port is left unchanged.
void address_text(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

std::uint64_t next_ordinal() {
  // Atomic, so connections accepted on different threads get distinct ordinals starting at 1.
  static std::atomic<std::uint64_t> count{0};
  return ++count;
}

}  // namespace

Connection::Connection(socket_t sock, SSL* ssl, const std::atomic<bool>& stopping)
    : sock_(sock), ordinal_(next_ordinal()), ssl_(ssl), stopping_(stopping) {}

// Polls in slices until the socket is ready, poll fails with an error other than EINTR, the
// deadline passes or stopping_ is set. The deadline is checked only after a slice, so even a past
// deadline gets one poll.
bool Connection::wait(short events, Clock::time_point deadline) const {
  while (!stopping_) {
    pollfd entry{sock_, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(kSlice.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
  }
  return false;
}

// The socket is non-blocking, so SSL_accept is retried, waiting in whichever direction OpenSSL
// asks for, within one 5-second deadline.
bool Connection::handshake() {
  const auto deadline = Clock::now() + kHandshakeTimeout;
  while (true) {
    const int result = SSL_accept(ssl_);
    if (result == 1) return true;
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ) {
      if (!wait(POLLIN, deadline)) return false;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      if (!wait(POLLOUT, deadline)) return false;
    } else {
      return false;  // among others a client that refuses the certificate
    }
  }
}

// Returns the byte count, 0 on an orderly close (close_notify or a recv of 0), and -1 on error or
// time-out. The 10-second deadline starts afresh on each call.
ssize_t Connection::fill() {
  const auto deadline = Clock::now() + kReadTimeout;
  while (true) {
    if (ssl_ != nullptr) {
      const int result = SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()));
      if (result > 0) return result;
      const int error = SSL_get_error(ssl_, result);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (error == SSL_ERROR_WANT_READ) {
        if (!wait(POLLIN, deadline)) return -1;
      } else if (error == SSL_ERROR_WANT_WRITE) {
        if (!wait(POLLOUT, deadline)) return -1;
      } else {
        return -1;
      }
    } else {
      const ssize_t result = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      if (result >= 0) return result;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait(POLLIN, deadline)) return -1;
    }
  }
}

// Refills only when the buffer is empty. Every byte handed out is appended to received_, so the
// record holds exactly what the parser consumed. With 100 bytes buffered, a read of 30 copies 30
// and moves begin_ to 30.
ssize_t Connection::read(char* ptr, size_t size) {
  if (begin_ == end_) {
    const ssize_t filled = fill();
    if (filled <= 0) return filled;
    begin_ = 0;
    end_ = static_cast<std::size_t>(filled);
  }
  const std::size_t count = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_.data() + begin_, count);
  received_.append(ptr, count);
  begin_ += count;
  return static_cast<ssize_t>(count);
}

// Returns either the full size or -1, looping over partial sends.
ssize_t Connection::write(const char* ptr, size_t size) {
  if (dropped_) return -1;
  // The time-out is for a client that takes nothing: one that reads a large body slowly (a
  // loaded machine, a debug build) gets all of it, as from a real server.
  auto deadline = Clock::now() + kWriteTimeout;
  std::size_t done = 0;
  const auto sent = [&](std::size_t count) {
    done += count;
    deadline = Clock::now() + kWriteTimeout;
  };
  while (done < size) {
    if (ssl_ != nullptr) {
      // A retry after WANT_WRITE must repeat the same arguments, which this loop does.
      const int chunk = static_cast<int>(std::min<std::size_t>(size - done, INT_MAX));
      const int result = SSL_write(ssl_, ptr + done, chunk);
      if (result > 0) {
        sent(static_cast<std::size_t>(result));
        continue;
      }
      const int error = SSL_get_error(ssl_, result);
      if (error == SSL_ERROR_WANT_WRITE) {
        if (!wait(POLLOUT, deadline)) return -1;
      } else if (error == SSL_ERROR_WANT_READ) {
        if (!wait(POLLIN, deadline)) return -1;
      } else {
        return -1;
      }
    } else {
      // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; such a send fails with an
      // error instead.
      const ssize_t result = ::send(sock_, ptr + done, size - done, MSG_NOSIGNAL);
      if (result >= 0) {
        sent(static_cast<std::size_t>(result));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait(POLLOUT, deadline)) return -1;
    }
  }
  return static_cast<ssize_t>(size);
}

bool Connection::is_readable() const {
  // Bytes already in buffer_ or decrypted inside OpenSSL are invisible to poll on the socket, so
  // they count as readable without waiting.
  if (begin_ != end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0)) return true;
  return wait(POLLIN, Clock::now() + kReadTimeout);
}

bool Connection::is_writable() const {
  return !dropped_ && wait(POLLOUT, Clock::now() + kWriteTimeout);
}

bool Connection::wait_for_request(std::chrono::seconds idle) {
  if (begin_ != end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0)) return true;
  // An idle time of zero waits with no deadline, ending only on data, an error or a stop.
  return wait(POLLIN, idle.count() == 0 ? Clock::time_point::max() : Clock::now() + idle);
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // If getpeername fails, ip and port are left as the caller passed them.
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    address_text(address, ip, port);
  }
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    address_text(address, ip, port);
  }
}

Connection* current_connection() {
  return t_current;
}

namespace {

// httplib's server with its connection handling replaced: process_and_close_socket is the
// one virtual step between accepting a socket and parsing requests from it, and
// process_request is the parser and router that this loop drives.
template <class Base>
class RecordingServer final : public Base, public Listener {
 public:
  template <class... Args>
  explicit RecordingServer(std::chrono::seconds idle_timeout, Args&&... args)
      : Base(std::forward<Args>(args)...), idle_timeout_(idle_timeout) {}

  httplib::Server& server() override { return *this; }

  void stop() override {
    // Set before Base::stop so that every wait loop ends within one slice.
    stopping_ = true;
    Base::stop();
  }

 private:
  static constexpr bool kTls = std::is_same_v<Base, httplib::SSLServer>;

  // Owns the socket: it is made non-blocking and gets its own SSL object from the server context.
  // The socket is shut down and closed on every path. If SSL_new fails, nothing is served and
  // false is returned.
  bool process_and_close_socket(socket_t sock) override {
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    SSL* ssl = nullptr;
    if constexpr (kTls) {
      ssl = SSL_new(this->ssl_context());
      if (ssl != nullptr) SSL_set_fd(ssl, sock);
    }
    bool served = false;
    if (!kTls || ssl != nullptr) {
      Connection connection(sock, ssl, stopping_);
      if (ssl == nullptr || connection.handshake()) {
        serve(connection);
        served = true;
        // close_notify is sent only when the connection was not dropped.
        if (ssl != nullptr && !connection.dropped()) SSL_shutdown(ssl);
      }
    }
    if (ssl != nullptr) SSL_free(ssl);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
  }

  void serve(Connection& connection) {
    // Cleared again when the loop ends, so current_connection is null outside serving.
    t_current = &connection;
    const bool keep_open = idle_timeout_.count() == 0;
    for (std::uint64_t count = 1; keep_open || count <= kMaxRequestsPerConnection; ++count) {
      if (stopping_ || !connection.wait_for_request(idle_timeout_)) break;
      // Resets the connection for the next request before httplib parses it.
      connection.begin_request();
      bool closed = false;
      // With an idle time set, the 100th request is marked last so that httplib answers it and
      // closes. With no idle time, no request is marked last.
      const bool last = !keep_open && count == kMaxRequestsPerConnection;
      const bool ok =
          this->process_request(connection, last, closed, std::function<void(httplib::Request&)>());
      // Ends on a parse failure, a close the exchange asked for, a dropped connection or one
      // marked as closing.
      if (!ok || closed || connection.dropped() || connection.closing()) break;
    }
    t_current = nullptr;
  }

  std::atomic<bool> stopping_{false};
  std::chrono::seconds idle_timeout_;
};

}  // namespace

// A null certificate gives a plain HTTP listener. Returns null when httplib cannot set up the
// server or OpenSSL refuses the TLS 1.0 settings.
std::unique_ptr<Listener> make_listener(const Certificate* certificate,
                                        std::chrono::seconds idle_timeout, bool tls_1_0_only) {
  std::unique_ptr<Listener> listener;
  if (certificate == nullptr) {
    listener = std::make_unique<RecordingServer<httplib::Server>>(idle_timeout);
  } else {
    listener = std::make_unique<RecordingServer<httplib::SSLServer>>(
        idle_timeout, certificate->cert.get(), certificate->key.get(), nullptr);
  }
  httplib::Server& server = listener->server();
  if (!server.is_valid()) return nullptr;
  if (tls_1_0_only && certificate != nullptr) {
    // OpenSSL 3 offers TLS 1.0 and its SHA-1 signatures only at security level 0.
    SSL_CTX* context = static_cast<httplib::SSLServer&>(server).ssl_context();
    SSL_CTX_set_security_level(context, 0);
    if (SSL_CTX_set_min_proto_version(context, TLS1_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context, TLS1_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0") != 1) {
      return nullptr;
    }
  }
  // Only for the Keep-Alive header that httplib writes; the loop above enforces both.
  server.set_keep_alive_max_count(kMaxRequestsPerConnection);
  // A day stands for "open until closed": the header has no word for it.
  server.set_keep_alive_timeout(idle_timeout.count() == 0 ? 86400 : idle_timeout.count());
  return listener;
}

// Splits a request's recorded bytes. The head runs to the first blank line; without one, every
// byte is head and the body is empty.
RecordedRequest parse_received(std::string received) {
  RecordedRequest out;
  const std::string_view bytes = received;
  std::size_t head_end = bytes.find("\r\n\r\n");
  // This overflows when head_end is npos, but both values are replaced just below.
  std::size_t body_start = head_end + 4;
  if (head_end == std::string_view::npos) {
    head_end = bytes.size();
    body_start = bytes.size();
  }
  const std::string_view head = bytes.substr(0, head_end);

  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t last_space = request_line.rfind(' ');
  out.method = std::string(request_line.substr(0, first_space));
  // Needs two distinct spaces, so "GET /" leaves path and query empty. The query is the text after
  // the first '?'.
  if (first_space != std::string_view::npos && last_space > first_space) {
    const std::string_view target =
        request_line.substr(first_space + 1, last_space - first_space - 1);
    const std::size_t question = target.find('?');
    out.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) out.query = std::string(target.substr(question + 1));
  }

  // Starts after the request line and stops after the last line of the head. A head of only a
  // request line has no headers.
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    // Skipping is safe because line_end has already advanced. Header names keep their case, and
    // duplicates are kept in order.
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // The body keeps the received bytes' storage: moved, not copied.
  received.erase(0, body_start);
  out.body = std::move(received);
  return out;
}

}  // namespace movarin::devserver
