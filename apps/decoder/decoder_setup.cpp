#include "apps/decoder/decoder_setup.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace h264 {
namespace {

/// Decimal text to a number as the C runtime reads it: leading digits only, 0 for no number, clamped to int.
int32_t toNumber(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

bool isConcealmentOption(const char* text) {
  return strcasecmp(text, "-ec") == 0;
}

}  // namespace

StatusCode DecoderSetup::printUsage(const char* const* argv) {
  std::printf("usage: %s BitstreamFile YuvOutputFile [MaxPocDiff] [-ec <1..3>]\n\n", argv[0]);
  return failReported(StatusCode::Failure);
}

StatusCode DecoderSetup::parseCommandLine(int argc, const char* const* argv) {
  if (argc < 3 || argc > 6) {
    return printUsage(argv);
  }
  m_cBitstreamFile = argv[1];
  m_cYuvOutputFile = argv[2];
  m_iMaxPocDiff = 1000;
  m_uiErrorConcealment = 0;
  if (argc == 3) {
    return StatusCode::Ok;
  }

  if (isConcealmentOption(argv[3])) {
    if (argc != 5) {
      return printUsage(argv);
    }
    const auto mode = static_cast<uint32_t>(toNumber(argv[4]));
    if (mode > 3) {
      return printUsage(argv);
    }
    m_uiErrorConcealment = mode;
    return StatusCode::Ok;
  }

  // The POC step is checked before anything after it; a picture may not be repeated for every step of 0 or less.
  const int32_t maxPocDiff = toNumber(argv[3]);
  if (maxPocDiff <= 0) {
    return fail(StatusCode::Failure, "MaxPocDiff is \"%s\"; it must be a number above 0", argv[3]);
  }
  m_iMaxPocDiff = maxPocDiff;
  if (argc == 4) {
    return StatusCode::Ok;
  }
  if (!isConcealmentOption(argv[4])) {
    return StatusCode::Ok;
  }
  if (argc != 6) {
    return printUsage(argv);
  }
  const auto mode = static_cast<uint32_t>(toNumber(argv[5]));
  if (mode < 1 || mode > 3) {
    return printUsage(argv);
  }
  m_uiErrorConcealment = mode;
  return StatusCode::Ok;
}

}  // namespace h264
