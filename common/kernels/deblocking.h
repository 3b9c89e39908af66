#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace h264 {

/// The thresholds of one edge segment of H.264 clause 8.7.2.2: alpha and beta from indexA and indexB, and tC0 for the
/// segment's boundary strength (unused at strength 4).
struct EdgeThresholds {
  int alpha = 0;
  int beta = 0;
  int tc0 = 0;
};

namespace deblocking_detail {

constexpr int clip3(int low, int high, int value) {
  return value < low ? low : value > high ? high : value;
}

constexpr int clip1(int value) {
  return clip3(0, 255, value);
}

}  // namespace deblocking_detail

/// Filters `lines` lines of luma across one edge, clause 8.7.2.3 and 8.7.2.4. `q0` is the first sample after the
/// edge on the first line; `across` steps from a sample to the next one away from the edge (1 for a vertical edge,
/// the row distance for a horizontal one) and `along` from one line to the next. Results are clipped to 0..255.
template <typename Sample>
void filterLumaEdge(Sample* q0, std::ptrdiff_t across, std::ptrdiff_t along, int lines, int strength,
                    EdgeThresholds thresholds) {
  using deblocking_detail::clip1;
  using deblocking_detail::clip3;
  const int alpha = thresholds.alpha;
  const int beta = thresholds.beta;
  for (int line = 0; line < lines; ++line, q0 += along) {
    Sample* const s = q0;
    const int p0 = s[-across];
    const int q0v = s[0];
    const int p1 = s[-2 * across];
    const int q1 = s[across];
    if (std::abs(p0 - q0v) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0v) >= beta) {
      continue;
    }
    const int p2 = s[-3 * across];
    const int q2 = s[2 * across];
    const bool ap = std::abs(p2 - p0) < beta;
    const bool aq = std::abs(q2 - q0v) < beta;
    if (strength < 4) {
      const int tc0 = thresholds.tc0;
      const int tc = tc0 + ap + aq;
      const int delta = clip3(-tc, tc, (((q0v - p0) * 4) + (p1 - q1) + 4) >> 3);
      s[-across] = static_cast<Sample>(clip1(p0 + delta));
      s[0] = static_cast<Sample>(clip1(q0v - delta));
      if (ap) {
        s[-2 * across] = static_cast<Sample>(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0v + 1) >> 1) - (p1 * 2)) >> 1));
      }
      if (aq) {
        s[across] = static_cast<Sample>(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0v + 1) >> 1) - (q1 * 2)) >> 1));
      }
      continue;
    }
    const bool smallGap = std::abs(p0 - q0v) < ((alpha >> 2) + 2);
    if (ap && smallGap) {
      const int p3 = s[-4 * across];
      s[-across] = static_cast<Sample>((p2 + 2 * p1 + 2 * p0 + 2 * q0v + q1 + 4) >> 3);
      s[-2 * across] = static_cast<Sample>((p2 + p1 + p0 + q0v + 2) >> 2);
      s[-3 * across] = static_cast<Sample>((2 * p3 + 3 * p2 + p1 + p0 + q0v + 4) >> 3);
    } else {
      s[-across] = static_cast<Sample>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && smallGap) {
      const int q3 = s[3 * across];
      s[0] = static_cast<Sample>((p1 + 2 * p0 + 2 * q0v + 2 * q1 + q2 + 4) >> 3);
      s[across] = static_cast<Sample>((p0 + q0v + q1 + q2 + 2) >> 2);
      s[2 * across] = static_cast<Sample>((2 * q3 + 3 * q2 + q1 + q0v + p0 + 4) >> 3);
    } else {
      s[0] = static_cast<Sample>((2 * q1 + q0v + p1 + 2) >> 2);
    }
  }
}

/// Filters `lines` lines of one chroma component across an edge, with the chroma rules of clause 8.7.2.3 and 8.7.2.4
/// (only p0 and q0 change). The arguments are those of filterLumaEdge().
template <typename Sample>
void filterChromaEdge(Sample* q0, std::ptrdiff_t across, std::ptrdiff_t along, int lines, int strength,
                      EdgeThresholds thresholds) {
  using deblocking_detail::clip1;
  using deblocking_detail::clip3;
  const int alpha = thresholds.alpha;
  const int beta = thresholds.beta;
  for (int line = 0; line < lines; ++line, q0 += along) {
    Sample* const s = q0;
    const int p0 = s[-across];
    const int q0v = s[0];
    const int p1 = s[-2 * across];
    const int q1 = s[across];
    if (std::abs(p0 - q0v) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0v) >= beta) {
      continue;
    }
    if (strength < 4) {
      const int tc = thresholds.tc0 + 1;
      const int delta = clip3(-tc, tc, (((q0v - p0) * 4) + (p1 - q1) + 4) >> 3);
      s[-across] = static_cast<Sample>(clip1(p0 + delta));
      s[0] = static_cast<Sample>(clip1(q0v - delta));
    } else {
      s[-across] = static_cast<Sample>((2 * p1 + p0 + q1 + 2) >> 2);
      s[0] = static_cast<Sample>((2 * q1 + q0v + p1 + 2) >> 2);
    }
  }
}

}  // namespace h264
