// Sends one request through the system's transport and prints what came back, for the
// end-to-end tests that hold both transports to one behaviour:
//   http_probe METHOD URL [--body TEXT] [--header NAME:VALUE]... [--deadline-ms N]
//              [--floor BYTES_PER_SECOND WINDOW_MS] [--warm URL]
// With --warm, a GET to URL goes first on the same session, so that the request can go out
// on the connection kept from it.
// Prints "status N", "body-size N", "cut unread N|unknown|none", "body-error TEXT|none" (or
// "error TEXT" alone when no response arrived), then "body " and the first 200 bytes.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/args.h"
#include "platform/http.h"

int main(int argc, char** argv) {
  namespace p = movarin::platform;
  const std::vector<std::string> args = p::command_line_args(argc, argv);
  if (args.size() < 3) return 2;
  p::HttpRequest request{.method = args[1], .url = args[2]};
  std::string warm;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--body" && i + 1 < args.size()) {
      request.body = args[++i];
    } else if (args[i] == "--header" && i + 1 < args.size()) {
      const std::string& header = args[++i];
      const std::size_t colon = header.find(':');
      request.headers.push_back(
          {header.substr(0, colon), header.substr(colon + 1), header.starts_with("Authorization")});
    } else if (args[i] == "--deadline-ms" && i + 1 < args.size()) {
      request.deadline = std::chrono::milliseconds(std::stoll(args[++i]));
    } else if (args[i] == "--floor" && i + 2 < args.size()) {
      request.rate_floor.bytes_per_second = std::stoull(args[++i]);
      request.rate_floor.window = std::chrono::milliseconds(std::stoll(args[++i]));
    } else if (args[i] == "--warm" && i + 1 < args.size()) {
      warm = args[++i];
    } else {
      return 2;
    }
  }
  auto session = p::create_http_session("movarin-agent/0.1.0");
  if (!session) return 3;
  if (!warm.empty() && !(*session)->send({.method = "GET", .url = warm})) return 4;
  auto response = (*session)->send(std::move(request));
  if (!response) {
    std::printf("error %s\n", response.error().chain_text().c_str());
    return 0;
  }
  std::printf("status %d\n", response->status);
  std::printf("body-size %zu\n", response->body.size());
  if (!response->cut) {
    std::printf("cut none\n");
  } else if (response->cut->unread) {
    std::printf("cut unread %llu\n", static_cast<unsigned long long>(*response->cut->unread));
  } else {
    std::printf("cut unknown\n");
  }
  std::printf("body-error %s\n",
              response->body_error ? response->body_error->chain_text().c_str() : "none");
  std::printf("body %s\n", response->body.substr(0, 200).c_str());
  return 0;
}
