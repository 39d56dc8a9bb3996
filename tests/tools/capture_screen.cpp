// Captures the virtual desktop into a PNG: `capture_screen <out.png>`. Prints the displays
// that the system lists ("x y width height" each) and then the image's size; errors go to
// standard error with exit code 1.
#include <cstdio>
#include <string>

#include "core/png_encoder.h"
#include "core/text.h"
#include "desktop/screenshot.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: capture_screen <out.png>\n");
    return 2;
  }
  const auto report = [](const movarin::AgentError& error) {
    std::fprintf(stderr, "%s\n", error.chain_text().c_str());
    return 1;
  };
  const auto displays = movarin::platform::list_displays();
  if (!displays) return report(displays.error());
  for (const auto& d : *displays) std::printf("%d %d %u %u\n", d.x, d.y, d.width, d.height);

  const auto image = movarin::capture_virtual_desktop();
  if (!image) return report(image.error());
  const auto png = movarin::encode_png(*image);
  if (!png) return report(png.error());
  const auto written = movarin::platform::write_file(
      movarin::path_from_utf8(argv[1]),
      std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  if (!written) return report(written.error());
  std::printf("%u x %u\n", image->width, image->height);
  return 0;
}
