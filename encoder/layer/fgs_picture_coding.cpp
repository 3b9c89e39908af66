#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/layer_config.h"
#include "encoder/entropy/bit_writer_if.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/refinement/rq_fgs_encoder.h"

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
  if (m_bDsEnabled) {
    return fail(StatusCode::Failure, "layer %u: the -ds quality point is not built yet", m_uiLayerId);
  }
  if (layer.fgsRateFileMode == 0) {
    return StatusCode::Ok;
  }
  const bool reading = layer.fgsRateFileMode == 2;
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
  double layers = m_dFgsLayers;
  RETURN_IF_FAILED(m_cFgsRatePoint.analyse(layer.fgsTargetRate, layer.FrameRateOut, totals, m_uiLayerId, &layers));
  m_dFgsLayers = layers;
  return StatusCode::Ok;
}

void ScalableLayerEncoder::closeFgsRateFile() {
  if (m_pFgsRateFile != nullptr) {
    std::fclose(m_pFgsRateFile);
    m_pFgsRateFile = nullptr;
  }
}

void ScalableLayerEncoder::writeFgsRateBase(uint32_t bits) {
  if (m_pFgsRateFile != nullptr && m_pLayerConfig->fgsRateFileMode == 1) {
    std::fprintf(m_pFgsRateFile, "%u", bits + m_uiPendingBaseBits);
    m_uiPendingBaseBits = 0;
  }
}

void ScalableLayerEncoder::endFgsRateLine() {
  if (m_pFgsRateFile != nullptr && m_pLayerConfig->fgsRateFileMode == 1) {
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
  if (m_pLayerConfig->fgsRateFileMode != 2) {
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
  // Branches the refinement picture level does not code yet: they stop before anything is written.
  if (m_bDsEnabled) {
    return fail(StatusCode::Failure, "layer %u: the -ds quality point is not built yet", m_uiLayerId);
  }
  if (structure != PictureStructure::Frame || sh.isMbaffFrame()) {
    return fail(StatusCode::Failure, "layer %u: progressive refinement of field pictures is not built yet",
                m_uiLayerId);
  }
  if (m_pLayerConfig->iroiEnabled) {
    return fail(StatusCode::Failure, "layer %u: progressive refinement of interactive-ROI slices is not built yet",
                m_uiLayerId);
  }
  if (sh.slice_type != 2 && sh.temporal_level == 0) {
    return fail(StatusCode::Failure,
                "layer %u: progressive refinement of inter key pictures (adaptive reference) is not built yet",
                m_uiLayerId);
  }
  const bool motionRefinement =
      sh.slice_type != 2 &&
      (m_pLayerConfig->FGSMotion >= 2 || (m_pLayerConfig->FGSMotion == 1 && !sh.use_base_prediction_flag));
  if (motionRefinement) {
    return fail(StatusCode::Failure, "layer %u: motion refinement (FGSMotion) is not built yet", m_uiLayerId);
  }

  // The refinement slices borrow the picture's header; what they change is given back after the picture.
  const HeaderFields saved = HeaderFields::of(sh);
  const uint32_t baseBits = bits;
  bits = 0;
  bool done = false;
  bool stored = false;
  // -encfgs: the picture's budget from its line of the rate file; 0 means no limit.
  const bool budgeted = m_pLayerConfig->fgsRateFileMode == 2;
  const bool analysing = m_pLayerConfig->fgsRateFileMode == 1;
  FgsRateLine rateLine;
  int64_t budget = 0;
  if (budgeted) {
    if (m_pFgsRateFile == nullptr || !readFgsRateLine(m_pFgsRateFile, rateLine)) {
      return fail(StatusCode::Failure, "layer %u: the FGS rate file has no line for this picture", m_uiLayerId);
    }
    RETURN_IF_FAILED(m_cFgsRatePoint.pictureBudget(rateLine, baseBits, budget));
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
  if (m_uiIlpQualityPoint == 0) {
    RETURN_IF_FAILED(storeFgsQualityPoint(control, pictures, sh, structure));
    stored = true;
  }
  if (budgeted && budget < 2 * overhead) {
    // Too little for even the first layer's headers: the bits are left to later pictures.
    done = true;
    m_cFgsRatePoint.addDebt(-budget);
  }

  NalUnitWriter& nalWriter = *m_cCollaborators.nalWriter;
  RETURN_IF_FAILED(sh.prepareSliceGroupMap());
  const SliceGroupMap* map = sh.getSliceGroupMap();
  for (unsigned layer = 1; !done && layer <= 3; ++layer) {
    uint32_t layerBits = 0;
    sh.adaptive_ref_fgs_flag = false;
    sh.fgs_order_flag = false;
    sh.fgs_frag_flag = false;
    sh.fgs_frag_order = 0;
    sh.fgs_last_frag_flag = true;
    sh.discardable_flag = false;
    RETURN_IF_FAILED(coder->finishPicture(false, false));
    int sliceQp = 0;
    const unsigned groups = map != nullptr ? static_cast<unsigned>(map->getNumSliceGroups()) : 1;
    std::vector<int> sliceGroups;
    for (unsigned group = 0; group < groups; ++group) {
      if (map == nullptr || !map->isSliceGroupEmpty(static_cast<int>(group))) {
        sliceGroups.push_back(static_cast<int>(group));
      } else {
        break;
      }
    }
    uint32_t unitBits = 0;
    uint32_t bitLimit = 0;
    if (budgeted) {
      bitLimit = static_cast<uint32_t>(std::clamp<int64_t>(budget, 0, INT32_MAX));
      if (budget < rateLine.layerBits[layer - 1] - overhead) {
        bitLimit = static_cast<uint32_t>(std::max<int64_t>(budget - overhead, 1));
      }
    }
    for (std::size_t k = 0; k < sliceGroups.size(); ++k) {
      RETURN_IF_FAILED(coder->setSliceGroupBounds(sliceGroups[k]));
      RETURN_IF_FAILED(bindNalBuffer(m_nalView));
      RETURN_IF_FAILED(nalWriter.startNalUnit(&m_nalPayload.get()));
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
        RETURN_IF_FAILED(appendNalUnit(nalUnits, m_nalView, true));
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
            RETURN_IF_FAILED(bindNalBuffer(m_nalView));
            RETURN_IF_FAILED(nalWriter.startNalUnit(&m_nalPayload.get()));
            sh.fgs_frag_order = static_cast<unsigned>(i);
            sh.fgs_last_frag_flag = i + 1 == count;
            RETURN_IF_FAILED(nalWriter.writeSliceHeader(sh));
          }
          RETURN_IF_FAILED(nalWriter.closeFragmentNalUnit(unitBits, first, end));
          RETURN_IF_FAILED(appendNalUnit(nalUnits, m_nalView, true));
          layerBits += unitBits + 32;
        }
      }
      bits += layerBits;
      if (output.pictureDone) {
        done = true;
      }
      if (!done) {
        RETURN_IF_FAILED(coder->lowerQp(output.truncated, done, false, 0, k + 1 == sliceGroups.size()));
      }
    }

    if (budgeted) {
      const int64_t spent = unitBits;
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
      stored = true;
    }
  }

  // Without motion refinement the refined modes and motion are the base quality's: the layer above finds them in the
  // picture's own records.
  Frame& work3 = *m_apWorkFrame[2];
  if (stored) {
    RETURN_IF_FAILED(pictures.qualityRecon->copySamplesFrom(work3, structure));
  } else {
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
  return StatusCode::Ok;
}

}  // namespace h264
