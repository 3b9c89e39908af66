// Loss-aware mode decision: every picture carries, per 4x4 luma block, the distortion a decoder is expected to see
// when packets of the layers are lost at their loss rates. A candidate that predicts from a picture inherits that
// picture's expected distortion under its displaced blocks, and the winner writes the new expectation of its blocks.

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/macroblock_encoder.h"

namespace h264 {
namespace {

// Distortion times a product of percentages can exceed 64 bits: for five layers the product is
// 10^10, and a map value near 2^31 multiplied by it passes 9.2 * 10^18. __extension__ keeps
// pedantic builds from warning about the type.
__extension__ typedef __int128 Wide;

// Negative values become 0 and large ones stick at the int32_t maximum, so a huge expectation
// cannot wrap round and look cheap.
int32_t saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

int32_t saturate(Wide value) {
  return static_cast<int32_t>(value < 0                                     ? 0
                              : value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                            : value);
}

/// The map value of the 4x4 block holding sample (x, y) of `frame`, the position clipped into the picture.
int64_t mapValueAt(const Frame& frame, const int* map, int x, int y) {
  const PictureBuffer16& picture = frame.getFullSamplePicture();
  const int width4 = picture.width() / 4;
  const int height4 = picture.height() / 4;
  const int bx = std::clamp(x, 0, picture.width() - 1) / 4;
  const int by = std::clamp(y, 0, picture.height() - 1) / 4;
  // The second limit matters when a size is not a multiple of 4: a width of 18 has 4 whole blocks,
  // and x = 17 gives column 4, which is reduced to 3.
  return map[std::min(by, height4 - 1) * width4 + std::min(bx, width4 - 1)];
}

/// The base layer's map value for 4x4 block (x4, y4) of the layer: the base map is laid out at the base layer's size
/// (the layer's width in 4x4 blocks divided by the size ratio), and positions outside it are clamped to its edge.
int64_t baseMapValue(const Frame* baseFrame, double scaleX, double scaleY, int x4, int y4) {
  const int* map = baseFrame != nullptr ? baseFrame->getBlockMap() : nullptr;
  if (map == nullptr) {
    return 0;
  }
  const PictureBuffer16& picture = baseFrame->getFullSamplePicture();
  // A ratio that is zero or negative counts as 1, which also keeps the divisions below defined.
  const double sx = scaleX > 0 ? scaleX : 1.0;
  const double sy = scaleY > 0 ? scaleY : 1.0;
  // For a picture 352 samples wide and a ratio of 2, a map row has 352 / 4 / 2 = 44 blocks, and x4
  // = 21 reads column 10. The row length must match the layout of the map, because it is also the
  // stride of the final index.
  const int baseWidth4 = std::max(1, static_cast<int>(std::floor(picture.width() / 4 / sx)));
  const int baseHeight4 = std::max(1, static_cast<int>(std::floor(picture.height() / 4 / sy)));
  const int bx = std::clamp(static_cast<int>(std::floor(x4 / sx)), 0, baseWidth4 - 1);
  const int by = std::clamp(static_cast<int>(std::floor(y4 / sy)), 0, baseHeight4 - 1);
  return map[by * baseWidth4 + bx];
}

}  // namespace

// Adds the map value under every displaced sample and divides by 16, so a displaced block that
// straddles several map blocks gets their mean weighted by area. If half of a 4x4 block lies over
// a value of 160 and half over 320, the sum is 8 * 160 + 8 * 320 = 3840 and the term is 240.
// Reference indices count from 1; 0 or less gives a term of 0.
int32_t MacroblockEncoder::lardoSourceTerm(const ReferenceFrameArray& list, int refIdx,
                                           const MacroblockNeighbourhood& neighbourhood, int blk, int width4,
                                           int height4, const MotionVector& mv) const {
  const Frame* reference = refIdx > 0 ? list.getFrame(refIdx) : nullptr;
  const int* map = reference != nullptr ? reference->getBlockMap() : nullptr;
  // A picture without a map has no expected distortion of its own.
  if (map == nullptr || reference->getFullSamplePicture().width() < 4 ||
      reference->getFullSamplePicture().height() < 4) {
    // Sizes below 4 samples end here too, since mapValueAt would find no whole block and compute a
    // negative index.
    return 0;
  }
  // Vectors are in quarter samples. The shift drops the fraction and rounds down, so -3 becomes
  // -1, and the samples that interpolation would add are not counted.
  const int x0 = 16 * neighbourhood.mbX() + 4 * (blk % 4) + (mv.x >> 2);
  const int y0 = 16 * neighbourhood.mbY() + 4 * (blk / 4) + (mv.y >> 2);
  int64_t sum = 0;
  for (int y = 0; y < 4 * height4; ++y) {
    for (int x = 0; x < 4 * width4; ++x) {
      sum += mapValueAt(*reference, map, x0 + x, y0 + y);
    }
  }
  return saturate(sum >> 4);
}

// Motion is read at `blk` alone, so the whole width4 by height4 area must share the vectors and
// references of that block.
int32_t MacroblockEncoder::lardoPartitionTerm(MbTrialData& candidate, const ReferenceFrameArray& list0,
                                              const ReferenceFrameArray& list1, int blk, int width4,
                                              int height4) const {
  const MacroblockNeighbourhood& neighbourhood = candidate.neighbourhood();
  const MbMotionRecord& motion0 = candidate.mb().motion(0);
  const MbMotionRecord& motion1 = candidate.mb().motion(1);
  const bool use0 = motion0.getRefIdx(blk) > 0;
  const bool use1 = motion1.getRefIdx(blk) > 0;
  const int32_t d0 =
      use0 ? lardoSourceTerm(list0, motion0.getRefIdx(blk), neighbourhood, blk, width4, height4, motion0.getMv(blk))
           : 0;
  const int32_t d1 =
      use1 ? lardoSourceTerm(list1, motion1.getRefIdx(blk), neighbourhood, blk, width4, height4, motion1.getMv(blk))
           : 0;
  if (use0 && use1) {
    // Adding in double avoids the int32_t overflow that two saturated terms would cause.
    return static_cast<int32_t>((static_cast<double>(d0) + d1) * m_dAverage);
  }
  // At most one list is in use here, so one term is 0 and the addition cannot overflow.
  return d0 + d1;
}

int32_t MacroblockEncoder::lardoBlockSum(MbTrialData& candidate, const ReferenceFrameArray& list0,
                                         const ReferenceFrameArray& list1) const {
  int64_t sum = 0;
  for (int blk = 0; blk < 16; ++blk) {
    // Going block by block lets each 4x4 block use its own motion, whatever the partitioning.
    sum += lardoPartitionTerm(candidate, list0, list1, blk, 1, 1);
  }
  return saturate(sum);
}

int32_t MacroblockEncoder::lardoBaseSum(const MacroblockNeighbourhood& neighbourhood, const Frame* baseFrame) const {
  const Scale& scale = m_aScale[static_cast<size_t>(m_iLardoLayer)];
  int64_t sum = 0;
  for (int blk = 0; blk < 16; ++blk) {
    sum +=
        baseMapValue(baseFrame, scale.x, scale.y, 4 * neighbourhood.mbX() + blk % 4, 4 * neighbourhood.mbY() + blk / 4);
  }
  return saturate(sum);
}

void MacroblockEncoder::addLardoPenalty(MbTrialData& candidate, int32_t penalty, bool keep) {
  if (keep) {
    m_iLardoPenalty = penalty;
  }
  // A candidate at kNoCost or above keeps its cost, so the penalty cannot push that marker value
  // further; with `keep` set, the penalty has been stored even then.
  if (candidate.getCost() < RdCostRecord::kNoCost) {
    candidate.setCost(candidate.getCost() + penalty);
  }
}

// Gives each 4x4 block the mean of two outcomes, weighted by probability: the layer is lost and
// the block is concealed, or it arrives and passes on the distortion of what it predicts from.
// `coded` must already hold the macroblock's final samples, because the concealment error is
// measured on them.
StatusCode MacroblockEncoder::updateLardoMap(const MacroblockNeighbourhood& stored, Frame& coded,
                                             const ReferenceFrameArray* list0, const ReferenceFrameArray* list1,
                                             const Frame* baseFrame) {
  int* map = coded.getBlockMap();
  if (map == nullptr) {
    return StatusCode::Ok;
  }
  // The share of decoders that receive this layer: every layer it predicts from must arrive too.
  const int n = m_iLardoLayer;
  const bool withBase = !m_pSliceHeader->layer_base_flag && m_pSliceHeader->m_iBaseLayerDependencyId != -1;
  int64_t received = 1;
  int64_t total = 1;
  // Loss rates of 10 and 20 percent for layers 0 and 1 give received = 90 * 80 = 7200 of total =
  // 10000, so lost is 2800. Without a base only this layer's own rate counts: 80 of 100.
  for (int k = withBase ? 0 : n; k <= n; ++k) {
    received *= 100 - std::clamp(m_aiLossRate[static_cast<size_t>(k)], 0, 100);
    total *= 100;
  }
  const Wide lost = static_cast<Wide>(total - received);

  const MacroblockData& mb = stored.current();
  const PictureBuffer16& picture = coded.getFullSamplePicture();
  const int width4 = picture.width() / 4;
  const int height4 = picture.height() / 4;
  const YuvPlanes<int16_t> codedPlanes = picture.planes();
  const int* referenceMap = m_pLardoMapFrame != nullptr ? m_pLardoMapFrame->getBlockMap() : nullptr;
  const YuvPlanes<int16_t> referencePlanes =
      referenceMap != nullptr ? m_pLardoMapFrame->getFullSamplePicture().planes() : YuvPlanes<int16_t>{};
  for (int blk = 0; blk < 16; ++blk) {
    const int x4 = 4 * stored.mbX() + blk % 4;
    const int y4 = 4 * stored.mbY() + blk / 4;
    // Blocks beyond the last whole block of the picture have no map entry; writing them would hit
    // the next row or run past the end.
    if (x4 >= width4 || y4 >= height4) {
      continue;
    }
    int64_t concealed = 0;
    if (referenceMap != nullptr) {
      // Concealment is modelled as a copy of the block at the same place in m_pLardoMapFrame: its
      // own expected distortion plus the squared difference to the coded samples. The index uses
      // the stride of `coded`, so both frames must have the same size. Without a reference map the
      // concealed part stays 0.
      concealed = referenceMap[y4 * width4 + x4];
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          const int64_t d =
              codedPlanes.luma.row(4 * y4 + y)[4 * x4 + x] - referencePlanes.luma.row(4 * y4 + y)[4 * x4 + x];
          concealed += d * d;
        }
      }
      // Each 4x4 luma block covers 2x2 samples in each chroma plane.
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
          const int64_t cb =
              codedPlanes.cb.row(2 * y4 + y)[2 * x4 + x] - referencePlanes.cb.row(2 * y4 + y)[2 * x4 + x];
          const int64_t cr =
              codedPlanes.cr.row(2 * y4 + y)[2 * x4 + x] - referencePlanes.cr.row(2 * y4 + y)[2 * x4 + x];
          concealed += cb * cb + cr * cr;
        }
      }
    }
    Wide value = 0;
    if (mb.isInter()) {
      int64_t inherited = 0;
      if (list0 != nullptr && list1 != nullptr) {
        // The block's own vectors, averaged over the lists it uses.
        const MbMotionRecord& motion0 = mb.motion(0);
        const MbMotionRecord& motion1 = mb.motion(1);
        const bool use0 = motion0.getRefIdx(blk) > 0;
        const bool use1 = motion1.getRefIdx(blk) > 0;
        const int64_t d0 =
            use0 ? lardoSourceTerm(*list0, motion0.getRefIdx(blk), stored, blk, 1, 1, motion0.getMv(blk)) : 0;
        const int64_t d1 =
            use1 ? lardoSourceTerm(*list1, motion1.getRefIdx(blk), stored, blk, 1, 1, motion1.getMv(blk)) : 0;
        inherited = use0 && use1 ? (d0 + d1) / 2 : d0 + d1;
      }
      // With concealed = 500, inherited = 100 and the 2800 and 7200 of the example above, the
      // result is (1400000 + 720000) / 10000 = 212.
      value = (static_cast<Wide>(concealed) * lost + static_cast<Wide>(inherited) * received) / total;
    } else if (mb.m_iMbMode == kMbIntraBase) {
      const Scale& scale = m_aScale[static_cast<size_t>(m_iLardoLayer)];
      // Prediction from the base layer's picture passes on the base map's expectation when the
      // layers arrive.
      const int64_t base = baseMapValue(baseFrame, scale.x, scale.y, x4, y4);
      value = (static_cast<Wide>(base) * received + static_cast<Wide>(concealed) * lost) / total;
    } else {
      // Other intra macroblocks take nothing from another picture's map, so only the loss case
      // adds distortion: 500 * 2800 / 10000 = 140.
      value = static_cast<Wide>(concealed) * lost / total;
    }
    map[y4 * width4 + x4] = saturate(value);
  }
  return StatusCode::Ok;
}

}  // namespace h264
