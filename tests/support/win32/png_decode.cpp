// PNG decoding in tests on Windows: chunks with their CRCs, one zlib stream with its
// Adler-32, and the five row filters, each checked as a decoder must.
#include "support/png_decode.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace movarin::testing {
namespace {

std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> file) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return fail("no signature");
  std::size_t at = 8;
  RgbaImage image;
  std::vector<std::uint8_t> stream;
  bool header = false, end = false;
  while (!end) {
    if (file.size() - at < 12) return fail("truncated chunk");
    const std::uint32_t length = u32(&file[at]);
    if (file.size() - at - 12 < length) return fail("truncated chunk data");
    const std::uint8_t* type = &file[at + 4];
    const std::uint8_t* data = type + 4;
    if (crc32(0, type, length + 4) != u32(data + length)) return fail("bad CRC");
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (!header && name != "IHDR") return fail("IHDR is not first");
    if (name == "IHDR") {
      if (header || length != 13) return fail("bad IHDR");
      image.width = u32(data);
      image.height = u32(data + 4);
      if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        return fail("not 8-bit RGBA without interlace");
      }
      header = true;
    } else if (name == "IDAT") {
      stream.insert(stream.end(), data, data + length);
    } else if (name == "IEND") {
      end = true;
    } else if (!(type[0] & 0x20)) {
      return fail("unknown critical chunk " + name);
    }
    at += 12 + length;
  }
  if (at != file.size()) return fail("data after IEND");

  const std::size_t row = std::size_t{image.width} * 4;
  std::vector<std::uint8_t> filtered((row + 1) * image.height + 1);
  uLongf size = static_cast<uLongf>(filtered.size());
  const int rc =
      uncompress(filtered.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
  if (rc != Z_OK) return fail(fmt::format("zlib error {}", rc));
  if (size != filtered.size() - 1) return fail("wrong amount of image data");

  image.pixels = RgbaImage::Pixels(row * image.height);
  const std::vector<std::uint8_t> zero(row, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = &filtered[y * (row + 1)];
    std::uint8_t* out = &image.pixels[y * row];
    const std::uint8_t* up = y == 0 ? zero.data() : out - row;
    for (std::size_t i = 0; i < row; ++i) {
      const int a = i >= 4 ? out[i - 4] : 0;
      const int b = up[i];
      const int c = i >= 4 ? up[i - 4] : 0;
      int predicted;
      switch (in[0]) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          return fail(fmt::format("bad filter {}", in[0]));
      }
      out[i] = static_cast<std::uint8_t>(in[1 + i] + predicted);
    }
  }
  return image;
}

}  // namespace movarin::testing
