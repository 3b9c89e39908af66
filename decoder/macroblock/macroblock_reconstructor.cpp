/*
 * Turns a parsed macroblock into samples: levels are scaled into a coefficient buffer, the
 * prediction is formed, and inverse transforms add the residual to it. The plain H.264 path works
 * on the 8-bit current picture and can keep 16-bit copies for a layer above. The scalable path
 * works in 16-bit macroblock buffers and adds what the base layer lends: motion, residual or intra
 * samples. Both share the scaled coefficients and the map of coded luma blocks, so dequantise()
 * has to precede any residual. On the scalable path applyInterLayerMotion() comes earlier still,
 * since it can change the macroblock mode.
 */
#include "decoder/macroblock/macroblock_reconstructor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/kernels/inverse_transform.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/prediction/intra_predictor.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/macroblock/saturated_sum.h"

namespace h264 {

/// The 16-bit signals that a picture keeps for the layer above, positioned at the macroblock: the signal
/// (reconstruction of intra macroblocks, residual of inter ones, zero for I_PCM) and the prediction.
struct MacroblockReconstructor::SideSignals {
  YuvPlanes<int16_t> signal{};
  YuvPlanes<int16_t> prediction{};
  // Either frame can be missing on its own, so the two flags are kept apart and each is tested
  // before its planes are written.
  bool hasSignal = false;
  bool hasPrediction = false;
};

namespace {

// Scaling lists in the order of H.264 Table 7-2.
constexpr int kIntraY4x4 = 0;
constexpr int kInterY4x4 = 3;
constexpr int kIntraY8x8 = 6;
constexpr int kInterY8x8 = 7;
// The Cr list directly follows the Cb list, so the component number is simply added: 1 + 1 = 2 for
// intra Cr and 4 + 1 = 5 for inter Cr.
constexpr int kIntraCb = 1;
constexpr int kInterCb = 4;

// Coefficients lie as 256 luma values, then 64 for Cb and 64 for Cr, hence 256 + 64 = 320 for Cr.
// The levels and the scaled coefficients share this layout.
constexpr int kCbOffset = 256;
constexpr int kCrOffset = 320;

// Position of a 4x4 block inside the macroblock, from its raster number: block 6 is column 2 of
// row 1 and starts at x = 8, y = 4.
template <typename Sample>
Plane<Sample> blockPlane(Plane<Sample> mb, int blk) {
  return mb.offset(4 * blockColumn(blk), 4 * blockRow(blk));
}

// Bit 0 of the number is the column and bit 1 the row: block 2 starts at x = 0, y = 8.
template <typename Sample>
Plane<Sample> block8x8Plane(Plane<Sample> mb, int blk8x8) {
  return mb.offset(8 * (blk8x8 & 1), 8 * (blk8x8 >> 1));
}

void widen(SourcePlane<uint8_t> source, Plane<int16_t> destination, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = source.row(y);
    int16_t* to = destination.row(y);
    for (int x = 0; x < width; ++x) {
      to[x] = from[x];
    }
  }
}

void widenMacroblock(SourcePlanes<uint8_t> source, const YuvPlanes<int16_t>& destination) {
  widen(source.luma, destination.luma, 16, 16);
  widen(source.cb, destination.cb, 8, 8);
  widen(source.cr, destination.cr, 8, 8);
}

void clearMacroblock(const YuvPlanes<int16_t>& destination) {
  for (int y = 0; y < 16; ++y) {
    std::fill_n(destination.luma.row(y), 16, int16_t{0});
  }
  for (int y = 0; y < 8; ++y) {
    std::fill_n(destination.cb.row(y), 8, int16_t{0});
    std::fill_n(destination.cr.row(y), 8, int16_t{0});
  }
}

void copyMacroblock(SourcePlanes<uint8_t> source, const YuvPlanes<uint8_t>& destination) {
  for (int y = 0; y < 16; ++y) {
    std::memcpy(destination.luma.row(y), source.luma.row(y), 16);
  }
  for (int y = 0; y < 8; ++y) {
    std::memcpy(destination.cb.row(y), source.cb.row(y), 8);
    std::memcpy(destination.cr.row(y), source.cr.row(y), 8);
  }
}

/// The planes of `picture`'s structure at the macroblock: a field macroblock of an MBAFF frame lies in its field at
/// the rows of its pair.
template <typename Sample>
YuvPlanes<Sample> atMacroblock(YuvPlanes<Sample> frameOrField, const MacroblockNeighbourhood& neighbourhood) {
  // Both macroblocks of a field pair start at the same row of their own field. With mbY 4 and 5
  // the pair begins at frame row 64, which is row 32 of either field, and (mbY >> 1) * 16 gives 32
  // for both. The planes passed in must already be those of the right field.
  const bool fieldMb = neighbourhood.isMbaff() && neighbourhood.isFieldMb();
  return frameOrField.offset(16 * neighbourhood.mbX(), 16 * (fieldMb ? neighbourhood.mbY() >> 1 : neighbourhood.mbY()));
}

/// The 16-bit frame planes of a picture structure, from a frame picture.
YuvPlanes<int16_t> structurePlanes(Frame& frame, PictureStructure structure) {
  // Anything that is neither a frame nor a bottom field takes field 0, the top one.
  const YuvPlanes<int16_t> planes = frame.getFullSamplePicture().planes();
  return structure == PictureStructure::Frame ? planes
                                              : planes.field(structure == PictureStructure::BottomField ? 1 : 0);
}

// A negative slice number marks a neighbour that is not there, and modes are not predicted across
// slices. Under constrained intra prediction an inter neighbour counts as missing too, which makes
// the caller fall back to DC.
bool isAvailableForModePrediction(const MacroblockData& neighbour, const MacroblockData& current,
                                  bool constrainedIntraPred) {
  return neighbour.m_iSliceId >= 0 && neighbour.m_iSliceId == current.m_iSliceId &&
         !(constrainedIntraPred && neighbour.isInter());
}

}  // namespace

// Finds where the macroblock's samples go in the current picture. The picture is fetched by the
// macroblock's own structure, so a field macroblock gets the planes of its field. On failure
// `planes` is not written.
StatusCode MacroblockReconstructor::macroblockPlanes(const MacroblockNeighbourhood& neighbourhood,
                                                     YuvPlanes<uint8_t>& planes) {
  PictureBuffer8* picture = nullptr;
  if (failed(m_pDpb->getCurrentPicture(picture, neighbourhood.getPictureStructure())) || picture == nullptr ||
      !picture->hasMemory()) {
    return fail(StatusCode::Failure, "reconstruction: no current picture to write the macroblock into");
  }
  planes = atMacroblock(picture->planes(), neighbourhood);
  return StatusCode::Ok;
}

// Locates the 16-bit frames kept for the layer above. The outputs are emptied first, so a frame
// that is missing leaves null planes behind; a true result means that at least one was found, and
// the caller has to check which.
bool MacroblockReconstructor::sideSignalFrames(const MacroblockNeighbourhood& neighbourhood, YuvPlanes<int16_t>& signal,
                                               YuvPlanes<int16_t>& prediction) {
  signal = {};
  prediction = {};
  if (!m_bSideSignals) {
    return false;
  }
  bool any = false;
  const PictureStructure structure = neighbourhood.getPictureStructure();
  DpbEntry* entry = m_pDpb->getCurrentEntry();
  if (entry != nullptr && entry->hasWorkingFrames() && entry->getFirstWorkingFrame().hasMemory()) {
    signal = atMacroblock(structurePlanes(entry->getFirstWorkingFrame(), structure), neighbourhood);
    any = true;
  }
  // Work frame 3 holds the prediction signal; predictOnly() writes to the same frame.
  Frame* predictionFrame = m_pDpb->getWorkFrame(3);
  if (predictionFrame != nullptr && predictionFrame->hasMemory()) {
    prediction = atMacroblock(structurePlanes(*predictionFrame, structure), neighbourhood);
    any = true;
  }
  return any;
}

// Scales the parsed levels into m_asDequantCoeff and notes in m_uiLumaBlocks which 4x4 luma blocks
// have something to add. Blocks that are not coded are not cleared and may hold values of an
// earlier macroblock, so readers have to go by the map. The parsed levels stay as they are.
void MacroblockReconstructor::dequantise(const MacroblockNeighbourhood& neighbourhood) {
  const MacroblockData& mb = neighbourhood.current();
  const SliceHeader& sliceHeader = neighbourhood.sliceHeader();
  const int16_t* levels = mb.m_pCoeff->m_asCoeff.data();
  int16_t* coefficients = m_asDequantCoeff.data();
  const bool intra = mb.isIntra();
  const int qp = mb.m_ucQp;
  m_iLumaQp = qp;
  m_uiLumaBlocks = 0;

  if (mb.isIntra16x16()) {
    const uint8_t* weights = sliceHeader.getScalingList(kIntraY4x4);
    std::memcpy(coefficients, levels, 256 * sizeof(int16_t));
    for (int blk = 0; blk < 16; ++blk) {
      // The last argument makes scaling start at coefficient 1. Coefficient 0 of each block is a
      // DC level that needs a transform across the 16 blocks, done by dequantiseLumaDc()
      // afterwards; scaling it here too would count the step twice.
      TransformQuantizer::dequantise4x4(coefficients + 16 * blk, qp, weights, 1);
    }
    // Without scaling lists the weight is 16, the flat value of the standard.
    TransformQuantizer::dequantiseLumaDc(coefficients, qp, weights ? weights[0] : 16);
    // The DC transform can spread one level over the 16 blocks, so the CBP no longer tells which
    // of them are zero.
    m_uiLumaBlocks = 0xFFFF;
  } else if (mb.m_bTransform8x8) {
    const uint8_t* weights = sliceHeader.getScalingList(intra ? kIntraY8x8 : kInterY8x8);
    for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
      // The mask covers the four map bits of the 8x8 block. Coefficients of an 8x8 transform are
      // stored 64 per 8x8 block, so block 2 starts at 128, not at 16 times its first 4x4 block.
      if (mb.m_uiCbp & kQuadrantMask[blk8x8]) {
        std::memcpy(coefficients + 64 * blk8x8, levels + 64 * blk8x8, 64 * sizeof(int16_t));
        TransformQuantizer::dequantise8x8(coefficients + 64 * blk8x8, qp, weights);
        m_uiLumaBlocks |= kQuadrantMask[blk8x8];
      }
    }
  } else {
    const uint8_t* weights = sliceHeader.getScalingList(intra ? kIntraY4x4 : kInterY4x4);
    // Visits just the set bits, lowest first; map & (map - 1) drops the bit just handled. A map of
    // 0x0012 gives block 1, then block 4. The mask keeps the chroma and other CBP bits out.
    for (uint32_t map = mb.m_uiCbp & 0xFFFF; map != 0; map &= map - 1) {
      const int blk = __builtin_ctz(map);
      std::memcpy(coefficients + 16 * blk, levels + 16 * blk, 16 * sizeof(int16_t));
      TransformQuantizer::dequantise4x4(coefficients + 16 * blk, qp, weights, 0);
    }
    m_uiLumaBlocks = mb.m_uiCbp & 0xFFFF;
  }
  dequantiseChroma(neighbourhood, intra);
}

// Scales both chroma components according to the chroma CBP: 0 has nothing, 1 has DC only, 2 has
// DC and AC. For 0 the buffer and the chroma QPs keep their old contents, which does no harm
// because addChromaResidual() also returns at once for 0.
void MacroblockReconstructor::dequantiseChroma(const MacroblockNeighbourhood& neighbourhood, bool intra) {
  const MacroblockData& mb = neighbourhood.current();
  const int chromaCbp = mb.isIntra16x16() ? mb.getIntra16x16ChromaCbp() : mb.getCbpChroma();
  if (chromaCbp == 0) {
    return;
  }
  const SliceHeader& sliceHeader = neighbourhood.sliceHeader();
  const PictureParameterSet& pps = sliceHeader.getPps();
  const int16_t* levels = mb.m_pCoeff->m_asCoeff.data();
  for (int component = 0; component < 2; ++component) {
    // Cb and Cr each have their own offset (second_chroma_qp_index_offset for Cr) and scaling list.
    const int qpc = chromaQp(mb.m_ucQp, pps.getChromaQpIndexOffset(component));
    m_aiChromaQp[component] = qpc;
    const uint8_t* weights = sliceHeader.getScalingList((intra ? kIntraCb : kInterCb) + component);
    const int offset = component == 0 ? kCbOffset : kCrOffset;
    int16_t* group = m_asDequantCoeff.data() + offset;
    std::memcpy(group, levels + offset, 64 * sizeof(int16_t));
    if (chromaCbp == 2) {
      for (int blk = 0; blk < 4; ++blk) {
        TransformQuantizer::dequantise4x4(group + 16 * blk, qpc, weights, 1);
      }
    } else {
      // With DC only, the 15 AC places of each block are zeroed after the copy, so that nothing
      // but the DC at index 0 remains for the transform.
      for (int blk = 0; blk < 4; ++blk) {
        std::fill_n(group + 16 * blk + 1, 15, int16_t{0});
      }
    }
    // The DC is scaled in 32 bits before its final shift (the kernel's work): small list weights must not wrap it.
    TransformQuantizer::dequantiseChromaDc(group, qpc, weights ? weights[0] : 16);
  }
}

// Adds the luma residual to whatever `luma` holds, be it a prediction or a cleared residual
// buffer. It follows the map made by dequantise() rather than the CBP, so later changes to the CBP
// do not affect it.
template <typename Sample>
void MacroblockReconstructor::addInterLumaResidual(const MacroblockData& mb, Plane<Sample> luma, bool clip) const {
  const int16_t* coefficients = m_asDequantCoeff.data();
  if (mb.m_bTransform8x8) {
    for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
      if (m_uiLumaBlocks & kQuadrantMask[blk8x8]) {
        addInverse8x8(block8x8Plane(luma, blk8x8), coefficients + 64 * blk8x8, clip);
      }
    }
    return;
  }
  for (uint32_t map = m_uiLumaBlocks; map != 0; map &= map - 1) {
    const int blk = __builtin_ctz(map);
    addInverse4x4(blockPlane(luma, blk), coefficients + 16 * blk, clip);
  }
}

// Adds the residual of both chroma components, four 4x4 blocks each. `chromaCbp` has to be the
// value that dequantise() worked with, or stale coefficients would be added.
template <typename Sample>
void MacroblockReconstructor::addChromaResidual(int chromaCbp, Plane<Sample> cb, Plane<Sample> cr, bool clip) const {
  if (chromaCbp == 0) {
    return;
  }
  for (int component = 0; component < 2; ++component) {
    const Plane<Sample> chroma = component == 0 ? cb : cr;
    const int16_t* group = m_asDequantCoeff.data() + (component == 0 ? kCbOffset : kCrOffset);
    for (int blk = 0; blk < 4; ++blk) {
      const Plane<Sample> block = chroma.offset(4 * (blk & 1), 4 * (blk >> 1));
      // With DC only, a block needs no full transform: one value is added throughout, and a block
      // whose DC came out as zero is passed over.
      if (chromaCbp == 2) {
        addInverse4x4(block, group + 16 * blk, clip);
      } else if (group[16 * blk] != 0) {
        addDcOnly4x4(block, group[16 * blk], clip);
      }
    }
  }
}

// Rebuilds one macroblock of a plain H.264 slice in the current picture and, if asked for, its
// signal and prediction for the layer above. I_PCM leaves early because its coefficient storage
// holds sample bytes, which must not be scaled. Intra goes to reconstructIntra(); inter is
// predicted first and then gets its residual.
StatusCode MacroblockReconstructor::reconstructAvcMacroblock(MacroblockNeighbourhood& neighbourhood,
                                                             bool doMotionCompensation) {
  MacroblockData& mb = neighbourhood.current();
  YuvPlanes<uint8_t> picture;
  RETURN_IF_FAILED(macroblockPlanes(neighbourhood, picture));
  SideSignals side;
  if (m_bSideSignals && sideSignalFrames(neighbourhood, side.signal, side.prediction)) {
    side.hasSignal = side.signal.luma.data != nullptr;
    side.hasPrediction = side.prediction.luma.data != nullptr;
  }

  if (mb.isPcm()) {
    // The samples as read, on every path: 256 luma, 64 Cb and 64 Cr bytes in raster order.
    const uint8_t* samples = reinterpret_cast<const uint8_t*>(mb.m_pCoeff->m_asCoeff.data());
    const YuvPlanes<const uint8_t> pcm{{samples, 16}, {samples + 256, 8}, {samples + 320, 8}};
    copyMacroblock(pcm, picture);
    // The samples go to the layer above as the prediction, with a signal of zero, so that the two
    // are not counted twice when summed.
    if (side.hasSignal) {
      clearMacroblock(side.signal);
    }
    if (side.hasPrediction) {
      widenMacroblock(pcm, side.prediction);
    }
    return StatusCode::Ok;
  }

  dequantise(neighbourhood);
  if (mb.isIntra()) {
    return reconstructIntra(neighbourhood, picture, side.hasSignal || side.hasPrediction ? &side : nullptr);
  }

  const int chromaCbp = mb.getCbpChroma();
  if (doMotionCompensation) {
    RETURN_IF_FAILED(m_pMotionCompensator->buildMbInterPrediction8(neighbourhood, picture, false, true));
    // Has to happen before the residual is added below, as prediction and result share the same
    // planes.
    if (side.hasPrediction) {
      widenMacroblock(picture, side.prediction);
    }
  } else if (side.hasPrediction) {
    // The layer above still wants this slice's prediction, made with its own lists and weights.
    RETURN_IF_FAILED(m_pMotionCompensator->buildMbInterPrediction8(neighbourhood, m_cPrediction8, false, true));
    widenMacroblock(m_cPrediction8.planes(), side.prediction);
  } else {
    // No prediction is wanted by anyone, but the vectors are still derived: later macroblocks
    // predict their own from them.
    RETURN_IF_FAILED(m_pMotionCompensator->calcMbMotion(neighbourhood, false));
  }
  if (!doMotionCompensation) {
    // The samples are the residual alone.
    for (int y = 0; y < 16; ++y) {
      std::memset(picture.luma.row(y), 0, 16);
    }
    for (int y = 0; y < 8; ++y) {
      std::memset(picture.cb.row(y), 0, 8);
      std::memset(picture.cr.row(y), 0, 8);
    }
  }
  if (side.hasSignal) {
    // The frame still holds older values and the residual is added, not stored, so the area starts
    // from zero.
    clearMacroblock(side.signal);
    addInterLumaResidual(mb, side.signal.luma);
    addChromaResidual(chromaCbp, side.signal.cb, side.signal.cr);
  }
  addInterLumaResidual(mb, picture.luma);
  addChromaResidual(chromaCbp, picture.cb, picture.cr);
  return StatusCode::Ok;
}

// Picks the luma path by mode, then does chroma. The neighbour mask has to be set before the first
// prediction. Prediction and residual alternate inside the paths, since later blocks are predicted
// from finished earlier ones. A null `side` means that no signals are kept.
StatusCode MacroblockReconstructor::reconstructIntra(MacroblockNeighbourhood& neighbourhood,
                                                     const YuvPlanes<uint8_t>& picture, SideSignals* side) {
  const MacroblockData& mb = neighbourhood.current();
  m_pIntraPredictor->setNeighbourMask(neighbourhood.getIntraAvailMask());
  // Every neighbour, the corner of a frame macroblock beside a field pair included, is the sample next to the
  // macroblock in its picture (or field) rows.
  m_pIntraPredictor->setCornerRow(-1);

  const int chromaCbp = mb.isIntra16x16() ? mb.getIntra16x16ChromaCbp() : mb.getCbpChroma();
  if (mb.isIntra16x16()) {
    RETURN_IF_FAILED(reconstructIntra16x16(neighbourhood, picture.luma, side));
  } else if (mb.m_iMbMode == kMbIntraNxN && mb.m_bTransform8x8) {
    RETURN_IF_FAILED(reconstructIntra8x8(neighbourhood, picture.luma, side));
  } else if (mb.m_iMbMode == kMbIntraNxN) {
    RETURN_IF_FAILED(reconstructIntra4x4(neighbourhood, picture.luma, side));
  } else {
    return fail(StatusCode::Failure, "reconstruction: macroblock mode %d is not a plain H.264 intra mode",
                mb.m_iMbMode);
  }
  RETURN_IF_FAILED(reconstructIntraChroma(neighbourhood, picture, chromaCbp, side));
  // For intra macroblocks the signal is the finished reconstruction, so it is copied only after
  // both luma and chroma are complete.
  if (side != nullptr && side->hasSignal) {
    widenMacroblock(picture, side->signal);
  }
  return StatusCode::Ok;
}

namespace {

/// The predicted Intra4x4 or Intra8x8 mode (H.264 8.3.1.1, 8.3.2.1) of the block whose first 4x4 block is `blk`.
int predictedIntraMode(const MacroblockNeighbourhood& neighbourhood, int blk, bool block8x8) {
  const MacroblockData& current = neighbourhood.current();
  const bool constrained = neighbourhood.slice().constrainedIntraPred;
  // These start as the block itself and become the numbers of the adjoining blocks, inside this
  // macroblock or in the one beside or above it.
  int leftBlk = blk;
  int aboveBlk = blk;
  const MacroblockData& left = neighbourhood.getLeftBlockMb(leftBlk);
  const MacroblockData& above = neighbourhood.getAboveBlockMb(aboveBlk);
  // One missing neighbour is enough to make the whole prediction DC; the mode of the other one is
  // then not looked at.
  if (!isAvailableForModePrediction(left, current, constrained) ||
      !isAvailableForModePrediction(above, current, constrained)) {
    return kIntraDc;
  }
  // A neighbour coded otherwise than NxN counts as DC. An 8x8 block beside a 4x4-coded macroblock takes the top-right
  // 4x4 block of the 8x8 block on its left and the bottom-left one of the 8x8 block above.
  auto modeOf = [&](const MacroblockData& neighbour, int neighbourBlk, int offsetIn8x8) {
    if (neighbour.m_iMbMode != kMbIntraNxN) {
      return static_cast<int>(kIntraDc);
    }
    // Left of block 8 lies block 11 of the neighbour, in the 8x8 block that starts at 10: offset 1
    // gives 11, and offset 5, for the field pair case below, gives 15. Inside the current
    // macroblock no adjustment is needed, as the four entries of a finished 8x8 block are equal.
    if (block8x8 && &neighbour != &current && !neighbour.m_bTransform8x8) {
      neighbourBlk = kFirstBlockOf8x8[kBlock8x8Of[neighbourBlk]] + offsetIn8x8;
    }
    return static_cast<int>(neighbour.m_aucIntraPredMode[neighbourBlk]);
  };
  // A frame macroblock of an MBAFF frame beside a field pair takes, for its lower-left 8x8 block, the bottom-right
  // 4x4 block of the left 8x8 block (H.264 8.3.2.1: n = 3).
  const bool frameBesideFieldPair = neighbourhood.isMbaff() && !current.m_bFieldMb && left.m_bFieldMb;
  const int leftOffset = block8x8 && blk == 8 && frameBesideFieldPair ? 5 : 1;
  return std::min(modeOf(left, leftBlk, leftOffset), modeOf(above, aboveBlk, 4));
}

/// The coded mode of a block: 255 takes the predicted mode, else rem_intra_pred_mode skips it.
int resolveIntraMode(int coded, int predicted) {
  // The coded value leaves out the predicted mode to save a code. With a predicted mode of 2, a
  // coded 1 stays 1, while a coded 2 means mode 3.
  if (coded == 255) {
    return predicted;
  }
  return coded < predicted ? coded : coded + 1;
}

}  // namespace

// Predicts and completes the 4x4 blocks one at a time. Raster order works because the blocks to
// the left and above, diagonals included, have lower numbers and so carry their residual already.
StatusCode MacroblockReconstructor::reconstructIntra4x4(MacroblockNeighbourhood& neighbourhood, Plane<uint8_t> luma,
                                                        SideSignals* side) {
  MacroblockData& mb = neighbourhood.current();
  const int16_t* coefficients = m_asDequantCoeff.data();
  for (int blk = 0; blk < 16; ++blk) {
    const int mode = resolveIntraMode(mb.m_aucIntraPredMode[blk], predictedIntraMode(neighbourhood, blk, false));
    if (mode > kIntraHorizontalUp) {
      return fail(StatusCode::InvalidValue, "reconstruction: Intra4x4 mode %d of block %d", mode, blk);
    }
    // The resolved mode replaces the coded one, since the following blocks and macroblocks derive
    // their predicted mode from this array. Running the macroblock a second time would resolve
    // modes that are already final.
    mb.m_aucIntraPredMode[blk] = static_cast<uint8_t>(mode);
    const Plane<uint8_t> block = blockPlane(luma, blk);
    RETURN_IF_FAILED(m_pIntraPredictor->predLuma4x4Uchar(block, mode, blk));
    if (side != nullptr && side->hasPrediction) {
      widen(block, blockPlane(side->prediction.luma, blk), 4, 4);
    }
    if ((m_uiLumaBlocks >> blk) & 1) {
      addInverse4x4(block, coefficients + 16 * blk, false);
    }
  }
  return StatusCode::Ok;
}

// Shared by the 8-bit and 16-bit paths. `predicted` is called for each 8x8 block between its
// prediction and its residual, the one moment when the block holds the pure prediction; the
// callers use it to save that signal.
template <typename Sample, typename Predicted>
StatusCode MacroblockReconstructor::reconstructIntra8x8Blocks(MacroblockNeighbourhood& neighbourhood,
                                                              Plane<Sample> luma, bool clip, Predicted predicted) {
  MacroblockData& mb = neighbourhood.current();
  const int16_t* coefficients = m_asDequantCoeff.data();
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    const int blk = kFirstBlockOf8x8[blk8x8];
    const int mode = resolveIntraMode(mb.m_aucIntraPredMode[blk], predictedIntraMode(neighbourhood, blk, true));
    if (mode > kIntraHorizontalUp) {
      return fail(StatusCode::InvalidValue, "reconstruction: Intra8x8 mode %d of block %d", mode, blk8x8);
    }
    // The mode is stored for all four 4x4 blocks of the 8x8 block, so that a neighbour can look it
    // up by any of them.
    for (int n : {blk, blk + 1, blk + 4, blk + 5}) {
      mb.m_aucIntraPredMode[n] = static_cast<uint8_t>(mode);
    }
    const Plane<Sample> block = block8x8Plane(luma, blk8x8);
    // The predictor gets the block in two numberings: the raster number of its first 4x4 block,
    // and 4 * blk8x8 in coding order. For the lower-left block these are 8 and 8, for the
    // upper-right one 2 and 4.
    m_pIntraPredictor->setBlock(blk, 4 * blk8x8);
    StatusCode status;
    if constexpr (sizeof(Sample) == 1) {
      status = m_pIntraPredictor->predictUchar(block, mode, blk, 4 * blk8x8);
    } else {
      status = m_pIntraPredictor->predict(block, mode, blk, 4 * blk8x8);
    }
    if (failed(status)) {
      return fail(status, "reconstruction: Intra8x8 mode %d of block %d needs a neighbour that is not there", mode,
                  blk8x8);
    }
    predicted(blk8x8, block);
    if (m_uiLumaBlocks & kQuadrantMask[blk8x8]) {
      addInverse8x8(block, coefficients + 64 * blk8x8, clip);
    }
  }
  return StatusCode::Ok;
}

StatusCode MacroblockReconstructor::reconstructIntra8x8(MacroblockNeighbourhood& neighbourhood, Plane<uint8_t> luma,
                                                        SideSignals* side) {
  return reconstructIntra8x8Blocks(neighbourhood, luma, false, [side](int blk8x8, Plane<uint8_t> block) {
    if (side != nullptr && side->hasPrediction) {
      widen(block, block8x8Plane(side->prediction.luma, blk8x8), 8, 8);
    }
  });
}

// The whole 16x16 prediction is made at once, so the residual blocks do not depend on each other.
// The prediction is saved before the first of them is added.
StatusCode MacroblockReconstructor::reconstructIntra16x16(MacroblockNeighbourhood& neighbourhood, Plane<uint8_t> luma,
                                                          SideSignals* side) {
  const MacroblockData& mb = neighbourhood.current();
  RETURN_IF_FAILED(m_pIntraPredictor->predLuma16x16Uchar(luma, mb.getIntra16x16PredMode()));
  if (side != nullptr && side->hasPrediction) {
    widen(luma, side->prediction.luma, 16, 16);
  }
  const int16_t* coefficients = m_asDequantCoeff.data();
  const bool withAc = mb.getIntra16x16LumaCbp();
  for (int blk = 0; blk < 16; ++blk) {
    const Plane<uint8_t> block = blockPlane(luma, blk);
    // Without AC levels a block is one constant taken from the transformed DC, so the cheap DC
    // addition is enough and zero blocks are skipped.
    if (withAc) {
      addInverse4x4(block, coefficients + 16 * blk, false);
    } else if (coefficients[16 * blk] != 0) {
      addDcOnly4x4(block, coefficients[16 * blk], false);
    }
  }
  return StatusCode::Ok;
}

// Cb and Cr are predicted together with one mode and saved for the layer above before the residual
// goes on top.
StatusCode MacroblockReconstructor::reconstructIntraChroma(MacroblockNeighbourhood& neighbourhood,
                                                           const YuvPlanes<uint8_t>& picture, int chromaCbp,
                                                           SideSignals* side) {
  const MacroblockData& mb = neighbourhood.current();
  RETURN_IF_FAILED(m_pIntraPredictor->predChroma8(picture.cb, picture.cr, mb.m_ucIntraChromaPredMode));
  if (side != nullptr && side->hasPrediction) {
    widen(picture.cb, side->prediction.cb, 8, 8);
    widen(picture.cr, side->prediction.cr, 8, 8);
  }
  addChromaResidual(chromaCbp, picture.cb, picture.cr);
  return StatusCode::Ok;
}

// Makes the inter prediction of a macroblock for the layer above without touching the decoded
// picture. Intra macroblocks, and pictures without the work frame, are left alone and count as
// success.
StatusCode MacroblockReconstructor::predictOnly(MacroblockNeighbourhood& neighbourhood) {
  if (neighbourhood.current().isIntra()) {
    return StatusCode::Ok;
  }
  Frame* predictionFrame = m_pDpb->getWorkFrame(3);
  if (predictionFrame == nullptr || !predictionFrame->hasMemory()) {
    return StatusCode::Ok;
  }
  // The prediction goes to the work frame only: the decoded picture keeps its samples.
  RETURN_IF_FAILED(m_pMotionCompensator->buildMbInterPrediction8(neighbourhood, m_cPrediction8, false, false));
  widenMacroblock(m_cPrediction8.planes(),
                  atMacroblock(structurePlanes(*predictionFrame, neighbourhood.getPictureStructure()), neighbourhood));
  return StatusCode::Ok;
}

namespace {

/// dst += the macroblock of `source`, every sum saturated to the 16-bit range, so that a residual cannot wrap.
void addSaturated(MbBuffer16& dst, const YuvPlanes<int16_t>& source) {
  const YuvPlanes<int16_t> to = dst.planes();
  // The qualified name picks the per-plane function of the enclosing namespace, whose name this
  // helper shares.
  h264::addSaturated(to.luma, source.luma, 16, 16);
  h264::addSaturated(to.cb, source.cb, 8, 8);
  h264::addSaturated(to.cr, source.cr, 8, 8);
}

void copySamples(Plane<const int16_t> from, Plane<int16_t> to, int width, int height) {
  for (int y = 0; y < height; ++y) {
    std::memcpy(to.row(y), from.row(y), static_cast<size_t>(width) * sizeof(int16_t));
  }
}

void copyBuffer(MbBuffer16& to, const MbBuffer16& from) {
  to.copyLuma(from);
  to.copyChroma(from);
}

// A null frame means that the caller does not keep this signal, which is not an error.
void storeInto(Frame* frame, const MbBuffer16& mb) {
  if (frame != nullptr) {
    frame->getFullSamplePicture().storeMbBuffer(mb);
  }
}

}  // namespace

// Rebuilds one macroblock of a scalable layer in 16-bit pictures. Inter-layer motion comes first
// because base mode replaces the macroblock mode, and both the choice of scaling list and the
// intra or inter branch depend on that. The residual, prediction and base pictures may be null
// where they are not needed; `base` may be null as long as the macroblock takes nothing from it.
StatusCode MacroblockReconstructor::reconstructLayerMacroblock(
    MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood* base, Frame& reconPicture, Frame* residualPicture,
    Frame* predictionPicture, Frame* baseReconPicture, Frame* baseResidualPicture, const ReferenceFrameArray* refList0,
    const ReferenceFrameArray* refList1, bool doMotionCompensation) {
  MacroblockData& mb = neighbourhood.current();
  const MacroblockData* baseMb = base != nullptr ? &base->current() : nullptr;
  RETURN_IF_FAILED(applyInterLayerMotion(neighbourhood, baseMb));
  if (!mb.isPcm()) {
    dequantise(neighbourhood);
  }
  if (mb.isInter()) {
    RETURN_IF_FAILED(reconstructInterLayer(neighbourhood, baseMb, reconPicture, residualPicture, baseReconPicture,
                                           baseResidualPicture, refList0, refList1, doMotionCompensation));
  } else {
    // Intra macroblocks have no residual to pass on. Zeros are stored all the same, so that values
    // from an earlier use of the picture cannot be inherited by the layer above.
    if (residualPicture != nullptr) {
      m_cBaseResidual16.clear();
      storeInto(residualPicture, m_cBaseResidual16);
    }
    RETURN_IF_FAILED(reconstructIntraLayer(neighbourhood, reconPicture, baseReconPicture));
  }
  storeInto(predictionPicture, m_cOutput);
  return StatusCode::Ok;
}

// Builds prediction and residual in separate buffers, because the residual picture needs the
// residual unclipped while the reconstruction needs the clipped sum. Vectors are derived for the
// whole macroblock before any block is compensated.
StatusCode MacroblockReconstructor::reconstructInterLayer(
    MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb, Frame& reconPicture, Frame* residualPicture,
    Frame* baseReconPicture, Frame* baseResidualPicture, const ReferenceFrameArray* refList0,
    const ReferenceFrameArray* refList1, bool doMotionCompensation) {
  MacroblockData& mb = neighbourhood.current();
  m_cPrediction16.clear();
  m_cResidual16.clear();
  RETURN_IF_FAILED(deriveMotion(neighbourhood, baseMb));
  if (doMotionCompensation) {
    if (mb.is8x8Partitioned()) {
      for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
        RETURN_IF_FAILED(m_pMotionCompensator->compensate8x8Block(kFirstBlockOf8x8[blk8x8], blk8x8, neighbourhood,
                                                                  refList0, refList1, m_cPrediction16, false, true));
      }
    } else {
      RETURN_IF_FAILED(m_pMotionCompensator->buildMbInterPredictionMode0to3(neighbourhood, refList0, refList1,
                                                                            m_cPrediction16, false, true));
    }
    // Parts of the macroblock that lie over intra areas of the base layer take their prediction
    // from the base reconstruction. This comes before the copy to m_cOutput, so the stored
    // prediction includes them.
    if (baseReconPicture != nullptr) {
      RETURN_IF_FAILED(m_pMotionCompensator->fillIntraBaseRegions(neighbourhood, m_cPrediction16, baseReconPicture));
    }
    copyBuffer(m_cOutput, m_cPrediction16);
  } else {
    // The prediction signal of an inter macroblock left without motion compensation is zero. Every other path
    // writes the whole of m_cOutput.
    m_cOutput.clear();
  }
  // The buffer was cleared above, so after these two calls it holds this layer's own residual,
  // negative values included.
  addInterLumaResidual(mb, m_cResidual16.luma());
  addChromaResidual(mb.getCbpChroma(), m_cResidual16.cb(), m_cResidual16.cr());
  if ((mb.m_usResidualPredictionMask & 1) != 0) {
    if (baseResidualPicture == nullptr) {
      return fail(StatusCode::Failure, "reconstruction: residual prediction without the base layer's residual");
    }
    // Straight from the up-sampled base residual's macroblock, without a copy.
    addSaturated(m_cResidual16, baseResidualPicture->getFullSamplePicture().macroblockPlanes());
    if (baseMb != nullptr) {
      // The inherited residual counts as coded for deblocking; only the 4x4 block map is merged.
      mb.m_uiCbp |= baseMb->m_uiCbp & 0xFFFFu;
    }
  }
  if (doMotionCompensation) {
    m_cPrediction16.add(m_cResidual16);
    m_cPrediction16.clip();
  }
  // The base residual is already included, so the next layer inherits the sum of the layers below
  // it.
  storeInto(residualPicture, m_cResidual16);
  // Without motion compensation this buffer is still the cleared one: zeros are stored as the
  // reconstruction, and only the residual picture carries the macroblock's content.
  reconPicture.getFullSamplePicture().storeMbBuffer(m_cPrediction16);
  return StatusCode::Ok;
}

// Handles the three intra kinds of a layer: I_PCM, intra taken from the base picture, and ordinary
// intra prediction. For the last two m_cResidual16 serves as the reconstruction buffer despite its
// name. Each branch leaves the prediction in m_cOutput, which the caller stores.
StatusCode MacroblockReconstructor::reconstructIntraLayer(MacroblockNeighbourhood& neighbourhood, Frame& reconPicture,
                                                          Frame* baseReconPicture) {
  const MacroblockData& mb = neighbourhood.current();
  PictureBuffer16& picture = reconPicture.getFullSamplePicture();
  if (mb.isPcm()) {
    const uint8_t* samples = reinterpret_cast<const uint8_t*>(mb.m_pCoeff->m_asCoeff.data());
    const YuvPlanes<const uint8_t> pcm{{samples, 16}, {samples + 256, 8}, {samples + 320, 8}};
    widenMacroblock(pcm, picture.macroblockPlanes());
    // Read back from the picture just written, so the prediction signal of I_PCM is the samples
    // themselves.
    m_cOutput.loadFromPicture(picture);
    return StatusCode::Ok;
  }
  if (mb.m_iMbMode == kMbIntraBase) {
    if (baseReconPicture == nullptr) {
      return fail(StatusCode::Failure, "reconstruction: an inter-layer intra macroblock without the base picture");
    }
    // The up-sampled base samples are the prediction. They stay unchanged in m_cOutput while the
    // residual is added to a copy, clipped because the result is samples.
    m_cOutput.loadFromPicture(baseReconPicture->getFullSamplePicture());
    copyBuffer(m_cResidual16, m_cOutput);
    addInterLumaResidual(mb, m_cResidual16.luma(), true);
    addChromaResidual(mb.getCbpChroma(), m_cResidual16.cb(), m_cResidual16.cr(), true);
    picture.storeMbBuffer(m_cResidual16);
    return StatusCode::Ok;
  }
  // Brings the neighbouring samples of the picture into the buffer, since prediction inside it
  // reads them from there.
  m_cResidual16.loadIntraNeighbours(picture);
  RETURN_IF_FAILED(reconstructIntraInBuffer(neighbourhood));
  picture.storeMbBuffer(m_cResidual16);
  return StatusCode::Ok;
}

// The 16-bit counterpart of reconstructIntra(): it works in m_cResidual16 and copies each
// prediction to m_cOutput before its residual is added. Residuals are clipped as they are added,
// because later blocks predict from these samples and must see the final values.
StatusCode MacroblockReconstructor::reconstructIntraInBuffer(MacroblockNeighbourhood& neighbourhood) {
  MacroblockData& mb = neighbourhood.current();
  m_pIntraPredictor->setNeighbourMask(neighbourhood.getIntraAvailMask());
  m_pIntraPredictor->setCornerRow(-1);
  const Plane<int16_t> luma = m_cResidual16.luma();
  const Plane<int16_t> output = m_cOutput.luma();
  const int16_t* coefficients = m_asDequantCoeff.data();
  int chromaCbp = mb.getCbpChroma();
  if (mb.isIntra16x16()) {
    chromaCbp = mb.getIntra16x16ChromaCbp();
    RETURN_IF_FAILED(m_pIntraPredictor->predLuma16x16(luma, mb.getIntra16x16PredMode()));
    copySamples(luma, output, 16, 16);
    const bool withAc = mb.getIntra16x16LumaCbp();
    for (int blk = 0; blk < 16; ++blk) {
      if (withAc) {
        addInverse4x4(blockPlane(luma, blk), coefficients + 16 * blk, true);
      } else if (coefficients[16 * blk] != 0) {
        addDcOnly4x4(blockPlane(luma, blk), coefficients[16 * blk], true);
      }
    }
  } else if (mb.m_iMbMode == kMbIntraNxN && mb.m_bTransform8x8) {
    RETURN_IF_FAILED(reconstructIntra8x8Blocks(neighbourhood, luma, true, [&output](int blk8x8, Plane<int16_t> block) {
      copySamples(block, block8x8Plane(output, blk8x8), 8, 8);
    }));
  } else if (mb.m_iMbMode == kMbIntraNxN) {
    for (int blk = 0; blk < 16; ++blk) {
      const int mode = resolveIntraMode(mb.m_aucIntraPredMode[blk], predictedIntraMode(neighbourhood, blk, false));
      if (mode > kIntraHorizontalUp) {
        return fail(StatusCode::InvalidValue, "reconstruction: Intra4x4 mode %d of block %d", mode, blk);
      }
      // As in the 8-bit path, later blocks read the resolved mode from here.
      mb.m_aucIntraPredMode[blk] = static_cast<uint8_t>(mode);
      const Plane<int16_t> block = blockPlane(luma, blk);
      RETURN_IF_FAILED(m_pIntraPredictor->predLuma4x4(block, mode, blk));
      copySamples(block, blockPlane(output, blk), 4, 4);
      if ((m_uiLumaBlocks >> blk) & 1) {
        addInverse4x4(block, coefficients + 16 * blk, true);
      }
    }
  } else {
    return fail(StatusCode::Failure, "reconstruction: macroblock mode %d is not an intra mode of a layer",
                mb.m_iMbMode);
  }
  RETURN_IF_FAILED(m_pIntraPredictor->predChroma(m_cResidual16.cb(), m_cResidual16.cr(), mb.m_ucIntraChromaPredMode));
  copySamples(m_cResidual16.cb(), m_cOutput.cb(), 8, 8);
  copySamples(m_cResidual16.cr(), m_cOutput.cr(), 8, 8);
  addChromaResidual(chromaCbp, m_cResidual16.cb(), m_cResidual16.cr(), true);
  return StatusCode::Ok;
}

// Takes over from the base macroblock what the bitstream left out. In base mode that is the mode
// and the whole motion; otherwise it is just the reference indices of partitions whose prediction
// flag is set. Vectors are not formed here, that is deriveMotion()'s work. A missing base
// macroblock is an error only if something is needed from it.
StatusCode MacroblockReconstructor::applyInterLayerMotion(MacroblockNeighbourhood& neighbourhood,
                                                          const MacroblockData* baseMb) {
  MacroblockData& mb = neighbourhood.current();
  if (mb.m_bBaseModeFlag) {
    if (baseMb == nullptr) {
      return fail(StatusCode::Failure, "reconstruction: a base-mode macroblock without a base macroblock");
    }
    // What up-sampling learnt of the base macroblocks under this one (for the intra base regions).
    mb.m_ucBaseMbPresent = baseMb->m_ucBaseMbPresent;
    mb.m_ucBaseMbIntra = baseMb->m_ucBaseMbIntra;
    // The field decision belongs to this layer, so it is saved across the copy; the base mode flag
    // is set afresh for the same reason.
    const uint8_t fieldMb = mb.m_bFieldMb;
    RETURN_IF_FAILED(mb.copyModeAndMotion(*baseMb));
    mb.m_bFieldMb = fieldMb;
    mb.m_bBaseModeFlag = 1;
    // An intra base macroblock lends its samples, not its prediction modes, so the mode becomes
    // the one that reconstructIntraLayer() fills from the base picture.
    if (mb.isIntra()) {
      mb.m_iMbMode = kMbIntraBase;
    }
    return StatusCode::Ok;
  }
  // Only the partitioned inter modes have prediction flags of their own; intra and skipped
  // macroblocks leave here.
  if (mb.m_iMbMode < kMb16x16 || mb.m_iMbMode > kMb8x8Ref0) {
    return StatusCode::Ok;
  }
  for (int list = 0; list < 2; ++list) {
    MbMotionRecord& motion = mb.motion(list);
    if (motion.m_usMotionPredMask == 0) {
      continue;
    }
    if (baseMb == nullptr) {
      return fail(StatusCode::Failure,
                  "reconstruction: motion prediction from the base layer without a base macroblock");
    }
    const MbMotionRecord& baseMotion = baseMb->motion(list);
    // The flag alone does not suffice: a default set for the whole macroblock also marks
    // partitions that do not use this list, and their index must stay as it is.
    const auto predicted = [&](int blk) {
      return motion.getMotionPredFlag(blk) && mb.usesList(kBlock8x8Of[blk], list);
    };
    switch (mb.m_iMbMode) {
      case kMb16x16:
        if (predicted(0)) {
          motion.setRefIdxAll(baseMotion.getRefIdx(0));
        }
        break;
      case kMb16x8:
        for (int blk : {0, 8}) {
          if (predicted(blk)) {
            motion.setRefIdx16x8(baseMotion.getRefIdx(blk), blk);
          }
        }
        break;
      case kMb8x16:
        for (int blk : {0, 2}) {
          if (predicted(blk)) {
            motion.setRefIdx8x16(baseMotion.getRefIdx(blk), blk);
          }
        }
        break;
      default:
        for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
          const int blk = kFirstBlockOf8x8[blk8x8];
          if (mb.m_aiSubMbMode[blk8x8] != kSubMbDirect && predicted(blk)) {
            motion.setRefIdx8x8(baseMotion.getRefIdx(blk), blk);
          }
        }
        break;
    }
  }
  return StatusCode::Ok;
}

// Completes the vectors before compensation. Base mode already has them from the base macroblock
// and deriving them again would overwrite them.
StatusCode MacroblockReconstructor::deriveMotion(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb) {
  MacroblockData& mb = neighbourhood.current();
  if (mb.m_bBaseModeFlag) {
    return StatusCode::Ok;
  }
  if (mb.isIntra()) {
    for (int list = 0; list < 2; ++list) {
      mb.motion(list).reset(-1);
    }
    return StatusCode::Ok;
  }
  if (mb.is8x8Partitioned()) {
    // The 8x8 blocks go in coding order, since the vector prediction of a later block uses the
    // vectors of the earlier ones.
    for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
      RETURN_IF_FAILED(m_pMotionCompensator->calc8x8Mvs(kFirstBlockOf8x8[blk8x8], blk8x8, neighbourhood, baseMb));
    }
    return StatusCode::Ok;
  }
  if (mb.isSkipOrDirect() && neighbourhood.sliceHeader().slice_type != 1) {
    // P_Skip: list 0, index 0, the predicted vector.
    neighbourhood.setPSkipMotion();
    mb.motion(1).reset(0);
    return StatusCode::Ok;
  }
  return m_pMotionCompensator->calcMbMotionWithBase(neighbourhood, baseMb);
}

}  // namespace h264
