// An HTTP server of its own for the window's submit figure, apart from the agent's code and
// the development server: it takes analysis uploads on 127.0.0.1, answers each with an
// analysis that is already complete, and prints when the first and the last byte of each
// upload arrived, so that a script can time a key press against the server holding the
// whole body. It reads on one thread with one large buffer, so that its own reading costs
// the upload little.
//
// Prints "listening on http://127.0.0.1:PORT", then per upload
// "upload BYTES FIRST_US LAST_US" (microseconds of the realtime clock, as bash's
// EPOCHREALTIME gives them). Anything but the two analysis requests gets a 404.
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr std::string_view kUploadPath = "/api/v1/agent/analyses";
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 1024ull * 1024 * 1024;

long long now_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void reply(int fd, int status, std::string_view reason, std::string_view json) {
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
      "\r\n\r\n";
  out += json;
  send_all(fd, out);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

// One connection's request in the making.
struct Connection {
  int fd = -1;
  std::string head;  // until its blank line
  bool in_body = false;
  std::string request_line;
  std::size_t length = 0;  // of the body
  std::size_t have = 0;    // of the body, received
  long long first_us = 0;
};

// The head is complete: its request line and the body's length.
bool take_head(Connection& c, std::size_t head_end) {
  const std::string head = c.head.substr(0, head_end);
  std::string rest = c.head.substr(head_end + 4);
  const std::size_t line_end = head.find("\r\n");
  c.request_line = head.substr(0, line_end);
  c.length = 0;
  bool expect_continue = false;
  for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string line = lower(head.substr(start, end - start));
    if (line.starts_with("content-length:")) {
      c.length = std::strtoull(line.c_str() + 15, nullptr, 10);
    }
    if (line.starts_with("expect:") && line.find("100-continue") != std::string::npos) {
      expect_continue = true;
    }
    at = end;
  }
  if (c.length > kBodyLimit) return false;
  if (expect_continue && !send_all(c.fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
  c.in_body = true;
  c.have = std::min(rest.size(), c.length);
  c.head = rest.substr(c.have);  // a pipelined request's start
  return true;
}

// The whole request has arrived: noted, answered, and the connection ready for the next.
void answer(Connection& c, long long last_us) {
  const std::size_t space = c.request_line.find(' ');
  const std::string method = c.request_line.substr(0, space);
  const std::string path =
      c.request_line.substr(space + 1, c.request_line.find(' ', space + 1) - space - 1);
  if (method == "POST" && path == kUploadPath) {
    std::printf("upload %zu %lld %lld\n", c.length, c.first_us, last_us);
    std::fflush(stdout);
    reply(c.fd, 201, "Created", R"({"ok":true,"analysisId":"bench-1","status":"QUEUED"})");
  } else if (method == "GET" && path.starts_with(std::string(kUploadPath) + "/")) {
    reply(c.fd, 200, "OK",
          R"({"ok":true,"analysis":{"id":"bench-1","prompt":"bench","status":"COMPLETED",)"
          R"("resultSummary":"Received.","resultMarkdown":"Received.",)"
          R"("createdAt":"2026-01-01T00:00:00Z","completedAt":"2026-01-01T00:00:01Z"}})");
  } else {
    reply(c.fd, 404, "Not Found", R"({"error":"not served by the upload sink"})");
  }
  c.in_body = false;
  c.first_us = c.head.empty() ? 0 : last_us;
}

// Reads what the connection has; false once it is closed or broken.
bool serve(Connection& c, std::vector<char>& buffer) {
  const ssize_t got = ::recv(c.fd, buffer.data(), buffer.size(), 0);
  if (got <= 0) return false;
  const long long now = now_us();
  if (c.first_us == 0) c.first_us = now;
  std::string_view data(buffer.data(), static_cast<std::size_t>(got));
  while (!data.empty() || (!c.in_body && c.head.find("\r\n\r\n") != std::string::npos)) {
    if (!c.in_body) {
      c.head.append(data);
      data = {};
      const std::size_t head_end = c.head.find("\r\n\r\n");
      if (head_end == std::string::npos) return c.head.size() <= kHeadLimit;
      if (!take_head(c, head_end)) return false;
    } else {
      const std::size_t take = std::min(data.size(), c.length - c.have);
      c.have += take;
      data.remove_prefix(take);
      if (!data.empty()) c.head.append(data), data = {};
    }
    if (c.in_body && c.have == c.length) answer(c, now);
  }
  return true;
}

}  // namespace

int main() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("upload_sink");
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  // One thread that polls every connection, with its buffer touched once here: no thread to
  // start and no fresh pages to fault in while an upload comes in.
  std::vector<char> buffer(4 * 1024 * 1024, 1);
  std::vector<Connection> connections;
  while (true) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t i = fds.size(); i-- > 1;) {
      if (fds[i].revents == 0) continue;
      if (!serve(connections[i - 1], buffer)) {
        ::close(connections[i - 1].fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      connections.push_back({.fd = fd});
    }
  }
}
