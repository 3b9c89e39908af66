#include "common/interlayer/motion_upsampling.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/interlayer/inter_layer_setup.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

/// Within an 8x8 block (or within a macroblock of 8x8 blocks), in the order top-left, top-right, bottom-left,
/// bottom-right: the horizontal and the vertical neighbour.
constexpr std::array<int, 4> kHorizontalNeighbour = {1, 0, 3, 2};
constexpr std::array<int, 4> kVerticalNeighbour = {2, 3, 0, 1};
/// The four 4x4 blocks of 8x8 block q in that order.
constexpr int blockOf(int q, int k) {
  return kFirstBlockOf8x8[q] + (k & 1) + 4 * (k >> 1);
}

int8_t frameToFieldIndex(int8_t refIdx) {
  return refIdx >= 0 ? static_cast<int8_t>(2 * refIdx - 1) : refIdx;
}

int8_t fieldToFrameIndex(int8_t refIdx) {
  return refIdx >= 0 ? static_cast<int8_t>(((refIdx - 1) >> 1) + 1) : refIdx;
}

int scaleComponent(int component, int out, int in) {
  const int magnitude = (std::abs(component) * out + in / 2) / in;
  return component < 0 ? -magnitude : magnitude;
}

/// Records in frame order, read with their own width; positions outside are clamped onto the picture.
struct BaseRecords {
  const MacroblockData* records = nullptr;
  int width = 0;
  int count = 0;
  bool direct8x8Inference = false;

  int frameHeight() const { return width > 0 ? count / width : 0; }
  const MacroblockData& at(int index) const { return records[std::clamp(index, 0, count - 1)]; }
};

/// A copy of the base picture's records rebuilt in the enhancement's frame/field organisation; lives for one call.
class ConvertedBase {
public:
  explicit ConvertedBase(int count)
      : m_records(static_cast<size_t>(count)),
        m_motion0(static_cast<size_t>(count)),
        m_motion1(static_cast<size_t>(count)),
        m_mvd0(static_cast<size_t>(count)),
        m_mvd1(static_cast<size_t>(count)) {
    for (size_t i = 0; i < m_records.size(); i++) {
      m_records[i].m_apMotion = {&m_motion0[i], &m_motion1[i]};
      m_records[i].m_apMvd = {&m_mvd0[i], &m_mvd1[i]};
    }
  }
  MacroblockData& at(int index) { return m_records[static_cast<size_t>(index)]; }
  const MacroblockData* data() const { return m_records.data(); }

private:
  std::vector<MacroblockData> m_records;
  std::vector<MbMotionRecord> m_motion0;
  std::vector<MbMotionRecord> m_motion1;
  std::vector<MbMvArray> m_mvd0;
  std::vector<MbMvArray> m_mvd1;
};

void setDirectionsFromReferences(MacroblockData& mb) {
  mb.m_usBlockDirections = 0;
  for (int q = 0; q < 4; q++) {
    const int direction = (mb.motion(0).m_acRefIdx[q] > 0 ? 1 : 0) | (mb.motion(1).m_acRefIdx[q] > 0 ? 2 : 0);
    mb.addDirection(q, direction);
  }
}

/// The structure flags of both pictures as the up-sampling sees them.
struct Organisation {
  bool enhancementField = false;  ///< field picture or field macroblocks of an MBAFF frame
  bool baseField = false;
  bool baseMbaff = false;
  bool enhancementMbaff = false;
};

bool isSourceField(const Organisation& organisation, const MacroblockData& mb) {
  return organisation.baseField || (organisation.baseMbaff && mb.m_bFieldMb);
}

bool needsConversion(const ResizeParameters& resize) {
  return resize.m_bBaseMbaffFrame || resize.m_bMbaffFrame || resize.m_bBaseFieldPicture != resize.m_bFieldPicture;
}

void convertBase(ConvertedBase& converted, const BaseRecords& base, const Organisation& organisation,
                 const ResizeParameters& resize) {
  const bool fieldToFrame = !organisation.enhancementField && organisation.baseField;
  const bool frameToField = organisation.enhancementField && !organisation.baseField && !organisation.baseMbaff &&
                            resize.m_iOutHeight >= 2 * resize.m_iInHeight;
  const int width = base.width;
  const int height = base.frameHeight();
  for (int row = 0; row < height; row++) {
    const bool upper = (row & 1) == 0;
    const int partnerRow = upper ? std::min(row + 1, height - 1) : row - 1;
    for (int x = 0; x < width; x++) {
      const MacroblockData& own = base.at(row * width + x);
      const MacroblockData& partner = base.at(partnerRow * width + x);
      MacroblockData& target = converted.at(row * width + x);
      target.m_iSliceId = own.m_iSliceId;
      target.m_ucQp = own.m_ucQp;
      target.m_uiCbp = own.m_uiCbp;
      target.m_bBaseLayerAvailable = 1;
      if (fieldToFrame || frameToField) {
        interlayer::convertFromPair(own, own, target, organisation.enhancementField, upper,
                                    isSourceField(organisation, own), isSourceField(organisation, own),
                                    fieldToFrame ? 1 : 2);
      } else {
        interlayer::convertFromPair(own, partner, target, organisation.enhancementField, upper,
                                    isSourceField(organisation, own), isSourceField(organisation, partner), 0);
      }
    }
  }
}

/// The macroblocks [x0, x1) x [y0, y1) that resampling fills.
struct MacroblockWindow {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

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
                      bool direct8x8Inference)
      : m_resize(resize), m_geometry(geometry), m_base(base), m_direct8x8Inference(direct8x8Inference) {}

  void resample(MacroblockData& target, int x, int y);

private:
  int baseX(int xs) const { return (m_resize.m_iInWidth * xs + m_resize.m_iOutWidth / 2) / m_resize.m_iOutWidth; }
  int baseY(int ys) const { return (m_geometry.inHeight * ys + m_geometry.outHeight / 2) / m_geometry.outHeight; }
  const MacroblockData& baseMb(int bx, int by, int start) const {
    const int rows = std::max(1, (m_base.count - start + m_geometry.baseStride - 1) / m_geometry.baseStride);
    bx = std::clamp(bx, 0, m_base.width - 1);
    by = std::clamp(by, 0, rows - 1);
    return m_base.at(start + by * m_geometry.baseStride + bx);
  }
  void fillMotion(MacroblockData& target);
  void scaleMotion(MacroblockData& target) const;

  const ResizeParameters& m_resize;
  const Geometry& m_geometry;
  const BaseRecords& m_base;
  bool m_direct8x8Inference;

  std::array<CoveringMb, 4> m_covering{};
  std::array<int, 16> m_baseMbIndex{};
  std::array<int, 16> m_baseBlock{};
  std::array<int, 16> m_id{};
  std::array<std::array<int8_t, 16>, 2> m_refIdx{};
  std::array<std::array<MotionVector, 16>, 2> m_mv{};
};

void MacroblockResampler::resample(MacroblockData& target, int x, int y) {
  target.m_aiSubMbMode.fill(kSubMb8x8);
  target.m_bBaseModeFlag = 0;
  target.m_uiCbp = 0;
  target.m_iMbMode = kMb16x16;
  target.m_apBaseMb = {};
  target.m_ucBaseMbPresent = 0;
  target.m_ucBaseMbIntra = 0;
  for (int list = 0; list < 2; list++) {
    target.m_aUpMv[list].fill(MotionVector());
    target.m_acUpRefIdx[list].fill(-1);
  }

  const int xe = 16 * x - m_resize.m_iPosX;
  const int ye = m_geometry.halveRows ? 16 * (y / 2) - m_geometry.cropY : 16 * y - m_geometry.cropY;
  const int start = m_geometry.baseOffset + (m_geometry.oddRowsFromBottom && (y & 1) ? m_base.width : 0);

  // The base macroblocks holding the base positions of samples 1 and 13 in each direction.
  const int bx0 = baseX(xe + 1) >> 4;
  const int bx1 = baseX(xe + 13) >> 4;
  const int by0 = baseY(ye + 1) >> 4;
  const int by1 = baseY(ye + 13) >> 4;
  bool allIntra = true;
  for (int row = 0; row < 2; row++) {
    for (int column = 0; column < 2; column++) {
      const int k = 2 * row + column;
      CoveringMb& covering = m_covering[k];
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
                                   ? (m_direct8x8Inference ? kSubMb8x8 : kSubMb4x4)
                                   : subMode;
      }
    }
  }
  if (allIntra) {
    target.m_iMbMode = kMbIntraNxN;
  } else {
    // Each 4x4 block is represented by its sample at (1, 1).
    for (int blk = 0; blk < 16; blk++) {
      const int xb = baseX(xe + 4 * blockColumn(blk) + 1);
      const int yb = baseY(ye + 4 * blockRow(blk) + 1);
      const int column = std::clamp((xb >> 4) - bx0, 0, 1);
      const int row = std::clamp((yb >> 4) - by0, 0, 1);
      int index = 2 * row + column;
      if (m_covering[index].record == nullptr) {
        index = m_covering[2 * row].record != nullptr ? 2 * row : column;
      }
      m_baseMbIndex[blk] = index;
      m_baseBlock[blk] = ((xb >> 2) & 3) + (yb & 12);
      const int id = partitionId(m_covering[index], m_baseBlock[blk]);
      m_id[blk] = id < 0 ? -1 : id + 16 * index;
    }
    fillMotion(target);
  }
  scaleMotion(target);
  setDirectionsFromReferences(target);
  target.m_bBaseLayerAvailable = 1;
}

void MacroblockResampler::fillMotion(MacroblockData& target) {
  // Blocks over intra base macroblocks take the partition of a neighbour: inside an 8x8 block first, then whole 8x8
  // blocks.
  std::array<bool, 4> intra8x8{};
  for (int q = 0; q < 4; q++) {
    intra8x8[q] = true;
    for (int k = 0; k < 4; k++) {
      intra8x8[q] = intra8x8[q] && m_id[blockOf(q, k)] < 0;
    }
  }
  for (int q = 0; q < 4; q++) {
    if (intra8x8[q]) {
      continue;
    }
    std::array<int, 4> source{};
    std::array<bool, 4> known{};
    for (int k = 0; k < 4; k++) {
      known[k] = m_id[blockOf(q, k)] >= 0;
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
        m_baseMbIndex[blk] = m_baseMbIndex[from];
        m_baseBlock[blk] = m_baseBlock[from];
        m_id[blk] = m_id[from];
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
      m_baseMbIndex[blk] = m_baseMbIndex[source];
      m_baseBlock[blk] = m_baseBlock[source];
      m_id[blk] = m_id[source];
    }
  }

  for (int q = 0; q < 4; q++) {
    const int tl = m_id[blockOf(q, 0)];
    const int tr = m_id[blockOf(q, 1)];
    const int bl = m_id[blockOf(q, 2)];
    const int br = m_id[blockOf(q, 3)];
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
    const MacroblockData& base = *m_covering[m_baseMbIndex[blk]].record;
    const int baseBlock = m_baseBlock[blk];
    for (int list = 0; list < 2; list++) {
      m_mv[list][blk] = base.motion(list).getMv(baseBlock);
      m_refIdx[list][blk] = base.motion(list).getRefIdx(baseBlock);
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
      std::array<int8_t, 16>& refIdx = m_refIdx[list];
      std::array<MotionVector, 16>& mv = m_mv[list];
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
           m_id[kFirstBlockOf8x8[a]] == m_id[kFirstBlockOf8x8[b]];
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
    target.m_aUpMv[list] = m_mv[list];
    target.m_acUpRefIdx[list] = m_refIdx[list];
  }
}

void MacroblockResampler::scaleMotion(MacroblockData& target) const {
  const bool pictureWindows = m_resize.m_iExtendedSpatialScalability == 2;
  const ResizeParameters::PictureWindow& current =
      m_resize.m_aPictureWindows[static_cast<unsigned>(m_resize.m_iCurrentPictureIndex) %
                                 ResizeParameters::kPictureTableSize];
  for (int list = 0; list < 2; list++) {
    MbMotionRecord& motion = target.motion(list);
    for (int q = 0; q < 4; q++) {
      const int first = kFirstBlockOf8x8[q];
      const int r = target.m_acUpRefIdx[list][first];
      motion.m_acRefIdx[q] = static_cast<int8_t>(r <= 0 ? -1 : r);
      MotionVector offset;
      if (pictureWindows && r >= 1 && r < ResizeParameters::kReferencePocs) {
        const int referencePoc = m_resize.m_aiReferencePocs[list][r];
        const ResizeParameters::PictureWindow& reference =
            m_resize.m_aPictureWindows[static_cast<unsigned>(referencePoc) % ResizeParameters::kPictureTableSize];
        offset = MotionVector(4 * (reference.m_iPosX - current.m_iPosX), 4 * (reference.m_iPosY - current.m_iPosY));
      }
      for (int k = 0; k < 4; k++) {
        const int blk = blockOf(q, k);
        if (r < 1) {
          motion.setMv(MotionVector(), blk);
          continue;
        }
        const MotionVector& mv = target.m_aUpMv[list][blk];
        MotionVector scaled(scaleComponent(mv.x, m_resize.m_iOutWidth, m_resize.m_iInWidth),
                            scaleComponent(mv.y, m_geometry.outHeight, m_geometry.inHeight));
        motion.setMv(scaled + offset, blk);
      }
    }
  }
}

StatusCode copySameResolution(PictureMacroblockData& target, const BaseRecords& base, const ResizeParameters& resize) {
  const int width = target.getWidthInMbs();
  const int height = width > 0 ? static_cast<int>(target.getMbCount()) / width : 0;
  const int x0 = resize.m_iPosX / 16;
  const int y0 = resize.m_iPosY / 16;
  const int x1 = std::min(width, x0 + resize.m_iOutWidth / 16);
  const int y1 = std::min(height, y0 + resize.m_iOutHeight / 16);
  const int baseHeight = base.frameHeight();
  // A frame (MBAFF or not) over a field picture of the base takes that field's records alone (rows of one parity):
  // the other field is in another access unit, which the decoder has not read yet.
  const bool fromOneField = !resize.m_bFieldPicture && resize.m_bBaseFieldPicture;
  const int parity = resize.m_bBaseBottomField ? 1 : 0;
  for (int y = std::max(0, y0); y < y1; y++) {
    for (int x = std::max(0, x0); x < x1; x++) {
      const int bx = x - x0;
      const int by = fromOneField ? 2 * ((y - y0) >> 1) + parity : y - y0;
      if (bx >= base.width || by >= baseHeight) {
        continue;
      }
      MacroblockData& record = target.getMbAt(static_cast<uint32_t>(y * width + x));
      interlayer::copyFromBase(record, base.at(by * base.width + bx), base.direct8x8Inference, target.getSliceCount());
      record.m_bBaseLayerAvailable = 1;
    }
  }
  return StatusCode::Ok;
}

}  // namespace

void markCropWindowMacroblocks(PictureMacroblockData& picture, const ResizeParameters* resize, bool pairedRows) {
  const int width = picture.getWidthInMbs();
  const uint32_t count = picture.getMbCount();
  if (resize == nullptr || width <= 0) {
    for (uint32_t i = 0; i < count; i++) {
      picture.getMbAt(i).m_bBaseLayerAvailable = 1;
    }
    return;
  }
  const inter_layer::CropWindowMacroblocks window = inter_layer::cropWindowMacroblocks(*resize, pairedRows);
  for (uint32_t i = 0; i < count; i++) {
    const int x = static_cast<int>(i) % width;
    const int y = static_cast<int>(i) / width;
    picture.getMbAt(i).m_bBaseLayerAvailable = window.contains(x, y) ? 1 : 0;
  }
}

namespace interlayer {

void copyFromBase(MacroblockData& target, const MacroblockData& base, bool direct8x8Inference, int sliceId) {
  if (sliceId != -1) {
    target.m_iSliceId = sliceId;
  }
  target.m_bBaseModeFlag = 0;
  // One base macroblock covers the whole macroblock: no inter-layer intra regions. The target may be the record of
  // a resampled picture before (quality levels of a spatial layer share one), whose covering flags must not stay.
  target.m_ucBaseMbPresent = 1;
  target.m_ucBaseMbIntra = base.isIntra() ? 1 : 0;
  const bool skipped = base.m_iMbMode == kMbSkip;
  target.m_iMbMode = skipped ? kMb8x8 : base.m_iMbMode;
  for (int q = 0; q < 4; q++) {
    const int subMode = base.m_aiSubMbMode[q];
    target.m_aiSubMbMode[q] =
        (subMode == kSubMbDirect || skipped) ? (direct8x8Inference ? kSubMb8x8 : kSubMb4x4) : subMode;
  }
  target.m_bFieldMb = base.m_bFieldMb;
  for (int list = 0; list < 2; list++) {
    target.motion(list).copyFrom(base.motion(list));
    target.mvd(list).copyFrom(base.mvd(list));
  }
  if (skipped || base.m_iMbMode == kMb8x8) {
    setDirectionsFromReferences(target);
  } else {
    target.m_usBlockDirections = base.m_usBlockDirections;
  }
}

void convertFromPair(const MacroblockData& first, const MacroblockData& second, MacroblockData& target,
                     bool targetField, bool upper, bool firstIsField, bool secondIsField, int forceCopy) {
  target.mvd(0).clear();
  target.mvd(1).clear();
  const MacroblockData* main = &first;
  if (!(forceCopy != 0 || !targetField || firstIsField || first.isIntra() == second.isIntra())) {
    main = first.isIntra() ? &second : &first;
  }
  const MacroblockData& source = *main;
  if (source.isIntra()) {
    target.m_bBaseModeFlag = source.m_bBaseModeFlag;
    target.m_iMbMode = source.m_iMbMode;
    target.m_aiSubMbMode = source.m_aiSubMbMode;
    target.m_usBlockDirections = source.m_usBlockDirections;
    target.m_bFieldMb = targetField;
    for (int list = 0; list < 2; list++) {
      target.motion(list).clear();
      target.motion(list).reset(-1);
      target.motion(list).m_bFieldMb = targetField;
    }
    return;
  }
  const bool sourceField = main == &first ? firstIsField : secondIsField;
  if (forceCopy != 0 || sourceField == targetField) {
    target.m_bBaseModeFlag = source.m_bBaseModeFlag;
    target.m_iMbMode = source.m_iMbMode;
    target.m_aiSubMbMode = source.m_aiSubMbMode;
    target.m_usBlockDirections = source.m_usBlockDirections;
    target.m_bFieldMb = targetField;
    for (int list = 0; list < 2; list++) {
      MbMotionRecord& motion = target.motion(list);
      motion.copyFrom(source.motion(list));
      if (forceCopy == 1) {
        motion.fieldToFrameRefIdx();
      } else if (forceCopy == 2) {
        motion.frameToFieldRefIdx();
      }
      motion.m_bFieldMb = targetField;
    }
    return;
  }
  target.m_iMbMode = kMb8x8;
  target.m_bBaseModeFlag = 0;
  target.m_bFieldMb = targetField;
  const bool sameSlice = first.m_iSliceId == second.m_iSliceId;
  // With one intra macroblock in the pair the inter one stands for both: an intra half has no motion to give.
  const bool oneIntra = first.isIntra() != second.isIntra();
  for (int list = 0; list < 2; list++) {
    if (targetField) {
      // The pair's own upper and lower macroblocks, whichever target this is.
      const MacroblockData& pairUpper = oneIntra ? source : (upper ? first : second);
      const MacroblockData& pairLower = oneIntra ? source : (upper ? second : first);
      fieldFromFramePair(target.motion(list), pairUpper.motion(list), pairLower.motion(list), upper ? 1 : 2, sameSlice);
    } else {
      frameFromFieldPair(target.motion(list), first.motion(list), second.motion(list), upper);
    }
  }
  for (int q = 0; q < 4; q++) {
    const int blk = kFirstBlockOf8x8[q];
    if (targetField && !sameSlice) {
      target.m_aiSubMbMode[q] = kSubMb4x4;
    } else {
      int subMode = subModeFromVectors(target.motion(0), blk, kSubMb8x8);
      target.m_aiSubMbMode[q] = subModeFromVectors(target.motion(1), blk, subMode);
    }
  }
  setDirectionsFromReferences(target);
}

void fieldFromFramePair(MbMotionRecord& target, const MbMotionRecord& upper, const MbMotionRecord& lower, int parity,
                        bool sameSlice) {
  const int p = parity == 1 ? 0 : 1;
  MbMotionRecord result = upper;
  result.m_acRefIdx[0] = frameToFieldIndex(upper.m_acRefIdx[2 * p]);
  result.m_acRefIdx[1] = frameToFieldIndex(upper.m_acRefIdx[2 * p + 1]);
  result.m_acRefIdx[2] = frameToFieldIndex(lower.m_acRefIdx[2 * p]);
  result.m_acRefIdx[3] = frameToFieldIndex(lower.m_acRefIdx[2 * p + 1]);
  for (int half = 0; half < 2; half++) {
    const MbMotionRecord& source = half == 0 ? upper : lower;
    for (int column8x8 = 0; column8x8 < 2; column8x8++) {
      const bool consistent = sameSlice && source.m_acRefIdx[column8x8] == source.m_acRefIdx[column8x8 + 2];
      const int row0 = p == 0 ? 0 : (consistent ? 1 : 2);
      const int row1 = p == 0 ? (consistent ? 2 : 1) : 3;
      for (int column = 2 * column8x8; column < 2 * column8x8 + 2; column++) {
        MotionVector top = source.getMv(4 * row0 + column);
        MotionVector bottom = source.getMv(4 * row1 + column);
        top.halveY();
        bottom.halveY();
        result.setMv(top, 4 * (2 * half) + column);
        result.setMv(bottom, 4 * (2 * half + 1) + column);
      }
    }
  }
  result.m_bFieldMb = 1;
  target.m_acRefIdx = result.m_acRefIdx;
  target.m_aMv = result.m_aMv;
  target.m_bFieldMb = 1;
  target.m_aRefPic = upper.m_aRefPic;
  target.m_usMotionPredMask = 0;
}

void frameFromFieldPair(MbMotionRecord& target, const MbMotionRecord& first, const MbMotionRecord& second, bool upper) {
  MbMotionRecord result = first;
  const int b = upper ? 0 : 2;
  for (int column8x8 = 0; column8x8 < 2; column8x8++) {
    const MbMotionRecord& source = first.m_acRefIdx[b + column8x8] >= 0 ? first : second;
    const int8_t refIdx = fieldToFrameIndex(source.m_acRefIdx[b + column8x8]);
    result.m_acRefIdx[column8x8] = refIdx;
    result.m_acRefIdx[column8x8 + 2] = refIdx;
    const int sourceRow0 = upper ? 0 : 2;
    for (int column = 2 * column8x8; column < 2 * column8x8 + 2; column++) {
      for (int row = 0; row < 4; row++) {
        MotionVector mv = source.getMv(4 * (sourceRow0 + row / 2) + column);
        mv.doubleY();
        result.setMv(mv, 4 * row + column);
      }
    }
  }
  target.m_acRefIdx = result.m_acRefIdx;
  target.m_aMv = result.m_aMv;
  target.m_bFieldMb = 0;
  target.m_aRefPic = first.m_aRefPic;
  target.m_usMotionPredMask = 0;
}

int subModeFromVectors(const MbMvArray& vectors, int blk, int subMode) {
  const MotionVector& a = vectors.getMv(blk);
  const MotionVector& b = vectors.getMv(blk + 1);
  const MotionVector& c = vectors.getMv(blk + 4);
  const MotionVector& d = vectors.getMv(blk + 5);
  if (!(a == c) || !(b == d)) {
    subMode = subMode == kSubMb8x8 ? kSubMb8x4 : kSubMb4x4;
  }
  if (a == b && c == d) {
    return subMode;
  }
  return subMode == kSubMb8x8 ? kSubMb4x8 : kSubMb4x4;
}

}  // namespace interlayer

namespace {

/// A reference index the layer's lists cannot hold (a base field macroblock of an MBAFF frame names up to twice as
/// many fields as a layer field picture has references) wraps onto the layer's list: 2 becomes 1 over one reference,
/// the same frame's field of the other parity. Both programs take the same index.
void limitReferenceIndices(PictureMacroblockData& target) {
  const SliceHeader* header = target.getSliceHeader();
  if (header == nullptr) {
    return;
  }
  const bool fieldRecords = header->isMbaffFrame() && target.getBaseConversionMode() != 0;
  const int limits[2] = {static_cast<int>(header->num_ref_idx_l0_active) * (fieldRecords ? 2 : 1),
                         static_cast<int>(header->num_ref_idx_l1_active) * (fieldRecords ? 2 : 1)};
  for (uint32_t i = 0; i < target.getMbCount(); i++) {
    MacroblockData& record = target.getMbAt(i);
    if (!record.m_bBaseLayerAvailable || record.isIntra()) {
      continue;
    }
    for (int list = 0; list < 2; list++) {
      MbMotionRecord& motion = record.motion(list);
      for (int q = 0; q < 4; q++) {
        const int r = motion.m_acRefIdx[q];
        if (r > limits[list] && limits[list] > 0) {
          motion.m_acRefIdx[q] = static_cast<int8_t>((r - 1) % limits[list] + 1);
        }
      }
    }
  }
}

StatusCode upsampleRecords(PictureMacroblockData& target, const PictureMacroblockData& base,
                           const ResizeParameters* resizeParameters);

}  // namespace

StatusCode upsampleBaseMotion(PictureMacroblockData& target, const PictureMacroblockData& base,
                              const ResizeParameters* resizeParameters) {
  RETURN_IF_FAILED(upsampleRecords(target, base, resizeParameters));
  limitReferenceIndices(target);
  return StatusCode::Ok;
}

namespace {

StatusCode upsampleRecords(PictureMacroblockData& target, const PictureMacroblockData& base,
                           const ResizeParameters* resizeParameters) {
  if (!target.isInitialised() || base.getMbCount() == 0 || base.getWidthInMbs() <= 0) {
    return fail(StatusCode::Failure, "motion up-sampling: the layer or its base has no macroblock data");
  }
  const int width = target.getWidthInMbs();
  const uint32_t count = target.getMbCount();
  if (resizeParameters == nullptr) {
    RETURN_IF_FAILED(target.copyModeAndMotion(base));
    for (uint32_t i = 0; i < count; i++) {
      target.getMbAt(i).m_bBaseLayerAvailable = 1;
    }
    return StatusCode::Ok;
  }

  // The window and heights change during the call; the caller's parameters stay as they were.
  ResizeParameters resize = *resizeParameters;
  const bool enhancementField = target.getBaseConversionMode() != 0;
  if (resize.m_iSpatialScalabilityType != 0 && resize.m_iExtendedSpatialScalability == 2) {
    // The window of the picture the caller named: each program keys its table by its own picture count (the
    // encoder's runs on through IDR pictures, the decoder's is the stream's), and reference windows go by the same.
    resize.selectPictureParameters(resize.m_iCurrentPictureIndex);
  }
  if (resize.m_iInWidth <= 0 || resize.m_iInHeight <= 0 || resize.m_iOutWidth <= 0 || resize.m_iOutHeight <= 0) {
    return fail(StatusCode::InvalidValue, "motion up-sampling: a window of %dx%d over a base of %dx%d",
                resize.m_iOutWidth, resize.m_iOutHeight, resize.m_iInWidth, resize.m_iInHeight);
  }

  const Organisation organisation{enhancementField, resize.m_bBaseFieldPicture, resize.m_bBaseMbaffFrame,
                                  resize.m_bMbaffFrame};
  BaseRecords records{&base.getMbAt(0), base.getWidthInMbs(), static_cast<int>(base.getMbCount()),
                      base.isDirect8x8Inference()};
  std::unique_ptr<ConvertedBase> converted;
  if (needsConversion(resize)) {
    converted = std::make_unique<ConvertedBase>(records.count);
    convertBase(*converted, records, organisation, resize);
    records.records = converted->data();
  }

  if (resize.m_iSpatialScalabilityType == 0) {
    return copySameResolution(target, records, resize);
  }

  MacroblockWindow window;
  window.x0 = (resize.m_iPosX + 15) / 16;
  window.y0 = (resize.m_iPosY + 15) / 16;
  window.x1 = (resize.m_iPosX + resize.m_iOutWidth) / 16;
  window.y1 = (resize.m_iPosY + resize.m_iOutHeight) / 16;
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

  MacroblockResampler resampler(resize, geometry, records, records.direct8x8Inference);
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

}  // namespace

}  // namespace h264
