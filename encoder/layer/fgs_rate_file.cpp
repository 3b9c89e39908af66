/*
 * Turns the bit counts of a rate file into a bit budget per picture. sumFgsRateFile adds up the
 * lines readFgsRateLine yields and rewinds the file, so the same lines can be read again picture
 * by picture. FgsRatePoint::analyse weighs the target against those totals and settles on a
 * fraction of the layers or a ratio, which pictureBudget applies to one line; analyse must
 * therefore succeed first. Carry and debt pass from one picture to the next, so the order of the
 * pictureBudget calls matters.
 */
#include "encoder/layer/fgs_rate_file.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <string>

namespace h264 {

bool readFgsRateLine(std::FILE* file, FgsRateLine& line) {
  line = FgsRateLine();
  if (file == nullptr) {
    return false;
  }
  // Seven numbers fit in a few dozen characters; a longer line is read to its end all the same.
  std::string text;
  // A last line without its newline is dropped: EOF returns false with `line` still all zeros,
  // even when digits were read. An empty line does count, as a picture of 0 bits.
  for (int c = std::fgetc(file); c != '\n'; c = std::fgetc(file)) {
    if (c == EOF) {
      return false;
    }
    text.push_back(static_cast<char>(c));
  }
  long long fields[7] = {};
  const int read = std::sscanf(text.c_str(), "%lld %lld %lld %lld %lld %lld %lld", &fields[0], &fields[1], &fields[2],
                               &fields[3], &fields[4], &fields[5], &fields[6]);
  (void)read;  // a field that is not there stays 0
  line.baseBits = fields[0];
  line.firstPayloadBits = fields[1];
  line.layerBits = {fields[2], fields[4], fields[6]};
  return true;
}

StatusCode sumFgsRateFile(std::FILE* file, FgsRateTotals& totals) {
  totals = FgsRateTotals();
  if (file == nullptr) {
    return fail(StatusCode::Failure, "FGS rate file: no file");
  }
  FgsRateLine line;
  while (readFgsRateLine(file, line)) {
    totals.baseBits += line.baseBits;
    for (size_t k = 0; k < 3; ++k) {
      totals.layerBits[k] += line.layerBits[k];
    }
    ++totals.lines;
  }
  std::rewind(file);
  if (totals.lines == 0) {
    return fail(StatusCode::Failure, "FGS rate file: no complete line");
  }
  return StatusCode::Ok;
}

StatusCode FgsRatePoint::analyse(double rate, double frameRateOut, const FgsRateTotals& totals, unsigned layerId,
                                 double* layerCount) {
  if (frameRateOut <= 0.0 || totals.lines == 0) {
    return fail(StatusCode::InvalidValue, "FGS rate point of layer %u: no pictures to share %.2f kbit/s", layerId,
                rate);
  }
  m_dFraction = m_dRatio = m_dCarry = 0;
  m_iDebt = 0;
  // At 100 kbit/s, 30 pictures a second and 60 lines the target is 100 * 60 * 1000 / 30 = 200000
  // bits for the whole sequence.
  const double target = std::floor(rate * totals.lines * 1000.0 / frameRateOut + 0.5);
  const double base = static_cast<double>(totals.baseBits);
  const double all = base + static_cast<double>(totals.layerBits[0] + totals.layerBits[1] + totals.layerBits[2]);
  if (target <= base) {
    // Past this check the target is above 0 and the base at least as large, so the division below
    // is defined.
    if (target <= 0.0) {
      return fail(StatusCode::InvalidValue, "FGS rate point of layer %u: a target of 0 bits", layerId);
    }
    std::printf("Warning: Layer %u bitrate overflow (only base layer coded)\n", layerId);
    m_dRatio = target / base;
    if (layerCount != nullptr) {
      *layerCount = 0;
    }
    return StatusCode::Ok;
  }
  if (target < all) {
    double left = target - base;
    for (size_t k = 0; k < 3; ++k) {
      const double layer = static_cast<double>(totals.layerBits[k]);
      // With a base of 100000 bits, layers of 40000, 40000 and 20000 and a target of 160000, 60000
      // bits are left. The first layer takes 40000, and 20000 of the second's 40000 give a
      // fraction of 1.5 and a count of 2.
      if (left < layer) {
        m_dFraction = static_cast<double>(k) + left / layer;
        if (layerCount != nullptr) {
          *layerCount = static_cast<double>(k + 1);
        }
        break;
      }
      left -= layer;
    }
    return StatusCode::Ok;
  }
  std::printf("Warning: Layer %u bitrate underflow (code as much as possible)\n", layerId);
  m_dFraction = 3;
  m_dRatio = target / all;
  if (layerCount != nullptr) {
    // Never more layers than the file has bits for.
    *layerCount = 3;
    for (size_t k = 0; k < 3; ++k) {
      if (totals.layerBits[k] == 0) {
        *layerCount = static_cast<double>(k);
        break;
      }
    }
  }
  return StatusCode::Ok;
}

StatusCode FgsRatePoint::pictureBudget(const FgsRateLine& line, int64_t baseBits, int64_t& budget) {
  budget = 0;
  const double b = static_cast<double>(line.baseBits);
  const double l1 = static_cast<double>(line.layerBits[0]);
  const double l2 = static_cast<double>(line.layerBits[1]);
  const double l3 = static_cast<double>(line.layerBits[2]);
  double target = 0;
  if (m_dRatio != 0.0) {
    target = (m_dFraction > 0.0 ? b + l1 + l2 + l3 : b) * m_dRatio;
  } else {
    if (m_dFraction <= 0.0 || m_dFraction >= 3.0) {
      return fail(StatusCode::InvalidValue, "FGS rate point: %.3f refinement layers, not between 0 and 3", m_dFraction);
    }
    target = b + std::min(1.0, m_dFraction) * l1;
    if (m_dFraction > 1.0) {
      target += std::min(1.0, m_dFraction - 1.0) * l2;
    }
    if (m_dFraction > 2.0) {
      target += std::min(1.0, m_dFraction - 2.0) * l3;
    }
  }
  // The fractions of the per-picture targets are carried, so the floors add up to the sequence's target.
  const double sum = target + m_dCarry + 1e-7;
  // With targets of 100.4 bits the floors run 100, 100, 101 while the carry goes 0.4, 0.8, 0.2.
  // The tiny term in the sum keeps a value that rounding left just below a whole number from
  // losing a bit.
  int64_t bits = static_cast<int64_t>(std::floor(sum));
  m_dCarry = sum - static_cast<double>(bits);
  if (bits < baseBits) {
    m_iDebt += baseBits - bits;
    bits = 0;
  } else {
    bits -= baseBits;
  }
  // Debt is paid before anything is granted. A target of 1000 with a base of 1200 leaves a debt of
  // 200; if the next picture has 300 bits over its base, its budget is 100. A negative debt
  // enlarges the budget instead.
  if (bits >= m_iDebt) {
    budget = bits - m_iDebt;
    m_iDebt = 0;
  } else {
    m_iDebt -= bits;
  }
  return StatusCode::Ok;
}

}  // namespace h264
