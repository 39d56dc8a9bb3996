// The PNG encoder against libpng's default write of the same image, in one run: time and
// size with all threads and with one.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/png_encoder.h"

namespace {

using movarin::RgbaImage;
using Bytes = std::vector<std::uint8_t>;

bool load(const std::string& path, RgbaImage& image) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&info, path.c_str())) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), info.message);
    return false;
  }
  info.format = PNG_FORMAT_RGBA;
  image.width = info.width;
  image.height = info.height;
  image.pixels = RgbaImage::Pixels(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, image.pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), info.message);
    return false;
  }
  return true;
}

// libpng with nothing set but the image's form: its default filters and zlib level.
Bytes libpng_default_write(const RgbaImage& image) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels.data() + std::size_t{y} * image.width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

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
  double median() {
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
  }
};

void time_once(Timing& timing, const std::function<Bytes()>& encode) {
  const auto start = std::chrono::steady_clock::now();
  timing.output = encode();
  timing.seconds.push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

Bytes ours(const RgbaImage& image, unsigned threads) {
  auto png = movarin::encode_png(image, {.threads = threads});
  if (!png) {
    std::fprintf(stderr, "encode_png: %s\n", png.error().chain_text().c_str());
    return {};
  }
  return std::move(*png);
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
    if (!load(argv[a], image)) return 1;
    // Rounds of one run each, so that a change in the machine's load falls on all three.
    Timing reference, all, one;
    for (int round = 0; round < 5; ++round) {
      time_once(reference, [&] { return libpng_default_write(image); });
      time_once(all, [&] { return ours(image, 0); });
      time_once(one, [&] { return ours(image, 1); });
    }
    const std::string name = std::string(argv[a]).substr(std::string(argv[a]).rfind('/') + 1);
    fmt::print("PNG encode of {} ({} x {} RGBA), median of runs:\n", name, image.width,
               image.height);
    fmt::print("  libpng defaults    {:7.3f} s  {:>10} bytes\n", reference.median(),
               reference.output.size());
    for (const auto& [label, timing] : {std::pair{fmt::format("ours, {} threads", cores), &all},
                                        std::pair{std::string("ours, 1 thread"), &one}}) {
      fmt::print("  {:<18} {:7.3f} s  {:>10} bytes  {:5.2f}x faster  {:.4f}x the size{}\n", label,
                 timing->median(), timing->output.size(), reference.median() / timing->median(),
                 double(timing->output.size()) / double(reference.output.size()),
                 decodes_to(timing->output, image) ? "" : "  DOES NOT DECODE TO THE IMAGE");
    }
  }
  return 0;
}
