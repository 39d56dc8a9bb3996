// PNG encoding written on zlib: our own container and a parallel deflate.
//
// Written by hand because the frame that submits a capture blocks while it is encoded, and
// the usual encoders compress on one thread: close to a second for a 4K desktop. The rows
// are filtered with the usual encoders' default choice (per row, the filter whose output has
// the smallest sum of absolute values) and cut into strips that threads compress at once
// into one zlib stream, the way parallel gzip does: each strip is raw deflate primed with
// the 32 KiB of filtered data before it, ends on a byte boundary (sync flush) and the last
// one finishes the stream; the Adler-32 of the pieces is combined at the end. The output
// is within a fraction of a percent of a one-thread encoder's size. Once every strip is
// compressed, the file's layout is known, and the same threads write it into one buffer,
// an IDAT chunk each at a time: its part of the stream copied from the strips, and its CRC.
// The threads are the caller's and the helpers of core/helper_pool.h.
//
// Index of this file:
//   Sizes and limits
//   Row filters
//   Strips and their compression
//   The file: chunks and the stream cut into them
//   Planning an encode
//   The encode
//   Entry points
#include "core/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/countdown.h"
#include "core/helper_pool.h"

namespace movarin {
namespace {

// [SECTION] Sizes and limits

constexpr std::size_t kPixelBytes = 4;
// deflate looks back at most 32 KiB, so that much of the data before a strip primes it.
constexpr std::size_t kWindowBytes = 32 * 1024;
// A strip smaller than this costs more in flush and start-up than it gains in parallelism.
constexpr std::size_t kMinStripBytes = 256 * 1024;
// Keeps every strip, compressed, far below a chunk's 2^31 - 1 byte limit and zlib's 32-bit
// counters (uLong is 32 bits on Windows).
constexpr std::size_t kMaxStripBytes = 256 * 1024 * 1024;
// Strips per thread, so that a thread that drew an easy strip takes another.
constexpr std::size_t kStripsPerThread = 12;
// Rows filtered at a time: small enough to stay in the cache until deflate reads them.
constexpr std::size_t kBatchBytes = 64 * 1024;
constexpr std::size_t kIdatChunkBytes = 256 * 1024;
// The first IDAT chunk follows the signature and IHDR.
constexpr std::size_t kIdatOffset = 8 + 25;
constexpr std::uint32_t kMaxDimension = 0x7fffffff;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// [SECTION] Row filters

// The filter heuristic's cost of a row: the sum of its bytes' distances from zero as signed
// bytes. A byte's distance is the smaller of v and 256 - v. Written so that the compiler sums
// 16 bytes at a time (psadbw): as an absolute difference of bytes, here from `zero`, a row of
// zeros, added up in 32 bits over blocks far too short to overflow.
std::size_t row_cost(const std::uint8_t* v, const std::uint8_t* zero, std::size_t n) {
  constexpr std::size_t kBlock = 1024;
  std::size_t total = 0;
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = std::min(n, start + kBlock);
    std::uint32_t sum = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t distance = std::min(v[i], static_cast<std::uint8_t>(-v[i]));
      sum += static_cast<std::uint32_t>(std::abs(int{distance} - int{zero[i]}));
    }
    total += sum;
  }
  return total;
}

// The filters of one row into `out`, each a loop that the compiler runs on 16 bytes or
// 8 lanes at a time. `prev` is the raw row above (zeros for the first row).
void sub_row(const std::uint8_t* raw, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < kPixelBytes; ++i) out[i] = raw[i];
  for (std::size_t i = kPixelBytes; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - kPixelBytes]);
  }
}

void up_row(const std::uint8_t* raw, const std::uint8_t* prev, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prev[i]);
}

void average_row(const std::uint8_t* raw, const std::uint8_t* prev, std::size_t n,
                 std::uint8_t* out) {
  for (std::size_t i = 0; i < kPixelBytes; ++i) {
    out[i] = static_cast<std::uint8_t>(raw[i] - (prev[i] >> 1));
  }
  for (std::size_t i = kPixelBytes; i < n; ++i) {
    // (a + b) / 2 without leaving the byte.
    const std::uint8_t a = raw[i - kPixelBytes];
    const std::uint8_t b = prev[i];
    out[i] = static_cast<std::uint8_t>(raw[i] - ((a & b) + ((a ^ b) >> 1)));
  }
}

void paeth_row(const std::uint8_t* raw, const std::uint8_t* prev, std::size_t n,
               std::uint8_t* out) {
  // Without a left neighbour the predictor is the byte above.
  for (std::size_t i = 0; i < kPixelBytes; ++i) {
    out[i] = static_cast<std::uint8_t>(raw[i] - prev[i]);
  }
  for (std::size_t i = kPixelBytes; i < n; ++i) {
    // The predictor of left a, above b and upper left c: whichever is closest to
    // a + b - c, ties in the order a, b, c. In 16 bits, which every term fits.
    const std::int16_t a = raw[i - kPixelBytes];
    const std::int16_t b = prev[i];
    const std::int16_t c = prev[i - kPixelBytes];
    const auto bc = static_cast<std::int16_t>(b - c);
    const auto ac = static_cast<std::int16_t>(a - c);
    const auto abc = static_cast<std::int16_t>(ac + bc);
    const auto pa = static_cast<std::int16_t>(bc < 0 ? -bc : bc);
    const auto pb = static_cast<std::int16_t>(ac < 0 ? -ac : ac);
    const auto pc = static_cast<std::int16_t>(abc < 0 ? -abc : abc);
    const std::int16_t predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    out[i] = static_cast<std::uint8_t>(raw[i] - predictor);
  }
}

// Chooses and applies the filter of every row, with scratch rows of its own.
class RowFilter {
 public:
  RowFilter(std::size_t row_bytes, std::uint32_t width, std::uint32_t height)
      : row_bytes_(row_bytes), zero_(row_bytes, 0), scratch_(row_bytes), best_(row_bytes) {
    // One row has no row above it and one column none to its left; the usual encoders drop
    // the filters that would only repeat another then.
    if (height == 1) allowed_ &= ~((1u << kUp) | (1u << kAverage) | (1u << kPaeth));
    if (width == 1) allowed_ &= ~((1u << kSub) | (1u << kAverage) | (1u << kPaeth));
  }

  // Writes the filter byte and the filtered row to `out` (row_bytes + 1 bytes). `prev` is the
  // raw row above, or null for the first row.
  void filter(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out) {
    if (prev == nullptr) prev = zero_.data();
    const std::size_t n = row_bytes_;

    std::size_t best_sum = row_cost(raw, zero_.data(), n);
    Filter best = kNone;
    const std::uint8_t* best_row = raw;

    // Each candidate is written to the scratch row; ties keep the earlier filter, in the
    // order None, Sub, Up, Average, Paeth.
    const auto consider = [&](Filter filter) {
      const std::size_t sum = row_cost(scratch_.data(), zero_.data(), n);
      if (sum < best_sum) {
        best_sum = sum;
        best = filter;
        std::swap(scratch_, best_);
        best_row = best_.data();
      }
    };
    if (allowed_ & (1u << kSub)) {
      sub_row(raw, n, scratch_.data());
      consider(kSub);
    }
    if (allowed_ & (1u << kUp)) {
      up_row(raw, prev, n, scratch_.data());
      consider(kUp);
    }
    if (allowed_ & (1u << kAverage)) {
      average_row(raw, prev, n, scratch_.data());
      consider(kAverage);
    }
    if (allowed_ & (1u << kPaeth)) {
      paeth_row(raw, prev, n, scratch_.data());
      consider(kPaeth);
    }

    out[0] = best;
    std::memcpy(out + 1, best_row, n);
  }

 private:
  std::size_t row_bytes_;
  unsigned allowed_ = 0x1f;
  std::vector<std::uint8_t> zero_;  // the row above the first, and row_cost's zeros
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> best_;
};

// [SECTION] Strips and their compression

struct Strip {
  std::uint32_t first_row = 0;
  std::uint32_t end_row = 0;
  // Compressed in place, in room for the worst case of which `deflated` is the used part:
  // the pages past it are never touched, so they cost address space, not memory. The room
  // is this strip's slice of one block for every strip (see `give_room`).
  std::uint8_t* room = nullptr;
  std::size_t room_size = 0;
  std::span<const std::uint8_t> deflated;
  uLong adler = 0;
  std::size_t filtered_bytes = 0;
  std::optional<std::string> error;
};

std::string zlib_error(const char* what, int code, const z_stream& stream) {
  return fmt::format("{} failed: {} (zlib error {})", what,
                     stream.msg != nullptr ? stream.msg : zError(code), code);
}

// A buffer that grows but is never cleared: every byte is written before it is read, and
// zero-filling tens of megabytes per encode would cost as much as filtering them.
class Buffer {
 public:
  std::uint8_t* get(std::size_t size) {
    if (size > capacity_) {
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// A thread's raw deflate stream, kept for the thread's next strip and its next encode. zlib
// draws some 270 KiB for a stream and clears part of it on every start; drawn anew for every
// encode, the memory was faulted in again each time, which under Wine cost the encode of a
// full 4K screen an eighth of its time.
class ThreadDeflate {
 public:
  ThreadDeflate() = default;
  ThreadDeflate(const ThreadDeflate&) = delete;
  ThreadDeflate& operator=(const ThreadDeflate&) = delete;
  ~ThreadDeflate() {
    if (ready_) deflateEnd(&stream_);
  }

  static ThreadDeflate& current() {
    static thread_local ThreadDeflate deflate;
    return deflate;
  }

  // The stream, started afresh at `level`, or null with `error` set.
  z_stream* start(int level, std::optional<std::string>& error) {
    if (ready_ && level_ != level) {
      deflateEnd(&stream_);
      ready_ = false;
    }
    // Window bits -15: raw deflate, since the one zlib header and trailer are ours to write.
    // Z_FILTERED is what the usual encoders pick for filtered rows.
    const int rc = ready_ ? deflateReset(&stream_)
                          : deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_FILTERED);
    if (rc != Z_OK) {
      error = zlib_error(ready_ ? "deflateReset" : "deflateInit2", rc, stream_);
      if (ready_) deflateEnd(&stream_);
      ready_ = false;
      return nullptr;
    }
    ready_ = true;
    level_ = level;
    return &stream_;
  }

 private:
  z_stream stream_{};
  int level_ = 0;
  bool ready_ = false;
};

// One thread's compressor: strips as raw deflate that continues the strips before it. Its
// buffers and row filter serve every strip that the thread takes, and the thread's deflate
// stream every strip of every encode.
class StripCompressor {
 public:
  StripCompressor(const RgbaView& image, int level)
      : image_(image),
        level_(level),
        row_bytes_(std::size_t{image.width} * kPixelBytes),
        filter_(row_bytes_, image.width, image.height) {}
  StripCompressor(const StripCompressor&) = delete;
  StripCompressor& operator=(const StripCompressor&) = delete;

  void compress(bool last, Strip& strip) {
    const std::size_t filtered_row = row_bytes_ + 1;
    z_stream* const started = ThreadDeflate::current().start(level_, strip.error);
    if (started == nullptr) return;
    z_stream& stream = *started;
    int rc = Z_OK;

    // The rows before the strip, filtered again here so that strips need nothing from each
    // other, prime the window.
    const auto primer_rows = static_cast<std::uint32_t>(
        std::min<std::size_t>(strip.first_row, (kWindowBytes + filtered_row - 1) / filtered_row));
    if (primer_rows > 0) {
      const std::size_t bytes = std::size_t{primer_rows} * filtered_row;
      const std::uint8_t* primer = filter_rows(strip.first_row - primer_rows, strip.first_row);
      const std::size_t dictionary = std::min(bytes, kWindowBytes);
      rc =
          deflateSetDictionary(&stream, primer + bytes - dictionary, static_cast<uInt>(dictionary));
      if (rc != Z_OK) {
        strip.error = zlib_error("deflateSetDictionary", rc, stream);
        return;
      }
    }

    // Room for the worst case, so that deflate never waits for output space.
    const std::size_t size = std::size_t{strip.end_row - strip.first_row} * filtered_row;
    const std::size_t room = strip.room_size;
    std::uint8_t* out = strip.room;
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(room);
    strip.filtered_bytes = size;
    strip.adler = 1;

    // Rows are filtered a batch at a time and compressed while they are still in the cache.
    const std::uint32_t batch =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, kBatchBytes / filtered_row));
    for (std::uint32_t r = strip.first_row; r < strip.end_row; r += batch) {
      const std::uint32_t end = std::min(strip.end_row, r + batch);
      const std::uint8_t* data = filter_rows(r, end);
      const std::size_t bytes = std::size_t{end - r} * filtered_row;
      strip.adler = adler32_z(strip.adler, data, bytes);
      const bool final_batch = end == strip.end_row;
      stream.next_in = const_cast<Bytef*>(data);
      stream.avail_in = static_cast<uInt>(bytes);
      rc = deflate(&stream, final_batch ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
      // With room for the worst case every call consumes all its input; after a sync flush
      // deflate leaves output room unused once it has written everything.
      const bool complete = !final_batch || !last
                                ? rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0
                                : rc == Z_STREAM_END;
      if (!complete) {
        strip.error = zlib_error("deflate", rc == Z_OK ? Z_BUF_ERROR : rc, stream);
        return;
      }
    }
    strip.deflated = std::span(out, room - stream.avail_out);
  }

 private:
  // Filters rows [from, end) into the batch buffer.
  const std::uint8_t* filter_rows(std::uint32_t from, std::uint32_t end) {
    const std::size_t filtered_row = row_bytes_ + 1;
    std::uint8_t* out = batch_.get(std::size_t{end - from} * filtered_row);
    for (std::uint32_t r = from; r < end; ++r) {
      const std::uint8_t* raw = image_.pixels + std::size_t{r} * image_.stride;
      filter_.filter(raw, r == 0 ? nullptr : raw - image_.stride,
                     out + std::size_t{r - from} * filtered_row);
    }
    return out;
  }

  const RgbaView& image_;
  int level_;
  std::size_t row_bytes_;
  RowFilter filter_;
  Buffer batch_;
};

// [SECTION] The file: chunks and the stream cut into them

void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A chunk whose data is in place at `at + 8`: its length, type and CRC around it.
void finish_chunk(std::uint8_t* at, const char (&type)[5], std::size_t length) {
  put_u32(at, static_cast<std::uint32_t>(length));
  std::memcpy(at + 4, type, 4);
  put_u32(at + 8 + length, static_cast<std::uint32_t>(crc32_z(0, at + 4, length + 4)));
}

// The zlib stream as the pieces it is made of (its header, the strips, the trailer), read
// by offset so that each chunk can be copied out on its own.
class StreamPieces {
 public:
  explicit StreamPieces(std::vector<std::span<const std::uint8_t>> pieces)
      : pieces_(std::move(pieces)) {
    starts_.reserve(pieces_.size());
    for (const auto& piece : pieces_) {
      starts_.push_back(size_);
      size_ += piece.size();
    }
  }

  std::size_t size() const { return size_; }

  // Copies the stream's bytes [from, from + count) to `out`.
  void copy(std::size_t from, std::size_t count, std::uint8_t* out) const {
    // The last piece that starts at or before `from`: empty pieces before it are skipped.
    auto i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) -
                                      starts_.begin() - 1);
    for (; count > 0; ++i) {
      const std::size_t offset = from - starts_[i];
      const std::size_t take = std::min(count, pieces_[i].size() - offset);
      std::memcpy(out, pieces_[i].data() + offset, take);
      out += take;
      from += take;
      count -= take;
    }
  }

 private:
  std::vector<std::span<const std::uint8_t>> pieces_;
  std::vector<std::size_t> starts_;
  std::size_t size_ = 0;
};

// Deflate with a 32 KiB window, no dictionary, and the level class that the header records.
std::array<std::uint8_t, 2> zlib_stream_header(int level) {
  const unsigned level_class = level == Z_DEFAULT_COMPRESSION ? 2
                               : level < 2                    ? 0
                               : level < 6                    ? 1
                               : level == 6                   ? 2
                                                              : 3;
  unsigned header = 0x7800 | (level_class << 6);
  header += (31 - header % 31) % 31;
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
}

// [SECTION] Planning an encode

unsigned thread_count(const PngEncodeOptions& options) {
  if (options.threads != 0) return options.threads;
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<Strip> plan_strips(const RgbaView& image, const PngEncodeOptions& options,
                               unsigned threads) {
  const std::size_t filtered_row = std::size_t{image.width} * kPixelBytes + 1;
  const std::size_t total = filtered_row * image.height;
  std::size_t count = options.strips;
  if (count == 0) {
    count = threads == 1 ? 1
                         : std::min<std::size_t>(std::size_t{threads} * kStripsPerThread,
                                                 (total + kMinStripBytes - 1) / kMinStripBytes);
    count = std::max(count, (total + kMaxStripBytes - 1) / kMaxStripBytes);
  }
  count = std::clamp<std::size_t>(count, 1, image.height);
  std::vector<Strip> strips(count);
  for (std::size_t s = 0; s < count; ++s) {
    strips[s].first_row = static_cast<std::uint32_t>(s * image.height / count);
    strips[s].end_row = static_cast<std::uint32_t>((s + 1) * image.height / count);
  }
  return strips;
}

// Gives every strip its room for the worst case (and the flush marker) in one block: one
// mapping for the whole encode instead of one per strip. Unmapping a block stalls every
// thread that is faulting in pages meanwhile, and a fresh process (the capture window's, at
// its first submit) paid that for every strip before the allocator learnt to keep blocks of
// this size: its first encode took half as long again as the next.
std::unique_ptr<std::uint8_t[]> give_room(std::vector<Strip>& strips, std::size_t filtered_row) {
  std::size_t total = 0;
  for (Strip& strip : strips) {
    const std::size_t size = std::size_t{strip.end_row - strip.first_row} * filtered_row;
    // Without a stream zlib gives its bound for any settings.
    strip.room_size = deflateBound(nullptr, static_cast<uLong>(size)) + 64;
    total += strip.room_size;
  }
  auto block = std::make_unique_for_overwrite<std::uint8_t[]>(total);
  std::uint8_t* at = block.get();
  for (Strip& strip : strips) {
    strip.room = at;
    at += strip.room_size;
  }
  return block;
}

Result<void> check_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) {
    return fail(fmt::format("A PNG image cannot be {} x {} pixels.", width, height));
  }
  if (width > kMaxDimension || height > kMaxDimension) {
    return fail(fmt::format("{} x {} pixels exceeds the PNG limit of {} in either direction.",
                            width, height, kMaxDimension));
  }
  return {};
}

// [SECTION] The encode

Result<std::string> encode(const RgbaView& image, const PngEncodeOptions& options) {
  if (auto size = check_size(image.width, image.height); !size) return forward_error(size);
  if (image.pixels == nullptr || image.stride < std::size_t{image.width} * kPixelBytes) {
    return fail(fmt::format("The rows of {} x {} RGBA pixels lie {} bytes apart.", image.width,
                            image.height, image.stride));
  }
  const std::size_t filtered_row = std::size_t{image.width} * kPixelBytes + 1;
  if (filtered_row > kMaxStripBytes) {
    return fail(fmt::format("A row of {} pixels is too wide to encode.", image.width));
  }

  const unsigned threads = thread_count(options);
  std::vector<Strip> strips = plan_strips(image, options, threads);
  const std::unique_ptr<std::uint8_t[]> rooms = give_room(strips, filtered_row);
  const std::array<std::uint8_t, 2> zlib_header = zlib_stream_header(options.level);
  std::array<std::uint8_t, 4> trailer{};
  std::optional<StreamPieces> stream;

  // The threads compress the strips; once the last is done, the calling thread lays the file
  // out and the threads fill it in, a chunk each at a time: its part of the stream copied
  // from the strips, and its CRC.
  std::atomic<std::size_t> next_strip{0};
  Countdown strips_left(strips.size());
  std::atomic<std::size_t> next_chunk{0};
  std::size_t chunk_count = 0;
  std::optional<Countdown> chunks_left;  // made with the file, before the filling starts
  // The filling starts, or is called off, once: the calling thread sets `file` (null when the
  // encode failed) and opens the gate, for which the helpers wait once their strips are done.
  std::uint8_t* file = nullptr;
  bool filling = false;
  Countdown gate(1);

  const auto compress_strips = [&] {
    std::optional<StripCompressor> compressor;
    for (std::size_t s; (s = next_strip.fetch_add(1)) < strips.size();) {
      try {
        if (!compressor) compressor.emplace(image, options.level);
        compressor->compress(s + 1 == strips.size(), strips[s]);
      } catch (const std::bad_alloc&) {
        strips[s].error = "Out of memory while compressing the image.";
      }
      strips_left.count_down();
    }
  };
  const auto fill_chunks = [&](std::uint8_t* out) {
    for (std::size_t k; (k = next_chunk.fetch_add(1)) < chunk_count;) {
      std::uint8_t* at = out + kIdatOffset + k * (kIdatChunkBytes + 12);
      const std::size_t from = k * kIdatChunkBytes;
      const std::size_t length = std::min(kIdatChunkBytes, stream->size() - from);
      stream->copy(from, length, at + 8);
      finish_chunk(at, "IDAT", length);
      chunks_left->count_down();
    }
  };
  const auto start_filling = [&](std::uint8_t* out) {
    if (std::exchange(filling, true)) return;
    file = out;
    gate.count_down();
  };
  const std::function<void()> helper = [&] {
    compress_strips();
    gate.wait();
    if (file != nullptr) fill_chunks(file);
  };

  std::string out;
  {
    const HelperPool::Scoped helpers(helper, std::min<std::size_t>(threads, strips.size()) - 1);
    // Declared after the helpers, so that on every way out they are released before they are
    // waited for: a failed encode calls the filling off.
    struct CallOff {
      decltype(start_filling)& start;
      ~CallOff() { start(nullptr); }
    } call_off{start_filling};
    compress_strips();
    strips_left.wait();
    for (const auto& strip : strips) {
      if (strip.error) return fail(*strip.error);
    }

    uLong adler = 1;
    for (const auto& strip : strips) {
      adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.filtered_bytes));
    }
    put_u32(trailer.data(), static_cast<std::uint32_t>(adler));
    std::vector<std::span<const std::uint8_t>> pieces{std::span(zlib_header)};
    for (const auto& strip : strips) pieces.emplace_back(strip.deflated);
    pieces.emplace_back(trailer);
    stream.emplace(std::move(pieces));

    // The zlib stream cut into IDAT chunks of bounded size, between IHDR and IEND.
    chunk_count = (stream->size() + kIdatChunkBytes - 1) / kIdatChunkBytes;
    chunks_left.emplace(chunk_count);
    const std::size_t size = kIdatOffset + chunk_count * 12 + stream->size() + 12;
    // The file is written once, in parallel, into the text that the upload takes over, so
    // the encoded image exists in one copy only; none of its bytes is written twice.
    out.reserve(size + options.spare_capacity);
    out.resize_and_overwrite(size, [&](char* text, std::size_t n) {
      auto* bytes = reinterpret_cast<std::uint8_t*>(text);
      static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P',  'N',  'G',
                                                              '\r', '\n', 0x1a, '\n'};
      std::memcpy(bytes, kSignature.data(), kSignature.size());
      put_u32(bytes + 16, image.width);
      put_u32(bytes + 20, image.height);
      // Bit depth 8, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
      static constexpr std::array<std::uint8_t, 5> kForm{8, 6, 0, 0, 0};
      std::memcpy(bytes + 24, kForm.data(), kForm.size());
      finish_chunk(bytes + 8, "IHDR", 13);
      finish_chunk(bytes + n - 12, "IEND", 0);
      start_filling(bytes);
      fill_chunks(bytes);
      // Every chunk is in place before the text takes its size.
      chunks_left->wait();
      return n;
    });
  }  // waits for the helpers
  return out;
}

}  // namespace

// [SECTION] Entry points

void prepare_png_encoder(const PngEncodeOptions& options) {
  // A small encode of a few strips for every thread, each worth a millisecond or so: the
  // helpers start, and those that take a strip start their deflate streams, which they keep.
  // Noise, so that deflate finds little to match and every strip takes its time.
  const unsigned threads = thread_count(options);
  constexpr std::uint32_t kWidth = 256;
  constexpr std::uint32_t kRowsPerStrip = 64;
  constexpr unsigned kWarmStripsPerThread = 4;
  try {
    RgbaImage image;
    image.width = kWidth;
    image.height = kRowsPerStrip * kWarmStripsPerThread * threads;
    image.pixels.resize(std::size_t{kWidth} * image.height * kPixelBytes);
    std::uint32_t noise = 0x9e3779b9;
    for (std::uint8_t& byte : image.pixels) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      byte = static_cast<std::uint8_t>(noise);
    }
    PngEncodeOptions warm = options;
    warm.strips = kWarmStripsPerThread * threads;
    warm.spare_capacity = 0;
    (void)encode_png(image, warm);
  } catch (const std::bad_alloc&) {
    // The first encode starts its helpers and streams itself.
  }
}

Result<std::string> encode_png(const RgbaView& image, const PngEncodeOptions& options) {
  try {
    return encode(image, options);
  } catch (const std::bad_alloc&) {
    return fail("Out of memory while encoding the image.");
  } catch (const std::length_error&) {
    return fail("Out of memory while encoding the image.");
  }
}

Result<std::string> encode_png(const RgbaImage& image, const PngEncodeOptions& options) {
  if (auto size = check_size(image.width, image.height); !size) return forward_error(size);
  const auto bytes = rgba_byte_count(image.width, image.height);
  if (!bytes || *bytes != image.pixels.size()) {
    return fail(fmt::format("The image holds {} bytes instead of {} for {} x {} RGBA pixels.",
                            image.pixels.size(), bytes ? std::to_string(*bytes) : "more",
                            image.width, image.height));
  }
  return encode_png(view_rgba_image(image), options);
}

}  // namespace movarin
