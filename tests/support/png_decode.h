// Decoding of PNG files in tests, to check what the encoder wrote: libpng on Linux; on
// Windows, where no libpng is at hand, a strict reader of the one form the encoder writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/image.h"

namespace movarin::testing {

// The pixels of an 8-bit RGBA, non-interlaced PNG; any other form, a bad CRC or Adler-32 or
// trailing data is an error.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> file);
inline Result<RgbaImage> decode_png(std::string_view file) {
  return decode_png(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

}  // namespace movarin::testing
