// What the PNG benchmarks share: the captures read with libpng, libpng's default write as
// the reference, and ratios printed with their spread.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "core/image.h"

namespace movarin::bench {

inline bool load_rgba_png(const std::string& path, RgbaImage& image) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&info, path.c_str())) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), info.message);
    return false;
  }
  info.format = PNG_FORMAT_RGBA;
  image.width = info.width;
  image.height = info.height;
  image.pixels.resize(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, image.pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), info.message);
    return false;
  }
  return true;
}

// libpng with nothing set but the image's form: its default filters and zlib level.
inline std::vector<std::uint8_t> libpng_default_write(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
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

// A figure over its reference, one ratio per round: the median with the lowest and highest.
inline std::string ratio_with_spread(std::vector<double> ratios) {
  if (ratios.empty()) return "n/a";
  std::sort(ratios.begin(), ratios.end());
  return fmt::format("{:.2f}x ({:.2f}-{:.2f})", ratios[ratios.size() / 2], ratios.front(),
                     ratios.back());
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline std::string file_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace movarin::bench
