// Tessid: decodes an H.264 byte stream (and, in time, its scalable layers) into raw YUV 4:2:0.

#include <cstdio>

#include "apps/decoder/decoder_runner.h"
#include "apps/decoder/decoder_setup.h"
#include "common/picture/yuv_file_writer.h"
#include "decoder/control/stream_file_reader.h"

namespace {

constexpr const char* kProgram = "Tessid";

/// Prints the reason of a failure once and hands back its exit code.
int exitWith(h264::StatusCode status, int code) {
  (void)status;
  h264::printFailure(kProgram);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using h264::StatusCode;
  h264::DecoderSetup setup;
  std::printf("XERI %s Decoder\n\n\n", "8.5");
  if (const StatusCode status = setup.parseCommandLine(argc, argv); failed(status)) {
    return exitWith(status, -2);
  }

  // The stream first: a stream that cannot be read leaves an existing output file as it was.
  h264::StreamFileReader reader;
  if (const StatusCode status = reader.open(setup.m_cBitstreamFile); failed(status)) {
    return exitWith(status, static_cast<int>(status));
  }
  h264::YuvFileWriter writer;
  if (const StatusCode status = writer.open(setup.m_cYuvOutputFile); failed(status)) {
    return exitWith(status, static_cast<int>(status));
  }

  {
    h264::DecoderRunner runner;
    if (const StatusCode status = runner.init(setup, writer, reader); failed(status)) {
      return exitWith(status, -4);
    }
    if (const StatusCode status = runner.go(); failed(status)) {
      (void)writer.close();
      return exitWith(status, -5);
    }
  }

  if (const StatusCode status = writer.close(); failed(status)) {
    return exitWith(status, static_cast<int>(status));
  }
  if (const StatusCode status = reader.uninit(); failed(status)) {
    return exitWith(status, static_cast<int>(status));
  }
  return 0;
}
