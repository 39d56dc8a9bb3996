// PLACEHOLDER until the image module lands: RGBA image, crop and PNG encoding.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace movarin {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height);
std::expected<std::string, std::string> encode_png(const RgbaImage& image);

}  // namespace movarin
