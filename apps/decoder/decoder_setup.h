#pragma once

#include <cstdint>
#include <string>

#include "common/base/status.h"

namespace h264 {

/// The options of Tessid, from its command line:
///   Tessid BitstreamFile YuvOutputFile [MaxPocDiff] [-ec <1..3>]
class DecoderSetup {
public:
  DecoderSetup() = default;
  virtual ~DecoderSetup() = default;

  /// Fills every field from the arguments (argv[0] is the program). Failure when the line is rejected; the usage
  /// text has then been printed, or the reason kept for printFailure().
  StatusCode parseCommandLine(int argc, const char* const* argv);
  /// Prints the usage line with argv[0] and returns Failure.
  static StatusCode printUsage(const char* const* argv);

  std::string m_cBitstreamFile;
  std::string m_cYuvOutputFile;
  /// The largest POC step between two written pictures before the last one is written again.
  int32_t m_iMaxPocDiff = 1000;
  /// The "-ec" value, 0 (off) to 3.
  uint32_t m_uiErrorConcealment = 0;
};

}  // namespace h264
