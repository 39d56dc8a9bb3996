// Font files are read here by hand, table by table, because the rasteriser's own reader
// wants the whole file in memory: searching a fonts folder that way would read every byte
// of every font. The character map chosen for a face is the one the rasteriser chooses, so
// that "covered" here means "drawn" there. Every offset and count comes from the file and is
// checked against what was read before it is used.
#include "platform/font_file.h"

#include <algorithm>
#include <optional>

namespace movarin::platform {

namespace {

constexpr std::uint32_t tag(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// A collection naming more faces, a face more tables or a character map larger than these
// is not a font this program will read.
constexpr std::uint32_t kMaxFaces = 256;
constexpr std::uint32_t kMaxTables = 512;
constexpr std::uint32_t kMaxCharacterMap = 16u << 20;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Big-endian fields of a block read from the file; reads past the end give nothing.
class Block {
 public:
  explicit Block(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t size() const { return bytes_.size(); }
  bool has(std::uint64_t at, std::uint64_t count) const {
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }
  std::optional<std::uint16_t> u16(std::uint64_t at) const {
    if (!has(at, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(byte(at) << 8 | byte(at + 1));
  }
  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    if (!has(at, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(byte(at)) << 24 |
           static_cast<std::uint32_t>(byte(at + 1)) << 16 |
           static_cast<std::uint32_t>(byte(at + 2)) << 8 | byte(at + 3);
  }

 private:
  std::uint32_t byte(std::uint64_t at) const {
    return static_cast<unsigned char>(bytes_[static_cast<std::size_t>(at)]);
  }
  std::string bytes_;
};

struct Table {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

void add_range(std::vector<CodePointRange>& ranges, char32_t first, char32_t last) {
  if (first > last || first > kMaxCodePoint) return;
  ranges.push_back({first, std::min(last, kMaxCodePoint)});
}

std::vector<CodePointRange> normalised(std::vector<CodePointRange> ranges) {
  std::ranges::sort(ranges, {}, &CodePointRange::first);
  std::vector<CodePointRange> out;
  for (const auto& r : ranges) {
    if (!out.empty() && r.first <= out.back().last + 1) {
      out.back().last = std::max(out.back().last, r.last);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Segments of 16-bit code points: a code point maps either to itself plus a delta, or to an
// entry of the glyph array; glyph 0 means "no glyph".
std::optional<std::vector<CodePointRange>> format4(const Block& map, std::uint32_t at) {
  const auto seg_x2 = map.u16(at + 6);
  if (!seg_x2) return std::nullopt;
  const std::uint32_t segments = *seg_x2 / 2u;
  const std::uint64_t ends = at + 14;
  const std::uint64_t starts = ends + 2ull * segments + 2;
  const std::uint64_t deltas = starts + 2ull * segments;
  const std::uint64_t range_offsets = deltas + 2ull * segments;
  if (!map.has(ends, 8ull * segments + 2)) return std::nullopt;
  std::vector<CodePointRange> ranges;
  std::uint32_t next_free = 0;  // segments must ascend without overlap
  for (std::uint32_t s = 0; s < segments; ++s) {
    const std::uint32_t end = std::min<std::uint32_t>(*map.u16(ends + 2ull * s), 0xFFFE);
    const std::uint32_t start = *map.u16(starts + 2ull * s);
    if (start > end || start < next_free) continue;
    next_free = end + 1;
    const std::uint16_t delta = *map.u16(deltas + 2ull * s);
    const std::uint64_t offset_at = range_offsets + 2ull * s;
    const std::uint16_t offset = *map.u16(offset_at);
    std::optional<std::uint32_t> open;
    for (std::uint32_t c = start; c <= end; ++c) {
      std::uint32_t glyph = 0;
      if (offset == 0) {
        glyph = (c + delta) & 0xFFFFu;
      } else {
        glyph = map.u16(offset_at + offset + 2ull * (c - start)).value_or(0);
      }
      if (glyph != 0 && !open) open = c;
      if (glyph == 0 && open) {
        add_range(ranges, *open, c - 1);
        open.reset();
      }
    }
    if (open) add_range(ranges, *open, end);
  }
  return ranges;
}

// A dense array of glyphs for consecutive 16-bit code points.
std::optional<std::vector<CodePointRange>> format6(const Block& map, std::uint32_t at) {
  const auto first = map.u16(at + 6);
  const auto count = map.u16(at + 8);
  if (!first || !count || !map.has(at + 10, 2ull * *count)) return std::nullopt;
  std::vector<CodePointRange> ranges;
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (*map.u16(at + 10 + 2ull * i) != 0) add_range(ranges, *first + i, *first + i);
  }
  return ranges;
}

// Groups of 32-bit code points: consecutive glyphs (12) or one glyph for the group (13).
std::optional<std::vector<CodePointRange>> format12(const Block& map, std::uint32_t at,
                                                    bool one_glyph) {
  const auto groups = map.u32(at + 12);
  if (!groups || !map.has(at + 16, 12ull * *groups)) return std::nullopt;
  std::vector<CodePointRange> ranges;
  for (std::uint32_t g = 0; g < *groups; ++g) {
    const std::uint64_t record = at + 16 + 12ull * g;
    char32_t first = *map.u32(record);
    const char32_t last = *map.u32(record + 4);
    const std::uint32_t glyph = *map.u32(record + 8);
    if (glyph == 0) {
      if (one_glyph) continue;
      ++first;  // only the group's first code point has glyph 0
    }
    add_range(ranges, first, last);
  }
  return ranges;
}

// The subtable the rasteriser uses: the last Unicode one (platform 0, or Windows with the
// BMP or full encoding) in the map's own order.
std::optional<std::vector<CodePointRange>> character_map(const Block& map) {
  const auto count = map.u16(2);
  if (!count || !map.has(4, 8ull * *count)) return std::nullopt;
  std::optional<std::uint32_t> chosen;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t record = 4 + 8ull * i;
    const std::uint16_t platform = *map.u16(record);
    const std::uint16_t encoding = *map.u16(record + 2);
    if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
      chosen = *map.u32(record + 4);
    }
  }
  if (!chosen) return std::nullopt;
  const auto format = map.u16(*chosen);
  if (!format) return std::nullopt;
  std::optional<std::vector<CodePointRange>> ranges;
  switch (*format) {
    case 4:
      ranges = format4(map, *chosen);
      break;
    case 6:
      ranges = format6(map, *chosen);
      break;
    case 12:
    case 13:
      ranges = format12(map, *chosen, *format == 13);
      break;
    default:
      break;
  }
  if (!ranges || ranges->empty()) return std::nullopt;
  return normalised(std::move(*ranges));
}

std::optional<FaceCoverage> read_face(const ReadFontBytes& read, std::uint64_t file_size, int index,
                                      std::uint64_t at) {
  const Block header(read(at, 12));
  const auto version = header.u32(0);
  const auto count = header.u16(4);
  if (!version || !count) return std::nullopt;
  if (*version != 0x00010000u && *version != tag("OTTO") && *version != tag("true")) {
    return std::nullopt;
  }
  if (*count == 0 || *count > kMaxTables) return std::nullopt;
  const Block records(read(at + 12, 16ull * *count));
  if (!records.has(0, 16ull * *count)) return std::nullopt;
  std::optional<Table> cmap;
  bool head = false;
  bool hhea = false;
  bool hmtx = false;
  bool glyf = false;
  bool loca = false;
  bool cff = false;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t record = 16ull * i;
    const std::uint32_t name = *records.u32(record);
    const Table table{*records.u32(record + 8), *records.u32(record + 12)};
    // The rasteriser reads tables without bounds: a table past the end is a cut file.
    if (std::uint64_t{table.offset} + table.length > file_size) return std::nullopt;
    if (name == tag("cmap")) cmap = table;
    head = head || (name == tag("head") && table.length >= 54);
    hhea = hhea || name == tag("hhea");
    hmtx = hmtx || name == tag("hmtx");
    glyf = glyf || name == tag("glyf");
    loca = loca || name == tag("loca");
    cff = cff || name == tag("CFF ");
  }
  if (!cmap || !head || !hhea || !hmtx || !((glyf && loca) || cff)) return std::nullopt;
  if (cmap->length < 4 || cmap->length > kMaxCharacterMap) return std::nullopt;
  const Block map(read(cmap->offset, cmap->length));
  if (map.size() != cmap->length) return std::nullopt;
  auto ranges = character_map(map);
  if (!ranges) return std::nullopt;
  return FaceCoverage{index, std::move(*ranges)};
}

}  // namespace

bool FaceCoverage::has(char32_t code_point) const {
  const auto after = std::ranges::upper_bound(ranges, code_point, {}, &CodePointRange::first);
  return after != ranges.begin() && code_point <= std::prev(after)->last;
}

std::vector<FaceCoverage> read_font_coverage(const ReadFontBytes& read, std::uint64_t file_size) {
  std::vector<FaceCoverage> faces;
  const Block start(read(0, 12));
  const auto first = start.u32(0);
  if (!first) return faces;
  if (*first != tag("ttcf")) {
    if (auto face = read_face(read, file_size, 0, 0)) faces.push_back(std::move(*face));
    return faces;
  }
  const auto count = start.u32(8);
  if (!count || *count == 0 || *count > kMaxFaces) return faces;
  const Block offsets(read(12, 4ull * *count));
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto offset = offsets.u32(4ull * i);
    if (!offset) break;
    if (auto face = read_face(read, file_size, static_cast<int>(i), *offset))
      faces.push_back(std::move(*face));
  }
  return faces;
}

std::vector<FaceCoverage> read_font_coverage(std::string_view bytes) {
  return read_font_coverage(
      [bytes](std::uint64_t offset, std::size_t size) {
        if (offset >= bytes.size()) return std::string();
        return std::string(bytes.substr(static_cast<std::size_t>(offset), size));
      },
      bytes.size());
}

}  // namespace movarin::platform
