#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/base/plane.h"
#include "common/kernels/cpu.h"
#include "common/kernels/deblocking.h"
#if H264_X86_KERNELS
#include "common/kernels/x86/chroma_deblocking_avx2.h"
#include "common/kernels/x86/deblocking_avx2.h"
#include "common/kernels/x86/narrowed_deblocking_avx2.h"
#include "common/kernels/x86/strong_deblocking_avx2.h"
#endif
#include "common/macroblock/deblocking/deblocking_tables.h"
#include "common/macroblock/macroblock_data.h"
#include "common/syntax/deblocking_parameters.h"

/// The edges of one macroblock as the deblocking filter runs them: the thresholds of an edge and the choice of kernel
/// for a whole luma or chroma edge, in 8-bit or 16-bit samples.
namespace h264::deblocking_edges {

/// The QP that deblocking takes for a macroblock: 0 for I_PCM.
inline int filterQp(const MacroblockData& mb) {
  return mb.isPcm() ? 0 : mb.m_ucQp;
}

/// indexA, alpha and beta (H.264 8.7.2.2) by qPav + offset + 12, the index clipped to 0..51: every offset of a slice
/// (-12..12) then reads them without clipping.
struct ShiftedLevels {
  std::array<uint8_t, 76> indexA{};
  std::array<uint8_t, 76> alpha{};
  std::array<uint8_t, 76> beta{};
};
inline constexpr ShiftedLevels kShiftedLevels = [] {
  ShiftedLevels table;
  for (int i = 0; i < 76; ++i) {
    const int index = deblocking_detail::clip3(0, 51, i - 12);
    table.indexA[i] = static_cast<uint8_t>(index);
    table.alpha[i] = kDeblockingAlpha[index];
    table.beta[i] = kDeblockingBeta[index];
  }
  return table;
}();

/// The rows of `kShiftedLevels` for one slice's offsets, found once per macroblock.
struct LevelRows {
  const DeblockingParameters& parameters;
  const uint8_t* indexA = nullptr;
  const uint8_t* alpha = nullptr;
  const uint8_t* beta = nullptr;

  explicit LevelRows(const DeblockingParameters& slice) : parameters(slice) {
    const int alphaOffset = slice.slice_alpha_c0_offset;
    const int betaOffset = slice.slice_beta_offset;
    if (alphaOffset >= -12 && alphaOffset <= 12 && betaOffset >= -12 && betaOffset <= 12) {
      indexA = &kShiftedLevels.indexA[12 + alphaOffset];
      alpha = &kShiftedLevels.alpha[12 + alphaOffset];
      beta = &kShiftedLevels.beta[12 + betaOffset];
    }
  }
};

/// Thresholds of an edge between macroblocks of QP `qpP` and `qpQ` (chroma QPs for chroma edges).
struct EdgeLevels {
  int indexA = 0;
  int alpha = 0;
  int beta = 0;

  EdgeLevels(int qpP, int qpQ, const LevelRows& rows) {
    const int average = (qpP + qpQ + 1) >> 1;
    if (rows.indexA != nullptr && average <= 51) {
      indexA = rows.indexA[average];
      alpha = rows.alpha[average];
      beta = rows.beta[average];
      return;
    }
    indexA = deblocking_detail::clip3(0, 51, average + rows.parameters.slice_alpha_c0_offset);
    const int indexB = deblocking_detail::clip3(0, 51, average + rows.parameters.slice_beta_offset);
    alpha = kDeblockingAlpha[indexA];
    beta = kDeblockingBeta[indexB];
  }
  /// Nothing can change: alpha or beta is 0.
  bool isOff() const { return alpha == 0 || beta == 0; }
  EdgeThresholds forStrength(int strength) const { return {alpha, beta, kDeblockingTc0[indexA][strength]}; }
  /// The tC0 of each of an edge's four segments, for the vector kernels.
  void tc0For(const uint8_t (&strengths)[4], int (&tc0)[4]) const {
    for (int i = 0; i < 4; ++i) {
      tc0[i] = kDeblockingTc0[indexA][strengths[i]];
    }
  }
};

template <typename Sample>
void lumaSegment(Sample* q0, std::ptrdiff_t across, std::ptrdiff_t along, int lines, int strength,
                 const EdgeLevels& levels) {
  if (strength != 0) {
    filterLumaEdge(q0, across, along, lines, strength, levels.forStrength(strength));
  }
}

#if H264_X86_KERNELS
// Chosen once at start-up: the vector twin gives the same samples.
inline const bool kDeblockingAvx2 = hasAvx2();
#endif

/// A whole luma edge of a macroblock, its four groups of lines with strengths `strengths`: a horizontal edge from
/// `q0` along its row, or a vertical one down its column. Inline, as the chroma one: called for most edges of most
/// macroblocks, and mostly a choice of kernel.
template <bool Horizontal, typename Sample>
[[gnu::always_inline]] inline void lumaEdge(Sample* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                            const EdgeLevels& levels) {
#if H264_X86_KERNELS
  if constexpr (sizeof(Sample) == 2) {
    // Layer pictures: the samples are 8-bit values held in 16 bits.
    if (kDeblockingAvx2 && strengths[0] == 4 && strengths[1] == 4 && strengths[2] == 4 && strengths[3] == 4) {
      if (Horizontal ? filterLumaHorizontalStrongEdge16Avx2(q0, stride, levels.alpha, levels.beta)
                     : filterLumaVerticalStrongEdge16Avx2(q0, stride, levels.alpha, levels.beta)) {
        return;
      }
    }
    if (kDeblockingAvx2 && strengths[0] < 4 && strengths[1] < 4 && strengths[2] < 4 && strengths[3] < 4) {
      int tc0[4];
      levels.tc0For(strengths, tc0);
      if (Horizontal ? filterLumaHorizontalEdge16Avx2(q0, stride, strengths, tc0, levels.alpha, levels.beta)
                     : filterLumaVerticalEdge16Avx2(q0, stride, strengths, tc0, levels.alpha, levels.beta)) {
        return;
      }
    }
  }
  if constexpr (sizeof(Sample) == 1) {
    if (kDeblockingAvx2 && strengths[0] == 4 && strengths[1] == 4 && strengths[2] == 4 && strengths[3] == 4) {
      if constexpr (Horizontal) {
        filterLumaHorizontalStrongEdgeAvx2(q0, stride, levels.alpha, levels.beta);
      } else {
        filterLumaVerticalStrongEdgeAvx2(q0, stride, levels.alpha, levels.beta);
      }
      return;
    }
    if (kDeblockingAvx2 && strengths[0] < 4 && strengths[1] < 4 && strengths[2] < 4 && strengths[3] < 4) {
      int tc0[4];
      levels.tc0For(strengths, tc0);
      if constexpr (Horizontal) {
        filterLumaHorizontalEdgeAvx2(q0, stride, strengths, tc0, levels.alpha, levels.beta);
      } else {
        filterLumaVerticalEdgeAvx2(q0, stride, strengths, tc0, levels.alpha, levels.beta);
      }
      return;
    }
  }
#endif
  for (int group = 0; group < 4; ++group) {
    if constexpr (Horizontal) {
      lumaSegment(q0 + 4 * group, stride, 1, 4, strengths[group], levels);
    } else {
      lumaSegment(q0 + 4 * group * stride, 1, stride, 4, strengths[group], levels);
    }
  }
}

template <typename Sample>
void chromaSegment(Sample* q0, std::ptrdiff_t across, std::ptrdiff_t along, int lines, int strength,
                   const EdgeLevels& levels) {
  if (strength != 0) {
    filterChromaEdge(q0, across, along, lines, strength, levels.forStrength(strength));
  }
}

/// A whole chroma edge of a macroblock, its four groups of two lines with strengths `strengths`: a horizontal edge
/// from `q0` along its row, or a vertical one down its column.
template <bool Horizontal, typename Sample>
[[gnu::always_inline]] inline void chromaEdge(Sample* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                              const EdgeLevels& levels) {
#if H264_X86_KERNELS
  if constexpr (sizeof(Sample) == 2) {
    // Layer pictures: the samples are 8-bit values held in 16 bits.
    if (kDeblockingAvx2) {
      int tc0[4];
      levels.tc0For(strengths, tc0);
      if (Horizontal ? filterChromaHorizontalEdge16Avx2(q0, stride, strengths, tc0, levels.alpha, levels.beta)
                     : filterChromaVerticalEdge16Avx2(q0, stride, strengths, tc0, levels.alpha, levels.beta)) {
        return;
      }
    }
  }
  if constexpr (sizeof(Sample) == 1) {
    if (kDeblockingAvx2) {
      int tc0[4];
      levels.tc0For(strengths, tc0);
      if constexpr (Horizontal) {
        filterChromaHorizontalEdgeAvx2(q0, stride, strengths, tc0, levels.alpha, levels.beta);
      } else {
        filterChromaVerticalEdgeAvx2(q0, stride, strengths, tc0, levels.alpha, levels.beta);
      }
      return;
    }
  }
#endif
  for (int group = 0; group < 4; ++group) {
    if constexpr (Horizontal) {
      chromaSegment(q0 + 2 * group, stride, 1, 2, strengths[group], levels);
    } else {
      chromaSegment(q0 + 2 * group * stride, 1, stride, 2, strengths[group], levels);
    }
  }
}

/// The chroma samples that one pass of a macroblock's chroma edges filters: one plane, or Cb at `first` and Cr at
/// `second` together when both take the same thresholds. Offsets into it count from the macroblock's first sample.
template <typename Sample>
struct ChromaPlanes {
  Sample* first = nullptr;
  Sample* second = nullptr;
  std::ptrdiff_t stride = 0;
};

template <typename Sample>
void chromaSegment(const ChromaPlanes<Sample>& planes, std::ptrdiff_t at, std::ptrdiff_t across, std::ptrdiff_t along,
                   int lines, int strength, const EdgeLevels& levels) {
  chromaSegment(planes.first + at, across, along, lines, strength, levels);
  if (planes.second != nullptr) {
    chromaSegment(planes.second + at, across, along, lines, strength, levels);
  }
}

/// A whole chroma edge at offset `at` of each of the pass's planes: both in one kernel call where there are two.
template <bool Horizontal, typename Sample>
[[gnu::always_inline]] inline void chromaEdge(const ChromaPlanes<Sample>& planes, std::ptrdiff_t at,
                                              const uint8_t (&strengths)[4], const EdgeLevels& levels) {
#if H264_X86_KERNELS
  if (kDeblockingAvx2 && planes.second != nullptr) {
    int tc0[4];
    levels.tc0For(strengths, tc0);
    Sample* const cb = planes.first + at;
    Sample* const cr = planes.second + at;
    if constexpr (sizeof(Sample) == 1) {
      if constexpr (Horizontal) {
        filterChromaHorizontalEdgePairAvx2(cb, cr, planes.stride, strengths, tc0, levels.alpha, levels.beta);
      } else {
        filterChromaVerticalEdgePairAvx2(cb, cr, planes.stride, strengths, tc0, levels.alpha, levels.beta);
      }
      return;
    } else if (Horizontal ? filterChromaHorizontalEdgePair16Avx2(cb, cr, planes.stride, strengths, tc0, levels.alpha,
                                                                 levels.beta)
                          : filterChromaVerticalEdgePair16Avx2(cb, cr, planes.stride, strengths, tc0, levels.alpha,
                                                               levels.beta)) {
      return;
    }
  }
#endif
  chromaEdge<Horizontal>(planes.first + at, planes.stride, strengths, levels);
  if (planes.second != nullptr) {
    chromaEdge<Horizontal>(planes.second + at, planes.stride, strengths, levels);
  }
}

}  // namespace h264::deblocking_edges
