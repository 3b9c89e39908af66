// Writes the made-up test clip of the round-trip tests as raw YUV 4:2:0: textured, moving, using the whole
// sample range. Usage: make_clip <width> <height> <frames> <output.yuv>

#include <cstdio>
#include <cstdlib>

#include "tests/support/clip_maker.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <width> <height> <frames> <output.yuv>\n", argv[0]);
    return 1;
  }
  const h264::ClipSpec settings{
      .width = std::atoi(argv[1]), .height = std::atoi(argv[2]), .frames = std::atoi(argv[3])};
  if (settings.width <= 0 || settings.width % 2 != 0 || settings.height <= 0 || settings.height % 2 != 0 ||
      settings.frames <= 0) {
    std::fprintf(stderr, "%s: the size must be even and positive, and there must be frames\n", argv[0]);
    return 1;
  }
  if (!h264::writeClip(settings, argv[4])) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
    return 1;
  }
  return 0;
}
