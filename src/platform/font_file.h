// Which characters the faces of a TrueType or OpenType file (or collection) have glyphs for,
// read from the headers and character maps alone: a fonts folder can then be searched for a
// character by reading a few kilobytes of each file instead of each whole file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace movarin::platform {

struct CodePointRange {
  char32_t first = 0;
  char32_t last = 0;
  bool operator==(const CodePointRange&) const = default;
};

// The code points that one face maps to a glyph, as sorted, disjoint ranges.
struct FaceCoverage {
  int face_index = 0;  // the face within a collection; 0 for a single font
  std::vector<CodePointRange> ranges;

  bool has(char32_t code_point) const;
};

// Up to `size` bytes of the file from `offset`; fewer, or none, where the file ends (or
// cannot be read).
using ReadFontBytes = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// Every face of the file of `file_size` bytes that a glyph rasteriser can draw: an outline
// font (TrueType or CFF outlines) with its metrics tables and a Unicode character map, every
// table inside the file. Faces that lack any of these, a symbol-only character map, and a
// file that is no font at all give no entry.
std::vector<FaceCoverage> read_font_coverage(const ReadFontBytes& read, std::uint64_t file_size);

// The same for a file held in memory.
std::vector<FaceCoverage> read_font_coverage(std::string_view bytes);

}  // namespace movarin::platform
