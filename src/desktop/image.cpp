// PLACEHOLDER until the image module lands.
#include "desktop/image.h"

#include <zlib.h>

namespace movarin {

// Copies `height` rows of `width` pixels starting at (x, y), four bytes per pixel, into a new
// image of exactly that size.
RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height) {
  RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t row = 0; row < height; ++row) {
    // Row start in the source is ((y + row) * image.width + x) * 4 bytes; with x = 2, y = 1, row 0
    // and a source 10 wide, that is 48.
    const auto* from = image.pixels.data() + ((std::size_t{y} + row) * image.width + x) * 4;
    std::copy(from, from + std::size_t{width} * 4, out.pixels.data() + std::size_t{row} * width * 4);
  }
  return out;
}

std::expected<std::string, std::string> encode_png(const RgbaImage& image) {
  // compressBound gives the largest output zlib can produce, so the buffer fits; `size` then holds
  // the length actually written.
  uLongf size = compressBound(static_cast<uLong>(image.pixels.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, image.pixels.data(), image.pixels.size());
  out.resize(size);
  return out;
}

}  // namespace movarin
