/*
 * Smooths the block edges of one macroblock in place, luma first and then each chroma plane, with
 * vertical edges before horizontal ones. A filter object built per call works out the macroblock's
 * QP, coded blocks and frame/field relation to its neighbours once, and the edge passes then only
 * read that state. An ordinary luma edge is handled in eight-line segments that must pass an
 * activity test and then a coding or motion test, while an edge between a frame and a field
 * macroblock is filtered line by line with the partner chosen per line. Later edges read samples
 * that earlier ones have changed, so the order of the passes is part of the result.
 */
#include "common/macroblock/deblocking/reduced_complexity_deblocking.h"

#include <cstdlib>

#include "common/macroblock/deblocking/boundary_strength.h"
#include "common/macroblock/deblocking/layer_boundary_strength.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/picture/picture_buffer16.h"
#include "common/syntax/deblocking_parameters.h"

namespace h264 {

namespace reduced_complexity {

namespace {

constexpr int clip3(int low, int high, int value) {
  return value < low ? low : value > high ? high : value;
}

/// The clipping bound for indexA 0..51.
constexpr std::array<uint8_t, 52> kClippingBound = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0, 0,  // 0..15
    1, 1, 1, 1, 1,                                         // 16..20
    2, 2, 2, 2, 2, 2, 2, 2, 2,  2,                         // 21..30
    3, 3, 3, 3,                                            // 31..34
    4, 4, 4,                                               // 35..37
    5, 5, 6, 6, 7, 8, 9, 9, 11, 12, 13, 13, 16, 18,        // 38..51
};
// Pins the first or last entry of several runs, so an entry added or dropped while editing the
// table fails to compile instead of shifting the strengths.
static_assert(kClippingBound[15] == 0 && kClippingBound[16] == 1 && kClippingBound[30] == 2 &&
              kClippingBound[34] == 3 && kClippingBound[37] == 4 && kClippingBound[42] == 7 &&
              kClippingBound[46] == 11 && kClippingBound[51] == 18);

}  // namespace

// The index is QP plus a slice offset and may leave 0..51, so it is clamped before the lookup. Any
// index up to 15 gives 0, which leaves 8-bit samples unchanged.
int clippingBound(int indexA) {
  return kClippingBound[clip3(0, 51, indexA)];
}

// The two slopes meet without a jump: 16 gives 6, 28 gives 18, 29 gives 20 and 51 gives 64. Below
// 16 the result is 0, and since an activity is never negative, no segment tested against it
// passes.
int activityThreshold(int indexB) {
  indexB = clip3(0, 51, indexB);
  return indexB < 16 ? 0 : indexB <= 28 ? indexB - 10 : 2 * indexB - 38;
}

// Changes two samples on each side, the outer ones by half as much. With 60 60 60 | 68 68 68 on an
// internal edge, d is 66 - 62 = 4; a clip of 2 gives delta 2 and half 1, so the line becomes 60 61
// 62 | 66 67 68. All inputs are read before the first write, so the stores don't affect each
// other.
template <typename Sample>
void filterLumaLine(Sample* q0, std::ptrdiff_t across, int clip, bool macroblockEdge) {
  const int p0 = q0[-across];
  const int p1 = q0[-2 * across];
  const int q = q0[0];
  const int q1 = q0[across];
  const int q2 = q0[2 * across];
  int d = 0;
  if (macroblockEdge) {
    // Stands in for the internal formula without p2 and p1: q1 and q2 enter at half weight alone,
    // so a flat line still gives 0 (for 100: 75 - 75).
    d = ((q + (q1 >> 1)) >> 1) - ((p0 + (q2 >> 1)) >> 1);
  } else {
    const int p2 = q0[-3 * across];
    d = ((q + ((p2 + q1) >> 1)) >> 1) - ((p0 + ((p1 + q2) >> 1)) >> 1);
  }
  // The bound must not be negative, or the range -clip..clip would be inverted.
  const int delta = clip3(-clip, clip, d);
  // Division rounds towards zero, so steps up and down are treated alike: delta 3 gives 1 and -3
  // gives -1, where a right shift would give -2.
  const int half = delta / 2;
  // The limit is 0..255 for both sample types, so 16-bit planes are held to the 8-bit range too.
  q0[-2 * across] = static_cast<Sample>(clip3(0, 255, p1 + half));
  q0[-across] = static_cast<Sample>(clip3(0, 255, p0 + delta));
  q0[0] = static_cast<Sample>(clip3(0, 255, q - delta));
  q0[across] = static_cast<Sample>(clip3(0, 255, q1 - half));
}

template <typename Sample>
void filterChromaLine(Sample* q0, std::ptrdiff_t across, int clip) {
  const int p0 = q0[-across];
  const int p1 = q0[-2 * across];
  const int q = q0[0];
  const int q1 = q0[across];
  const int delta = clip3(-clip, clip, ((q - p0) * 4 + p1 - q1 + 4) >> 3);
  q0[-across] = static_cast<Sample>(clip3(0, 255, p0 + delta));
  q0[0] = static_cast<Sample>(clip3(0, 255, q - delta));
}

// Measures how uneven each side is by itself; the step across the edge does not count. So 60 60 60
// | 68 68 68 has activity 0 and is a candidate for filtering. Second differences also ignore a
// steady ramp, but the p side of a macroblock edge uses the plain difference of p1 and p0, which
// does count one.
template <typename Sample>
int lineActivity(const Sample* q0, std::ptrdiff_t across, bool macroblockEdge) {
  const int q = q0[0];
  const int q1 = q0[across];
  const int q2 = q0[2 * across];
  const int p0 = q0[-across];
  const int p1 = q0[-2 * across];
  const int qSide = std::abs(q2 - 2 * q1 + q);
  if (macroblockEdge) {
    return qSide + std::abs(p1 - p0);
  }
  const int p2 = q0[-3 * across];
  return std::abs(p2 - 2 * p1 + p0) + qSide;
}

// The templates are defined here and only declared in the header, so each sample type that other
// sources use needs an instantiation.
template void filterLumaLine(uint8_t*, std::ptrdiff_t, int, bool);
template void filterLumaLine(int16_t*, std::ptrdiff_t, int, bool);
template void filterChromaLine(uint8_t*, std::ptrdiff_t, int);
template void filterChromaLine(int16_t*, std::ptrdiff_t, int);
template int lineActivity(const uint8_t*, std::ptrdiff_t, bool);
template int lineActivity(const int16_t*, std::ptrdiff_t, bool);

}  // namespace reduced_complexity

namespace {

using reduced_complexity::activityThreshold;
using reduced_complexity::clippingBound;

// PCM macroblocks count as QP 0, which pulls down the average, and with it the filtering, on edges
// they share.
int filterQp(const MacroblockData& mb) {
  return mb.isPcm() ? 0 : mb.m_ucQp;
}

// Selects the QP average, the formula with or without p2, and which macroblock's residual blocks
// stand on the p side.
enum class Side : uint8_t { Left, Above, Inside };

/// The filter of one macroblock. Luma segments are rows 0..7 and 8..15 (vertical edges) or columns 0..7 and 8..15
/// (horizontal edges); chroma segments are four chroma lines.
template <typename Sample>
class MacroblockFilter {
public:
  // Keeps references to its arguments, so they must outlive the object. Samples, QP, slices and
  // coded blocks come from `neighbourhood`; motion and the frame/field tests come from
  // `settings.motion` if given. m_iQp and m_uiCoded are computed from m_rMb, which therefore has
  // to stay declared before them.
  MacroblockFilter(const MacroblockNeighbourhood& neighbourhood, const ReducedComplexitySettings& settings,
                   const YuvPlanes<Sample>& planes)
      : m_rNb(neighbourhood),
        m_rMotion(settings.motion != nullptr ? *settings.motion : neighbourhood),
        m_rSettings(settings),
        m_rPlanes(planes),
        m_rMb(neighbourhood.current()),
        m_iQp(filterQp(m_rMb)),
        m_uiCoded(codedBlockMap(m_rMb)) {
    const MacroblockData& motionMb = m_rMotion.current();
    m_bMbaff = m_rMotion.isMbaff();
    m_bCurrentFieldMb = m_bMbaff && motionMb.m_bFieldMb;
    m_bTop = m_rNb.isTop();
    const bool framePicture = m_rNb.slice().pictureStructure == PictureStructure::Frame;
    // In quarter samples: field rows lie twice as far apart, so half the vertical difference
    // already counts as different motion.
    m_iVerticalLimit = framePicture && !m_bCurrentFieldMb ? 4 : 2;
    m_bMixedLeft = m_bMbaff && m_rMotion.left().m_bFieldMb != motionMb.m_bFieldMb;
    // A field macroblock is mixed when above2() is a frame macroblock, in either half of its pair.
    // A frame macroblock is mixed only as the top one, because the bottom one borders its own
    // pair, which shares one structure.
    m_bMixedTop =
        m_bMbaff && (m_bCurrentFieldMb ? !m_rMotion.above2().m_bFieldMb : m_bTop && m_rMotion.above().m_bFieldMb);
  }

  void run() {
    lumaVerticalEdges();
    lumaHorizontalEdges();
    for (int component = 0; component < 2; ++component) {
      chromaEdges(component);
    }
  }

private:
  const DeblockingParameters& parameters() const { return *m_rSettings.parameters; }
  int indexA(int qpAverage) const { return qpAverage + parameters().slice_alpha_c0_offset; }
  int indexB(int qpAverage) const { return qpAverage + parameters().slice_beta_offset; }
  // Rounds up at a half: QPs 27 and 30 average to 29.
  int averageQp(const MacroblockData& partner) const { return (filterQp(partner) + m_iQp + 1) >> 1; }

  /// Whether a macroblock edge towards `partner` is filtered at all.
  bool edgeExists(const MacroblockData& partner) const {
    // A negative slice id marks a neighbour that cannot take part, so this test comes before the
    // ids are compared.
    if (partner.m_iSliceId < 0) {
      return false;
    }
    // With idc 2 the filter stops at slice boundaries; internal edges never come through here.
    if (parameters().disable_deblocking_filter_idc == 2 && partner.m_iSliceId != m_rMb.m_iSliceId) {
      return false;
    }
    return !m_rSettings.intraNeighboursOnly || partner.isIntra();
  }
  bool hasLeftEdge() const { return m_rNb.mbX() > 0; }
  // A field macroblock in row 1 is the bottom field of the first pair, so there is no line of its
  // field above it.
  bool hasTopEdge() const { return m_rNb.mbY() > 0 && !(m_bCurrentFieldMb && m_rNb.mbY() == 1); }

  /// The neighbours across the left edge: the one partner, or for a mixed edge the top and bottom macroblocks of the
  /// left pair.
  const MacroblockData& leftPairTop(const MacroblockNeighbourhood& nb) const {
    // The current macroblock may be either half of its pair, so the same left macroblock is
    // reached by different accessors from the top and from the bottom.
    return m_bTop ? nb.left() : nb.aboveLeft();
  }
  const MacroblockData& leftPairBottom(const MacroblockNeighbourhood& nb) const {
    return m_bTop ? nb.belowLeft() : nb.left();
  }
  /// The partner across the top edge when it is not mixed, or for a field macroblock over a frame pair.
  const MacroblockData& abovePartner(const MacroblockNeighbourhood& nb) const {
    if (!m_bMbaff || !m_bCurrentFieldMb) {
      return nb.above();
    }
    return m_bMixedTop && m_bTop ? nb.above() : nb.above2();
  }

  // The block index is relative to the macroblock that `side` names: the left one, the one above
  // or the current one. Without a residual picture nothing is added to the coded maps.
  bool residualIn(Side side, int block) const {
    const PictureBuffer16* residual = m_rSettings.residualPicture;
    if (residual == nullptr) {
      return false;
    }
    return side == Side::Left    ? residual->hasResidualInLeftBlock(block)
           : side == Side::Above ? residual->hasResidualInAboveBlock(block)
                                 : residual->hasResidualInBlock(block);
  }

  /// Whether a segment that passed the activity test is filtered: something is coded or intra on either side, or
  /// the motion of its first q block and that block's p block differs.
  bool segmentIsFiltered(Side side, const MacroblockData& partner, const MacroblockData& motionPartner,
                         const int (&q)[2], const int (&p)[2]) const {
    // Tests run from cheap to costly and stop at the first hit. `q` and `p` hold the two 4x4
    // blocks on each side, in raster order; coded data is looked up in both pairs, motion in the
    // first pair only.
    if (m_rMb.isIntra() || (side != Side::Inside && partner.isIntra())) {
      return true;
    }
    const uint32_t partnerCoded = side == Side::Inside ? m_uiCoded : codedBlockMap(partner);
    for (int i = 0; i < 2; ++i) {
      if (((m_uiCoded >> q[i]) & 1) || ((partnerCoded >> p[i]) & 1) || residualIn(Side::Inside, q[i]) ||
          residualIn(side, p[i])) {
        return true;
      }
    }
    const MacroblockData& motionCurrent = m_rMotion.current();
    if (m_rSettings.useLists) {
      const bool singleList =
          motionPartner.m_usBlockDirections == 0x1111 && motionCurrent.m_usBlockDirections == 0x1111;
      // Here reference pictures are looked up in the lists from the settings; only when both
      // direction words equal 0x1111 is list 0 compared alone.
      return layerMotionDiffers(motionPartner, p[0], motionCurrent, q[0], m_iVerticalLimit, m_rSettings.lists,
                                singleList);
    }
    return motionDiffers(motionPartner, p[0], motionCurrent, q[0], m_iVerticalLimit);
  }

  /// One luma segment that is not part of a mixed edge: eight lines from `q0`, `along` apart.
  void lumaSegment(Sample* q0, std::ptrdiff_t across, std::ptrdiff_t along, Side side, const MacroblockData& partner,
                   const MacroblockData& motionPartner, const int (&q)[2], const int (&p)[2]) {
    const bool macroblockEdge = side != Side::Inside;
    const int qpAverage = macroblockEdge ? averageQp(partner) : m_iQp;
    const int threshold = activityThreshold(indexB(qpAverage));
    const int activity = reduced_complexity::lineActivity<Sample>(q0 + 2 * along, across, macroblockEdge) +
                         reduced_complexity::lineActivity<Sample>(q0 + 5 * along, across, macroblockEdge);
    if (activity >= threshold || !segmentIsFiltered(side, partner, motionPartner, q, p)) {
      return;
    }
    const int clip = clippingBound(indexA(qpAverage));
    for (int line = 0; line < 8; ++line) {
      reduced_complexity::filterLumaLine(q0 + line * along, across, clip, macroblockEdge);
    }
  }

  /// One line of a mixed macroblock edge against its partner.
  void mixedLumaLine(Sample* q0, std::ptrdiff_t across, const MacroblockData& partner) {
    // No activity, coding or motion test applies on a mixed edge: an existing edge is filtered on
    // every line, with the QP average of that line's own partner.
    if (edgeExists(partner)) {
      reduced_complexity::filterLumaLine(q0, across, clippingBound(indexA(averageQp(partner))), true);
    }
  }

  // Edges go from left to right because each reads what the last one wrote: the edge at x = 4
  // takes column 1 as p2, which is q1 of the macroblock edge.
  void lumaVerticalEdges() {
    const Plane<Sample> luma = m_rPlanes.luma;
    const std::ptrdiff_t stride = luma.stride;
    if (hasLeftEdge()) {
      if (!m_bMixedLeft) {
        const MacroblockData& left = m_rNb.left();
        if (edgeExists(left)) {
          for (int segment = 0; segment < 2; ++segment) {
            const int q[2] = {8 * segment, 8 * segment + 4};
            // The right column of the left macroblock: segment 1 pairs blocks 8 and 12 with 11 and
            // 15.
            const int p[2] = {8 * segment + 3, 8 * segment + 7};
            lumaSegment(luma.row(8 * segment), 1, stride, Side::Left, left, m_rMotion.left(), q, p);
          }
        }
      } else {
        for (int row = 0; row < 16; ++row) {
          // Rows 0..7 of a field macroblock span the upper half of the pair, beside the left
          // pair's top frame macroblock. Rows of a frame macroblock alternate between the left
          // pair's fields, even rows meeting the top one.
          const bool first = m_bCurrentFieldMb ? row < 8 : (row & 1) == 0;
          mixedLumaLine(luma.row(row), 1, first ? leftPairTop(m_rNb) : leftPairBottom(m_rNb));
        }
      }
    }
    for (int x = 4; x < 16; x += 4) {
      // With the 8x8 transform only the middle edge is a block boundary.
      if (m_rMb.m_bTransform8x8 && x != 8) {
        continue;
      }
      for (int segment = 0; segment < 2; ++segment) {
        const int q[2] = {8 * segment + x / 4, 8 * segment + x / 4 + 4};
        const int p[2] = {q[0] - 1, q[1] - 1};
        lumaSegment(luma.row(8 * segment) + x, 1, stride, Side::Inside, m_rMb, m_rMotion.current(), q, p);
      }
    }
  }

  // Runs after the vertical edges and so measures and filters their output. Segments now lie side
  // by side, and the roles of stride and 1 are swapped.
  void lumaHorizontalEdges() {
    const Plane<Sample> luma = m_rPlanes.luma;
    const std::ptrdiff_t stride = luma.stride;
    if (hasTopEdge()) {
      if (!m_bMixedTop) {
        const MacroblockData& above = abovePartner(m_rNb);
        if (edgeExists(above)) {
          for (int segment = 0; segment < 2; ++segment) {
            const int q[2] = {2 * segment, 2 * segment + 1};
            const int p[2] = {12 + 2 * segment, 13 + 2 * segment};
            lumaSegment(luma.data + 8 * segment, stride, 1, Side::Above, above, abovePartner(m_rMotion), q, p);
          }
        }
      } else {
        for (int column = 0; column < 16; ++column) {
          // A field macroblock meets one partner along the whole edge. A frame macroblock below a
          // field pair alternates by column between above2() and above().
          const MacroblockData& partner = m_bCurrentFieldMb   ? abovePartner(m_rNb)
                                          : (column & 1) == 0 ? m_rNb.above2()
                                                              : m_rNb.above();
          mixedLumaLine(luma.data + column, stride, partner);
        }
      }
    }
    for (int y = 4; y < 16; y += 4) {
      if (m_rMb.m_bTransform8x8 && y != 8) {
        continue;
      }
      for (int segment = 0; segment < 2; ++segment) {
        const int q[2] = {y + 2 * segment, y + 2 * segment + 1};
        // One block row up: for y = 8, segment 1 pairs blocks 10 and 11 with 6 and 7.
        const int p[2] = {q[0] - 4, q[1] - 4};
        lumaSegment(luma.row(y) + 8 * segment, stride, 1, Side::Inside, m_rMb, m_rMotion.current(), q, p);
      }
    }
  }

  // Each QP is mapped to chroma before averaging; as the mapping is not linear, averaging first
  // could give another index.
  int chromaClip(const MacroblockData& partner, int offset) const {
    const int average = (chromaQp(filterQp(partner), offset) + chromaQp(m_iQp, offset) + 1) >> 1;
    return clippingBound(indexA(average));
  }

  void chromaEdges(int component) {
    const Plane<Sample> chroma = component == 0 ? m_rPlanes.cb : m_rPlanes.cr;
    const std::ptrdiff_t stride = chroma.stride;
    const int offset = m_rSettings.chromaQpOffset[component];
    const bool intra = m_rMb.isIntra();

    // Vertical edges.
    if (hasLeftEdge()) {
      if (!m_bMixedLeft) {
        const MacroblockData& left = m_rNb.left();
        // An unmixed chroma edge is filtered only if one side is intra, with no activity test, so
        // a single clip serves all eight lines.
        if (edgeExists(left) && (intra || left.isIntra())) {
          const int clip = chromaClip(left, offset);
          for (int row = 0; row < 8; ++row) {
            reduced_complexity::filterChromaLine(chroma.row(row), 1, clip);
          }
        }
      } else {
        for (int row = 0; row < 8; ++row) {
          // The luma rule at half height: rows 0..3 of a field macroblock, or even rows of a frame
          // one, meet the top macroblock of the left pair.
          const bool first = m_bCurrentFieldMb ? row < 4 : (row & 1) == 0;
          const MacroblockData& partner = first ? leftPairTop(m_rNb) : leftPairBottom(m_rNb);
          if (edgeExists(partner)) {
            reduced_complexity::filterChromaLine(chroma.row(row), 1, chromaClip(partner, offset));
          }
        }
      }
    }
    // Both sides share one QP here, so no average is needed. The single internal edge, at chroma
    // 4, matches luma 8 and is a block boundary for either transform size.
    const int innerClip = clippingBound(indexA(chromaQp(m_iQp, offset)));
    if (intra) {
      for (int row = 0; row < 8; ++row) {
        reduced_complexity::filterChromaLine(chroma.row(row) + 4, 1, innerClip);
      }
    }

    // Horizontal edges.
    if (hasTopEdge()) {
      if (!m_bMixedTop) {
        const MacroblockData& above = abovePartner(m_rNb);
        if (edgeExists(above) && (intra || above.isIntra())) {
          const int clip = chromaClip(above, offset);
          for (int column = 0; column < 8; ++column) {
            reduced_complexity::filterChromaLine(chroma.data + column, stride, clip);
          }
        }
      } else {
        for (int column = 0; column < 8; ++column) {
          const MacroblockData& partner = m_bCurrentFieldMb   ? abovePartner(m_rNb)
                                          : (column & 1) == 0 ? m_rNb.above2()
                                                              : m_rNb.above();
          if (edgeExists(partner)) {
            reduced_complexity::filterChromaLine(chroma.data + column, stride, chromaClip(partner, offset));
          }
        }
      }
    }
    if (intra) {
      for (int column = 0; column < 8; ++column) {
        reduced_complexity::filterChromaLine(chroma.row(4) + column, stride, innerClip);
      }
    }
  }

  const MacroblockNeighbourhood& m_rNb;
  const MacroblockNeighbourhood& m_rMotion;
  const ReducedComplexitySettings& m_rSettings;
  const YuvPlanes<Sample>& m_rPlanes;
  const MacroblockData& m_rMb;
  const int m_iQp;
  const uint32_t m_uiCoded;
  bool m_bMbaff = false;
  bool m_bCurrentFieldMb = false;
  bool m_bTop = true;
  bool m_bMixedLeft = false;
  bool m_bMixedTop = false;
  int m_iVerticalLimit = 4;
};

}  // namespace

template <typename Sample>
void filterMacroblockReducedComplexity(const MacroblockNeighbourhood& neighbourhood,
                                       const ReducedComplexitySettings& settings, const YuvPlanes<Sample>& planes) {
  // The temporary filter lives only for this statement, so the references it holds cannot outlast
  // the caller's arguments.
  MacroblockFilter<Sample>(neighbourhood, settings, planes).run();
}

template void filterMacroblockReducedComplexity(const MacroblockNeighbourhood&, const ReducedComplexitySettings&,
                                                const YuvPlanes<uint8_t>&);
template void filterMacroblockReducedComplexity(const MacroblockNeighbourhood&, const ReducedComplexitySettings&,
                                                const YuvPlanes<int16_t>&);

}  // namespace h264
