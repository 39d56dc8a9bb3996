// Ctrl+Enter on a full screen, end to end: from the capture window's submit until the
// development server holds the upload with the PNG, against libpng's default encode of the
// same pixels, in alternating rounds of one run each.
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "client/api_client.h"
#include "client/registration.h"
#include "desktop/capture_submission.h"
#include "desktop/submission_worker.h"
#include "devserver.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kUploadPath = "/api/v1/agent/analyses";
// Room for a full screen of any capture in shared/bench, on both sides.
constexpr std::uint64_t kLimit = 256ull * 1024 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace movarin;
  if (argc < 2) {
    std::fprintf(stderr, "usage: submit_bench IMAGE.png...\n");
    return 2;
  }
  devserver::Options options;
  options.runtime.max_screenshot_bytes = kLimit;
  devserver::DevServer server(options);
  auto client = build_api_client(server.url(), nullptr);
  if (!client) return std::fprintf(stderr, "%s\n", client.error().chain_text().c_str()), 1;
  auto registered = request_registration(*client, std::string(devserver::kDefaultActivationCode),
                                         "Bench", std::nullopt, "windows", MOVARIN_VERSION);
  if (!registered) return std::fprintf(stderr, "%s\n", registered.error().chain_text().c_str()), 1;

  StoredAgentConfig config;
  config.server_url = server.url();
  config.device_token = registered->token;
  config.runtime.max_screenshot_bytes = kLimit;
  config.runtime.analysis_poll_interval_seconds = 2;

  for (int a = 1; a < argc; ++a) {
    RgbaImage image;
    if (!bench::load_rgba_png(argv[a], image)) return 1;
    // The window's worker runs on a thread of its own here; it is stopped once the upload
    // has arrived, so that its polls do not fall into the next round.
    std::vector<std::jthread> workers;
    CaptureWindow window = initial_capture_window(
        config, std::move(image), {}, [&](SubmissionJob job, SubmissionSender sender) {
          workers.emplace_back(
              [job = std::move(job), sender = std::move(sender)](std::stop_token stop) mutable {
                run_submission_worker(std::move(job), std::move(sender), stop);
              });
        });
    window.selection.full_screen = true;
    window.prompt.text = "Why does the build fail on this machine?";
    const Rect image_rect{{0, 0}, {1280, 720}};

    std::vector<double> reference, submit, ratios;
    for (int round = 0; round < 5; ++round) {
      auto start = Clock::now();
      const auto png = bench::libpng_default_write(*window.screenshot.image);
      reference.push_back(seconds_since(start));

      server.clear_requests();
      start = Clock::now();
      submit_capture(window, image_rect);
      const bool arrived = server.wait_for_requests(kUploadPath, 1, 120s);
      submit.push_back(seconds_since(start));
      workers.clear();  // stops and joins
      if (!arrived || png.empty()) {
        const auto* error = std::get_if<live::Error>(&window.status.live);
        std::fprintf(stderr, "submit_bench: no upload arrived%s%s\n", error ? ": " : "",
                     error ? error->message.c_str() : "");
        return 1;
      }
      ratios.push_back(reference.back() / submit.back());
    }
    fmt::print("Full-screen submit of {} ({} x {}), medians of {} rounds (lowest-highest):\n",
               bench::file_name(argv[a]), window.screenshot.image->width,
               window.screenshot.image->height, ratios.size());
    fmt::print("  libpng default encode        {:7.3f} s\n", bench::median(reference));
    fmt::print("  Ctrl+Enter to upload held    {:7.3f} s  faster: {}  (goal >= 7x)\n",
               bench::median(submit), bench::ratio_with_spread(ratios));
  }
  return 0;
}
