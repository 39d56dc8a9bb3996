// PNG encoding of RGBA images (8-bit, colour type 6, no interlace), on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/image.h"

namespace movarin {

struct PngEncodeOptions {
  // Threads that compress at once, the calling thread included; 0 takes one per logical
  // processor.
  unsigned threads = 0;
  // Row strips compressed independently; 0 chooses from the image size and the threads.
  // The output decodes to the same pixels whatever the count.
  unsigned strips = 0;
  // zlib level; 6 is what the usual encoders use by default.
  int level = 6;
  // Room reserved after the file in the returned text, never written: a caller that wraps
  // the file (an upload's form) can then do so in the same buffer instead of copying it.
  std::size_t spare_capacity = 0;
};

// Starts the helper threads that encodes with these options compress on, and their deflate
// streams, so that the first encode does not wait for them; encodes keep both for the next.
void prepare_png_encoder(const PngEncodeOptions& options = {});

// The PNG file of `image`, as the bytes that an upload sends. Errors name what is wrong with
// the image or what zlib reported.
Result<std::string> encode_png(const RgbaImage& image, const PngEncodeOptions& options = {});
// The same for pixels read in place, such as a region of a screenshot.
Result<std::string> encode_png(const RgbaView& image, const PngEncodeOptions& options = {});

}  // namespace movarin
