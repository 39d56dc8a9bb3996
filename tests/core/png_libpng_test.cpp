// The encoder against libpng's defaults: the same row filters, chosen the same way.
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <gtest/gtest.h>
#include <set>

#include "core/png_encoder.h"
#include "support/test_images.h"

namespace movarin {
namespace {

// Calls libpng's simplified API twice. The first call, with a null buffer, only reports the size
// needed; the second writes into a buffer of that size, and the buffer is then trimmed to the
// bytes written. A row stride of 0 means the rows are packed width*4 bytes apart.
std::vector<std::uint8_t> libpng_encode(const RgbaImage& image) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&info, nullptr, &size, 0, image.pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(
      png_image_write_to_memory(&info, out.data(), &size, 0, image.pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// The filtered rows inside a PNG: its IDAT data, inflated.
std::vector<std::uint8_t> filtered_rows(const std::vector<std::uint8_t>& png, std::size_t size) {
  // Walks the chunks from offset 8, just past the signature, and joins the payloads of every IDAT
  // chunk, skipping 12 bytes of length, type and CRC around each. The joined stream is inflated
  // into exactly size bytes.
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                 std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  std::vector<std::uint8_t> rows(size);
  uLongf length = size;
  EXPECT_EQ(uncompress(rows.data(), &length, stream.data(), stream.size()), Z_OK);
  EXPECT_EQ(length, size);
  return rows;
}

TEST(PngEncoderAgainstLibpng, ChoosesTheSameFilterForEveryRow) {
  for (const auto& [width, height] : {std::pair{640u, 400u}, {1u, 6u}, {6u, 1u}, {33u, 17u}}) {
    const RgbaImage image = testing::desktop_like_image(width, height);
    const auto ours = encode_png(image, {.threads = 4, .strips = 3});
    ASSERT_TRUE(ours);
    // Each row holds a filter-type byte followed by its RGBA bytes. For 6 x 1 that is (24 + 1) * 1
    // = 25 bytes.
    const std::size_t size = (std::size_t{width} * 4 + 1) * height;
    const auto rows = filtered_rows(std::vector<std::uint8_t>(ours->begin(), ours->end()), size);
    // Only the inflated filtered rows are compared, so the two deflate streams may differ while
    // the filter choices still have to match.
    EXPECT_TRUE(rows == filtered_rows(libpng_encode(image), size)) << width << " x " << height;
    if (width == 640) {
      // The comparison means something only if the image makes every filter win somewhere.
      std::set<int> used;
      // The first byte of row r is its filter type, from 0 to 4.
      for (std::size_t r = 0; r < height; ++r) used.insert(rows[r * (width * 4 + 1)]);
      EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3, 4}));
    }
  }
}

}  // namespace
}  // namespace movarin
