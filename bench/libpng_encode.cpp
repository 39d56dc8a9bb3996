// The reference of the window's submit figure: libpng's default encode of a capture's
// pixels, once, in seconds on standard output (reading the capture is not timed).
#include <chrono>
#include <cstdio>

#include "bench_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: libpng_encode IMAGE.png\n");
    return 2;
  }
  movarin::RgbaImage image;
  if (!movarin::bench::load_rgba_png(argv[1], image)) return 1;
  const auto start = std::chrono::steady_clock::now();
  const auto png = movarin::bench::libpng_default_write(image);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (png.empty()) return std::fprintf(stderr, "libpng_encode: the encode failed\n"), 1;
  std::printf("%.6f\n", took.count());
  return 0;
}
