// The reference of the window's submit figure: libpng's default encode of a capture's
// pixels, once, and beside it the agent's own encoder alone on the same pixels, so that the
// window's figure can be told apart from the encoder's bound. Prints both in seconds on one
// line (reading the capture is not timed).
#include <chrono>
#include <cstdio>

#include "bench_support.h"
#include "core/png_encoder.h"

namespace {

template <class Encode>
double seconds(Encode&& encode, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = encode();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: libpng_encode IMAGE.png\n");
    return 2;
  }
  movarin::RgbaImage image;
  if (!movarin::bench::load_rgba_png(argv[1], image)) return 1;
  bool ours_ok = false, reference_ok = false;
  const double reference =
      seconds([&] { return !movarin::bench::libpng_default_write(image).empty(); }, reference_ok);
  const double ours = seconds([&] { return movarin::encode_png(image).has_value(); }, ours_ok);
  if (!reference_ok || !ours_ok)
    return std::fprintf(stderr, "libpng_encode: an encode failed\n"), 1;
  std::printf("%.6f %.6f\n", reference, ours);
  return 0;
}
