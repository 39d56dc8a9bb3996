// movarin-devserver: the development server as a program. It prints one line with its
// address and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "devserver.h"

namespace {

constexpr std::string_view kUsage =
    "usage: movarin-devserver [--port N] [--tls] [--tls-1.0-only] [--idle-timeout SECONDS] "
    "[--activation-code CODE]...\n"
    "  --port N                 listen on 127.0.0.1:N (0, the default: any free port)\n"
    "  --tls-1.0-only           HTTPS offering TLS 1.0 alone, as an outdated server does\n"
    "  --idle-timeout SECONDS   close a connection idle that long (default 5; 0: never)\n";

int usage_error(std::string_view message) {
  std::cerr << "movarin-devserver: " << message << "\n" << kUsage;
  return 2;
}

template <class Number>
bool parse_number(std::string_view text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

int main(int argc, char** argv) {
  movarin::devserver::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--tls-1.0-only") {
      options.tls = true;
      options.tls_1_0_only = true;
    } else if (arg == "--port" || arg == "--idle-timeout" || arg == "--activation-code") {
      if (i + 1 == argc) return usage_error(std::string(arg) + " needs a value");
      const std::string_view value = argv[++i];
      if (arg == "--activation-code") {
        options.activation_codes.emplace_back(value);
        continue;
      }
      if (arg == "--idle-timeout") {
        std::uint32_t seconds = 0;
        if (!parse_number(value, seconds)) return usage_error("--idle-timeout takes seconds");
        options.idle_timeout = std::chrono::seconds(seconds);
        continue;
      }
      if (!parse_number(value, options.port)) {
        return usage_error("--port takes a number from 0 to 65535");
      }
    } else {
      return usage_error("unknown argument " + std::string(arg));
    }
  }

  // Blocked before any thread starts, so that every thread inherits the mask and sigwait
  // below is the only place these signals arrive.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    movarin::devserver::DevServer server(options);
    std::cout << "movarin-devserver listening on " << server.url() << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
  } catch (const std::exception& error) {
    std::cerr << "movarin-devserver: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
