#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/base/status.h"

namespace h264 {

/// One picture's line of the FGS rate file, which an -anafgs run writes and -encfgs and -ds runs read: the bits of
/// the picture's base quality and, per refinement layer, its slice payload and its total (every NAL unit with its
/// start code). The reader keeps fields 1, 2, 3, 5 and 7.
struct FgsRateLine {
  int64_t baseBits = 0;                ///< field 1
  int64_t firstPayloadBits = 0;        ///< field 2
  std::array<int64_t, 3> layerBits{};  ///< fields 3, 5 and 7
  /// What the first refinement layer spends beyond its slice payload (headers, start codes).
  int64_t overhead() const { return layerBits[0] - firstPayloadBits; }
};

/// The sums over the complete lines of a rate file.
struct FgsRateTotals {
  int64_t baseBits = 0;
  std::array<int64_t, 3> layerBits{};
  uint32_t lines = 0;
};

/// Reads the next line of `file`. A line counts only when it ends with a newline; fields it lacks are 0. Returns
/// false at the end of the file.
bool readFgsRateLine(std::FILE* file, FgsRateLine& line);

/// Adds up every complete line of `file` and rewinds it; a file without one complete line fails.
StatusCode sumFgsRateFile(std::FILE* file, FgsRateTotals& totals);

/// One rate point of the progressive-refinement rate control: the -encfgs target of a layer, or its lower -ds
/// point. From the rate file's totals it derives either a fractional number of refinement layers (F) or, when the
/// target lies outside what the layers can give, a ratio (R) of each picture's rate; per picture it turns the
/// picture's line into a bit budget, carrying the fractions of the targets and any bits spent beyond them.
class FgsRatePoint {
public:
  /// `rate` in kbit/s over `frameRateOut` pictures a second. `layerCount`, when given (the -encfgs point), receives
  /// the number of refinement layers to code: the whole layers F reaches into, at most 3. Prints the overflow and
  /// underflow warnings of the layer.
  StatusCode analyse(double rate, double frameRateOut, const FgsRateTotals& totals, unsigned layerId,
                     double* layerCount);

  /// The budget of the picture of `line` whose base quality took `baseBits`.
  StatusCode pictureBudget(const FgsRateLine& line, int64_t baseBits, int64_t& budget);

  /// Bits spent beyond the budget (negative: left unspent) move to the next pictures.
  void addDebt(int64_t bits) { m_iDebt += bits; }

  double getFraction() const { return m_dFraction; }
  double getRatio() const { return m_dRatio; }
  int64_t getDebt() const { return m_iDebt; }

private:
  double m_dFraction = 0;  ///< refinement layers, 1.5 = one layer and half the next
  double m_dRatio = 0;     ///< 0 when the fraction rules
  double m_dCarry = 0;     ///< fraction of a bit carried to the next picture
  int64_t m_iDebt = 0;
};

}  // namespace h264
