// PNG decoding in tests through libpng.
#include "support/png_decode.h"

#include <png.h>

#include <fmt/format.h>

namespace movarin::testing {

Result<RgbaImage> decode_png(std::span<const std::uint8_t> file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    return fail(fmt::format("libpng: {}", image.message));
  }
  // The file's own form, before any conversion libpng would offer.
  if (image.format != PNG_FORMAT_RGBA || (image.flags & PNG_IMAGE_FLAG_COLORSPACE_NOT_sRGB)) {
    const auto format = image.format;
    png_image_free(&image);
    return fail(fmt::format("not 8-bit RGBA (format {})", format));
  }
  RgbaImage out{.width = image.width, .height = image.height};
  out.pixels = RgbaImage::Pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    return fail(fmt::format("libpng: {}", image.message));
  }
  if (PNG_IMAGE_FAILED(image)) return fail(fmt::format("libpng: {}", image.message));
  return out;
}

}  // namespace movarin::testing
