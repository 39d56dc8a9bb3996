// RGBA images as the capture window handles them: straight 8-bit red, green, blue, alpha,
// rows from the top with no padding between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/error.h"

namespace movarin {

// Leaves the bytes that a resize adds uninitialised: a capture writes every byte of a 33 MB
// 4K frame anyway, and zero-filling it first would be a second pass over all of it.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

struct RgbaImage {
  using Pixels = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Pixels pixels;  // width * height * 4 bytes

  bool operator==(const RgbaImage&) const = default;
};

// Pixels of an RGBA image read in place: the whole image or a rectangle of it, so that a
// region can be encoded without copying it out first. Valid while the image lives unchanged.
struct RgbaView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* pixels = nullptr;  // the top-left pixel
  std::size_t stride = 0;                // bytes from the start of one row to the next
};

// The part of `image` from (x, y) of at most width x height pixels, cut at its right and
// bottom edges as crop_rgba_image cuts. The whole image by default.
RgbaView view_rgba_image(const RgbaImage& image, std::uint32_t x = 0, std::uint32_t y = 0,
                         std::uint32_t width = UINT32_MAX, std::uint32_t height = UINT32_MAX);

// The byte count of a width x height RGBA buffer, or nothing when it does not fit in memory's
// address range.
std::optional<std::size_t> rgba_byte_count(std::uint32_t width, std::uint32_t height);

// A width x height image of transparent black, allocated in one piece. Fails with a clear
// message instead of throwing when the buffer cannot be had.
Result<RgbaImage> make_rgba_image(std::uint32_t width, std::uint32_t height);
// The same with the bytes left uninitialised, for a caller that writes every one of them.
Result<RgbaImage> make_rgba_image_for_overwrite(std::uint32_t width, std::uint32_t height);

// Copies the part of `image` from (x, y) of at most width x height pixels; what lies beyond
// the image's right and bottom edges is left out, so the result may be smaller than asked.
Result<RgbaImage> crop_rgba_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t width, std::uint32_t height);

// Draws `source` onto `target` with its top-left pixel at (column, row), source-over with
// straight alpha, clipped to the target on every side.
void paste_rgba_image(RgbaImage& target, const RgbaImage& source, std::int64_t column,
                      std::int64_t row);

// `image` scaled down, keeping its aspect ratio, so that neither side exceeds `max_side`
// pixels; each pixel is the average of those it covers. An image that fits is copied as it is.
Result<RgbaImage> shrink_rgba_image(const RgbaImage& image, std::uint32_t max_side);

}  // namespace movarin
