// Residual coding of layer pictures with a search over the macroblock QP and the transform size: the mode and motion
// are decided already, and only the residual (and whether it is predicted from the base layer) is chosen for the
// lowest lambda * bits + distortion.

#include <algorithm>
#include <array>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"

namespace h264 {
namespace {

// Starting value of the best cost in both residual searches: the first candidate that costs less
// is taken. recodeResidualWithQpSearch also tests against it at the end, because a best cost still
// at this value means that no candidate was accepted.
constexpr double kStartCost = 1e30;
/// Bytes of the refinement significance map (luma from byte 384, chroma from 640).
constexpr int kSignificanceMapSize = 768;

// Both conditions must hold: a slice flagged as base layer never counts, and a dependency id of -1
// stands for having no base layer to refer to.
bool sliceHasBaseLayer(const SliceHeader& sliceHeader) {
  return !sliceHeader.layer_base_flag && sliceHeader.m_iBaseLayerDependencyId != -1;
}

/// Positions a frame's layout on the macroblock when it is not the layout of `reference`.
StatusCode positionOn(PictureBuffer16& picture, const PictureBuffer16& reference, const MacroblockNeighbourhood& nb) {
  // The layouts are compared by address, not by content. Pictures that share one layout object
  // also share its macroblock position, so only a separate layout has to be moved.
  if (&picture.layout() == &reference.layout()) {
    return StatusCode::Ok;
  }
  // The field argument is true only for a field macroblock of an MBAFF picture; a field macroblock
  // elsewhere passes false.
  return picture.layout().setMacroblock(nb.mbY(), nb.mbX(), nb.isMbaff() && nb.isFieldMb());
}

/// Turns the quantizer's clipping of reconstructed samples off for its lifetime and then restores it: a residual
/// signal (a prediction error or a refinement difference) is never clipped to the sample range.
class ClippingOff {
public:
  // The old setting is read in the initialiser list, before the body switches clipping off. Saving
  // it, rather than assuming that clipping was on, lets guards nest.
  explicit ClippingOff(TransformQuantizer& quantizer) : m_rQuantizer(quantizer), m_bSaved(quantizer.getClipping()) {
    quantizer.setClipping(false);
  }
  // Runs on each way out of the scope, including the early returns of RETURN_IF_FAILED, so a
  // failed candidate cannot leave clipping off for later macroblocks.
  ~ClippingOff() { m_rQuantizer.setClipping(m_bSaved); }
  // A copy would restore the setting when it is destroyed, while the first guard is still meant to
  // hold clipping off.
  ClippingOff(const ClippingOff&) = delete;
  ClippingOff& operator=(const ClippingOff&) = delete;

private:
  // Held by reference, so the quantizer must outlive the guard.
  TransformQuantizer& m_rQuantizer;
  bool m_bSaved;
};

/// The candidate takes the decided mode and motion of the current macroblock (loadFrom clears them).
void takeDecidedMode(MbTrialData& candidate, const MacroblockData& decided) {
  // This overwrites the whole macroblock record, so callers set their trial QP, transform flag and
  // prediction flag afterwards. Motion vectors and their differences live in the candidate itself
  // and are copied separately for both lists.
  candidate.mb().copyAllFrom(decided);
  for (int list = 0; list < 2; ++list) {
    candidate.m_acMotion[list].copyFrom(decided.motion(list));
    candidate.m_acMvd[list].copyFrom(decided.mvd(list));
  }
}

}  // namespace

// Codes the macroblock once for each combination of residual prediction, QP and transform size,
// and writes each new best straight to the outputs. With qpRange 1, decided QP 26, both transforms
// and adaptive prediction, that is 2 * 3 * 2 = 12 candidates at QP 25 to 27. The mode changes only
// when a P_Skip winner has to be converted at the end.
StatusCode MacroblockEncoder::encodeResidualWithQpSearch(MacroblockNeighbourhood& neighbourhood, Frame& picture,
                                                         Frame* secondOutput, Frame* baseResidual, bool& coded,
                                                         double lambda, int qpRange) {
  if (!m_bInitialised || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "residual QP search: the macroblock encoder is not prepared");
  }
  const SliceHeader& sliceHeader = *m_pSliceHeader;
  const PictureParameterSet& pps = sliceHeader.getPps();
  MacroblockData& current = neighbourhood.current();
  // Outside the window the reader sees no base layer (no residual prediction).
  const bool baseLayer = sliceHasBaseLayer(sliceHeader) && current.m_bBaseLayerAvailable;
  const bool cabac = pps.entropy_coding_mode_flag;
  // With CABAC a missing base residual fails here, before the decision is opened; with CAVLC the
  // same lack is caught when the passes are set up.
  if (cabac && baseLayer && baseResidual == nullptr) {
    return fail(StatusCode::Failure, "residual QP search: the base layer's residual is missing");
  }
  const SliceType sliceType = neighbourhood.slice().sliceType;
  // Read before the search, so that the QP range stays centred on the decided value although
  // winners are copied back into this same macroblock.
  const int decidedQp = current.m_ucQp;

  // The source macroblock is the prediction error in `picture`, which also receives the result.
  RETURN_IF_FAILED(openDecision(neighbourhood, decidedQp, lambda, picture, &picture));
  PictureBuffer16& target = picture.getFullSamplePicture();
  PictureBuffer16* second = secondOutput != nullptr ? &secondOutput->getFullSamplePicture() : nullptr;
  if (second != nullptr) {
    RETURN_IF_FAILED(positionOn(*second, target, neighbourhood));
  }
  PictureBuffer16* baseResidualPicture = baseResidual != nullptr ? &baseResidual->getFullSamplePicture() : nullptr;
  if (baseResidualPicture != nullptr) {
    RETURN_IF_FAILED(positionOn(*baseResidualPicture, target, neighbourhood));
  }

  const bool allow8x8 =
      pps.transform_8x8_mode_flag && current.isTransform8x8Allowed(sliceHeader.getSps().direct_8x8_inference_flag);
  // Clamping may shorten the range on one side: QP 50 with a range of 3 tries 47 to 51. A range of
  // 0 tries only the decided QP.
  const int qpLow = std::clamp(decidedQp - qpRange, 0, 51);
  const int qpHigh = std::clamp(decidedQp + qpRange, 0, 51);
  // Residual-prediction passes: false = none, true = from the base layer.
  bool passes[2] = {false, false};
  int passCount = 1;
  if (baseLayer) {
    if (baseResidualPicture == nullptr) {
      return fail(StatusCode::Failure, "residual QP search: the base layer's residual is missing");
    }
    // With adaptive prediction both variants compete, the one without prediction first. Without it
    // the base residual is always used, so the single pass is the predicted one. With no base
    // layer the initial single unpredicted pass remains.
    if (sliceHeader.adaptive_prediction_flag) {
      passes[1] = true;
      passCount = 2;
    } else {
      passes[0] = true;
    }
  }

  current.m_bBilinearPrediction = 0;
  bool baseResidualZero = false;
  // Trial buffer 4 serves as scratch space for the zero test. With an all-zero base residual both
  // kinds of pass start from the same zero prediction, so setting the flag on a winner found
  // without prediction leaves its samples unchanged.
  if (cabac && baseLayer) {
    m_aTrial[4].samples().loadFromPicture(*baseResidualPicture);
    baseResidualZero = m_aTrial[4].samples().isZero();
  }

  // The signal is a prediction error: its reconstruction is never clipped to the sample range.
  const ClippingOff clippingOff(*m_pTransformQuantizer);

  double bestCost = kStartCost;
  bool bestNeedsConversion = false;
  MotionVector conversionMvd;
  // Stays false when no candidate is accepted or when the winner has no coded coefficients.
  coded = false;
  const bool intraRounding = sliceType == SliceType::I;

  // The comparison below is strict, so on equal cost the earlier candidate stays: no prediction
  // before base prediction, lower QP before higher, 4x4 before 8x8.
  for (int pass = 0; pass < passCount; ++pass) {
    const bool fromBase = passes[pass];
    for (int qp = qpLow; qp <= qpHigh; ++qp) {
      for (int transformPass = 0; transformPass < (allow8x8 ? 2 : 1); ++transformPass) {
        const bool transform8x8 = transformPass == 1;
        MbTrialData& candidate = *m_pWork;
        // The same work buffer serves every candidate, so it is reloaded each time to drop what
        // the previous one left behind.
        candidate.loadFrom(neighbourhood);
        takeDecidedMode(candidate, current);
        MacroblockData& mb = candidate.mb();
        mb.m_bBilinearPrediction = 0;
        mb.setResidualPredictionFlag(fromBase);
        if (fromBase) {
          candidate.samples().loadFromPicture(*baseResidualPicture);
        } else {
          candidate.samples().clear();
        }
        // The prediction is copied before any residual is coded, because samples() later holds the
        // reconstruction that is stored in the target.
        candidate.prediction().copyLuma(candidate.samples());
        candidate.prediction().copyChroma(candidate.samples());
        // setQp is given the candidate's neighbourhood and no number, so the trial QP has to be in
        // the macroblock first.
        mb.m_ucQp = static_cast<uint8_t>(qp);
        m_pTransformQuantizer->setQp(candidate.neighbourhood(), intraRounding);

        // Luma and chroma coding add to the same mask and bit count. Bits 0 to 15 of the mask
        // stand for the 4x4 luma blocks and bits 16 and 17 hold the chroma value: 0x20001 means
        // luma block 0 is coded and chroma has value 2.
        uint32_t mask = 0;
        uint32_t bits = 0;
        uint32_t keptCost = 0;
        RETURN_IF_FAILED(codeLumaWithCostRules(candidate, transform8x8, false, nullptr, nullptr, mask, bits, keptCost));
        RETURN_IF_FAILED(codeChromaResidual(candidate, mask, bits, nullptr));
        mb.m_uiCbp = buildCbpWord(mask);
        candidate.m_iCoeffCost = static_cast<int32_t>(keptCost);
        // The 8x8 flag survives only if luma levels remain. A mask of 0x10000 has chroma alone, so
        // the flag becomes 0 even in the 8x8 pass.
        mb.m_bTransform8x8 = transform8x8 && (mask & 0xFFFFu) != 0 ? 1 : 0;
        // Comes after the coded block pattern and transform flag are settled and before the delta
        // QP is counted, so the bits match the final macroblock state.
        RETURN_IF_FAILED(m_pRdCostModel->fixMbQp(candidate.neighbourhood()));

        measureDistortion(candidate);
        const uint32_t distortion = candidate.getDistortion();
        MacroblockNeighbourhood& candidateNb = candidate.neighbourhood();
        // The writers feed a counter, which is reset before each measurement. These elements are
        // priced with m_cVlcWriter whichever entropy coding the PPS selects.
        m_cBitCounter.resetCount();
        RETURN_IF_FAILED(m_cVlcWriter.writeCbp(candidateNb));
        if (mb.m_uiCbp != 0) {
          RETURN_IF_FAILED(m_cVlcWriter.writeDeltaQp(candidateNb));
        }
        bits += static_cast<uint32_t>(m_cBitCounter.getCount());

        // A P_Skip macroblock that carries residual (or residual prediction) must be sent as P_L0_16x16.
        bool needsConversion = false;
        MotionVector mvd;
        if (sliceType == SliceType::P && mb.m_iMbMode == kMbSkip && (mb.m_uiCbp != 0 || fromBase)) {
          MotionVector predictor;
          candidateNb.predictMv(predictor, 1, 0, kPredictFromMedian, 0, 3);
          // The difference to the median predictor for the full 16x16 block and reference 0: a
          // vector of (5, -2) with predictor (3, 1) gives (2, -3).
          mvd = candidate.m_acMotion[0].getMv(0) - predictor;
          candidate.m_acMvd[0].setAll(mvd);
          mb.m_iMbMode = kMb16x16;
          m_cBitCounter.resetCount();
          // The candidate poses as 16x16 only while its header is counted. Errors are held in
          // status instead of being returned at once, so that the mode and vector differences are
          // put back first.
          StatusCode status = m_cVlcWriter.writeMbMode(candidateNb);
          if (status == StatusCode::Ok) {
            status = m_cSyntaxCoder.writeRefIndices(candidateNb, kMb16x16, 0);
          }
          if (status == StatusCode::Ok && baseLayer) {
            status = m_cSyntaxCoder.writeMotionPredFlags(candidateNb, kMb16x16, 0);
          }
          if (status == StatusCode::Ok) {
            status = m_cSyntaxCoder.writeMvds(candidateNb, kMb16x16, 0);
          }
          candidate.m_acMvd[0].clear();
          // Back to skip, because the skip tests below read the mode; the lasting conversion waits
          // until the search is over.
          mb.m_iMbMode = kMbSkip;
          RETURN_IF_FAILED(status);
          bits += static_cast<uint32_t>(m_cBitCounter.getCount());
          needsConversion = true;
        }
        // Skipped macroblocks: B_Skip costs its skip run only, P_Skip nothing beyond what was counted (no residual).
        const bool bSkip = sliceType == SliceType::B && mb.m_iMbMode == kMbSkip && !fromBase && mb.m_uiCbp == 0;
        const bool pSkip = sliceType == SliceType::P && mb.m_iMbMode == kMbSkip && !needsConversion;
        if (bSkip) {
          // Replaces the whole count, including the coded block pattern bits added above.
          bits = baseLayer ? 0 : 1;
        }

        // With lambda 10, 12 bits and a distortion of 300 the cost is 10 * 12 + 300 = 420.
        const double cost = lambda * static_cast<double>(bits) + static_cast<double>(distortion);
        if (cost < bestCost) {
          bestCost = cost;
          coded = mb.m_uiCbp != 0;
          // The winner is saved at once because the next candidate reuses the work buffer; a
          // later, better one simply overwrites it.
          target.storeMbBuffer(candidate.samples());
          if (second != nullptr) {
            second->storeMbBuffer(candidate.samples());
          }
          candidate.copyResidualBack(neighbourhood);
          // A skipped macroblock never carries the residual-prediction flag.
          current.setResidualPredictionFlag(fromBase || (baseResidualZero && !bSkip && !pSkip));
          bestNeedsConversion = needsConversion;
          conversionMvd = mvd;
        }
      }
    }
  }

  // Applied only after the loops, since every candidate takes its mode from the current
  // macroblock. Converting earlier would make later candidates start as 16x16, and neither the
  // skip tests nor the extra header cost would apply to them.
  if (bestNeedsConversion) {
    current.m_iMbMode = kMb16x16;
    current.mvd(0).setAll(conversionMvd);
  }
  return StatusCode::Ok;
}

// Searches QP and transform size for a refinement signal, with the mode and motion taken from
// `decided` and the centre QP from `neighbourhood`. The winner's levels go to `refinement` and its
// residual data to `neighbourhood`. Unlike encodeResidualWithQpSearch, it does not store the
// reconstructed samples in the picture.
StatusCode MacroblockEncoder::recodeResidualWithQpSearch(MacroblockNeighbourhood& neighbourhood,
                                                         MacroblockNeighbourhood& decided,
                                                         MbCoefficientRecord& refinement, Frame& refinementFrame,
                                                         double lambda, bool keepAll, int qpRange,
                                                         uint8_t* significance) {
  if (!m_bInitialised || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "residual QP search: the macroblock encoder is not initialised");
  }
  const MacroblockData& decidedMb = decided.current();
  // Only plain 4x4 and 8x8 luma coding is tried below, so Intra16x16 is refused before anything is
  // changed.
  if (decidedMb.isIntra16x16()) {
    return fail(StatusCode::Failure, "refinement re-code of an Intra16x16 macroblock (%d, %d)", neighbourhood.mbX(),
                neighbourhood.mbY());
  }
  Frame* view = refinementFrame.getPictureOfStructure(neighbourhood.getPictureStructure());
  if (view == nullptr) {
    return fail(StatusCode::Failure, "refinement re-code: no view of the refinement frame");
  }
  const SliceHeader& sliceHeader = *m_pSliceHeader;
  const PictureParameterSet& pps = sliceHeader.getPps();
  const int currentQp = neighbourhood.current().m_ucQp;
  // The refinement signal is both the source and the picture the candidates would be reconstructed into.
  RETURN_IF_FAILED(openDecision(neighbourhood, currentQp, lambda, *view, view));

  const bool intra = decidedMb.m_iMbMode == kMbIntraNxN;
  const bool intra8x8 = intra && decidedMb.m_bTransform8x8;
  // In an intra NxN macroblock the transform size is tied to the prediction block size, so exactly
  // one size is tried. Other macroblocks always try 4x4, and 8x8 where it is permitted.
  bool try4x4 = !intra8x8;
  bool try8x8 = intra8x8;
  if (!intra) {
    try8x8 =
        pps.transform_8x8_mode_flag && decidedMb.isTransform8x8Allowed(sliceHeader.getSps().direct_8x8_inference_flag);
  }
  // Every coded block is kept in intra macroblocks, I slices and where the caller asks for it.
  const bool keepEverything = keepAll || intra || neighbourhood.slice().sliceType == SliceType::I;
  const int qpLow = std::clamp(currentQp - qpRange, 0, 51);
  const int qpHigh = std::clamp(currentQp + qpRange, 0, 51);

  // The signal is a difference: its reconstruction is never clipped to the sample range.
  const ClippingOff clippingOff(*m_pTransformQuantizer);

  // workMarks belongs to the candidate being coded and bestMarks to the best so far. A null
  // `significance` turns the marking off; otherwise it must point to kSignificanceMapSize bytes.
  std::array<uint8_t, kSignificanceMapSize> workMarks{};
  std::array<uint8_t, kSignificanceMapSize> bestMarks{};
  uint8_t* marks = significance != nullptr ? workMarks.data() : nullptr;
  double bestCost = kStartCost;
  for (int qp = qpLow; qp <= qpHigh; ++qp) {
    for (int transformPass = 0; transformPass < 2; ++transformPass) {
      const bool transform8x8 = transformPass == 1;
      if ((transform8x8 && !try8x8) || (!transform8x8 && !try4x4)) {
        continue;
      }
      MbTrialData& candidate = *m_pWork;
      candidate.loadFrom(neighbourhood);
      takeDecidedMode(candidate, decidedMb);
      MacroblockData& mb = candidate.mb();
      // Zero samples and zero prediction make the residual equal to the whole refinement signal.
      candidate.samples().clear();
      candidate.prediction().clear();
      mb.m_ucQp = static_cast<uint8_t>(qp);
      mb.m_bTransform8x8 = transform8x8 ? 1 : 0;
      m_pTransformQuantizer->setQp(candidate.neighbourhood(), keepAll || intra);
      if (marks != nullptr) {
        // Each candidate starts from the caller's untouched map, so marks made by a rejected
        // candidate do not leak into the next.
        std::copy(significance, significance + kSignificanceMapSize, workMarks.begin());
      }

      uint32_t mask = 0;
      uint32_t bits = 0;
      uint32_t keptCost = 0;
      RETURN_IF_FAILED(
          codeLumaWithCostRules(candidate, transform8x8, keepEverything, marks, nullptr, mask, bits, keptCost));
      RETURN_IF_FAILED(codeChromaResidual(candidate, mask, bits, marks));
      mb.m_uiCbp = buildCbpWord(mask);
      candidate.m_iCoeffCost = static_cast<int32_t>(keptCost);
      mb.m_bTransform8x8 = transform8x8 && (mask & 0xFFFFu) != 0 ? 1 : 0;
      RETURN_IF_FAILED(m_pRdCostModel->fixMbQp(candidate.neighbourhood()));

      measureDistortion(candidate);
      m_cBitCounter.resetCount();
      RETURN_IF_FAILED(m_cVlcWriter.writeCbp(candidate.neighbourhood()));
      if (mb.m_uiCbp != 0) {
        RETURN_IF_FAILED(m_cVlcWriter.writeDeltaQp(candidate.neighbourhood()));
      }
      bits += static_cast<uint32_t>(m_cBitCounter.getCount());
      // Mode and motion bits are left out: they are the same for every candidate and would not
      // change the ranking.
      const double cost = lambda * static_cast<double>(bits) + static_cast<double>(candidate.getDistortion());
      if (cost < bestCost) {
        bestCost = cost;
        refinement.copyFrom(candidate.m_cCoeffs);
        candidate.copyResidualBack(neighbourhood);
        if (marks != nullptr) {
          bestMarks = workMarks;
        }
      }
    }
  }
  // Without an accepted candidate bestMarks is still all zero, and copying it would wipe the
  // caller's map.
  if (marks != nullptr && bestCost < kStartCost) {
    std::copy(bestMarks.begin(), bestMarks.end(), significance);
  }
  return StatusCode::Ok;
}

// Tries base-mode candidates that reuse the decided motion and code what is left of the source
// after the base residual is taken away. Each one competes with `best` through compareAndSwap,
// which may exchange the two pointers, so `working` is read again for each candidate.
StatusCode MacroblockEncoder::estimateBaseModeQpRange(MbTrialData*& working, MbTrialData*& best,
                                                      const ReferenceFrameArray& list0,
                                                      const ReferenceFrameArray& list1,
                                                      MacroblockNeighbourhood& decided, const MbBuffer16& baseResidual,
                                                      Frame& prediction, int qpRange) {
  if (!m_bInitialised || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "base-mode QP range: the macroblock encoder is not prepared");
  }
  const SliceHeader& sliceHeader = *m_pSliceHeader;
  const PictureParameterSet& pps = sliceHeader.getPps();
  const MacroblockData& decidedMb = decided.current();
  const bool intraRounding = sliceHeader.temporal_level == 0;
  const bool pSkip = decidedMb.m_iMbMode == kMbSkip && decided.slice().sliceType == SliceType::P;
  const bool allow8x8 = pps.transform_8x8_mode_flag &&
                        decidedMb.isTransform8x8Allowed(sliceHeader.getSps().direct_8x8_inference_flag) && !pSkip;
  // Looks at bits 24 to 27 of the coded block pattern only, while the QP choice below tests
  // everything from bit 24 up. The two can therefore differ: with 0x10000000 and no residual
  // prediction this is false, yet the QP is still fixed.
  const bool previousResidual = (decidedMb.m_uiCbp & (0xFu << 24)) != 0 || decidedMb.getResidualPredictionFlag();
  bool try4x4 = true;
  bool try8x8 = allow8x8;
  // An earlier residual locks the transform size to the one it used; without one, both sizes
  // compete. Where 8x8 is not permitted, 4x4 is the only choice.
  if (!allow8x8 || (previousResidual && !decidedMb.m_bTransform8x8)) {
    try8x8 = false;
  } else if (previousResidual && decidedMb.m_bTransform8x8) {
    try4x4 = false;
  }
  int qpLow = 0;
  int qpHigh = 0;
  if ((decidedMb.m_uiCbp >> 24) == 0) {
    const int sliceQp = pps.pic_init_qp + sliceHeader.slice_qp_delta;
    qpLow = std::clamp(sliceQp - qpRange, 0, 51);
    qpHigh = std::clamp(sliceQp + qpRange, 0, 51);
  } else {
    // A single QP, 6 below the decided one and not under 0: 30 becomes 24 and 4 becomes 0. Six QP
    // steps halve the H.264 quantizer step size.
    qpLow = qpHigh = std::max(static_cast<int>(decidedMb.m_ucQp) - 6, 0);
  }

  PictureBuffer16& predictionPicture = prediction.getFullSamplePicture();
  RETURN_IF_FAILED(positionOn(predictionPicture, predictionPicture, decided));
  MbBuffer16& source = *m_pSourceMb;
  // Changes the shared source macroblock in place, and the matching add() at the end undoes it.
  // Nothing between the two may return early, or later candidates would be measured against a
  // reduced source.
  source.subtract(baseResidual);
  StatusCode status = StatusCode::Ok;
  // Failures are carried in status and end both loops through their conditions, so that control
  // still reaches the restoring add().
  for (int qp = qpLow; qp <= qpHigh && status == StatusCode::Ok; ++qp) {
    for (int transformPass = 0; transformPass < 2 && status == StatusCode::Ok; ++transformPass) {
      const bool transform8x8 = transformPass == 1;
      if ((transform8x8 && !try8x8) || (!transform8x8 && !try4x4)) {
        continue;
      }
      MbTrialData& candidate = *working;
      candidate.clear();
      candidate.samples().loadFromPicture(predictionPicture);
      status = candidate.mb().copyModeAndMotion(decidedMb);
      if (status != StatusCode::Ok) {
        break;
      }
      for (int list = 0; list < 2; ++list) {
        candidate.m_acMotion[list].copyFrom(decidedMb.motion(list));
        candidate.m_acMvd[list].copyFrom(decidedMb.mvd(list));
      }
      candidate.mb().m_bBaseModeFlag = 1;
      // All 16 bits are set to match the source, from which the base residual was subtracted over
      // the whole macroblock.
      candidate.mb().m_usResidualPredictionMask = 0xFFFF;
      candidate.mb().m_bTransform8x8 = transform8x8 ? 1 : 0;
      candidate.mb().m_ucQp = static_cast<uint8_t>(qp);
      m_pTransformQuantizer->setQp(candidate.neighbourhood(), intraRounding);
      status = transform8x8 ? encodeInterResidual8x8(candidate, nullptr, list0, list1, true, 0, true, nullptr)
                            : encodeInterResidual(candidate, nullptr, list0, list1, true, 0, true, nullptr);
      // Only a candidate that was coded without error may compete, so a failure leaves the
      // previous best in place.
      if (status == StatusCode::Ok) {
        compareAndSwap(working, best);
      }
    }
  }
  source.add(baseResidual);
  return status;
}

// Uses the base layer's reconstruction as the prediction and codes the remaining difference, once
// with the 4x4 transform and again with 8x8 if the PPS enables it. It does not set the quantizer's
// QP itself, so that must be done beforehand.
StatusCode MacroblockEncoder::estimateIntraFromBase(MbTrialData*& working, MbTrialData*& best,
                                                    Frame* baseReconstruction, bool bSliceCodes,
                                                    MacroblockNeighbourhood* base) {
  // Checked before the permission flag, so a missing reconstruction is an error even where this
  // candidate is not allowed.
  if (baseReconstruction == nullptr) {
    return fail(StatusCode::Failure, "inter-layer intra candidate without the base layer's reconstruction");
  }
  if (!m_bIntraBaseAllowed) {
    return StatusCode::Ok;
  }
  // Without base macroblock data this is false; the result sets the base mode flag and is passed
  // on to the cost calculation.
  const bool baseIntra = base != nullptr && base->current().isIntra();
  const bool cabac = m_pSliceHeader->getPps().entropy_coding_mode_flag;
  PictureBuffer16& basePicture = baseReconstruction->getFullSamplePicture();
  MbTrialData& first = *working;
  RETURN_IF_FAILED(positionOn(basePicture, basePicture, first.neighbourhood()));
  // The base layer's expected distortion under the macroblock is what this candidate inherits.
  const int32_t lardoPenalty = m_bLardo ? lardoBaseSum(first.neighbourhood(), baseReconstruction) : 0;
  m_iLardoPenalty = lardoPenalty;
  for (int transformPass = 0; transformPass < (m_pSliceHeader->getPps().transform_8x8_mode_flag ? 2 : 1);
       ++transformPass) {
    const bool transform8x8 = transformPass == 1;
    // Taken anew in each pass: after a swap `working` points at the buffer of the former best,
    // whose contents are then cleared.
    MbTrialData& candidate = *working;
    candidate.clear();
    MacroblockData& mb = candidate.mb();
    mb.m_iMbMode = kMbIntraBase;
    mb.m_bBaseModeFlag = baseIntra ? 1 : 0;
    mb.m_ucQp = candidate.neighbourhood().current().m_ucQp;
    if (cabac && !transform8x8) {
      mb.setResidualPredictionFlag(true);
    }
    mb.m_bTransform8x8 = transform8x8 ? 1 : 0;
    candidate.samples().loadFromPicture(basePicture);
    // Saved before the luma groups are coded, while samples() still holds the pure base
    // reconstruction.
    candidate.prediction().copyLuma(candidate.samples());
    candidate.prediction().copyChroma(candidate.samples());
    uint32_t bits = 0;
    uint32_t mask = 0;
    for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
      RETURN_IF_FAILED(codeLumaGroup(candidate, blk8x8, transform8x8, bits, mask, nullptr));
    }
    RETURN_IF_FAILED(codeChromaResidual(candidate, mask, bits, nullptr));
    mb.m_uiCbp = buildCbpWord(mask);
    candidate.m_acMotion[0].setMotionPredFlagAll(false);
    candidate.m_acMotion[1].setMotionPredFlagAll(false);
    RETURN_IF_FAILED(finishRdCost(candidate, bits, bSliceCodes, baseIntra));
    // The penalty has to be added between the cost calculation and the comparison; any later and
    // it could not influence which candidate wins.
    if (m_bLardo) {
      addLardoPenalty(candidate, lardoPenalty, false);
    }
    compareAndSwap(working, best);
  }
  return StatusCode::Ok;
}

}  // namespace h264
