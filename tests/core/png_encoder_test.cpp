#include "core/png_encoder.h"

#include <zlib.h>

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/png_decode.h"
#include "support/test_images.h"

namespace movarin {
namespace {

struct RoundTrip {
  std::uint32_t width;
  std::uint32_t height;
  PngEncodeOptions options;
};

class PngRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixels) {
  const auto& c = GetParam();
  const RgbaImage image = testing::desktop_like_image(c.width, c.height);
  const auto png = encode_png(image, c.options);
  ASSERT_TRUE(png) << png.error().chain_text();
  const auto decoded = testing::decode_png(*png);
  ASSERT_TRUE(decoded) << decoded.error().chain_text();
  EXPECT_EQ(decoded->width, c.width);
  EXPECT_EQ(decoded->height, c.height);
  EXPECT_TRUE(decoded->pixels == image.pixels);
}

// Forced strip counts put strip ends in the middle of the image, with dictionaries shorter
// than 32 KiB (small images) and cut from the middle of a row (wide ones).
INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(RoundTrip{1, 1, {}}, RoundTrip{3, 7, {}},
                                           RoundTrip{3, 7, {.strips = 7}},
                                           RoundTrip{1, 9, {.threads = 3, .strips = 4}},
                                           RoundTrip{9, 1, {.threads = 3, .strips = 4}},
                                           RoundTrip{37, 53, {.threads = 3, .strips = 7}},
                                           RoundTrip{1001, 97, {.threads = 4, .strips = 5}},
                                           RoundTrip{1001, 97, {.threads = 1}},
                                           RoundTrip{640, 480, {.threads = 1, .strips = 3}},
                                           RoundTrip{1366, 768, {}},
                                           RoundTrip{1366, 768, {.level = 1}}));

// Pixels that hardly compress, so that their stream fills several IDAT chunks.
RgbaImage noise_image(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{.width = width, .height = height};
  image.pixels = RgbaImage::Pixels(std::size_t{width} * height * 4);
  std::uint32_t seed = 99;
  for (auto& byte : image.pixels) {
    seed = seed * 1664525 + 1013904223;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return image;
}

struct Chunk {
  std::string type;
  std::size_t length;
};

// The chunks of a PNG file in order; fails the test at a chunk whose CRC is wrong or that
// runs past the end.
std::vector<Chunk> chunks_of(std::string_view png) {
  std::vector<Chunk> chunks;
  const auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(png[at + i]);
    return value;
  };
  for (std::size_t at = 8; at < png.size();) {
    EXPECT_LE(at + 12, png.size());
    if (at + 12 > png.size()) break;
    const std::size_t length = u32(at);
    EXPECT_LE(at + 12 + length, png.size());
    if (at + 12 + length > png.size()) break;
    const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    EXPECT_EQ(u32(at + 8 + length), crc) << "chunk " << chunks.size();
    chunks.push_back({std::string(png.substr(at + 4, 4)), length});
    at += 12 + length;
  }
  return chunks;
}

// The chunks are filled in by several threads at once, each from the strips that its part of
// the stream lies in: one strip, two, or many small ones.
TEST(PngEncoder, ChunksCutAcrossStripsHoldTheStream) {
  const RgbaImage image = noise_image(700, 500);
  std::optional<std::string> one_thread;
  for (const PngEncodeOptions& options :
       {PngEncodeOptions{.threads = 1, .strips = 9}, PngEncodeOptions{.threads = 4, .strips = 9},
        PngEncodeOptions{.threads = 8, .strips = 9},
        PngEncodeOptions{.threads = 3, .strips = 60}}) {
    const auto png = encode_png(image, options);
    ASSERT_TRUE(png) << png.error().chain_text();
    const auto decoded = testing::decode_png(*png);
    ASSERT_TRUE(decoded) << decoded.error().chain_text();
    EXPECT_TRUE(*decoded == image) << options.threads << " threads, " << options.strips;

    const std::vector<Chunk> chunks = chunks_of(*png);
    ASSERT_GE(chunks.size(), 7u);  // IHDR, at least five IDAT, IEND
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].type, "IDAT");
      // Every IDAT chunk but the last is full.
      if (i + 2 < chunks.size()) {
        EXPECT_EQ(chunks[i].length, 256u * 1024) << "chunk " << i;
      }
    }
    if (options.strips == 9) {
      if (!one_thread) one_thread = *png;
      EXPECT_TRUE(*png == *one_thread) << options.threads << " threads";
    }
  }
}

TEST(PngEncoder, OutputDoesNotDependOnTheThreads) {
  const RgbaImage image = testing::desktop_like_image(800, 600);
  const auto one = encode_png(image, {.threads = 1, .strips = 8});
  const auto many = encode_png(image, {.threads = 8, .strips = 8});
  ASSERT_TRUE(one && many);
  EXPECT_TRUE(*one == *many);
}

// Encodes on several threads at once share the helper threads: each gets its own file, the
// same as on one thread, also when the helpers were started ahead.
TEST(PngEncoder, EncodesSideBySideEachGetTheirOwnFile) {
  prepare_png_encoder({.threads = 4});
  std::vector<RgbaImage> images;
  std::vector<std::string> expected;
  for (std::uint32_t i = 0; i < 6; ++i) {
    images.push_back(testing::desktop_like_image(300 + 17 * i, 200 + 5 * i));
    auto png = encode_png(images.back(), {.threads = 1, .strips = 9});
    ASSERT_TRUE(png);
    expected.push_back(std::move(*png));
  }
  std::vector<std::optional<std::string>> got(images.size());
  {
    std::vector<std::jthread> encoders;
    for (std::size_t i = 0; i < images.size(); ++i) {
      encoders.emplace_back([&, i] {
        for (int round = 0; round < 3; ++round) {
          auto png = encode_png(images[i], {.threads = 4, .strips = 9});
          if (!png || (got[i] && *got[i] != *png)) return got[i].reset();
          got[i] = std::move(*png);
        }
      });
    }
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_TRUE(got[i] && *got[i] == expected[i]) << "image " << i;
  }
}

// A thread keeps its deflate stream from one encode to the next: each encode is still the
// one of its own level, whatever the thread's encodes before it, a failed one among them.
TEST(PngEncoder, AThreadsEncodesKeepNothingOfEachOther) {
  const RgbaImage image = testing::desktop_like_image(300, 200);
  const auto fresh = [&](int level) {
    std::optional<std::string> png;
    std::jthread([&] {
      if (auto encoded = encode_png(image, {.threads = 1, .strips = 3, .level = level})) {
        png = std::move(*encoded);
      }
    }).join();
    return png;
  };
  for (const int level : {6, 1, 12, 9, 6, 1}) {
    const auto png = encode_png(image, {.threads = 1, .strips = 3, .level = level});
    if (level == 12) {
      EXPECT_FALSE(png);
      continue;
    }
    ASSERT_TRUE(png) << png.error().chain_text();
    EXPECT_TRUE(*png == fresh(level)) << "level " << level;
  }
  EXPECT_NE(fresh(1), fresh(9));
}

// A region is read in place, its rows a whole image row apart; cut at the image's edges.
TEST(PngEncoder, EncodesARegionInPlace) {
  const RgbaImage image = testing::desktop_like_image(101, 53);
  for (const auto& [x, y, width, height] :
       {std::array<std::uint32_t, 4>{5, 7, 20, 30}, {0, 0, 101, 1}, {90, 40, 50, 50}}) {
    const auto png = encode_png(view_rgba_image(image, x, y, width, height), {.strips = 3});
    ASSERT_TRUE(png) << png.error().chain_text();
    const auto decoded = testing::decode_png(*png);
    ASSERT_TRUE(decoded) << decoded.error().chain_text();
    EXPECT_TRUE(*decoded == *crop_rgba_image(image, x, y, width, height)) << x << ", " << y;
  }
  const RgbaView overlapping{.width = 4, .height = 2, .pixels = image.pixels.data(), .stride = 15};
  const auto png = encode_png(overlapping);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().chain_text(), "The rows of 4 x 2 RGBA pixels lie 15 bytes apart.");
}

TEST(PngEncoder, WritesTheContainer) {
  const RgbaImage image{.width = 2, .height = 1, .pixels = {1, 2, 3, 4, 5, 6, 7, 8}};
  const auto png = encode_png(image);
  ASSERT_TRUE(png);
  const std::vector<std::uint8_t> head(png->begin(), png->begin() + 33);
  const std::vector<std::uint8_t> expected{
      0x89, 'P',  'N',  'G', '\r', '\n', 0x1a, '\n',                          // signature
      0,    0,    0,    13,  'I',  'H',  'D',  'R',  0, 0, 0, 2, 0, 0, 0, 1,  // IHDR: 2 x 1
      8,    6,    0,    0,   0,  // RGBA 8, no interlace
      0xf4, 0x22, 0x7f, 0x8a};   // CRC of the above
  EXPECT_EQ(head, expected);
  const std::vector<std::uint8_t> tail(png->end() - 12, png->end());
  EXPECT_EQ(tail,
            (std::vector<std::uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82}));
  EXPECT_EQ((*png)[37], 'I');  // the IDAT after IHDR, with the zlib header of level 6
  EXPECT_EQ(static_cast<std::uint8_t>((*png)[41]), 0x78);
  EXPECT_EQ(static_cast<std::uint8_t>((*png)[42]), 0x9c);
}

TEST(PngEncoder, RejectsImagesThatCannotBeEncoded) {
  struct Case {
    RgbaImage image;
    const char* message;
  };
  const Case cases[] = {
      {RgbaImage{.width = 0, .height = 5}, "A PNG image cannot be 0 x 5 pixels."},
      {RgbaImage{.width = 3, .height = 0}, "A PNG image cannot be 3 x 0 pixels."},
      {RgbaImage{.width = 2, .height = 2, .pixels = RgbaImage::Pixels(15)},
       "The image holds 15 bytes instead of 16 for 2 x 2 RGBA pixels."},
      {RgbaImage{.width = 0x80000000u, .height = 1},
       "2147483648 x 1 pixels exceeds the PNG limit of 2147483647 in either direction."},
  };
  for (const auto& c : cases) {
    const auto png = encode_png(c.image);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().chain_text(), c.message);
  }
  // On one thread, and on several that wait to write the file once every strip is done: a
  // failed encode must release them.
  for (const PngEncodeOptions& options :
       {PngEncodeOptions{.level = 12}, PngEncodeOptions{.threads = 4, .strips = 9, .level = 12}}) {
    const auto level = encode_png(testing::desktop_like_image(40, 40), options);
    ASSERT_FALSE(level);
    EXPECT_EQ(level.error().outer_message(), "deflateInit2 failed: stream error (zlib error -2)");
  }
}

}  // namespace
}  // namespace movarin
