#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/refinement/adaptive_reference.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/layer_config.h"
#include "encoder/entropy/bit_writer_if.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/layer/layer_slices.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/refinement/rq_fgs_encoder.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {

namespace {

/// The header fields the refinement slices of a picture set.
struct HeaderFields {
  unsigned nalUnitType = 0;
  unsigned qualityLevel = 0;
  int sliceQpDelta = 0;
  bool motionRefinement = false;
  bool adaptiveReference = false;
  bool order = false;
  bool fragment = false;
  unsigned fragmentOrder = 0;
  bool lastFragment = true;
  bool discardable = false;

  static HeaderFields of(const SliceHeader& sh) {
    return {sh.nal_unit_type,         sh.quality_level,   sh.slice_qp_delta, sh.adaptive_prediction_flag,
            sh.adaptive_ref_fgs_flag, sh.fgs_order_flag,  sh.fgs_frag_flag,  sh.fgs_frag_order,
            sh.fgs_last_frag_flag,    sh.discardable_flag};
  }
  void restore(SliceHeader& sh) const {
    sh.nal_unit_type = nalUnitType;
    sh.quality_level = qualityLevel;
    sh.slice_qp_delta = sliceQpDelta;
    sh.adaptive_prediction_flag = motionRefinement;
    sh.adaptive_ref_fgs_flag = adaptiveReference;
    sh.fgs_order_flag = order;
    sh.fgs_frag_flag = fragment;
    sh.fgs_frag_order = fragmentOrder;
    sh.fgs_last_frag_flag = lastFragment;
    sh.discardable_flag = discardable;
  }
};

/// The residual of every refinement layer coded so far, with the base residual that residual-predicted inter
/// macroblocks add (the refinement coder's base-reference frame holds it there, zero elsewhere).
StatusCode refinedResidual(RQFGSEncoder& coder, Frame& target, PictureStructure structure) {
  RETURN_IF_FAILED(coder.reconstructResidualPicture(target, false));
  Frame* baseReference = coder.getBaseReferenceFrame();
  return baseReference != nullptr ? target.addSamples(*baseReference, structure) : StatusCode::Ok;
}

/// Every macroblock's mode record, motion and vector differences, with the picture's direct_8x8_inference_flag
/// (the layer above reads a direct 8x8 block as one 8x8 partition only with it).
StatusCode copyRecords(PictureMacroblockData& target, const PictureMacroblockData& source) {
  if (target.getMbCount() != source.getMbCount()) {
    return fail(StatusCode::Failure, "refined records of %u macroblocks for a picture of %u", target.getMbCount(),
                source.getMbCount());
  }
  target.setDirect8x8Inference(source.isDirect8x8Inference());
  for (uint32_t i = 0; i < source.getMbCount(); ++i) {
    MacroblockData& to = target.getMbAt(i);
    const MacroblockData& from = source.getMbAt(i);
    to.mode() = from.mode();
    for (int list = 0; list < 2; ++list) {
      to.motion(list) = from.motion(list);
      to.mvd(list) = from.mvd(list);
    }
  }
  return StatusCode::Ok;
}

}  // namespace

void ScalableLayerEncoder::setFgsVectorMode(SliceHeader& header) const {
  const SequenceParameterSet& sps = header.getSps();
  const FgsVectorMode& mode = sps.fgsVectorModes[0];
  FgsVectorModeCopy& copy = header.m_cFgsVectorMode;
  copy.fgs_coding_mode = mode.fgs_coding_mode;
  copy.GroupingSize = mode.fgs_coding_mode ? 1 : mode.GroupingSize;
  for (unsigned i = 0; i < 16; ++i) {
    header.setFgsVectorLength(i, mode.PosVect[i]);
  }
  header.normaliseFgsVectorLengths();
  copy.fgs_cycle_aligned_fragment = sps.fgs_cycle_aligned_fragment;
}

StatusCode ScalableLayerEncoder::openFgsRateFile(const LayerConfig& layer) {
  closeFgsRateFile();
  if (layer.fgsRateFileMode == 0 && !m_bDsEnabled) {
    return StatusCode::Ok;
  }
  // -ds reads the file whatever the mode: nothing is written to a file that is being read.
  const bool reading = layer.fgsRateFileMode == 2 || m_bDsEnabled;
  m_pFgsRateFile = std::fopen(layer.fgsRateFile.c_str(), reading ? "rt" : "wt");
  if (m_pFgsRateFile == nullptr) {
    std::fprintf(
        stderr,
        reading ? "Error: FGS failed '%s' couldn't be Opened\n" : "Error: FGS failed '%s' couldn't be created\n",
        layer.fgsRateFile.c_str());
    return fail(StatusCode::Failure, "layer %u: the FGS rate file %s cannot be opened", m_uiLayerId,
                layer.fgsRateFile.c_str());
  }
  if (!reading) {
    return StatusCode::Ok;
  }
  FgsRateTotals totals;
  RETURN_IF_FAILED(sumFgsRateFile(m_pFgsRateFile, totals));
  m_cFgsRatePoint = FgsRatePoint();
  if (layer.fgsRateFileMode == 2) {
    double layers = m_dFgsLayers;
    RETURN_IF_FAILED(m_cFgsRatePoint.analyse(layer.fgsTargetRate, layer.FrameRateOut, totals, m_uiLayerId, &layers));
    m_dFgsLayers = layers;
  }
  m_cDsRatePoint = FgsRatePoint();
  if (m_bDsEnabled) {
    RETURN_IF_FAILED(m_cDsRatePoint.analyse(layer.dsRate, layer.FrameRateOut, totals, m_uiLayerId, nullptr));
  }
  return StatusCode::Ok;
}

void ScalableLayerEncoder::closeFgsRateFile() {
  if (m_pFgsRateFile != nullptr) {
    std::fclose(m_pFgsRateFile);
    m_pFgsRateFile = nullptr;
  }
}

void ScalableLayerEncoder::writeFgsRateBase(uint32_t bits) {
  if (m_pFgsRateFile != nullptr && m_pLayerConfig->fgsRateFileMode == 1 && !m_bDsEnabled) {
    std::fprintf(m_pFgsRateFile, "%u", bits + m_uiPendingBaseBits);
    m_uiPendingBaseBits = 0;
  }
}

void ScalableLayerEncoder::endFgsRateLine() {
  if (m_pFgsRateFile != nullptr && m_pLayerConfig->fgsRateFileMode == 1 && !m_bDsEnabled) {
    std::fprintf(m_pFgsRateFile, "\n");
  }
}

namespace {

/// The cycles of a refinement slice's vector mode: one per grouping of positions, or per vector.
int cycleCountOf(const SliceHeader& sh) {
  const FgsVectorModeCopy& mode = sh.m_cFgsVectorMode;
  if (mode.fgs_coding_mode) {
    return static_cast<int>(mode.NumPosVectors);
  }
  const unsigned group = std::max(1u, mode.GroupingSize);
  return static_cast<int>((16 + group - 1) / group);
}

}  // namespace

uint32_t ScalableLayerEncoder::takeFgsPendingBits() {
  // A picture's budgets come from its line, whose base bits include what the lower layers spent.
  if (m_pLayerConfig->fgsRateFileMode != 2 && !m_bDsEnabled) {
    return 0;
  }
  return std::exchange(m_uiPendingBaseBits, 0u);
}

StatusCode ScalableLayerEncoder::storeFgsQualityPoint(PictureControlData& control, const FgsPictures& pictures,
                                                      SliceHeader& header, PictureStructure structure) {
  RQFGSEncoder& coder = *m_cCollaborators.fgsEncoder;
  Frame& work3 = *m_apWorkFrame[2];
  RETURN_IF_FAILED(refinedResidual(coder, work3, structure));
  RETURN_IF_FAILED(pictures.qualityResidual->copySamplesFrom(work3, structure));
  RETURN_IF_FAILED(clearIntraMacroblocks(*pictures.qualityResidual, control, structure));
  RETURN_IF_FAILED(work3.addSamples(*pictures.prediction, structure));
  RETURN_IF_FAILED(clipMacroblocks(work3, control, header.temporal_level == 0, structure));
  RETURN_IF_FAILED(pictures.qualityCopy->copySamplesFrom(work3, structure));
  if (!control.m_bStateToggle) {
    return fail(StatusCode::Failure, "layer %u: the residual state of a refined picture is not saved", m_uiLayerId);
  }
  return control.saveResidualFields();
}

StatusCode ScalableLayerEncoder::adaptiveReferenceFrame(unsigned set, unsigned index, Frame*& frame) {
  std::unique_ptr<Frame>& slot = m_aapTempRefFrame[set][index];
  if (slot == nullptr) {
    auto created =
        std::make_unique<Frame>(*m_cCollaborators.lumaLayout, *m_cCollaborators.secondLayout, PictureStructure::Frame);
    RETURN_IF_FAILED(created->init());
    slot = std::move(created);
  }
  frame = slot.get();
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::shiftAdaptiveReferenceFrames() {
  // The frames change hands rather than samples: set 1 is rewritten by the key picture that follows.
  std::swap(m_aapTempRefFrame[0], m_aapTempRefFrame[1]);
  m_auiTempRefCount[0] = m_auiTempRefCount[1];
  Frame* previous = nullptr;
  RETURN_IF_FAILED(adaptiveReferenceFrame(0, 0, previous));
  return previous->copySamplesFrom(*m_pKeyRefFrame, PictureStructure::Frame);
}

StatusCode ScalableLayerEncoder::applyAdaptiveReference(PictureControlData& control, const FgsPictures& pictures,
                                                        SliceHeader& header, unsigned layer,
                                                        ReferenceFrameArray& differences) {
  RQFGSEncoder& coder = *m_cCollaborators.fgsEncoder;
  PictureMacroblockData* mbData = control.getMbData();
  if (mbData == nullptr || m_cCollaborators.motionSearch == nullptr) {
    return fail(StatusCode::Failure, "layer %u: the adaptive reference without its records", m_uiLayerId);
  }
  if (m_pExtraFrame == nullptr || m_pAdaptiveDifference == nullptr) {
    for (std::unique_ptr<Frame>* slot : {&m_pExtraFrame, &m_pAdaptiveDifference}) {
      *slot = std::make_unique<Frame>(*m_cCollaborators.lumaLayout, *m_cCollaborators.secondLayout,
                                      PictureStructure::Frame);
      RETURN_IF_FAILED((*slot)->init());
    }
  }
  if (layer == 1) {
    // What the quality below coded steers the attenuation of every layer: its records and significance are kept.
    RETURN_IF_FAILED(m_pExtraFrame->copySamplesFrom(*pictures.prediction, PictureStructure::Frame));
    RETURN_IF_FAILED(mbData->saveResidualFields());
    coder.copyStore();
  }
  const unsigned count = std::max(1u, m_auiTempRefCount[0]);
  const unsigned k = m_pLayerConfig->FgsEncStructure != 0 ? 1u : std::min(layer, count - 1);
  Frame* base = nullptr;
  Frame* refined = nullptr;
  RETURN_IF_FAILED(adaptiveReferenceFrame(0, 0, base));
  RETURN_IF_FAILED(adaptiveReferenceFrame(0, k, refined));
  RETURN_IF_FAILED(adaptive_reference::buildReferenceDifference(*m_pAdaptiveDifference, *refined, *base));
  differences.clear();
  RETURN_IF_FAILED(differences.push(m_pAdaptiveDifference.get()));
  RETURN_IF_FAILED(coder.setAdaptiveReference(m_pExtraFrame.get(), &differences));
  return adaptive_reference::compensateDifferencePicture(*m_cCollaborators.motionSearch, *pictures.prediction,
                                                         *m_pExtraFrame, differences, *mbData, coder, header);
}

StatusCode ScalableLayerEncoder::encodeFgsPicture(AccessUnitList& nalUnits, PictureControlData& control,
                                                  const FgsPictures& pictures, ReferenceFrameArray& list0,
                                                  ReferenceFrameArray& list1, uint32_t& bits,
                                                  PictureStatisticsList& statistics, PictureStructure structure) {
  RQFGSEncoder* coder = m_cCollaborators.fgsEncoder;
  if (coder == nullptr) {
    return fail(StatusCode::Failure, "layer %u: progressive refinement without its refinement coder", m_uiLayerId);
  }
  SliceHeader* header =
      structure == PictureStructure::BottomField ? control.getSliceHeaderBottom() : control.getSliceHeader();
  SliceHeader* frameHeader = control.getSliceHeader();
  if (header == nullptr || frameHeader == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a refined picture without slice header", m_uiLayerId);
  }
  PictureMacroblockData* mbData = control.getMbData();
  if (mbData == nullptr || pictures.qualityRecon == nullptr || pictures.qualityResidual == nullptr ||
      pictures.prediction == nullptr || pictures.residualWork == nullptr || pictures.qualityCopy == nullptr ||
      pictures.source == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a refined picture without its pictures", m_uiLayerId);
  }
  SliceHeader& sh = *header;
  // Interlaced layers are never refined (the layer check refuses them): CAVLC refinement symbols of field
  // macroblocks have no scan order that writer and reader share.
  if (structure != PictureStructure::Frame || sh.isMbaffFrame()) {
    return fail(StatusCode::Failure,
                "layer %u: field pictures and MBAFF frames are not refined (interlaced FGS is not supported)",
                m_uiLayerId);
  }
  // Inter key pictures refine against an adaptive reference (the previous key picture's refinement, attenuated).
  const bool keyPicture = sh.temporal_level == 0;
  const bool interKeyPicture = keyPicture && sh.slice_type == 0;
  const bool motionRefinement =
      sh.slice_type != 2 &&
      (m_pLayerConfig->FGSMotion >= 2 || (m_pLayerConfig->FGSMotion == 1 && !sh.use_base_prediction_flag));

  // The refinement slices borrow the picture's header; what they change is given back after the picture.
  const HeaderFields saved = HeaderFields::of(sh);
  // A single-layer stream gives its refinement slices parameter sets of their own, whose SPS carries the
  // refinement fields.
  const SequenceParameterSet& baseSps = sh.getSps();
  const PictureParameterSet& basePps = sh.getPps();
  const PictureParameterSet* refinementPps = sh.use_base_prediction_flag ? m_pCurrentKeyPps : m_pCurrentPps;
  if (m_pCurrentSps != nullptr && refinementPps != nullptr && m_pCurrentSps != &baseSps) {
    sh.useParameterSets(*m_pCurrentSps, *refinementPps);
  }
  const uint32_t baseBits = bits;
  bits = 0;
  bool done = false;
  bool stored = false;
  // -encfgs: the picture's budget from its line of the rate file; 0 means no limit. -ds: the budget of its point.
  const bool budgeted = m_pLayerConfig->fgsRateFileMode == 2;
  const bool analysing = m_pLayerConfig->fgsRateFileMode == 1 && !m_bDsEnabled;
  FgsRateLine rateLine;
  int64_t budget = 0;
  int64_t dsBudget = 0;
  if (budgeted || m_bDsEnabled) {
    if (m_pFgsRateFile == nullptr || !readFgsRateLine(m_pFgsRateFile, rateLine)) {
      return fail(StatusCode::Failure, "layer %u: the FGS rate file has no line for this picture", m_uiLayerId);
    }
    if (budgeted) {
      RETURN_IF_FAILED(m_cFgsRatePoint.pictureBudget(rateLine, baseBits, budget));
    }
    if (m_bDsEnabled) {
      RETURN_IF_FAILED(m_cDsRatePoint.pictureBudget(rateLine, baseBits, dsBudget));
    }
  }
  const int64_t overhead = rateLine.overhead();
  setFgsVectorMode(sh);
  sh.adaptive_prediction_flag = motionRefinement;

  RQFGSEncoder::PictureInput input;
  input.sliceHeader = &sh;
  input.mbData = mbData;
  input.residual = pictures.residualWork;
  input.source = pictures.source;
  input.prediction = pictures.predictionOverride != nullptr ? pictures.predictionOverride : pictures.prediction;
  input.list0 = &list0;
  input.list1 = &list1;
  input.biPredIter = static_cast<int>(m_pConfig->BiPredIter);
  input.iterSearchRange = static_cast<int>(m_pConfig->IterSearchRange);
  input.fraction = m_dFgsLayers;
  input.lambda = control.getLambda();
  input.qpSearchRange = static_cast<int>(m_pLayerConfig->MaxDeltaQP);
  input.unlimited = budgeted;
  input.dsEnabled = m_bDsEnabled;
  RETURN_IF_FAILED(coder->preparePicture(input, done));

  if (Frame* baseReference = coder->getBaseReferenceFrame(); baseReference != nullptr && sh.slice_type != 2) {
    // Residual-predicted inter macroblocks refine against the up-sampled base residual as well.
    RETURN_IF_FAILED(applyBaseResidual(control, *baseReference, false, structure));
  }
  // The layer above predicts from the records of its quality point: the base quality's modes and motion, or
  // refined ones, with the coded block patterns, QPs and transform sizes of that point.
  const auto keepQualityMotion = [&]() {
    return pictures.qualityMotion != nullptr ? copyRecords(*pictures.qualityMotion, *mbData) : StatusCode::Ok;
  };
  if (m_uiIlpQualityPoint == 0) {
    RETURN_IF_FAILED(storeFgsQualityPoint(control, pictures, sh, structure));
    RETURN_IF_FAILED(keepQualityMotion());
    stored = true;
  }
  if (budgeted && budget < 2 * overhead) {
    // Too little for even the first layer's headers: the bits are left to later pictures.
    done = true;
    m_cFgsRatePoint.addDebt(-budget);
  }
  // -ds: the point lies in the layer where its budget runs out; the units after it are discardable, so that the
  // layer above, which predicts from the point, is decoded without them. A point at the inter-layer quality point
  // or one without bits (or, with -encfgs, without bits for a layer's headers) is reached at once.
  bool dsPending = m_bDsEnabled && !stored;
  if (dsPending && (dsBudget == 0 || (budgeted && dsBudget < 2 * overhead))) {
    m_cDsRatePoint.addDebt(-dsBudget);
    RETURN_IF_FAILED(storeFgsQualityPoint(control, pictures, sh, structure));
    RETURN_IF_FAILED(keepQualityMotion());
    stored = true;
    dsPending = false;
  }

  NalUnitWriter& nalWriter = *m_cCollaborators.nalWriter;
  RETURN_IF_FAILED(sh.prepareSliceGroupMap());
  const SliceGroupMap* map = sh.getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a refined picture without slice-group map", m_uiLayerId);
  }
  for (unsigned layer = 1; !done && layer <= 3; ++layer) {
    uint32_t layerBits = 0;
    sh.adaptive_ref_fgs_flag = keyPicture;
    sh.fgs_order_flag = false;
    sh.fgs_frag_flag = false;
    sh.fgs_frag_order = 0;
    sh.fgs_last_frag_flag = true;
    sh.discardable_flag = false;
    ReferenceFrameArray differences;
    // The weights go with the flag into the refinement slices of every key picture; an intra one has no use for them.
    sh.m_uiBaseRefWeightZeroBlock = 0;
    sh.m_uiBaseRefWeightZeroCoeff = 0;
    if (interKeyPicture) {
      const auto weight = [](uint32_t value) { return value < 2 ? 0u : value; };
      sh.m_uiBaseRefWeightZeroBlock = weight(m_pLayerConfig->WeightZeroBlock);
      sh.m_uiBaseRefWeightZeroCoeff = weight(m_pLayerConfig->WeightZeroCoeff);
      sh.m_iRefinementInterpolationMode = m_pConfig->fgsInterpolationMode;
      sh.fgs_order_flag = m_pLayerConfig->FgsEncStructure == 0 && layer != 1;
      RETURN_IF_FAILED(applyAdaptiveReference(control, pictures, sh, layer, differences));
    }
    if (keyPicture) {
      m_auiTempRefCount[1] = m_pLayerConfig->FgsEncStructure != 0 ? 2 : layer + 1;
    }
    RETURN_IF_FAILED(coder->finishPicture(false, false));
    int sliceQp = 0;
    // The refinement slices follow the base quality's: one per interactive-ROI rectangle, else one per slice group
    // that holds macroblocks.
    const std::vector<SliceRange> slices = layerSlices(*m_pLayerConfig, *map);
    uint32_t unitBits = 0;
    uint32_t bitLimit = 0;
    if (budgeted) {
      bitLimit = static_cast<uint32_t>(std::clamp<int64_t>(budget, 0, INT32_MAX));
      if (budget < rateLine.layerBits[layer - 1] - overhead) {
        bitLimit = static_cast<uint32_t>(std::max<int64_t>(budget - overhead, 1));
      }
    }
    // -ds: the layer the point falls in is cut there into two fragments. The point of a layer of several slices
    // is taken before the layer instead.
    const bool dsPendingAtStart = dsPending;
    bool atPoint = dsPending && dsBudget < rateLine.layerBits[layer - 1] - overhead;
    const uint32_t pointBits =
        static_cast<uint32_t>(std::clamp<int64_t>(budgeted ? dsBudget - overhead : dsBudget, 0, INT32_MAX));
    if (atPoint && slices.size() != 1) {
      RETURN_IF_FAILED(storeFgsQualityPoint(control, pictures, sh, structure));
      RETURN_IF_FAILED(keepQualityMotion());
      stored = true;
      dsPending = false;
      atPoint = false;
    }
    sh.discardable_flag = m_bDsEnabled && !dsPending;
    uint32_t pointUnitBits = 0;
    const auto encodeSliceAtPoint = [&](RQFGSEncoder::SliceOutput& output) -> StatusCode {
      // The header tells whether the slice is cut, which is known once it is coded: a first header only gives
      // where the slice data starts, and its unit is not sent.
      RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
      RETURN_IF_FAILED(nalWriter.startNalUnit(&m_cNalPayload.get()));
      sh.priority_id = 0;
      sh.fgs_frag_flag = false;
      sh.fgs_frag_order = 0;
      sh.fgs_last_frag_flag = true;
      RETURN_IF_FAILED(nalWriter.writeSliceHeader(sh));
      sliceQp = sh.getSliceQp();
      if (nalWriter.getBitWriter() == nullptr) {
        return fail(StatusCode::Failure, "layer %u: the NAL-unit writer has no bit writer", m_uiLayerId);
      }
      const uint32_t sliceStart = nalWriter.getBitWriter()->getWrittenBitCount();
      uint32_t unsent = 0;
      RETURN_IF_FAILED(nalWriter.completeNalUnit(unsent));
      const auto storePoint = [&]() -> StatusCode {
        RETURN_IF_FAILED(storeFgsQualityPoint(control, pictures, sh, structure));
        return keepQualityMotion();
      };
      RETURN_IF_FAILED(coder->encodeInterruptibleSlice(sliceStart, bitLimit, pointBits, nullptr, output, storePoint));
      const bool cut = output.pointByte != 0;
      if (cut || output.pointBefore) {
        stored = true;
        dsPending = false;
      }
      RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
      RETURN_IF_FAILED(nalWriter.startNalUnit(&m_cNalPayload.get()));
      sh.fgs_frag_flag = cut;
      sh.fgs_last_frag_flag = !cut;
      sh.discardable_flag = output.pointBefore;
      RETURN_IF_FAILED(nalWriter.writeSliceHeader(sh));
      RETURN_IF_FAILED(coder->writeInterruptibleSlice(*nalWriter.getBitWriter()));
      if (!cut) {
        RETURN_IF_FAILED(nalWriter.completeNalUnit(unitBits));
        RETURN_IF_FAILED(appendNalUnit(nalUnits, m_cNalView, true));
        layerBits += unitBits + 32;
        return StatusCode::Ok;
      }
      uint32_t payloadBits = 0;
      RETURN_IF_FAILED(nalWriter.finishPayloadKeepCopy(payloadBits));
      RETURN_IF_FAILED(nalWriter.closeFragmentNalUnit(unitBits, 0, output.pointByte));
      RETURN_IF_FAILED(appendNalUnit(nalUnits, m_cNalView, true));
      layerBits += unitBits + 32;
      pointUnitBits = unitBits;
      RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
      RETURN_IF_FAILED(nalWriter.startNalUnit(&m_cNalPayload.get()));
      sh.fgs_frag_order = 1;
      sh.fgs_last_frag_flag = true;
      sh.discardable_flag = true;
      RETURN_IF_FAILED(nalWriter.writeSliceHeader(sh));
      RETURN_IF_FAILED(nalWriter.closeFragmentNalUnit(unitBits, output.pointByte, payloadBits / 8));
      RETURN_IF_FAILED(appendNalUnit(nalUnits, m_cNalView, true));
      layerBits += unitBits + 32;
      return StatusCode::Ok;
    };
    uint32_t countedBits = 0;
    for (std::size_t k = 0; k < slices.size(); ++k) {
      RETURN_IF_FAILED(coder->setSliceBounds(slices[k].first, slices[k].last));
      if (atPoint) {
        RQFGSEncoder::SliceOutput output;
        RETURN_IF_FAILED(encodeSliceAtPoint(output));
        bits += layerBits;
        done = done || output.pictureDone;
        if (!done) {
          RETURN_IF_FAILED(coder->lowerQp(output.truncated, done, false, 0, true));
        }
        continue;
      }
      RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
      RETURN_IF_FAILED(nalWriter.startNalUnit(&m_cNalPayload.get()));
      sh.priority_id = 0;
      // A slice of several cycle-aligned cycles is sent as fragments, the first of them flagged as not the last.
      const bool fragmented = sh.m_cFgsVectorMode.fgs_cycle_aligned_fragment && cycleCountOf(sh) > 1;
      sh.fgs_frag_flag = fragmented;
      sh.fgs_frag_order = 0;
      sh.fgs_last_frag_flag = !fragmented;
      RETURN_IF_FAILED(nalWriter.writeSliceHeader(sh));
      sliceQp = sh.getSliceQp();
      BitWriterIf* writer = nalWriter.getBitWriter();
      if (writer == nullptr) {
        return fail(StatusCode::Failure, "layer %u: the NAL-unit writer has no bit writer", m_uiLayerId);
      }
      const uint32_t sliceStart = writer->getWrittenBitCount();
      RQFGSEncoder::SliceOutput output;
      RETURN_IF_FAILED(
          coder->encodeProgressiveSlice(*writer, bitLimit, 0, analysing ? m_pFgsRateFile : nullptr, output));
      if (!fragmented) {
        RETURN_IF_FAILED(nalWriter.completeNalUnit(unitBits));
        RETURN_IF_FAILED(appendNalUnit(nalUnits, m_cNalView, true));
        layerBits += unitBits + 32;
      } else {
        // The payload is cut at the cycle starts; every later fragment gets a header of its own.
        uint32_t payloadBits = 0;
        RETURN_IF_FAILED(nalWriter.finishPayloadKeepCopy(payloadBits));
        const int count = std::max(1, std::min(output.cycleCount, 16));
        for (int i = 0; i < count; ++i) {
          const uint32_t first = i == 0 ? 0 : (sliceStart + output.cycleStarts[i]) / 8;
          const uint32_t end = i + 1 < count ? (sliceStart + output.cycleStarts[i + 1]) / 8 : payloadBits / 8;
          if (i > 0) {
            RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
            RETURN_IF_FAILED(nalWriter.startNalUnit(&m_cNalPayload.get()));
            sh.fgs_frag_order = static_cast<unsigned>(i);
            sh.fgs_last_frag_flag = i + 1 == count;
            RETURN_IF_FAILED(nalWriter.writeSliceHeader(sh));
          }
          RETURN_IF_FAILED(nalWriter.closeFragmentNalUnit(unitBits, first, end));
          RETURN_IF_FAILED(appendNalUnit(nalUnits, m_cNalView, true));
          layerBits += unitBits + 32;
        }
      }
      // With -ds the layer above is given the bits of the layers up to the point.
      if (!m_bDsEnabled || dsPendingAtStart) {
        bits += layerBits - countedBits;
        countedBits = layerBits;
      }
      if (output.pictureDone) {
        done = true;
      }
      if (!done) {
        RETURN_IF_FAILED(coder->lowerQp(output.truncated, done, false, 0, k + 1 == slices.size()));
      }
    }

    if (budgeted) {
      const int64_t spent = pointUnitBits + unitBits;
      if (layer == 3 || spent >= budget || done) {
        m_cFgsRatePoint.addDebt(spent - budget);
        done = true;
      } else {
        budget -= spent;
        if (budget < 2 * overhead) {
          m_cFgsRatePoint.addDebt(-budget);
          done = true;
        }
      }
    }
    if (dsPendingAtStart && !dsPending) {
      // The point fell in this layer (or just before it).
      m_cDsRatePoint.addDebt(static_cast<int64_t>(pointUnitBits) - dsBudget);
    } else if (dsPending) {
      // The layer came whole before the point, which moves on behind it.
      RETURN_IF_FAILED(storeFgsQualityPoint(control, pictures, sh, structure));
      RETURN_IF_FAILED(keepQualityMotion());
      stored = true;
      const int64_t spent = unitBits;
      if (layer == 3 || spent >= dsBudget) {
        m_cDsRatePoint.addDebt(spent - dsBudget);
        dsPending = false;
      } else {
        dsBudget -= spent;
        if (dsBudget < 2 * overhead) {
          m_cDsRatePoint.addDebt(-dsBudget);
          dsPending = false;
        }
      }
    }
    if (keyPicture && m_pLayerConfig->FgsEncStructure == 0) {
      // The next key picture's layer of the same number compensates this layer's reconstruction.
      Frame* layerFrame = nullptr;
      RETURN_IF_FAILED(adaptiveReferenceFrame(1, layer, layerFrame));
      RETURN_IF_FAILED(refinedResidual(*coder, *layerFrame, structure));
      RETURN_IF_FAILED(layerFrame->addSamples(*pictures.prediction, structure));
      RETURN_IF_FAILED(clipMacroblocks(*layerFrame, control, true, structure));
    }
    if (analysing && m_pFgsRateFile != nullptr) {
      std::fprintf(m_pFgsRateFile, "\t%u", layerBits);
    }
    PictureStatisticsRecord record;
    record.poc = frameHeader->field_pic_flag ? frameHeader->getPictureOrderCount()
                                             : std::min(frameHeader->m_iTopFieldPoc, frameHeader->m_iBottomFieldPoc);
    record.label = {'P', 'R', 0};
    record.dependency = static_cast<int>(sh.dependency_id);
    record.quality = static_cast<int>(layer);
    record.level = static_cast<int>(sh.temporal_level);
    record.qp = sliceQp;
    record.bits = static_cast<int>(layerBits);
    statistics.push_back(record);
    recordPictureBits(record.poc, layerBits);
    m_cStatistics.addBits(m_uiBitsIndex + layer, layerBits);
    if (layer == m_uiIlpQualityPoint && !stored) {
      RETURN_IF_FAILED(storeFgsQualityPoint(control, pictures, sh, structure));
      RETURN_IF_FAILED(keepQualityMotion());
      stored = true;
    }
    if (layer == m_uiIlpQualityPoint) {
      dsPending = false;
    }
  }

  Frame& work3 = *m_apWorkFrame[2];
  if (stored) {
    // A sample copy also takes the work picture's attribute; the position keeps its own (the fence of a picture
    // coded before a later IDR picture).
    const uint8_t fence = pictures.qualityRecon->m_ucAttribute;
    RETURN_IF_FAILED(pictures.qualityRecon->copySamplesFrom(work3, structure));
    pictures.qualityRecon->m_ucAttribute = fence;
  } else {
    // The picture ended below the quality point: the layer above predicts from all it has.
    RETURN_IF_FAILED(keepQualityMotion());
    Frame& target = *pictures.qualityRecon;
    RETURN_IF_FAILED(refinedResidual(*coder, target, structure));
    RETURN_IF_FAILED(pictures.qualityResidual->copySamplesFrom(target, structure));
    RETURN_IF_FAILED(clearIntraMacroblocks(*pictures.qualityResidual, control, structure));
    RETURN_IF_FAILED(target.addSamples(*pictures.prediction, structure));
    RETURN_IF_FAILED(clipMacroblocks(target, control, sh.temporal_level == 0, structure));
    RETURN_IF_FAILED(pictures.qualityCopy->copySamplesFrom(target, structure));
    if (!control.m_bStateToggle) {
      return fail(StatusCode::Failure, "layer %u: the residual state of a refined picture is not saved", m_uiLayerId);
    }
    RETURN_IF_FAILED(control.saveResidualFields());
  }
  if (pictures.fullRefinement != nullptr) {
    Frame& full = *pictures.fullRefinement;
    RETURN_IF_FAILED(refinedResidual(*coder, full, structure));
    RETURN_IF_FAILED(full.addSamples(*pictures.prediction, structure));
    RETURN_IF_FAILED(clipMacroblocks(full, control, sh.temporal_level == 0, structure));
  }
  RETURN_IF_FAILED(coder->closePicture());
  saved.restore(sh);
  sh.useParameterSets(baseSps, basePps);
  return StatusCode::Ok;
}

}  // namespace h264
