/*
 * Chooses how one macroblock is coded by trying candidates and then stores the winner in the
 * neighbourhood and the output pictures. A driver needs init() and then prepareSlice(). For each
 * macroblock it calls openDecision(), which loads the trial buffers and the source samples, and
 * then runs the estimators, which build a candidate in m_pWork and exchange it with m_pBest when
 * it costs less. The source macroblock is shared state: to try residual prediction a driver
 * subtracts the base residual from it in place and adds it back before the next group of
 * candidates. storeMacroblock() ends the decision by normalising the winner's motion, copying it
 * back and writing samples, prediction and residual as requested.
 */
#include "encoder/macroblock/macroblock_encoder.h"

#include <algorithm>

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
#include "encoder/config/encoding_config.h"
#include "encoder/macroblock/encoder_intra_predictor.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/motion_search.h"

namespace h264 {

MacroblockEncoder::MacroblockEncoder() = default;
MacroblockEncoder::~MacroblockEncoder() = default;

// Keeps the six pointers without copying the modules, so they must outlive the encoder's use of
// them. All of them are checked before the first assignment, so a failed call leaves the earlier
// set-up untouched.
StatusCode MacroblockEncoder::init(TransformQuantizer* transformQuantizer, EncoderIntraPredictor* intraPredictor,
                                   MotionSearch* motionSearch, const EncodingConfig* codingParams,
                                   RdCostModelIf* rdCostModel, BlockDistortion* distortion) {
  if (transformQuantizer == nullptr || intraPredictor == nullptr || motionSearch == nullptr ||
      codingParams == nullptr || rdCostModel == nullptr || distortion == nullptr) {
    return fail(StatusCode::Failure, "macroblock encoder: a module is missing");
  }
  m_pTransformQuantizer = transformQuantizer;
  m_pIntraPredictor = intraPredictor;
  m_pMotionSearch = motionSearch;
  m_pCodingParams = codingParams;
  m_pRdCostModel = rdCostModel;
  m_pDistortion = distortion;
  // The intra, enhancement, estimation and re-decision drivers test this flag. encodeAvcMb() asks
  // the syntax coder whether a slice is prepared instead.
  m_bInitialised = true;
  return StatusCode::Ok;
}

// The syntax coder is closed first. If that fails, the return comes before any pointer is cleared
// and the encoder still counts as initialised.
StatusCode MacroblockEncoder::uninit() {
  RETURN_IF_FAILED(m_cSyntaxCoder.uninit());
  m_pTransformQuantizer = nullptr;
  m_pIntraPredictor = nullptr;
  m_pMotionSearch = nullptr;
  m_bInitialised = false;
  return StatusCode::Ok;
}

// Connects the writer to a bit counter, so that candidates are priced by counting the bits their
// syntax would take. The address of sliceHeader is kept and read by every driver, so the header
// must stay alive and in place until the next prepareSlice(). A failing step returns before that
// pointer is replaced.
StatusCode MacroblockEncoder::prepareSlice(SliceHeader& sliceHeader) {
  RETURN_IF_FAILED(m_cSyntaxCoder.prepareSlice(sliceHeader, &m_cVlcWriter, m_pRdCostModel));
  RETURN_IF_FAILED(m_cVlcWriter.init(&m_cBitCounter));
  RETURN_IF_FAILED(m_cVlcWriter.openSlice(sliceHeader));
  // The estimators take these pointers by reference and may exchange them, so after a macroblock
  // m_pBest can point at either slot. openDecision() sets the same start again for each
  // macroblock.
  m_pBest = &m_aTrial[0];
  m_pWork = &m_aTrial[1];
  m_pSubBest = &m_aTrial[2];
  m_pSubWork = &m_aTrial[3];
  m_pSliceHeader = &sliceHeader;
  return StatusCode::Ok;
}

// The layer index is forced into the range of the tables: -1 becomes 0, and anything from
// kMaxLayers upward becomes kMaxLayers - 1. A null lossRates keeps the rates set before; otherwise
// the array must hold at least m_aiLossRate.size() entries.
void MacroblockEncoder::setLardo(bool on, int layer, const int32_t* lossRates) {
  m_bLardo = on;
  m_iLardoLayer = std::clamp(layer, 0, kMaxLayers - 1);
  if (lossRates != nullptr) {
    for (size_t k = 0; k < m_aiLossRate.size(); ++k) {
      m_aiLossRate[k] = lossRates[k];
    }
  }
}

// Returns null until a slice has been prepared, so it can be asked at any time.
const uint8_t* MacroblockEncoder::scalingList(int index) const {
  return m_pSliceHeader != nullptr ? m_pSliceHeader->getScalingList(index) : nullptr;
}

// Slice-level test: the slice must not be a layer-base slice and must name a base layer, where -1
// stands for none. With a non-null base the slice header is dereferenced, so prepareSlice() must
// have run.
bool MacroblockEncoder::isBaseAvailable(const MacroblockNeighbourhood* base) const {
  return base != nullptr && !m_pSliceHeader->layer_base_flag && m_pSliceHeader->m_iBaseLayerDependencyId != -1;
}

// Adds the test for this macroblock, read from the current layer's data and not from base. The
// drivers test the base macroblock's own flag separately as baseUsable, because a base can be
// present and still be unusable for base mode.
bool MacroblockEncoder::isBaseAvailableFor(const MacroblockNeighbourhood& current,
                                           const MacroblockNeighbourhood* base) const {
  return isBaseAvailable(base) && current.current().m_bBaseLayerAvailable;
}

// Limits the bottom macroblock of an MBAFF field pair to the classes its already decided top
// partner permits; any other macroblock keeps the defaults of ClassRule. An inter partner gives
// inter only. An intra partner gives intra, and inter as well if either macroblock of the base
// pair is inter. The drivers must consult the result before trying a candidate of either class.
MacroblockEncoder::ClassRule MacroblockEncoder::pairClassRule(const MacroblockNeighbourhood& neighbourhood,
                                                              const MacroblockNeighbourhood* base) {
  ClassRule rule;
  if (!neighbourhood.isMbaff() || !neighbourhood.isFieldMb() || neighbourhood.isTop()) {
    return rule;
  }
  const MacroblockData& partner = neighbourhood.pair();
  rule.intraAllowed = partner.isIntra();
  rule.interAllowed = partner.isInter() || (base != nullptr && (base->current().isInter() || base->pair().isInter()));
  return rule;
}

// Makes the writer count with P-slice codes by binding the candidate to a copy of its slice whose
// type is changed to P. With bSliceCodes set, the candidate stays on its own slice. Each call
// needs a matching restoreSliceCodes(), or later steps would see the wrong slice type.
void MacroblockEncoder::useSliceCodes(MbTrialData& candidate, bool bSliceCodes) {
  if (!bSliceCodes) {
    // The copy is a member and not a local, because the candidate still refers to the slice while
    // the writer runs, after this function has returned. There is one copy, so it serves one
    // candidate at a time.
    m_cPSliceContext = candidate.neighbourhood().slice();
    m_cPSliceContext.sliceType = SliceType::P;
    candidate.neighbourhood().rebindSlice(m_cPSliceContext);
  }
}

// Binds the candidate to the slice remembered by openDecision(). It can be called whether or not
// useSliceCodes() changed the binding, which lets callers skip the distinction.
void MacroblockEncoder::restoreSliceCodes(MbTrialData& candidate) {
  candidate.neighbourhood().rebindSlice(*m_pSliceContext);
}

// Adds the bits of the macroblock type, and of the sub-block types where there are 8x8 partitions,
// to the running bit counter. It does not reset the counter, so the caller decides where counting
// starts.
StatusCode MacroblockEncoder::countMbType(MbTrialData& candidate) {
  MacroblockData& mb = candidate.mb();
  const int mode = mb.m_iMbMode;
  // The inter-layer intra mode is counted as kMbIntraNxN, so the mode is exchanged just for the
  // duration of the write.
  if (mode == kMbIntraBase) {
    mb.m_iMbMode = kMbIntraNxN;
  }
  const StatusCode status = m_cVlcWriter.writeMbMode(candidate.neighbourhood());
  // Put back before the status is examined, so that a failed write cannot leave the candidate with
  // the substitute mode.
  mb.m_iMbMode = mode;
  RETURN_IF_FAILED(status);
  if (mb.is8x8Partitioned()) {
    RETURN_IF_FAILED(m_cVlcWriter.writeBlockModes(candidate.neighbourhood()));
  }
  return StatusCode::Ok;
}

// Common start of every driver: it discards what the trials held for the previous macroblock and
// positions the pictures on the new one. A null reconstruction means that nothing will be written
// back as decoded samples, as in the motion passes.
StatusCode MacroblockEncoder::openDecision(MacroblockNeighbourhood& neighbourhood, int qp, double lambda, Frame& source,
                                           Frame* reconstruction) {
  RETURN_IF_FAILED(m_pRdCostModel->setMbQpLambda(neighbourhood, qp, lambda));
  // restoreSliceCodes() returns candidates to this slice, so it has to be set before the first
  // candidate is priced.
  m_pSliceContext = &neighbourhood.slice();
  m_pBest = &m_aTrial[0];
  m_pWork = &m_aTrial[1];
  m_pSubBest = &m_aTrial[2];
  m_pSubWork = &m_aTrial[3];
  for (MbTrialData& trial : m_aTrial) {
    trial.loadFrom(neighbourhood);
  }
  // The cached chroma result belongs to the macroblock decided before. Keeping it would price this
  // macroblock's candidates with another one's chroma.
  m_pChromaCache = nullptr;
  m_uiChromaValue = 0;
  m_uiChromaBits = 0;

  const bool fieldMb = neighbourhood.isMbaff() && neighbourhood.isFieldMb();
  PictureBuffer16& sourcePicture = source.getFullSamplePicture();
  RETURN_IF_FAILED(sourcePicture.layout().setMacroblock(neighbourhood.mbY(), neighbourhood.mbX(), fieldMb));
  m_pRecPicture = reconstruction != nullptr ? &reconstruction->getFullSamplePicture() : nullptr;
  // Source and reconstruction may share one layout object. It is then already positioned by the
  // call above, and a second call is needed only for a layout of its own.
  if (m_pRecPicture != nullptr && &m_pRecPicture->layout() != &sourcePicture.layout()) {
    RETURN_IF_FAILED(m_pRecPicture->layout().setMacroblock(neighbourhood.mbY(), neighbourhood.mbX(), fieldMb));
  }
  // Without a reconstruction the source picture supplies the neighbouring samples, so intra
  // candidates of a pure estimation pass are predicted from uncoded samples.
  m_pNeighbourPicture = m_pRecPicture != nullptr ? m_pRecPicture : &sourcePicture;
  // Fills m_pSourceMb, the target that candidates are compared with. Drivers later change this
  // buffer in place, and reloading it here gives each macroblock a fresh start.
  RETURN_IF_FAILED(m_pDistortion->loadSourceMacroblock(sourcePicture, m_pSourceMb));
  m_pIntraPredictor->setNeighbourhood(neighbourhood);
  return StatusCode::Ok;
}

// Takes the squared error of each colour component against the loaded source macroblock. While a
// driver has the base residual subtracted, the error is therefore measured against the difference
// and not against the picture.
void MacroblockEncoder::measureDistortion(MbTrialData& candidate) {
  const uint32_t luma =
      static_cast<uint32_t>(m_pDistortion->getLumaDistortion16x16(candidate.luma().data, MbBuffer16::kStride, kSse));
  const uint32_t cb =
      static_cast<uint32_t>(m_pDistortion->getCbDistortion(candidate.cb().data, MbBuffer16::kStride, kSse));
  const uint32_t cr =
      static_cast<uint32_t>(m_pDistortion->getCrDistortion(candidate.cr().data, MbBuffer16::kStride, kSse));
  candidate.setDistortions(luma, cb, cr);
}

// Turns a coded candidate into a cost. The caller passes the bits it has counted so far; the
// macroblock type, unless omitted, and the coded block pattern are added here. With bits = 40 and
// 7 bits counted here, the total is 40 + 7 + 1 = 48, which the cost model combines with the
// measured distortion.
StatusCode MacroblockEncoder::finishRdCost(MbTrialData& candidate, uint32_t bits, bool bSliceCodes, bool omitMbType) {
  measureDistortion(candidate);
  useSliceCodes(candidate, bSliceCodes);
  // The counter is shared by all counting, so the caller must have read its own bits out before
  // this call; they come back in through the bits argument.
  m_cBitCounter.resetCount();
  StatusCode status = StatusCode::Ok;
  if (!omitMbType) {
    MacroblockData& mb = candidate.mb();
    const int mode = mb.m_iMbMode;
    if (mode == kMbIntraBase) {
      mb.m_iMbMode = kMbIntraNxN;
    }
    status = m_cVlcWriter.writeMbMode(candidate.neighbourhood());
    mb.m_iMbMode = mode;
  }
  if (status == StatusCode::Ok) {
    status = m_cVlcWriter.writeCbp(candidate.neighbourhood());
  }
  // Runs ahead of the status check, so that a failed write does not leave the candidate bound to
  // the P-slice copy.
  restoreSliceCodes(candidate);
  RETURN_IF_FAILED(status);
  const uint32_t total = bits + static_cast<uint32_t>(m_cBitCounter.getCount()) + 1;
  candidate.setBits(total);
  candidate.setCost(m_pRdCostModel->getCost(total, candidate.getDistortion()));
  return StatusCode::Ok;
}

// --- Decision drivers ----------------------------------------------------------------------------------------------

StatusCode MacroblockEncoder::encodeIntraMb(MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood* base,
                                            Frame& source, Frame* reconstruction, Frame* residual, Frame* prediction,
                                            Frame* baseReconstruction, Frame* /*baseResidual*/, double lambda,
                                            double& cost) {
  // Decides among intra modes. Over a usable intra base the inter-layer mode is tried first, and
  // it is the sole candidate unless the slice is adaptive. Without such a base the three ordinary
  // intra sizes are tried in any slice.
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "macroblock encoder: not initialised");
  }
  if (m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "macroblock encoder: no slice prepared");
  }
  RETURN_IF_FAILED(openDecision(neighbourhood, neighbourhood.current().m_ucQp, lambda, source, reconstruction));
  m_pTransformQuantizer->setQp(neighbourhood, true);

  const bool baseAvailable = isBaseAvailableFor(neighbourhood, base);
  const bool adaptive = m_pSliceHeader->adaptive_prediction_flag;
  bool baseUsable = false;
  if (baseAvailable) {
    // The reconstruction is required as soon as a base is available, even if the base macroblock
    // then proves to be inter and the picture is not read for it.
    if (baseReconstruction == nullptr) {
      return fail(StatusCode::Failure, "intra macroblock: the base layer's reconstruction is missing");
    }
    const MacroblockData& baseMb = base->current();
    // Mode 36 exists only over an intra base macroblock inside the window that intra up-sampling may use.
    baseUsable = baseMb.isIntra() && baseMb.m_bBaseLayerAvailable && m_bIntraBaseAllowed;
    if (baseUsable) {
      RETURN_IF_FAILED(estimateIntraFromBase(m_pWork, m_pBest, baseReconstruction, false, base));
    }
  }
  // Where the base is not usable the reader expects an ordinary intra macroblock.
  if (!baseUsable || adaptive) {
    // Each call competes with the best so far, so the inter-layer candidate found above is
    // replaced only by a cheaper one.
    RETURN_IF_FAILED(estimateIntra16x16(m_pWork, m_pBest, false));
    RETURN_IF_FAILED(estimateIntra8x8(m_pWork, m_pBest, false));
    RETURN_IF_FAILED(estimateIntra4x4(m_pWork, m_pBest, false));
  }

  // Must come before storing: it works on the winner's own macroblock data, which
  // storeMacroblock() copies back to the neighbourhood.
  RETURN_IF_FAILED(m_pRdCostModel->fixMbQp(m_pBest->neighbourhood()));
  RETURN_IF_FAILED(storeMacroblock(neighbourhood, *m_pBest, residual, prediction, false, nullptr));
  if (m_bLardo) {
    // Comes after storing because it reads the reconstruction that storeMacroblock() has just
    // written. If there is none, the source takes its place.
    RETURN_IF_FAILED(updateLardoMap(neighbourhood, reconstruction != nullptr ? *reconstruction : source, nullptr,
                                    nullptr, baseReconstruction));
  }
  cost = m_pBest->getCost();
  return StatusCode::Ok;
}

// Decides a macroblock without any base layer: skip or direct first, then the motion-searched
// modes, then intra. In a slice that is neither P nor B just the intra candidates run. Trying skip
// or direct first also helps speed, since the 8x8 assembly gives up early when the best cost is
// already below what its own syntax would cost.
StatusCode MacroblockEncoder::encodeAvcMb(MacroblockNeighbourhood& neighbourhood, Frame& source, Frame* reconstruction,
                                          const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                          double lambda, double& cost) {
  if (!m_cSyntaxCoder.isPrepared() || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "macroblock encoder: no slice prepared");
  }
  RETURN_IF_FAILED(openDecision(neighbourhood, neighbourhood.current().m_ucQp, lambda, source, reconstruction));
  m_pTransformQuantizer->setQp(neighbourhood, m_pSliceHeader->temporal_level == 0);

  const SliceType sliceType = neighbourhood.slice().sliceType;
  const int biPredIter = static_cast<int>(m_pCodingParams->BiPredIter);
  const int iterSearchRange = static_cast<int>(m_pCodingParams->IterSearchRange);
  if (sliceType == SliceType::P) {
    RETURN_IF_FAILED(estimatePSkip(m_pWork, m_pBest, list0, list1));
  } else if (sliceType == SliceType::B) {
    RETURN_IF_FAILED(estimateBDirect(m_pWork, m_pBest, list0, list1, nullptr, false, true));
  }
  if (sliceType == SliceType::P || sliceType == SliceType::B) {
    RETURN_IF_FAILED(estimateInterCandidates(list0, list1, biPredIter, iterSearchRange, nullptr, false));
  }
  // Intra candidates must be priced with the type codes of the slice they compete in: B codes in a
  // B slice, and the P codes of useSliceCodes() otherwise.
  const bool bSliceCodes = sliceType == SliceType::B;
  RETURN_IF_FAILED(estimateIntra16x16(m_pWork, m_pBest, bSliceCodes));
  RETURN_IF_FAILED(estimateIntra8x8(m_pWork, m_pBest, bSliceCodes));
  RETURN_IF_FAILED(estimateIntra4x4(m_pWork, m_pBest, bSliceCodes));

  RETURN_IF_FAILED(m_pRdCostModel->fixMbQp(m_pBest->neighbourhood()));
  RETURN_IF_FAILED(storeMacroblock(neighbourhood, *m_pBest, nullptr, nullptr, false, nullptr));
  cost = m_pBest->getCost();
  return StatusCode::Ok;
}

// Copies the base residual at this macroblock's position into m_cBaseResidualMb. The picture is
// addressed with the current layer's coordinates, so it must already have this layer's size. The
// loaded flag tells the drivers whether storeMacroblock() can be given the buffer.
StatusCode MacroblockEncoder::loadBaseResidual(const MacroblockNeighbourhood& neighbourhood, Frame* baseResidual) {
  if (baseResidual == nullptr) {
    return fail(StatusCode::Failure, "layer macroblock: the base layer's residual is missing");
  }
  PictureBuffer16& picture = baseResidual->getFullSamplePicture();
  RETURN_IF_FAILED(picture.layout().setMacroblock(neighbourhood.mbY(), neighbourhood.mbX(),
                                                  neighbourhood.isMbaff() && neighbourhood.isFieldMb()));
  m_cBaseResidualMb.loadFromPicture(picture);
  m_bBaseResidualLoaded = true;
  return StatusCode::Ok;
}

// Codes the chosen mode and motion again with the pictures of list 1 in the place of list 0.
// Reference indices stay as they are, so index 1 now means the first picture of list1. The earlier
// transform size is kept as well, and no new search takes place.
StatusCode MacroblockEncoder::recodeWithList1(MbTrialData& candidate, MacroblockNeighbourhood* base,
                                              const ReferenceFrameArray& list1, bool subtractBaseResidual) {
  const ReferenceFrameArray noList;
  // By now the driver has added the base residual back to the source. A candidate with residual
  // prediction needs the difference as its target again, just for this call.
  if (subtractBaseResidual) {
    m_pSourceMb->subtract(m_cBaseResidualMb);
  }
  // The old cost and coefficients came from the other list and must not survive into the new
  // coding.
  candidate.resetCost();
  candidate.m_cCoeffs.clear();
  const StatusCode status =
      candidate.mb().m_bTransform8x8
          ? encodeInterResidual8x8(candidate, base, list1, noList, false, 0, false, m_pBaseIntraFrame)
          : encodeInterResidual(candidate, base, list1, noList, false, 0, false, m_pBaseIntraFrame);
  // The status is returned after this step, so the source is whole again on failure too.
  if (subtractBaseResidual) {
    m_pSourceMb->add(m_cBaseResidualMb);
  }
  return status;
}

// Decides an enhancement-layer macroblock in stages: inter candidates over the source minus the
// base residual, inter-layer intra, inter candidates over the plain source, a re-code of an inter
// winner with list 1, and ordinary intra at the end. Each stage competes with the best of those
// before it. The pair rule and the slice's adaptive flag decide which stages run.
StatusCode MacroblockEncoder::encodeEnhancementMb(MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood* base,
                                                  Frame& source, Frame* reconstruction, Frame* residual,
                                                  Frame* prediction, Frame* baseReconstruction, Frame* baseResidual,
                                                  const ReferenceFrameArray& list0, const ReferenceFrameArray* list1,
                                                  double lambda, double& cost, bool pSkipAllowed, int /*unused*/) {
  if (!m_bInitialised || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "macroblock encoder: not initialised");
  }
  RETURN_IF_FAILED(openDecision(neighbourhood, neighbourhood.current().m_ucQp, lambda, source, reconstruction));
  m_pTransformQuantizer->setQp(neighbourhood, true);
  const SliceHeader& sliceHeader = *m_pSliceHeader;
  const bool baseAvailable = isBaseAvailableFor(neighbourhood, base);
  const bool adaptive = sliceHeader.adaptive_prediction_flag;
  const MacroblockData* baseMb = baseAvailable ? &base->current() : nullptr;
  const bool baseUsable = baseMb != nullptr && baseMb->m_bBaseLayerAvailable;
  MacroblockNeighbourhood* baseForCandidates = baseAvailable ? base : nullptr;
  // The inter candidates of this driver never see the layer's list 1: it is used by the final re-code only.
  const ReferenceFrameArray noList;
  const ClassRule rule = pairClassRule(neighbourhood, base);
  const bool haveList0 = list0.size() > 0 && rule.interAllowed;

  // With the base residual subtracted, a target may leave the sample range: source 10 minus
  // residual 30 is -20. Clipping the candidate's samples would spoil that, so it is off here, and
  // storeMacroblock() clips after adding the residual back.
  m_pTransformQuantizer->setClipping(false);
  m_bBaseResidualLoaded = false;
  bool baseResidualZero = false;
  if (baseAvailable) {
    RETURN_IF_FAILED(loadBaseResidual(neighbourhood, baseResidual));
    // Determined for CABAC slices only. In other slices baseResidualZero stays false even if the
    // residual is all zero.
    if (sliceHeader.getPps().entropy_coding_mode_flag) {
      baseResidualZero = m_cBaseResidualMb.isZero();
    }
  }
  if (baseAvailable) {
    // Failures are collected in a local status instead of returning at once, so that the add below
    // is reached and the source is restored.
    StatusCode status = StatusCode::Ok;
    if (rule.interAllowed) {
      m_pSourceMb->subtract(m_cBaseResidualMb);
      // With a zero residual the subtraction changes nothing. In an adaptive slice the later pass
      // tries this same candidate with the prediction flag set through baseResidualZero, so it
      // need not be coded twice.
      if (baseMb->isInter() && haveList0 && baseUsable &&
          !(baseResidualZero && sliceHeader.adaptive_residual_prediction_flag)) {
        status = estimateBaseModeCandidate(m_pWork, m_pBest, list0, noList, baseReconstruction, false, base,
                                           neighbourhood, true);
      }
      if (status == StatusCode::Ok && adaptive && haveList0) {
        status = estimateInterCandidates(list0, noList, 0, 0, base, true);
      }
      m_pSourceMb->add(m_cBaseResidualMb);
    }
    RETURN_IF_FAILED(status);
    // Inter-layer intra exists only over an intra base macroblock (and only where intra up-sampling may use it).
    if (rule.intraAllowed && baseMb->isIntra() && baseUsable) {
      RETURN_IF_FAILED(estimateIntraFromBase(m_pWork, m_pBest, baseReconstruction, false, base));
    }
  }
  if (!baseAvailable || adaptive) {
    // baseUsable is false whenever baseMb is null, and its place ahead of the baseMb test protects
    // the dereference. Over an intra base this call ends in the inter-layer intra candidate.
    if (haveList0 && baseUsable && (baseMb->isIntra() || adaptive)) {
      // Without residual prediction; a zero base residual in CABAC slices still sends the flag set.
      RETURN_IF_FAILED(estimateBaseModeCandidate(m_pWork, m_pBest, list0, noList, baseReconstruction, false, base,
                                                 neighbourhood, baseResidualZero));
    }
    if (haveList0) {
      // When a list 1 is given, skip has to wait until the winner has been coded again with it. A
      // skip judged on list0 would be compared on other pictures.
      if (list1 == nullptr && pSkipAllowed) {
        RETURN_IF_FAILED(estimatePSkip(m_pWork, m_pBest, list0, noList));
      }
      RETURN_IF_FAILED(estimateInterCandidates(list0, noList, 0, 0, baseForCandidates, false));
    }
  }
  // The cost test comes first because m_pBest may hold no coded candidate yet, and its mode would
  // then mean nothing.
  if (list1 != nullptr && list1->size() > 0 && m_pBest->getCost() < RdCostRecord::kNoCost && m_pBest->mb().isInter()) {
    // Bit 0 of the mask is the residual prediction flag. storeMacroblock() looks at the same bit
    // when it adds the base residual, so both must agree on which target was coded.
    const bool subtract = baseAvailable && (m_pBest->mb().m_usResidualPredictionMask & 1);
    RETURN_IF_FAILED(recodeWithList1(*m_pBest, baseForCandidates, *list1, subtract));
    // Skip sends no vector, so it can stand in for a 16x16 winner only if that winner's vector
    // equals the one the reader would derive. It is priced on list1, like the re-coded winner it
    // competes with.
    if (m_pBest->mb().m_iMbMode == kMb16x16 && pSkipAllowed) {
      MotionVector skipMv;
      m_pBest->neighbourhood().getPSkipMv(skipMv);
      if (m_pBest->m_acMotion[0].getMv(0) == skipMv) {
        RETURN_IF_FAILED(estimatePSkip(m_pWork, m_pBest, *list1, noList));
      }
    }
  }
  // The remaining candidates are ordinary intra over the whole source, so their samples are
  // limited to the valid range again.
  m_pTransformQuantizer->setClipping(true);
  // Where the base gave no candidate (intra up-sampling barred) the macroblock is coded as ordinary intra; so is a
  // bottom macroblock that its pair's class leaves without candidate.
  if ((rule.intraAllowed && (!baseAvailable || adaptive)) || m_pBest->getCost() >= RdCostRecord::kNoCost) {
    RETURN_IF_FAILED(estimateIntra16x16(m_pWork, m_pBest, false));
    RETURN_IF_FAILED(estimateIntra8x8(m_pWork, m_pBest, false));
    RETURN_IF_FAILED(estimateIntra4x4(m_pWork, m_pBest, false));
  }
  if (m_pBest->getCost() >= RdCostRecord::kNoCost) {
    return fail(StatusCode::Failure, "enhancement macroblock (%d, %d): no candidate can be coded", neighbourhood.mbX(),
                neighbourhood.mbY());
  }

  RETURN_IF_FAILED(m_pRdCostModel->fixMbQp(m_pBest->neighbourhood()));
  RETURN_IF_FAILED(storeMacroblock(neighbourhood, *m_pBest, residual, prediction, false,
                                   m_bBaseResidualLoaded ? &m_cBaseResidualMb : nullptr));
  // Runs on the stored result. If there is no list 1, list 0 is passed for both.
  if (m_bLardo) {
    RETURN_IF_FAILED(updateLardoMap(neighbourhood, reconstruction != nullptr ? *reconstruction : source, &list0,
                                    list1 != nullptr ? list1 : &list0, baseReconstruction));
  }
  cost = m_pBest->getCost();
  return StatusCode::Ok;
}

// Finds mode and motion ahead of the coding pass. It uses the slice's QP and not the macroblock's
// own, predicts from both lists throughout, and stores with discardResidual set, so coefficients
// are dropped and no picture is written. Later passes build on the mode and motion left in the
// neighbourhood.
StatusCode MacroblockEncoder::estimateMbMotionAndMode(
    MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood* base, Frame& source, Frame* baseReconstruction,
    Frame* baseResidual, const ReferenceFrameArray& list0, const ReferenceFrameArray& list1, int biPredIter,
    int iterSearchRange, double lambda, double& cost, bool skipAndDirectAllowed, bool baseModeAllowed, int /*unused*/) {
  if (!m_bInitialised || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "macroblock encoder: not initialised");
  }
  RETURN_IF_FAILED(openDecision(neighbourhood, m_pSliceHeader->getSliceQp(), lambda, source, nullptr));
  m_pTransformQuantizer->setQp(neighbourhood, false);
  // Every inter candidate below predicts from list0 and list1: they share the quadrant predictions.
  const QuadrantMemoScope memoScope(*this);
  const SliceHeader& sliceHeader = *m_pSliceHeader;
  const bool baseAvailable = isBaseAvailableFor(neighbourhood, base);
  const bool adaptive = sliceHeader.adaptive_prediction_flag;
  const MacroblockData* baseMb = baseAvailable ? &base->current() : nullptr;
  const bool baseUsable = baseMb != nullptr && baseMb->m_bBaseLayerAvailable;
  MacroblockNeighbourhood* baseForCandidates = baseAvailable ? base : nullptr;
  const SliceType sliceType = neighbourhood.slice().sliceType;
  const ClassRule rule = pairClassRule(neighbourhood, base);

  m_bBaseResidualLoaded = false;
  bool baseResidualZero = false;
  if (baseAvailable) {
    RETURN_IF_FAILED(loadBaseResidual(neighbourhood, baseResidual));
    if (sliceHeader.getPps().entropy_coding_mode_flag) {
      baseResidualZero = m_cBaseResidualMb.isZero();
    }
  }
  // In an MBAFF frame P skip is left to the coding pass, which knows the pair's inferred field flag.
  if (!neighbourhood.isMbaff() && skipAndDirectAllowed && sliceType != SliceType::B) {
    RETURN_IF_FAILED(estimatePSkip(m_pWork, m_pBest, list0, list1));
  }
  if (baseAvailable) {
    // Subtracting a zero residual would repeat the plain pass. In adaptive slices those candidates
    // are left to the pass below, which sets the prediction flag for them in CABAC slices.
    if (rule.interAllowed && !m_cBaseResidualMb.isZero()) {
      m_pSourceMb->subtract(m_cBaseResidualMb);
      StatusCode status = StatusCode::Ok;
      if (baseMb->isInter() && baseModeAllowed && baseUsable) {
        status = estimateBaseModeCandidate(m_pWork, m_pBest, list0, list1, baseReconstruction, true, base,
                                           neighbourhood, true);
      }
      if (status == StatusCode::Ok && adaptive) {
        if (m_bDirectAllowed) {
          status = estimateBDirect(m_pWork, m_pBest, list0, list1, base, true, skipAndDirectAllowed);
        }
        if (status == StatusCode::Ok) {
          status = estimateInterCandidates(list0, list1, biPredIter, iterSearchRange, base, true);
        }
      }
      // Restores the source before the status is checked; the inter-layer intra and plain
      // candidates that follow need the whole picture samples.
      m_pSourceMb->add(m_cBaseResidualMb);
      RETURN_IF_FAILED(status);
    }
    if (rule.intraAllowed && baseMb->isIntra() && baseUsable) {
      RETURN_IF_FAILED(estimateIntraFromBase(m_pWork, m_pBest, baseReconstruction, true, base));
    }
  }
  // In a non-adaptive slice with a base, the macroblock cannot signal that it does without the
  // base, so the plain candidates are barred.
  if (rule.interAllowed && (!baseAvailable || adaptive)) {
    if (baseUsable && baseModeAllowed && (baseMb->isIntra() || adaptive)) {
      RETURN_IF_FAILED(estimateBaseModeCandidate(m_pWork, m_pBest, list0, list1, baseReconstruction, true, base,
                                                 neighbourhood, baseResidualZero));
    }
    if (m_bDirectAllowed) {
      RETURN_IF_FAILED(
          estimateBDirect(m_pWork, m_pBest, list0, list1, baseForCandidates, baseResidualZero, skipAndDirectAllowed));
    }
    RETURN_IF_FAILED(estimateBDirect(m_pWork, m_pBest, list0, list1, baseForCandidates, false, skipAndDirectAllowed));
    RETURN_IF_FAILED(
        estimateInterCandidates(list0, list1, biPredIter, iterSearchRange, baseForCandidates, baseResidualZero));
  }
  // Where the base gave no candidate (intra up-sampling barred) the macroblock is coded as ordinary intra; so is a
  // bottom macroblock that its pair's class leaves without candidate.
  if ((rule.intraAllowed && (!baseAvailable || adaptive)) || m_pBest->getCost() >= RdCostRecord::kNoCost) {
    const bool bSliceCodes = sliceType == SliceType::B;
    RETURN_IF_FAILED(estimateIntra16x16(m_pWork, m_pBest, bSliceCodes));
    RETURN_IF_FAILED(estimateIntra8x8(m_pWork, m_pBest, bSliceCodes));
    RETURN_IF_FAILED(estimateIntra4x4(m_pWork, m_pBest, bSliceCodes));
  }
  if (m_pBest->getCost() >= RdCostRecord::kNoCost) {
    return fail(StatusCode::Failure, "motion estimation of macroblock (%d, %d): no candidate can be coded",
                neighbourhood.mbX(), neighbourhood.mbY());
  }

  RETURN_IF_FAILED(m_pRdCostModel->fixMbQp(m_pBest->neighbourhood()));
  // The base residual is passed even though this pass writes no residual picture:
  // storeMacroblock() refuses an inter winner with residual prediction if it has none.
  RETURN_IF_FAILED(storeMacroblock(neighbourhood, *m_pBest, nullptr, nullptr, true,
                                   m_bBaseResidualLoaded ? &m_cBaseResidualMb : nullptr));
  if (m_bLardo) {
    RETURN_IF_FAILED(updateLardoMap(neighbourhood, source, &list0, &list1, baseReconstruction));
  }
  cost = m_pBest->getCost();
  return StatusCode::Ok;
}

// Searches new motion for a macroblock already decided as inter, with the earlier decision
// competing as the base-mode candidate: decided takes the place of the base neighbourhood.
// Candidates with the kept residual run first, those without it last, and the cheapest is stored
// without coefficients.
StatusCode MacroblockEncoder::redecideInterMb(MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood& decided,
                                              Frame& source, Frame* prediction, Frame* refinementReference,
                                              MbBuffer16* baseResidual, const ReferenceFrameArray& list0,
                                              const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange,
                                              double lambda, int qpSearchRange) {
  (void)qpSearchRange;
  if (!m_bInitialised || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "macroblock encoder: not initialised");
  }
  if (decided.current().isIntra()) {
    return fail(StatusCode::Failure, "motion re-decision of an intra macroblock");
  }
  if (m_pSliceHeader->adaptive_ref_fgs_flag && refinementReference == nullptr) {
    return fail(StatusCode::Failure, "motion re-decision with adaptive reference but no refinement reference");
  }
  // Nothing is reconstructed: the refinement layer codes its residual afterwards.
  RETURN_IF_FAILED(openDecision(neighbourhood, m_pSliceHeader->getSliceQp(), lambda, source, nullptr));
  m_pTransformQuantizer->setQp(neighbourhood, m_pSliceHeader->temporal_level == 0);
  m_pTransformQuantizer->setClipping(false);
  m_bBaseResidualLoaded = false;
  // The candidates code no motion-prediction flags (no base neighbourhood): the reader infers them clear.
  const auto interCandidates = [&](bool residualPrediction) {
    return estimateInterCandidates(list0, list1, biPredIter, iterSearchRange, nullptr, residualPrediction);
  };
  // With the residual of the quality below kept: the new motion predicts only what that residual leaves, and the
  // motion of the quality below competes as base mode.
  const bool keepResidual = baseResidual != nullptr && !baseResidual->isZero();
  if (keepResidual) {
    m_pSourceMb->subtract(*baseResidual);
  }
  StatusCode status = StatusCode::Ok;
  if (keepResidual) {
    status = interCandidates(true);
  }
  if (status == StatusCode::Ok) {
    // Placed between subtract and add, so that base mode is judged on what the kept residual
    // leaves. It has the residual prediction flag set, so if it wins, storeMacroblock() needs a
    // non-null baseResidual.
    status = estimateBaseModeCandidate(m_pWork, m_pBest, list0, list1, nullptr,
                                       neighbourhood.slice().sliceType == SliceType::B, &decided, neighbourhood, true);
  }
  if (keepResidual) {
    m_pSourceMb->add(*baseResidual);
  }
  if (status == StatusCode::Ok) {
    status = interCandidates(false);
  }
  // Switched back on before the status is examined, so that a failed candidate does not leave
  // clipping off for the next user of the quantizer.
  m_pTransformQuantizer->setClipping(true);
  RETURN_IF_FAILED(status);
  if (m_pBest->getCost() >= RdCostRecord::kNoCost) {
    return fail(StatusCode::Failure, "motion re-decision of macroblock (%d, %d): no candidate can be coded",
                neighbourhood.mbX(), neighbourhood.mbY());
  }
  RETURN_IF_FAILED(m_pRdCostModel->fixMbQp(m_pBest->neighbourhood()));
  // If base mode wins, the motion is the one already decided, and the prediction picture keeps its
  // present content for this macroblock.
  const bool baseMode = m_pBest->mb().m_bBaseModeFlag != 0;
  return storeMacroblock(neighbourhood, *m_pBest, nullptr, baseMode ? nullptr : prediction, true, baseResidual);
}

// --- Storing the winner --------------------------------------------------------------------------------------------

StatusCode MacroblockEncoder::storeMacroblock(MacroblockNeighbourhood& neighbourhood, MbTrialData& candidate,
                                              Frame* residual, Frame* prediction, bool discardResidual,
                                              const MbBuffer16* baseResidual) {
  // The order here matters. The candidate's motion and flags are put in their final form first,
  // then copied to the neighbourhood, and only then are the samples completed and written. Changes
  // that must reach later macroblocks belong before copyBack() or on the stored record itself.
  MacroblockData& mb = candidate.mb();
  const SliceType sliceType = neighbourhood.slice().sliceType;
  // Estimation passes keep the decision but not its coefficients. The zero pattern also makes the
  // transform flag fall back to 0 below, except for kMbIntraNxN.
  if (discardResidual) {
    mb.m_uiCbp = 0;
    candidate.m_cCoeffs.clear();
  }
  // Later macroblocks predict vectors from this record, so an intra macroblock must show reference
  // -1 and no vectors. List 1 is maintained only in B slices.
  if (mb.isIntra()) {
    MbMotionRecord& motion0 = candidate.m_acMotion[0];
    motion0.clear();
    motion0.m_bFieldMb = 0;
    motion0.setRefIdxAll(-1);
    candidate.m_acMvd[0].clear();
    if (sliceType == SliceType::B) {
      candidate.m_acMotion[1].reset(-1);
      candidate.m_acMvd[1].clear();
    }
    // Once the coefficients are gone, what remains of the intra choice is its class, so every
    // intra mode is stored as the same one.
    if (discardResidual) {
      mb.m_iMbMode = kMbIntraNxN;
    }
  } else if (mb.m_iMbMode == kMbSkip) {
    // Skip codes no vector difference, and a leftover from an earlier trial must not be seen by
    // later macroblocks.
    candidate.m_acMvd[0].clear();
    if (sliceType == SliceType::B) {
      candidate.m_acMvd[1].clear();
    }
  }
  if (mb.isInter()) {
    // A list that an 8x8 block does not use has no vector (H.264 8.4.1.3.2): the decoder's record holds 0 there,
    // and the vector predictors of later macroblocks must see the same.
    for (int list = 0; list < 2; ++list) {
      for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
        // Reference indices count from 1, so both 0 and -1 mean unused. With indices {1, 2, 0, -1}
        // the vectors of blocks 2 and 3 are cleared and the first two are kept.
        if (candidate.m_acMotion[list].m_acRefIdx[blk8x8] <= 0) {
          candidate.m_acMotion[list].set8x8(MotionVector(), kFirstBlockOf8x8[blk8x8]);
          candidate.m_acMvd[list].set8x8(MotionVector(), kFirstBlockOf8x8[blk8x8]);
        }
      }
    }
  }

  // Rebuilt from the final reference indices. In a B slice a block with index 1 in list 0 and 2 in
  // list 1 gets both direction bits; index 2 in list 1 alone gives kDirectionL1. Intra blocks hold
  // -1 and so get 0.
  mb.m_usBlockDirections = 0;
  if (sliceType != SliceType::I) {
    for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
      int direction = candidate.m_acMotion[0].m_acRefIdx[blk8x8] > 0 ? kDirectionL0 : 0;
      if (sliceType == SliceType::B && candidate.m_acMotion[1].m_acRefIdx[blk8x8] > 0) {
        direction |= kDirectionL1;
      }
      mb.addDirection(blk8x8, direction);
    }
  }

  // From here on the neighbourhood's record is the valid one. The adjustments below are made on it
  // directly and do not reach the candidate's copy.
  candidate.copyBack(neighbourhood);
  MacroblockData& stored = neighbourhood.current();
  // What up-sampling found under a base-mode macroblock: its inter-layer intra regions.
  stored.m_ucBaseMbPresent = mb.m_bBaseModeFlag ? mb.m_ucBaseMbPresent : 0;
  stored.m_ucBaseMbIntra = mb.m_bBaseModeFlag ? mb.m_ucBaseMbIntra : 0;
  // Without any bit set among bits 24 to 27 of the pattern, the 8x8 transform flag is cleared.
  // kMbIntraNxN is exempt and keeps its flag whatever the pattern is.
  if (stored.m_iMbMode != kMbIntraNxN && (stored.m_uiCbp & (0xFu << 24)) == 0) {
    stored.m_bTransform8x8 = 0;
  }
  // Such a candidate was coded against the source minus the base residual, so its samples still
  // lack that part. With source 100 and residual 12 it approximates 88, and adding 12 brings it
  // back to about 100.
  if ((stored.m_usResidualPredictionMask & 1) && stored.isInter()) {
    if (baseResidual == nullptr) {
      return fail(StatusCode::Failure, "residual prediction without the base layer's residual");
    }
    candidate.samples().add(*baseResidual);
  }
  if (prediction != nullptr) {
    prediction->getFullSamplePicture().storeMbBuffer(candidate.prediction());
  }
  if (residual != nullptr) {
    // Taken after the base residual was added and before clipping, so the stored value holds both
    // layers' parts. With prediction 80, own residual 8 and base residual 12, the samples are 100
    // and the difference is 20. Clipped samples would give a wrong sum at the ends of the range.
    if (stored.isInter()) {
      // Borrows the last trial slot as scratch space, overwriting what it held. The candidate
      // being stored must not live there.
      MbBuffer16& difference = m_aTrial[kNumTrials - 1];
      difference.copyLuma(candidate.samples());
      difference.copyChroma(candidate.samples());
      difference.subtract(candidate.prediction());
      residual->getFullSamplePicture().storeMbBuffer(difference);
    } else {
      // An intra macroblock writes zeros, so that no residual from an earlier use of the picture
      // remains at this position.
      MbBuffer16& zero = m_aTrial[kNumTrials - 1];
      zero.clear();
      residual->getFullSamplePicture().storeMbBuffer(zero);
    }
  }
  // The last change to the samples, after every sum and difference has been formed from the full
  // values.
  candidate.samples().clip();
  if (m_pRecPicture != nullptr) {
    m_pRecPicture->storeMbBuffer(candidate.samples());
  }
  return StatusCode::Ok;
}

// --- Predictions for the layer encoder -----------------------------------------------------------------------------

StatusCode MacroblockEncoder::buildInterPrediction(MacroblockNeighbourhood& neighbourhood, Frame& target,
                                                   const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                                   bool deriveMotion, bool useBilinear, bool useMacroblockFlag) {
  // Builds the macroblock's prediction in the scratch slot and writes it to target. An intra
  // macroblock has no motion to compensate and gives zeros.
  MbBuffer16& buffer = m_aTrial[kNumTrials - 1];
  const MacroblockData& mb = neighbourhood.current();
  if (mb.isIntra()) {
    buffer.clear();
  } else {
    // The caller's switch must be on in any case. The macroblock's own flag counts only if
    // useMacroblockFlag is set: with true and true the flag decides, with true and false the
    // bilinear filter is used for every inter macroblock.
    const bool bilinear = useBilinear && (!useMacroblockFlag || mb.m_bBilinearPrediction);
    if (mb.is8x8Partitioned()) {
      for (int k = 0; k < 4; ++k) {
        // The second index runs 0, 4, 8, 12, four blocks for each quadrant. All four calls write
        // to the same buffer, which is complete only after the loop.
        RETURN_IF_FAILED(m_pMotionSearch->compensate8x8Block(kFirstBlockOf8x8[k], 4 * k, neighbourhood, &list0, &list1,
                                                             buffer, deriveMotion, bilinear));
      }
    } else {
      RETURN_IF_FAILED(m_pMotionSearch->buildMbInterPredictionMode0to3(neighbourhood, &list0, &list1, buffer,
                                                                       deriveMotion, bilinear));
    }
    // Has to follow the motion compensation, because it fills regions of the finished inter
    // prediction with base-layer intra samples.
    if (m_pBaseIntraFrame != nullptr) {
      RETURN_IF_FAILED(m_pMotionSearch->fillIntraBaseRegions(neighbourhood, buffer, m_pBaseIntraFrame));
    }
  }
  PictureBuffer16& picture = target.getFullSamplePicture();
  // The buffer is stored at the position last set in the target's layout, so that position must be
  // set first, with field addressing for MBAFF field macroblocks.
  RETURN_IF_FAILED(picture.layout().setMacroblock(neighbourhood.mbY(), neighbourhood.mbX(),
                                                  neighbourhood.isMbaff() && neighbourhood.isFieldMb()));
  picture.storeMbBuffer(buffer);
  return StatusCode::Ok;
}

// The two neighbourhoods have different roles: modeNeighbourhood decides whether there is an inter
// prediction at all, while neighbourhood supplies the motion and the position. If the mode is
// intra, zeros are written even where neighbourhood itself holds inter motion.
StatusCode MacroblockEncoder::compensateInterLayerPrediction(MacroblockNeighbourhood& neighbourhood, Frame& target,
                                                             const ReferenceFrameArray& list0,
                                                             const ReferenceFrameArray& list1,
                                                             MacroblockNeighbourhood* modeNeighbourhood) {
  if (modeNeighbourhood == nullptr) {
    return fail(StatusCode::Failure, "inter-layer prediction without the mode neighbourhood");
  }
  if (modeNeighbourhood->current().isIntra()) {
    MbBuffer16& buffer = m_aTrial[kNumTrials - 1];
    buffer.clear();
    PictureBuffer16& picture = target.getFullSamplePicture();
    RETURN_IF_FAILED(picture.layout().setMacroblock(neighbourhood.mbY(), neighbourhood.mbX(),
                                                    neighbourhood.isMbaff() && neighbourhood.isFieldMb()));
    picture.storeMbBuffer(buffer);
    return StatusCode::Ok;
  }
  // Uses the motion as stored, without deriving it. Since bilinear filtering is off, the last
  // argument has no effect on the result.
  return buildInterPrediction(neighbourhood, target, list0, list1, false, false, true);
}

// Fills three values for each picture of the list: an estimated luma weight and default weights
// for the two chroma components. The caller's array must hold 3 * list.size() doubles. An empty
// list writes nothing and still returns Ok.
StatusCode MacroblockEncoder::estimateWeights(const SliceHeader& sliceHeader, double* weights, Frame& source,
                                              const ReferenceFrameArray& list) {
  const PictureBuffer16* sourcePicture = &source.getFullSamplePicture();
  for (int index = 1; index <= list.size(); ++index) {
    Frame* reference = list.getFrame(index);
    const PictureBuffer16* referencePicture = reference != nullptr ? &reference->getFullSamplePicture() : nullptr;
    // Pictures are numbered from 1 but the table starts at 0: index 1 uses entries 0 to 2, and
    // index 2 uses entries 3 to 5.
    double* entry = weights + 3 * (index - 1);
    // A missing picture leaves the incoming values; the statuses do not matter here.
    (void)m_pDistortion->estimateWeight(sourcePicture, referencePicture, entry[0],
                                        static_cast<int>(sliceHeader.luma_log_weight_denom));
    (void)m_pDistortion->setDefaultWeight(sourcePicture, referencePicture, entry[1],
                                          static_cast<int>(sliceHeader.chroma_log_weight_denom));
    (void)m_pDistortion->setDefaultWeight(sourcePicture, referencePicture, entry[2],
                                          static_cast<int>(sliceHeader.chroma_log_weight_denom));
  }
  return StatusCode::Ok;
}

}  // namespace h264
