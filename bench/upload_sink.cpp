// An HTTP server of its own for the window's submit figure, apart from the agent's code and
// the development server: it takes analysis uploads on 127.0.0.1, answers each with an
// analysis that is already complete, and prints when the first and the last byte of each
// upload arrived, so that a script can time a key press against the server holding the
// whole body. It reads with a large buffer, so that its own reading costs the upload little.
//
// Prints "listening on http://127.0.0.1:PORT", then per upload
// "upload BYTES FIRST_US LAST_US" (microseconds of the realtime clock, as bash's
// EPOCHREALTIME gives them). Anything but the two analysis requests gets a 404.
#include <unistd.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kUploadPath = "/api/v1/agent/analyses";
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 1024ull * 1024 * 1024;

std::mutex g_print;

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

// One connection, its requests one after another (the agent keeps its connection).
void serve(int fd) {
  std::vector<char> buffer(4 * 1024 * 1024);
  std::string pending;
  while (true) {
    // The head.
    long long first_us = 0;
    std::size_t head_end = std::string::npos;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > kHeadLimit) return;
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      if (first_us == 0) first_us = now_us();
      pending.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (first_us == 0) first_us = now_us();
    const std::string head = pending.substr(0, head_end);
    pending.erase(0, head_end + 4);
    const std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    std::size_t length = 0;
    bool expect_continue = false;
    for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
      const std::size_t start = at + 2;
      const std::size_t end = head.find("\r\n", start);
      const std::string line = lower(head.substr(start, end - start));
      if (line.starts_with("content-length:"))
        length = std::strtoull(line.c_str() + 15, nullptr, 10);
      if (line.starts_with("expect:") && line.find("100-continue") != std::string::npos)
        expect_continue = true;
      at = end;
    }
    if (length > kBodyLimit) return;
    if (expect_continue && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
    // The body: counted, not kept.
    std::size_t have = std::min(pending.size(), length);
    pending.erase(0, have);
    while (have < length) {
      const ssize_t got = ::recv(fd, buffer.data(), std::min(buffer.size(), length - have), 0);
      if (got <= 0) return;
      have += static_cast<std::size_t>(got);
    }
    const long long last_us = now_us();

    const std::size_t space = request_line.find(' ');
    const std::string method = request_line.substr(0, space);
    const std::string path =
        request_line.substr(space + 1, request_line.find(' ', space + 1) - space - 1);
    if (method == "POST" && path == kUploadPath) {
      {
        std::lock_guard lock(g_print);
        std::printf("upload %zu %lld %lld\n", length, first_us, last_us);
        std::fflush(stdout);
      }
      reply(fd, 201, "Created", R"({"ok":true,"analysisId":"bench-1","status":"QUEUED"})");
    } else if (method == "GET" && path.starts_with(std::string(kUploadPath) + "/")) {
      reply(fd, 200, "OK",
            R"({"ok":true,"analysis":{"id":"bench-1","prompt":"bench","status":"COMPLETED",)"
            R"("resultSummary":"Received.","resultMarkdown":"Received.",)"
            R"("createdAt":"2026-01-01T00:00:00Z","completedAt":"2026-01-01T00:00:01Z"}})");
    } else {
      reply(fd, 404, "Not Found", R"({"error":"not served by the upload sink"})");
    }
  }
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
  while (true) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread([fd] {
      serve(fd);
      ::close(fd);
    }).detach();
  }
}
