// Tessoc: encodes raw YUV 4:2:0 video into an H.264 byte stream, a plain one (AVC mode) or a scalable one.

#include <cstdio>

#include "apps/encoder/encoder_runner.h"

namespace {

constexpr const char* kProgram = "Tessoc";

}  // namespace

int main(int argc, char** argv) {
  std::printf("XERI %s Encoder\n\n\n", "8.5");
  h264::EncoderRunner runner;
  h264::StatusCode status = runner.init(argc, argv);
  if (!failed(status) && !runner.isHelpOnly()) {
    status = runner.go();
  }
  const h264::StatusCode released = runner.destroy();
  if (!failed(status)) {
    status = released;
  }
  if (failed(status)) {
    h264::printFailure(kProgram);
  }
  std::fflush(stdout);
  return static_cast<int>(status);
}
