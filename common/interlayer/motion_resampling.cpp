// Motion up-sampling at any ratio (dyadic or not, with crop windows): each layer macroblock takes the partitions,
// reference indices and scaled vectors of the base macroblocks under the samples that represent its 4x4 blocks.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/interlayer/inter_layer_setup.h"
#include "common/interlayer/motion_upsampling_internal.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/resize_parameters.h"

namespace h264 {

namespace interlayer {

namespace {

/// Within an 8x8 block (or within a macroblock of 8x8 blocks), in the order top-left, top-right, bottom-left,
/// bottom-right: the horizontal and the vertical neighbour.
constexpr std::array<int, 4> kHorizontalNeighbour = {1, 0, 3, 2};
constexpr std::array<int, 4> kVerticalNeighbour = {2, 3, 0, 1};
/// The four 4x4 blocks of 8x8 block q in that order.
constexpr int blockOf(int q, int k) {
  return kFirstBlockOf8x8[q] + (k & 1) + 4 * (k >> 1);
}

int scaleComponent(int component, int out, int in) {
  const int magnitude = (std::abs(component) * out + in / 2) / in;
  return component < 0 ? -magnitude : magnitude;
}

/// out / in when it is whole, else 0. Then (|c| * out + in / 2) / in is exactly |c| * (out / in), as in / 2 < in:
/// the scaling is a product for either sign, without the division.
int wholeRatio(int out, int in) {
  return in > 0 && out % in == 0 && out / in <= INT16_MAX ? out / in : 0;
}

/// What resampling knows of one covering base macroblock.
struct CoveringMb {
  const MacroblockData* record = nullptr;
  int mode = 0;
  std::array<int, 4> subModes{};
};

int partitionId(const CoveringMb& mb, int n) {
  const int q = kBlock8x8Of[n];
  switch (mb.mode) {
    case kMb16x16:
      return 0;
    case kMb16x8:
      return n < 8 ? 0 : 4;
    case kMb8x16:
      return blockColumn(n) < 2 ? 0 : 4;
    case kMbIntraNxN:
      return -1;
    default:
      break;
  }
  const int r = blockRow(n) & 1;
  const int c = blockColumn(n) & 1;
  switch (mb.subModes[q]) {
    case kSubMb8x8:
      return 4 * q;
    case kSubMb8x4:
      return 4 * q + r;
    case kSubMb4x8:
      return 4 * q + c;
    default:
      return n;
  }
}

/// The geometry of one call: the base's rows as the enhancement reads them.
struct Geometry {
  int cropY = 0;
  int inHeight = 0;
  int outHeight = 0;
  int baseStride = 0;
  bool halveRows = false;  ///< enhancement rows are taken in pairs (cases 2 and 3)
  bool oddRowsFromBottom = false;
  int baseOffset = 0;
};

class MacroblockResampler {
public:
  MacroblockResampler(const ResizeParameters& resize, const Geometry& geometry, const BaseRecords& base,
                      bool direct8x8Inference, int widthInMbs)
      : m_rResize(resize),
        m_rGeometry(geometry),
        m_rBase(base),
        m_bDirect8x8Inference(direct8x8Inference),
        m_iRatioX(wholeRatio(resize.m_iOutWidth, resize.m_iInWidth)),
        m_iRatioY(wholeRatio(geometry.outHeight, geometry.inHeight)) {
    m_acColumns.resize(static_cast<size_t>(std::max(widthInMbs, 0)));
    for (int x = 0; x < widthInMbs; x++) {
      Positions& column = m_acColumns[static_cast<size_t>(x)];
      for (int k = 0; k < 4; k++) {
        column.base[k] = baseX(16 * x - m_rResize.m_iPosX + 4 * k + 1);
      }
      column.split(1);
    }
  }

  /// Every macroblock of row `y`, in order of columns, after the one of the row before.
  void resample(MacroblockData& target, int x, int y);

private:
  int baseX(int xs) const { return (m_rResize.m_iInWidth * xs + m_rResize.m_iOutWidth / 2) / m_rResize.m_iOutWidth; }
  int baseY(int ys) const { return (m_rGeometry.inHeight * ys + m_rGeometry.outHeight / 2) / m_rGeometry.outHeight; }
  /// The base positions of samples 1, 5, 9 and 13 of a macroblock in one direction, and what the blocks take of
  /// them: which of the (at most two) covering base macroblocks, and the block column (or row) within it.
  struct Positions {
    std::array<int, 4> base{};
    std::array<int, 4> side{};
    std::array<int, 4> block{};
    /// `unit` is 1 for columns and 4 for rows (the block index step).
    void split(int unit) {
      for (int k = 0; k < 4; k++) {
        side[k] = std::clamp((base[k] >> 4) - (base[0] >> 4), 0, 1);
        block[k] = unit * ((base[k] >> 2) & 3);
      }
    }
  };
  /// The row's positions, computed once per row.
  void selectRow(int y, int ye, int start) {
    if (y != m_iRow) {
      m_iRow = y;
      m_iBaseRows = std::max(1, (m_rBase.count - start + m_rGeometry.baseStride - 1) / m_rGeometry.baseStride);
      for (int k = 0; k < 4; k++) {
        m_cRow.base[static_cast<size_t>(k)] = baseY(ye + 4 * k + 1);
      }
      m_cRow.split(4);
    }
  }
  /// `start` is the one the row was selected with.
  const MacroblockData& baseMb(int bx, int by, int start) const {
    bx = std::clamp(bx, 0, m_rBase.width - 1);
    by = std::clamp(by, 0, m_iBaseRows - 1);
    return m_rBase.at(start + by * m_rGeometry.baseStride + bx);
  }
  void fillMotion(MacroblockData& target);
  /// One inter base macroblock under the whole macroblock, one base 4x4 block under each 8x8 block (ratio 2 with
  /// aligned windows): what `fillMotion` derives, without its per-block search.
  void fillFromOneBlockPer8x8(MacroblockData& target, const Positions& columns);
  /// The blocks over intra base macroblocks take the partition of a neighbour.
  void fillIntraBlocks();
  void scaleMotion(MacroblockData& target) const;
  void scaleMotionByWholeRatios(MacroblockData& target) const;

  const ResizeParameters& m_rResize;
  const Geometry& m_rGeometry;
  const BaseRecords& m_rBase;
  bool m_bDirect8x8Inference;
  int m_iRatioX;  ///< `wholeRatio` of each direction.
  int m_iRatioY;

  /// Per macroblock column, and for the current row: the base positions of samples 1, 5, 9 and 13.
  std::vector<Positions> m_acColumns;
  Positions m_cRow;
  int m_iRow = -1;
  int m_iBaseRows = 1;  ///< Rows of base macroblocks from the row's start.
  std::array<CoveringMb, 4> m_acCovering{};
  std::array<int, 16> m_aiBaseMbIndex{};
  std::array<int, 16> m_aiBaseBlock{};
  std::array<int, 16> m_aiId{};
  std::array<std::array<int8_t, 16>, 2> m_aacRefIdx{};
  std::array<std::array<MotionVector, 16>, 2> m_aacMv{};
};

void MacroblockResampler::resample(MacroblockData& target, int x, int y) {
  target.m_aiSubMbMode.fill(kSubMb8x8);
  target.m_bBaseModeFlag = 0;
  target.m_uiCbp = 0;
  target.m_iMbMode = kMb16x16;
  target.m_apBaseMb = {};
  target.m_ucBaseMbPresent = 0;
  target.m_ucBaseMbIntra = 0;

  const int ye = m_rGeometry.halveRows ? 16 * (y / 2) - m_rGeometry.cropY : 16 * y - m_rGeometry.cropY;
  const int start = m_rGeometry.baseOffset + (m_rGeometry.oddRowsFromBottom && (y & 1) ? m_rBase.width : 0);

  // The base macroblocks holding the base positions of samples 1 and 13 in each direction.
  selectRow(y, ye, start);
  const Positions& columns = m_acColumns[static_cast<size_t>(x)];
  const int bx0 = columns.base[0] >> 4;
  const int bx1 = columns.base[3] >> 4;
  const int by0 = m_cRow.base[0] >> 4;
  const int by1 = m_cRow.base[3] >> 4;
  bool allIntra = true;
  for (int row = 0; row < 2; row++) {
    for (int column = 0; column < 2; column++) {
      const int k = 2 * row + column;
      CoveringMb& covering = m_acCovering[k];
      covering = CoveringMb();
      if ((column == 1 && bx1 == bx0) || (row == 1 && by1 == by0)) {
        continue;
      }
      const MacroblockData& record = baseMb(column ? bx1 : bx0, row ? by1 : by0, start);
      covering.record = &record;
      target.m_ucBaseMbPresent = static_cast<uint8_t>(target.m_ucBaseMbPresent | (1 << k));
      if (record.isIntra()) {
        covering.mode = kMbIntraNxN;
        covering.subModes.fill(kSubMb8x8);
        target.m_ucBaseMbIntra = static_cast<uint8_t>(target.m_ucBaseMbIntra | (1 << k));
        continue;
      }
      allIntra = false;
      covering.mode = record.m_iMbMode == kMbSkip ? kMb8x8 : record.m_iMbMode;
      for (int q = 0; q < 4; q++) {
        const int subMode = record.m_aiSubMbMode[q];
        covering.subModes[q] = (subMode == kSubMbDirect || record.m_iMbMode == kMbSkip)
                                   ? (m_bDirect8x8Inference ? kSubMb8x8 : kSubMb4x4)
                                   : subMode;
      }
    }
  }
  if (allIntra) {
    target.m_iMbMode = kMbIntraNxN;
    for (int list = 0; list < 2; list++) {
      target.m_aUpMv[list].fill(MotionVector());
      target.m_acUpRefIdx[list].fill(-1);
    }
  } else if (bx0 == bx1 && by0 == by1 && columns.block[0] == columns.block[1] && columns.block[2] == columns.block[3] &&
             m_cRow.block[0] == m_cRow.block[1] && m_cRow.block[2] == m_cRow.block[3]) {
    fillFromOneBlockPer8x8(target, columns);
  } else {
    // Each 4x4 block is represented by its sample at (1, 1).
    for (int blk = 0; blk < 16; blk++) {
      const size_t c = static_cast<size_t>(blockColumn(blk));
      const size_t r = static_cast<size_t>(blockRow(blk));
      const int column = columns.side[c];
      const int row = m_cRow.side[r];
      int index = 2 * row + column;
      if (m_acCovering[index].record == nullptr) {
        index = m_acCovering[2 * row].record != nullptr ? 2 * row : column;
      }
      m_aiBaseMbIndex[blk] = index;
      m_aiBaseBlock[blk] = columns.block[c] + m_cRow.block[r];
      const int id = partitionId(m_acCovering[index], m_aiBaseBlock[blk]);
      m_aiId[blk] = id < 0 ? -1 : id + 16 * index;
    }
    fillMotion(target);
  }
  scaleMotion(target);
  setDirectionsFromReferences(target);
  target.m_bBaseLayerAvailable = 1;
}

void MacroblockResampler::fillFromOneBlockPer8x8(MacroblockData& target, const Positions& columns) {
  // The four blocks of an 8x8 block share their base block, so its partition id, reference index and vector: every
  // 8x8 block is one sub-partition, and none needs the smallest-index rule.
  const CoveringMb& covering = m_acCovering[0];
  const MacroblockData& base = *covering.record;
  std::array<int, 4> ids{};
  uint32_t cbp = 0;
  for (int q = 0; q < 4; q++) {
    const int baseBlock =
        columns.block[static_cast<size_t>(2 * (q & 1))] + m_cRow.block[static_cast<size_t>(2 * (q >> 1))];
    ids[static_cast<size_t>(q)] = partitionId(covering, baseBlock);
    for (int list = 0; list < 2; list++) {
      const MotionVector mv = base.motion(list).getMv(baseBlock);
      const int8_t refIdx = static_cast<int8_t>(base.motion(list).getRefIdx(baseBlock));
      for (int k = 0; k < 4; k++) {
        target.m_aUpMv[list][blockOf(q, k)] = mv;
        target.m_acUpRefIdx[list][blockOf(q, k)] = refIdx;
      }
    }
    if (base.getCbp4x4(baseBlock)) {
      cbp |= 0x33u << kFirstBlockOf8x8[q];
    }
  }
  target.m_uiCbp = cbp;
  // The sub-modes stay 8x8 (set by `resample`); the mode from the agreement of the 8x8 blocks' partitions.
  int mode = kMb16x16;
  if (ids[0] != ids[2] || ids[1] != ids[3]) {
    mode = kMb16x8;
  }
  if (ids[0] != ids[1] || ids[2] != ids[3]) {
    mode = mode == kMb16x16 ? kMb8x16 : kMb8x8;
  }
  target.m_iMbMode = mode;
}

void MacroblockResampler::fillIntraBlocks() {
  std::array<bool, 4> intra8x8{};
  for (int q = 0; q < 4; q++) {
    intra8x8[q] = true;
    for (int k = 0; k < 4; k++) {
      intra8x8[q] = intra8x8[q] && m_aiId[blockOf(q, k)] < 0;
    }
  }
  for (int q = 0; q < 4; q++) {
    if (intra8x8[q]) {
      continue;
    }
    std::array<int, 4> source{};
    std::array<bool, 4> known{};
    for (int k = 0; k < 4; k++) {
      known[k] = m_aiId[blockOf(q, k)] >= 0;
      source[k] = k;
    }
    for (int k = 0; k < 4; k++) {
      if (known[k]) {
        continue;
      }
      const int h = kHorizontalNeighbour[k];
      const int v = kVerticalNeighbour[k];
      source[k] = known[h] ? h : (known[v] ? v : kHorizontalNeighbour[v]);
    }
    for (int k = 0; k < 4; k++) {
      if (source[k] != k) {
        const int blk = blockOf(q, k);
        const int from = blockOf(q, source[k]);
        m_aiBaseMbIndex[blk] = m_aiBaseMbIndex[from];
        m_aiBaseBlock[blk] = m_aiBaseBlock[from];
        m_aiId[blk] = m_aiId[from];
      }
    }
  }
  for (int q = 0; q < 4; q++) {
    if (!intra8x8[q]) {
      continue;
    }
    const int h = kHorizontalNeighbour[q];
    const int v = kVerticalNeighbour[q];
    const int from = !intra8x8[h] ? h : (!intra8x8[v] ? v : kHorizontalNeighbour[v]);
    for (int k = 0; k < 4; k++) {
      const int blk = blockOf(q, k);
      const int source = blockOf(from, k);
      m_aiBaseMbIndex[blk] = m_aiBaseMbIndex[source];
      m_aiBaseBlock[blk] = m_aiBaseBlock[source];
      m_aiId[blk] = m_aiId[source];
    }
  }
}

void MacroblockResampler::fillMotion(MacroblockData& target) {
  // Blocks over intra base macroblocks take the partition of a neighbour: inside an 8x8 block first, then whole 8x8
  // blocks. Most macroblocks lie over inter macroblocks only and have no such block.
  if (std::any_of(m_aiId.begin(), m_aiId.end(), [](int id) { return id < 0; })) {
    fillIntraBlocks();
  }

  for (int q = 0; q < 4; q++) {
    const int tl = m_aiId[blockOf(q, 0)];
    const int tr = m_aiId[blockOf(q, 1)];
    const int bl = m_aiId[blockOf(q, 2)];
    const int br = m_aiId[blockOf(q, 3)];
    int subMode = kSubMb8x8;
    if (tl != bl || tr != br) {
      subMode = kSubMb8x4;
    }
    if (tl != tr || bl != br) {
      subMode = subMode == kSubMb8x8 ? kSubMb4x8 : kSubMb4x4;
    }
    target.m_aiSubMbMode[q] = subMode;
  }

  uint32_t cbp = 0;
  for (int blk = 0; blk < 16; blk++) {
    const MacroblockData& base = *m_acCovering[m_aiBaseMbIndex[blk]].record;
    const int baseBlock = m_aiBaseBlock[blk];
    for (int list = 0; list < 2; list++) {
      m_aacMv[list][blk] = base.motion(list).getMv(baseBlock);
      m_aacRefIdx[list][blk] = base.motion(list).getRefIdx(baseBlock);
    }
    cbp |= static_cast<uint32_t>(base.getCbp4x4(baseBlock)) << blk;
  }
  target.m_uiCbp = cbp;

  // One reference index per 8x8 block: the smallest positive one among the blocks that start its sub-partitions.
  for (int q = 0; q < 4; q++) {
    const int subMode = target.m_aiSubMbMode[q];
    if (subMode == kSubMb8x8) {
      continue;
    }
    for (int list = 0; list < 2; list++) {
      std::array<int8_t, 16>& refIdx = m_aacRefIdx[list];
      std::array<MotionVector, 16>& mv = m_aacMv[list];
      const std::array<int, 4> starts = subMode == kSubMb4x4   ? std::array<int, 4>{0, 1, 2, 3}
                                        : subMode == kSubMb8x4 ? std::array<int, 4>{0, 2, 0, 2}
                                                               : std::array<int, 4>{0, 1, 0, 1};
      int chosen = -1;
      for (const int k : starts) {
        const int r = refIdx[blockOf(q, k)];
        if (r > 0 && (chosen < 0 || r < chosen)) {
          chosen = r;
        }
      }
      if (chosen < 0) {
        for (int k = 0; k < 4; k++) {
          refIdx[blockOf(q, k)] = -1;
          mv[blockOf(q, k)] = MotionVector();
        }
        continue;
      }
      std::array<bool, 4> matches{};
      for (int k = 0; k < 4; k++) {
        matches[k] = refIdx[blockOf(q, k)] == chosen;
      }
      std::array<int, 4> source = {0, 1, 2, 3};
      for (int k = 0; k < 4; k++) {
        if (matches[k]) {
          continue;
        }
        const int h = kHorizontalNeighbour[k];
        const int v = kVerticalNeighbour[k];
        source[k] = matches[h] ? h : (matches[v] ? v : kHorizontalNeighbour[v]);
      }
      for (int k = 0; k < 4; k++) {
        if (source[k] != k) {
          refIdx[blockOf(q, k)] = static_cast<int8_t>(chosen);
          mv[blockOf(q, k)] = mv[blockOf(q, source[k])];
        }
      }
    }
  }

  // The macroblock mode from the agreement of its 8x8 blocks.
  const auto agree = [&](int a, int b) {
    return target.m_aiSubMbMode[a] == kSubMb8x8 && target.m_aiSubMbMode[b] == kSubMb8x8 &&
           m_aiId[kFirstBlockOf8x8[a]] == m_aiId[kFirstBlockOf8x8[b]];
  };
  int mode = kMb16x16;
  if (!agree(0, 2) || !agree(1, 3)) {
    mode = kMb16x8;
  }
  if (!agree(0, 1) || !agree(2, 3)) {
    mode = mode == kMb16x16 ? kMb8x16 : kMb8x8;
  }
  target.m_iMbMode = mode;
  for (int list = 0; list < 2; list++) {
    target.m_aUpMv[list] = m_aacMv[list];
    target.m_acUpRefIdx[list] = m_aacRefIdx[list];
  }
}
void MacroblockResampler::scaleMotion(MacroblockData& target) const {
  if (m_iRatioX != 0 && m_iRatioY != 0) {
    scaleMotionByWholeRatios(target);
    return;
  }
  for (int list = 0; list < 2; list++) {
    MbMotionRecord& motion = target.motion(list);
    // Neighbouring blocks mostly share their vector: the last one scaled is kept.
    MotionVector last;
    MotionVector lastScaled;
    bool haveLast = false;
    for (int q = 0; q < 4; q++) {
      const int first = kFirstBlockOf8x8[q];
      const int r = target.m_acUpRefIdx[list][first];
      motion.m_acRefIdx[q] = static_cast<int8_t>(r <= 0 ? -1 : r);
      // Only pictures whose crop windows move have an offset between the windows of reference and current picture.
      const MotionVector offset =
          m_rResize.m_iExtendedSpatialScalability == 2 ? referenceWindowOffset(m_rResize, list, r) : MotionVector();
      for (int k = 0; k < 4; k++) {
        const int blk = blockOf(q, k);
        if (r < 1) {
          motion.setMv(MotionVector(), blk);
          continue;
        }
        const MotionVector& mv = target.m_aUpMv[list][blk];
        if (!haveLast || !(mv == last)) {
          last = mv;
          lastScaled = MotionVector(
              m_iRatioX ? mv.x * m_iRatioX : scaleComponent(mv.x, m_rResize.m_iOutWidth, m_rResize.m_iInWidth),
              m_iRatioY ? mv.y * m_iRatioY : scaleComponent(mv.y, m_rGeometry.outHeight, m_rGeometry.inHeight));
          haveLast = true;
        }
        motion.setMv(lastScaled + offset, blk);
      }
    }
  }
}

void MacroblockResampler::scaleMotionByWholeRatios(MacroblockData& target) const {
  // A product per component needs no memo of the last vector scaled: one straight pass over the 32 components, with
  // each block's offset and keep mask (blocks of an 8x8 block without a reference get the zero vector) laid out per
  // component so that the pass vectorises.
  for (int list = 0; list < 2; list++) {
    MbMotionRecord& motion = target.motion(list);
    std::array<MotionVector, 4> offsets{};
    std::array<bool, 4> used{};
    for (int q = 0; q < 4; q++) {
      const int r = target.m_acUpRefIdx[list][kFirstBlockOf8x8[q]];
      motion.m_acRefIdx[q] = static_cast<int8_t>(r <= 0 ? -1 : r);
      used[q] = r >= 1;
      if (used[q] && m_rResize.m_iExtendedSpatialScalability == 2) {
        offsets[q] = referenceWindowOffset(m_rResize, list, r);
      }
    }
    std::array<int16_t, 32> components;
    std::array<int16_t, 32> ratio;
    std::array<int16_t, 32> offset;
    std::array<int16_t, 32> keep;
    static_assert(sizeof(MotionVector) == 2 * sizeof(int16_t) && sizeof(target.m_aUpMv[list]) == sizeof(components));
    std::memcpy(components.data(), target.m_aUpMv[list].data(), sizeof(components));
    for (int blk = 0; blk < 16; blk++) {
      const int q = kBlock8x8Of[blk];
      ratio[2 * blk] = static_cast<int16_t>(m_iRatioX);
      ratio[2 * blk + 1] = static_cast<int16_t>(m_iRatioY);
      offset[2 * blk] = offsets[q].x;
      offset[2 * blk + 1] = offsets[q].y;
      keep[2 * blk] = keep[2 * blk + 1] = used[q] ? int16_t{-1} : int16_t{0};
    }
    // 16-bit wrap-around as the vector's own narrowing gives it.
    for (int i = 0; i < 32; i++) {
      components[i] = static_cast<int16_t>((components[i] * ratio[i] + offset[i]) & keep[i]);
    }
    std::memcpy(static_cast<void*>(motion.m_aMv.data()), components.data(), sizeof(components));
  }
}

}  // namespace

StatusCode resampleRecords(PictureMacroblockData& target, const BaseRecords& records, const ResizeParameters& resize,
                           const Organisation& organisation) {
  const bool enhancementField = organisation.enhancementField;
  const int width = target.getWidthInMbs();
  const uint32_t count = target.getMbCount();
  MacroblockWindow window = resampledMacroblocks(resize);
  Geometry geometry;
  geometry.cropY = resize.m_iPosY;
  geometry.inHeight = resize.m_iInHeight;
  geometry.outHeight = resize.m_iOutHeight;
  geometry.baseStride = records.width;
  bool rounding = false;
  if (enhancementField && !organisation.baseField && !organisation.baseMbaff &&
      resize.m_iOutHeight >= 2 * resize.m_iInHeight) {
    rounding = true;
    geometry.cropY = resize.m_iPosY / 2;
    geometry.outHeight = resize.m_iOutHeight / 2;
    geometry.halveRows = true;
  } else if (!enhancementField && organisation.baseField) {
    geometry.baseStride = 2 * records.width;
    geometry.inHeight = resize.m_iInHeight / 2;
    geometry.baseOffset = resize.m_bBaseBottomField ? records.width : 0;
  } else if (!enhancementField) {
    rounding = organisation.enhancementMbaff;
  } else {
    rounding = true;
    geometry.cropY = resize.m_iPosY / 2;
    geometry.halveRows = true;
    geometry.baseStride = 2 * records.width;
    geometry.oddRowsFromBottom = true;
    geometry.inHeight = resize.m_iInHeight / 2;
    geometry.outHeight = resize.m_iOutHeight / 2;
    if (organisation.baseField && !resize.m_bFieldPicture) {
      // The field macroblocks of an MBAFF frame over a base field picture: both parities take the field of the
      // access unit, as the frame macroblocks do.
      geometry.oddRowsFromBottom = false;
      geometry.baseOffset = resize.m_bBaseBottomField ? records.width : 0;
    }
  }
  if (rounding) {
    inter_layer::roundRowsToPairs(window.y0, window.y1);
  }
  if (geometry.inHeight <= 0 || geometry.outHeight <= 0) {
    return fail(StatusCode::InvalidValue, "motion up-sampling: a base of %d rows", resize.m_iInHeight);
  }

  MacroblockResampler resampler(resize, geometry, records, records.direct8x8Inference, width);
  const int height = static_cast<int>(count) / width;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      MacroblockData& record = target.getMbAt(static_cast<uint32_t>(y * width + x));
      if (!window.contains(x, y)) {
        record.clearModeData();
        record.motion(0).clear();
        record.motion(1).clear();
        record.m_ucBaseMbPresent = 0;
        record.m_ucBaseMbIntra = 0;
      } else {
        resampler.resample(record, x, y);
      }
      record.m_bFieldMb = enhancementField;
      record.motion(0).m_bFieldMb = enhancementField;
      record.motion(1).m_bFieldMb = enhancementField;
    }
  }
  return StatusCode::Ok;
}

}  // namespace interlayer

}  // namespace h264
