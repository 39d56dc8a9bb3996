// Base64 encoding and strict decoding.
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace movarin {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds at compile time the map from a byte value to its 6-bit digit. Every byte outside the
// alphabet, '=' included, maps to -1, so the decoder rejects it.
constexpr std::array<int, 256> make_reverse() {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}
constexpr std::array<int, 256> kReverse = make_reverse();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Each group of up to three input bytes becomes four characters, so 4 bytes reserve (4 + 2) / 3
  // * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The first byte sits in the top 8 bits of a 24-bit chunk, and missing bytes stay zero.
    // Example: "M" gives 0x4D0000, whose top two 6-bit groups are 19 and 16, so the output is
    // "TQ==".
    std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
    const std::size_t left = bytes.size() - i;
    if (left > 1) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(chunk >> 18) & 0x3f];
    out += kAlphabet[(chunk >> 12) & 0x3f];
    out += left > 1 ? kAlphabet[(chunk >> 6) & 0x3f] : '=';
    out += left > 2 ? kAlphabet[chunk & 0x3f] : '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Canonical text is a multiple of four long. An empty string passes and decodes to empty.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    std::uint32_t chunk = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' counts as padding only in the third or fourth place of the final group. Each one
      // shifts in six zero bits so the bytes land where a full group would put them.
      if (c == '=' && last && k >= 2) {
        ++padding;
        chunk <<= 6;
        continue;
      }
      const int digit = kReverse[static_cast<unsigned char>(c)];
      // A data character after padding is rejected, so "AB=C" fails at its 'C'.
      if (digit < 0 || padding > 0) return std::nullopt;
      chunk = (chunk << 6) | static_cast<std::uint32_t>(digit);
    }
    // Bits below the padding must be zero, or the text is not the canonical form.
    if ((padding == 1 && (chunk & 0xff) != 0) || (padding == 2 && (chunk & 0xffff) != 0)) {
      return std::nullopt;
    }
    out += static_cast<char>((chunk >> 16) & 0xff);
    // One '=' leaves two bytes, two leave one.
    if (padding < 2) out += static_cast<char>((chunk >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(chunk & 0xff);
  }
  return out;
}

}  // namespace movarin
