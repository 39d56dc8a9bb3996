/*
 * Checks read_font_coverage, which reads a font or font collection, from a whole buffer or through
 * a ranged reader, into one entry per face with its face_index and the code point ranges it maps
 * to glyphs. Installed test fonts cover collections and the reading budget. A minimal TrueType
 * font built byte by byte pins down the format 4 character map rules. Truncated, randomly damaged
 * and non-font inputs must give fewer or no faces without reading out of bounds.
 */
#include "platform/font_file.h"

#include <gtest/gtest.h>
#include <string>

#include "platform/files.h"
#include "support/test_fonts.h"

namespace movarin::platform {
namespace {

// Returns an empty string when the file cannot be read, so the callers' non-empty assertions fail
// plainly when a test font is not installed.
std::string read_host_file(std::string_view path) {
  auto bytes = read_file(std::filesystem::path(std::string(path)));
  return bytes ? *bytes : std::string();
}

std::string cjk_font() {
  return read_host_file(testing::kCjkFontFile);
}

TEST(FontCoverage, ACollectionGivesEachFaceWithItsCharacters) {
  const std::string bytes = cjk_font();
  ASSERT_FALSE(bytes.empty()) << "the CJK test font is not installed (scripts/setup)";
  const auto faces = read_font_coverage(bytes);
  // A collection gives one entry per face, numbered from 0, and each face covers Latin, CJK, kana
  // and Hangul but neither an unassigned code point nor an emoji.
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].face_index, 0);
  EXPECT_EQ(faces[1].face_index, 1);
  for (const auto& face : faces) {
    for (char32_t c : {U'A', U'中', U'あ', U'カ', U'다'})
      EXPECT_TRUE(face.has(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_FALSE(face.has(0x0378)) << "unassigned";
    EXPECT_FALSE(face.has(0x1F600));
  }
}

TEST(FontCoverage, ReadsOnlyTheHeadersAndTheCharacterMap) {
  const std::string bytes = cjk_font();
  ASSERT_FALSE(bytes.empty());
  std::size_t read = 0;
  const auto faces = read_font_coverage(
      [&](std::uint64_t offset, std::size_t size) {
        read += size;
        return offset < bytes.size() ? bytes.substr(offset, size) : std::string();
      },
      bytes.size());
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_LT(read, bytes.size() / 10);
}

// Ranges must not claim characters that map to glyph 0 inside a segment.
TEST(FontCoverage, FormatFourSegmentsSkipCharactersWithoutAGlyph) {
  // Appends v as two big-endian bytes, the byte order of every OpenType field.
  auto be16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
  };
  auto be32 = [&](std::string& s, unsigned v) {
    be16(s, v >> 16);
    be16(s, v & 0xFFFF);
  };
  // One segment 0x41..0x44 through the glyph array (0x43 has no glyph), one delta segment
  // 0x3B1..0x3B2, and the closing 0xFFFF segment.
  std::string sub;
  // Format 4 subtable in standard field order: format, length, language, segment count times two,
  // three search fields, end codes, a pad, start codes, deltas, range offsets, then the glyph
  // array.
  be16(sub, 4);
  be16(sub, 0);  // length, unused
  be16(sub, 0);
  be16(sub, 6);  // 3 segments
  be16(sub, 0);
  be16(sub, 0);
  be16(sub, 0);
  for (unsigned v : {0x44u, 0x3B2u, 0xFFFFu}) be16(sub, v);
  be16(sub, 0);
  for (unsigned v : {0x41u, 0x3B1u, 0xFFFFu}) be16(sub, v);
  // Deltas: the second segment maps 0x3B1..0x3B2 to glyphs 0x3BB..0x3BC. The closing segment's
  // 0xFFFF + 1 wraps to glyph 0, so it adds no range.
  for (unsigned v : {0u, 10u, 1u}) be16(sub, v);
  for (unsigned v : {6u, 0u, 0u}) be16(sub, v);  // first segment: array just after the offsets
  // Glyphs for 0x41..0x44: 0x43 gets 0, which splits the segment into {0x41, 0x42} and {0x44,
  // 0x44}.
  for (unsigned v : {5u, 6u, 0u, 7u}) be16(sub, v);
  std::string cmap;
  // cmap header: version 0 and one encoding record, platform 3 encoding 1, whose subtable starts
  // at byte 12, after the 4-byte header and the 8-byte record.
  be16(cmap, 0);
  be16(cmap, 1);
  be16(cmap, 3);
  be16(cmap, 1);
  be32(cmap, 12);
  cmap += sub;
  // Only cmap has content. The rest get their lengths and are filled with zeros, so every declared
  // table lies inside the file.
  const std::vector<std::pair<const char*, unsigned>> tables{
      {"cmap", static_cast<unsigned>(cmap.size())},
      {"glyf", 0},
      {"head", 54},
      {"hhea", 36},
      {"hmtx", 4},
      {"loca", 4}};
  std::string font;
  // sfnt header: TrueType version, table count and three zero search fields, 12 bytes before the
  // 16-byte table records.
  be32(font, 0x00010000);
  be16(font, static_cast<unsigned>(tables.size()));
  be16(font, 0);
  be16(font, 0);
  be16(font, 0);
  unsigned offset = 12 + 16 * static_cast<unsigned>(tables.size());
  for (const auto& [tag, length] : tables) {
    font += tag;
    // Checksum left at zero.
    be32(font, 0);
    be32(font, offset);
    be32(font, length);
    offset += length;
  }
  font += cmap;
  // cmap sits right after the directory, so this pads out the zero-filled tables that follow it.
  font += std::string(offset - font.size(), '\0');

  const auto faces = read_font_coverage(font);
  ASSERT_EQ(faces.size(), 1u);
  const std::vector<CodePointRange> expected{{0x41, 0x42}, {0x44, 0x44}, {0x3B1, 0x3B2}};
  EXPECT_EQ(faces[0].ranges, expected);

  // Cut anywhere, the same file is no font at all, and nothing is read out of bounds.
  for (std::size_t cut = 0; cut < font.size(); cut += 7) {
    EXPECT_TRUE(read_font_coverage(std::string_view(font).substr(0, cut)).empty()) << cut;
  }
}

// Damaged headers and character maps give fewer or no faces, never a read out of bounds
// (the sanitizer build checks that).
TEST(FontCoverage, DamagedFilesAreReadSafely) {
  const std::string bytes = read_host_file(testing::kDejaVuFontFile);
  ASSERT_FALSE(bytes.empty());
  const auto whole = read_font_coverage(bytes);
  ASSERT_EQ(whole.size(), 1u);
  // The first "cmap" in the file is its table record, whose big-endian offset and length sit 8 and
  // 12 bytes in.
  const std::size_t record = bytes.find("cmap");
  ASSERT_LT(record, 512u);
  const auto field = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  const std::uint32_t map_offset = field(record + 8);
  const std::uint32_t map_length = field(record + 12);
  std::uint32_t seed = 1;
  for (int round = 0; round < 300; ++round) {
    std::string damaged = bytes;
    for (int k = 0; k < 8; ++k) {
      // A fixed-seed linear congruential generator, so the same damage repeats on every run.
      seed = seed * 1664525u + 1013904223u;
      // The table directory, and the character map.
      const std::size_t at = round % 2 == 0 ? seed % 512 : map_offset + seed % map_length;
      damaged[at] = static_cast<char>(seed >> 24);
    }
    EXPECT_LE(read_font_coverage(damaged).size(), 1u);
  }
}

TEST(FontCoverage, WhatIsNoFontGivesNoFace) {
  // An empty buffer, a bare collection header with nothing after it, and 4096 filler bytes are
  // none of them fonts.
  EXPECT_TRUE(read_font_coverage(std::string_view()).empty());
  EXPECT_TRUE(read_font_coverage(std::string_view("ttcf\0\0\0\0\xff\xff\xff\xff", 12)).empty());
  EXPECT_TRUE(read_font_coverage(std::string(4096, '\x01')).empty());
}

}  // namespace
}  // namespace movarin::platform
