// RGBA buffers: allocation, crop and source-over compositing.
#include "core/image.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <new>
#include <utility>

namespace movarin {

std::optional<std::size_t> rgba_byte_count(std::uint32_t width, std::uint32_t height) {
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  const std::size_t w = width;
  const std::size_t h = height;
  if (w != 0 && h > max / 4 / w) return std::nullopt;
  return w * h * 4;
}

Result<RgbaImage> make_rgba_image_for_overwrite(std::uint32_t width, std::uint32_t height) {
  const auto bytes = rgba_byte_count(width, height);
  const auto too_large = [&] {
    return fail(
        fmt::format("An image of {} x {} pixels is too large to hold in memory.", width, height));
  };
  if (!bytes || *bytes > RgbaImage::Pixels().max_size()) return too_large();
  RgbaImage image{.width = width, .height = height};
  try {
    image.pixels = RgbaImage::Pixels(*bytes);
  } catch (const std::bad_alloc&) {
    return too_large();
  } catch (const std::length_error&) {
    return too_large();
  }
  return image;
}

Result<RgbaImage> make_rgba_image(std::uint32_t width, std::uint32_t height) {
  auto image = make_rgba_image_for_overwrite(width, height);
  if (image) std::fill(image->pixels.begin(), image->pixels.end(), std::uint8_t{0});
  return image;
}

RgbaView view_rgba_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                         std::uint32_t width, std::uint32_t height) {
  x = std::min(x, image.width);
  y = std::min(y, image.height);
  const std::size_t stride = std::size_t{image.width} * 4;
  return {.width = std::min(image.width - x, width),
          .height = std::min(image.height - y, height),
          .pixels = image.pixels.data() + std::size_t{y} * stride + std::size_t{x} * 4,
          .stride = stride};
}

Result<RgbaImage> crop_rgba_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t width, std::uint32_t height) {
  const RgbaView view = view_rgba_image(image, x, y, width, height);
  auto crop = make_rgba_image_for_overwrite(view.width, view.height);
  if (!crop) return crop;
  const std::size_t stride = std::size_t{view.width} * 4;
  for (std::uint32_t r = 0; r < view.height; ++r) {
    std::memcpy(crop->pixels.data() + r * stride, view.pixels + r * view.stride, stride);
  }
  return crop;
}

namespace {

// Source-over on straight alpha, in exact integer arithmetic: with channels taken as n / 255,
// a = a_s + a_d (1 - a_s) and c = (c_s a_s + c_d a_d (1 - a_s)) / a, both truncated back to
// 0..255. Integers rather than floats so that a value that is exactly whole is never
// truncated one step down by rounding error.
void blend_pixel(std::uint8_t* target, const std::uint8_t* source) {
  const std::uint32_t as = source[3];
  const std::uint32_t ad = target[3];
  // Everything below is scaled by 255 * 255.
  const std::uint32_t weight_d = ad * (255 - as);
  const std::uint32_t alpha = as * 255 + weight_d;  // > 0 since as > 0
  for (int c = 0; c < 3; ++c) {
    target[c] = static_cast<std::uint8_t>((source[c] * as * 255 + target[c] * weight_d) / alpha);
  }
  target[3] = static_cast<std::uint8_t>(alpha / 255);
}

}  // namespace

void paste_rgba_image(RgbaImage& target, const RgbaImage& source, std::int64_t column,
                      std::int64_t row) {
  // The overlap of the source, placed at (column, row), with the target.
  const std::int64_t left = std::max<std::int64_t>(column, 0);
  const std::int64_t top = std::max<std::int64_t>(row, 0);
  const std::int64_t right = std::min<std::int64_t>(column + source.width, target.width);
  const std::int64_t bottom = std::min<std::int64_t>(row + source.height, target.height);
  if (left >= right || top >= bottom) return;

  const std::size_t count = static_cast<std::size_t>(right - left);
  for (std::int64_t y = top; y < bottom; ++y) {
    std::uint8_t* out =
        target.pixels.data() +
        (static_cast<std::size_t>(y) * target.width + static_cast<std::size_t>(left)) * 4;
    const std::uint8_t* in =
        source.pixels.data() + (static_cast<std::size_t>(y - row) * source.width +
                                static_cast<std::size_t>(left - column)) *
                                   4;
    // Captures are opaque as a rule: such a run of pixels is a plain copy.
    bool opaque = true;
    for (std::size_t i = 0; i < count && opaque; ++i) opaque = in[i * 4 + 3] == 255;
    if (opaque) {
      std::memcpy(out, in, count * 4);
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t alpha = in[i * 4 + 3];
      if (alpha == 0) continue;
      if (alpha == 255) {
        std::memcpy(out + i * 4, in + i * 4, 4);
      } else {
        blend_pixel(out + i * 4, in + i * 4);
      }
    }
  }
}

Result<RgbaImage> shrink_rgba_image(const RgbaImage& image, std::uint32_t max_side) {
  max_side = std::max<std::uint32_t>(max_side, 1);
  if (image.width <= max_side && image.height <= max_side) return image;
  const std::uint64_t longest = std::max(image.width, image.height);
  // Rounded up, so that a side never shrinks to nothing.
  const auto scaled = [&](std::uint32_t side) {
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (std::uint64_t{side} * max_side + longest - 1) / longest));
  };
  auto shrunk = make_rgba_image(std::min(scaled(image.width), max_side),
                                std::min(scaled(image.height), max_side));
  if (!shrunk) return shrunk;
  // Each target pixel takes the source pixels from x * W / w to (x + 1) * W / w (whole pixels,
  // at least one), and the same for rows.
  const auto span = [](std::uint32_t i, std::uint32_t from, std::uint32_t to) {
    const std::uint64_t begin = std::uint64_t{i} * from / to;
    const std::uint64_t end = std::max(begin + 1, std::uint64_t{i + 1} * from / to);
    return std::pair{begin, std::min<std::uint64_t>(end, from)};
  };
  for (std::uint32_t y = 0; y < shrunk->height; ++y) {
    const auto [y0, y1] = span(y, image.height, shrunk->height);
    for (std::uint32_t x = 0; x < shrunk->width; ++x) {
      const auto [x0, x1] = span(x, image.width, shrunk->width);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = &image.pixels[(sy * image.width + x0) * 4];
        for (std::uint64_t sx = x0; sx < x1; ++sx, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      const std::uint64_t count = (y1 - y0) * (x1 - x0);
      std::uint8_t* out = &shrunk->pixels[(std::size_t{y} * shrunk->width + x) * 4];
      for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return shrunk;
}

}  // namespace movarin
