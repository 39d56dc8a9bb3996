// The PNG encoder against libpng's default write of the same image, in one run: time and
// size with all threads and with one.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/png_encoder.h"

namespace {

using movarin::RgbaImage;
using Bytes = std::vector<std::uint8_t>;

bool decodes_to(const Bytes& png, const RgbaImage& image) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&info, png.data(), png.size())) return false;
  info.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, pixels.data(), 0, nullptr)) return false;
  return info.width == image.width && info.height == image.height &&
         std::ranges::equal(pixels, image.pixels);
}

struct Timing {
  std::vector<double> seconds;
  Bytes output;
};

// The encode's own time; the copy into `output`, for the checks, comes after the clock.
template <class Encode>
void time_once(Timing& timing, Encode encode) {
  const auto start = std::chrono::steady_clock::now();
  const auto output = encode();
  timing.seconds.push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  timing.output.assign(output.begin(), output.end());
}

std::string ours(const RgbaImage& image, unsigned threads) {
  auto png = movarin::encode_png(image, {.threads = threads});
  if (!png) {
    std::fprintf(stderr, "encode_png: %s\n", png.error().chain_text().c_str());
    return {};
  }
  return std::move(*png);
}

// The reference's time over ours, round by round.
std::vector<double> speedups(const Timing& reference, const Timing& timing) {
  std::vector<double> out;
  for (std::size_t r = 0; r < timing.seconds.size(); ++r) {
    out.push_back(reference.seconds[r] / timing.seconds[r]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: png_encode_bench IMAGE.png...\n");
    return 2;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (int a = 1; a < argc; ++a) {
    RgbaImage image;
    if (!movarin::bench::load_rgba_png(argv[a], image)) return 1;
    // Rounds of one run each, so that a change in the machine's load falls on all three.
    Timing reference, all, one;
    for (int round = 0; round < 5; ++round) {
      time_once(reference, [&] { return movarin::bench::libpng_default_write(image); });
      time_once(all, [&] { return ours(image, 0); });
      time_once(one, [&] { return ours(image, 1); });
    }
    const std::string name = movarin::bench::file_name(argv[a]);
    fmt::print("PNG encode of {} ({} x {} RGBA), medians of {} rounds (lowest-highest):\n", name,
               image.width, image.height, reference.seconds.size());
    fmt::print("  libpng defaults    {:7.3f} s  {:>10} bytes\n",
               movarin::bench::median(reference.seconds), reference.output.size());
    for (const auto& [label, timing] : {std::pair{fmt::format("ours, {} threads", cores), &all},
                                        std::pair{std::string("ours, 1 thread"), &one}}) {
      fmt::print("  {:<18} {:7.3f} s  {:>10} bytes  faster: {}  {:.4f}x the size{}\n", label,
                 movarin::bench::median(timing->seconds), timing->output.size(),
                 movarin::bench::ratio_with_spread(speedups(reference, *timing)),
                 double(timing->output.size()) / double(reference.output.size()),
                 decodes_to(timing->output, image) ? "" : "  DOES NOT DECODE TO THE IMAGE");
    }
  }
  return 0;
}
