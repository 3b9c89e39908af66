// Coding of a layer's key pictures (intra or predicted from the previous key picture) and high-pass pictures (the
// motion-compensated prediction error of a non-key picture), slice by slice into the access units, and the output of
// a group's reconstructions.

#include <cstdio>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/layer_config.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/layer/access_unit_queue.h"
#include "encoder/layer/layer_picture_passes.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

std::vector<PictureStructure> structuresOf(bool fieldPair) {
  if (fieldPair) {
    return {PictureStructure::TopField, PictureStructure::BottomField};
  }
  return {PictureStructure::Frame};
}

char sliceTypeLetter(unsigned sliceType) {
  return sliceType == 0 ? 'P' : (sliceType == 1 ? 'B' : 'I');
}

}  // namespace

StatusCode ScalableLayerEncoder::encodeKeyPicture(bool& coded, unsigned keyIndex, AccessUnitQueue& accessUnits,
                                                  PictureStatisticsList& statistics) {
  coded = false;
  const unsigned position = keyIndex << m_uiStages;
  if (position > m_cGroup.getGopPictures()) {
    return StatusCode::Ok;
  }
  m_abPictureCoded[position] = true;
  if (keyIndex == 0 && !m_cGroup.isFirstGroup()) {
    // The previous group's last key picture, coded already.
    Frame& first = *m_apSourceFrame[0];
    RETURN_IF_FAILED(first.copyFrom(*m_pLastKeyPicture));
    if (m_pConfig->LARDO) {
      RETURN_IF_FAILED(first.copyBlockMap(*m_pKeyRefFrame));
      RETURN_IF_FAILED(m_apReconFrame[0]->copyBlockMap(first));
    }
    return StatusCode::Ok;
  }
  if (m_dFgsLayers > 0.0) {
    return fail(StatusCode::Failure, "layer %u: progressive refinement (FGS) of key pictures is not built yet",
                m_uiLayerId);
  }
  if (m_pConfig->LARDO) {
    return fail(StatusCode::Failure, "layer %u: loss-aware key-picture coding is not built yet", m_uiLayerId);
  }
  coded = true;
  PictureControlData& control = *m_aControl[position].control;
  PictureMacroblockData& mbData = *m_aControl[position].mbData;
  DeblockingFilter& filter = *m_cCollaborators.deblockingFilter;
  QuarterPelMotionSearch& search = *m_cCollaborators.motionSearch;
  const bool fieldPair = m_pbFieldPair[position] != 0;
  for (const PictureStructure structure : structuresOf(fieldPair)) {
    SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
    if (header == nullptr) {
      return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
    }
    search.m_iFrameNum = static_cast<int>(header->frame_num);
    AccessUnitEntry& accessUnit = accessUnits.getAccessUnit(absoluteStructurePoc(position, structure));
    m_pKeyRefFrame->m_ucAttribute = m_apSourceFrame[0]->m_ucAttribute;
    RETURN_IF_FAILED(setKeyPictureQp(position, static_cast<unsigned>(structure)));
    RETURN_IF_FAILED(provideNonRequiredLayerSei(*header, accessUnit));
    if (header->getPps().redundant_pic_cnt_present_flag) {
      header->redundant_pic_cnt = 0;
    }

    Frame& working = *m_apWorkFrame[1];
    RETURN_IF_FAILED(working.copySamplesFrom(*m_apSourceFrame[position], structure));
    uint32_t bits = 0;
    RETURN_IF_FAILED(encodeLowPassSlices(accessUnit.nalUnits, control, *m_apSourceFrame[position], working,
                                         *m_apResidualFrame[position], *m_apWorkFrame[0], bits, statistics, structure));
    if (header->getPps().redundant_pic_cnt_present_flag) {
      header->redundant_pic_cnt = 1;
      RETURN_IF_FAILED(working.copySamplesFrom(*m_apSourceFrame[position], structure));
      uint32_t redundantBits = 0;
      RETURN_IF_FAILED(encodeLowPassSlices(accessUnit.nalUnits, control, *m_apSourceFrame[position], working,
                                           *m_apResidualFrame[position], *m_apWorkFrame[0], redundantBits, statistics,
                                           structure));
      header->redundant_pic_cnt = 0;
    }

    RETURN_IF_FAILED(writeNonRequiredLayerSei(accessUnit, bits));
    m_uiBitsForUpperLayer += bits;
    if (structure != PictureStructure::BottomField) {
      m_cStatistics.countPicture(header->temporal_level);
    }
    m_cStatistics.addBits(m_uiBitsIndex, bits);

    if (header->num_ref_idx_l1_active > 0 && header->slice_type == 1) {
      return fail(StatusCode::Failure, "layer %u: a key picture with list-1 references", m_uiLayerId);
    }
    RETURN_IF_FAILED(m_apReconFrame[position]->copySamplesFrom(working, structure));

    filter.setResidualFrame(m_apResidualFrame[position].get());
    const bool intraSlice = header->slice_type == 2;
    RETURN_IF_FAILED(filter.filterLayerPicture(*header, working, intraSlice ? nullptr : &mbData, mbData,
                                               static_cast<int>(m_uiWidthInMbs), &control.getRefFrameList(0),
                                               &control.getRefFrameList(1), true, control.m_bSpatialResampling != 0));

    if (header->nal_ref_idc == 0) {
      return fail(StatusCode::Failure, "layer %u: a key picture that is no reference", m_uiLayerId);
    }
    RETURN_IF_FAILED(m_pKeyRefFrame->copySamplesFrom(working, structure));
    m_pKeyRefFrame->setPocFromSliceHeader(*header);
    m_uiKeyRefFrameNum = header->frame_num;
    if (!control.m_bStateToggle) {
      return fail(StatusCode::Failure, "layer %u: the residual state of a key picture is not saved", m_uiLayerId);
    }
    RETURN_IF_FAILED(control.saveResidualFields());
    if (!m_apClosedLoopFrame.empty() && m_apClosedLoopFrame[position] != nullptr) {
      RETURN_IF_FAILED(m_apClosedLoopFrame[position]->copySamplesFrom(working, structure));
    }
    RETURN_IF_FAILED(m_apSourceFrame[position]->copySamplesFrom(working, structure));
    if (!m_apFullQualityFrame.empty() && m_apFullQualityFrame[position] != nullptr) {
      RETURN_IF_FAILED(m_apFullQualityFrame[position]->copySamplesFrom(working, structure));
    }
  }
  return updateKeyPictureReference();
}

StatusCode ScalableLayerEncoder::encodeLowPassSlices(AccessUnitList& nalUnits, PictureControlData& control,
                                                     Frame& /*source*/, Frame& working, Frame& residual, Frame& work1,
                                                     uint32_t& bits, PictureStatisticsList& statistics,
                                                     PictureStructure structure) {
  SliceHeader* header = control.getSliceHeader();
  if (structure == PictureStructure::BottomField) {
    header = control.getSliceHeaderBottom();
  }
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a key picture without slice header", m_uiLayerId);
  }
  if (header->isMbaffFrame()) {
    return fail(StatusCode::Failure, "layer %u: key pictures of MBAFF frames are not built yet", m_uiLayerId);
  }
  NalUnitWriter& nalWriter = *m_cCollaborators.nalWriter;
  SliceCoder& sliceCoder = *m_cCollaborators.sliceCoder;
  uint32_t supplementaryBits = 0;
  if (m_uiLayerId == 0 && m_pConfig->BaseLayerMode >= 2) {
    RETURN_IF_FAILED(writeSubSequenceInfoSei(nalUnits, *header, supplementaryBits));
  }
  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  const SliceGroupMap* map = header->getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a slice header without slice-group map", m_uiLayerId);
  }
  SliceHeader* frameHeader = control.getSliceHeader();
  const int groups = map->getNumSliceGroups();
  for (int group = 0; group < groups; ++group) {
    if (map->isSliceGroupEmpty(group)) {
      break;
    }
    header->first_mb_in_slice = static_cast<unsigned>(map->getFirstMb(group));
    header->m_uiLastMbInSlice = static_cast<unsigned>(map->getLastMb(group));
    if (m_pConfig->MMCOBaseEnable && m_uiLayerId == 0) {
      RETURN_IF_FAILED(setBaseRepMarking(*header, m_uiKeyRefFrameNum));
    }
    RETURN_IF_FAILED(bindNalBuffer(m_nalView));
    RETURN_IF_FAILED(nalWriter.startNalUnit(&m_nalPayload.get()));
    header->priority_id = 0;
    RETURN_IF_FAILED(nalWriter.writeSliceHeader(*header));
    ReferenceFrameArray& list0 = control.getRefFrameList(0);
    ReferenceFrameArray& list1 = control.getRefFrameList(1);
    list0.clear();
    list1.clear();
    uint32_t sliceBits = 0;
    if (header->slice_type == 2) {
      RETURN_IF_FAILED(sliceCoder.encodeIntraSlice(sliceBits, control, &working, &residual, m_pBaseReconTemp.get(),
                                                   &work1, control.getLambda(), structure));
    } else {
      if (header->num_ref_idx_l0_active != 1 || header->num_ref_idx_l1_active != 0) {
        return fail(StatusCode::Failure, "layer %u: a key slice with %u list-0 and %u list-1 references", m_uiLayerId,
                    header->num_ref_idx_l0_active, header->num_ref_idx_l1_active);
      }
      ReferenceFrameArray local;
      if (m_pKeyRefFrame->m_ucAttribute == 0) {
        if (structure == PictureStructure::Frame) {
          RETURN_IF_FAILED(prepareSearchReference(*m_pKeyRefFrame, structure, m_bFrameMbsOnly));
          RETURN_IF_FAILED(list0.push(m_pKeyRefFrame.get()));
        } else {
          RETURN_IF_FAILED(buildKeyFieldList(list0, 1, structure));
        }
      }
      RETURN_IF_FAILED(
          sliceCoder.encodeInterSlice(sliceBits, &working, &residual, &work1, control, list0, local, structure));
      m_pKeyRefFrame->releaseHalfSampleBuffer();
      if (structure != PictureStructure::Frame) {
        RETURN_IF_FAILED(m_pKeyRefFrame->releaseFieldChild(structure));
      }
    }
    uint32_t unitBits = 0;
    RETURN_IF_FAILED(nalWriter.completeNalUnit(unitBits));
    RETURN_IF_FAILED(appendNalUnit(nalUnits, m_nalView, true));
    unitBits += 32;
    if (m_pConfig->SuffixUnitEnable && (header->nal_unit_type == 1 || header->nal_unit_type == 5)) {
      RETURN_IF_FAILED(writeSuffixUnit(nalUnits, *header, unitBits));
    }
    PictureStatisticsRecord record;
    const SliceHeader& values = structure == PictureStructure::BottomField ? *header : *frameHeader;
    record.noBase = values.layer_base_flag || values.m_iBaseLayerDependencyId == -1;
    // Every record carries the POC of the frame or top-field header, which the picture's PSNR line looks for.
    record.poc = frameHeader->getPictureOrderCount();
    record.label = {sliceTypeLetter(values.slice_type), values.use_base_prediction_flag ? 'K' : ' ', 0};
    record.dependency = static_cast<int>(values.dependency_id);
    record.quality = static_cast<int>(values.quality_level);
    record.level = static_cast<int>(values.temporal_level);
    record.qp = values.getSliceQp();
    record.bits = static_cast<int>(supplementaryBits + unitBits);
    statistics.push_back(record);
    bits += supplementaryBits + unitBits;
    supplementaryBits = 0;
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::buildKeyFieldList(ReferenceFrameArray& list, unsigned count,
                                                   PictureStructure structure) {
  list.clear();
  unsigned left = count;
  if (structure == PictureStructure::BottomField && left > 0) {
    RETURN_IF_FAILED(prepareSearchReference(*m_pKeyRefFrame, PictureStructure::TopField, false));
    RETURN_IF_FAILED(list.push(m_pKeyRefFrame->getPictureOfStructure(PictureStructure::TopField)));
    --left;
  }
  if (left > 0) {
    RETURN_IF_FAILED(prepareSearchReference(*m_pKeyRefFrame, structure, false));
    RETURN_IF_FAILED(list.push(m_pKeyRefFrame->getPictureOfStructure(structure)));
    --left;
  }
  if (left > 0) {
    const PictureStructure other =
        structure == PictureStructure::TopField ? PictureStructure::BottomField : PictureStructure::TopField;
    RETURN_IF_FAILED(prepareSearchReference(*m_pKeyRefFrame, other, false));
    RETURN_IF_FAILED(list.push(m_pKeyRefFrame->getPictureOfStructure(other)));
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::encodeHighPassPicture(unsigned level, unsigned index, AccessUnitQueue& accessUnits,
                                                       PictureStatisticsList& statistics) {
  const unsigned position = index << level;
  m_abPictureCoded[position] = true;
  if (m_dFgsLayers > 0.0) {
    return fail(StatusCode::Failure, "layer %u: progressive refinement (FGS) of high-pass pictures is not built yet",
                m_uiLayerId);
  }
  if (m_pConfig->LARDO) {
    return fail(StatusCode::Failure, "layer %u: loss-aware high-pass coding is not built yet", m_uiLayerId);
  }
  PictureControlData& control = *m_aControl[position].control;
  const bool fieldPair = m_pbFieldPair[position] != 0;
  const bool closedLoop = !m_apClosedLoopFrame.empty() && m_apClosedLoopFrame[position] != nullptr;
  for (const PictureStructure structure : structuresOf(fieldPair)) {
    SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
    if (header == nullptr) {
      return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
    }
    AccessUnitEntry& accessUnit = accessUnits.getAccessUnit(absoluteStructurePoc(position, structure));
    RETURN_IF_FAILED(setHighPassQp(position, level, index, static_cast<unsigned>(structure)));
    RETURN_IF_FAILED(provideNonRequiredLayerSei(*header, accessUnit));
    if (header->getPps().redundant_pic_cnt_present_flag) {
      header->redundant_pic_cnt = 0;
    }
    Frame& input = closedLoop ? *m_apClosedLoopFrame[position] : *m_apWorkFrame[1];
    Frame& inputCopy = closedLoop ? *m_apWorkFrame[3] : *m_apSourceFrame[position];
    if (closedLoop) {
      RETURN_IF_FAILED(m_apWorkFrame[3]->copySamplesFrom(input, structure));
    } else {
      RETURN_IF_FAILED(input.copySamplesFrom(*m_apSourceFrame[position], structure));
    }
    RETURN_IF_FAILED(m_apWorkFrame[4]->copySamplesFrom(*m_apSourceCopyB[position], structure));
    uint32_t bits = 0;
    uint32_t supplementaryBits = 0;
    RETURN_IF_FAILED(encodeHighPassSlices(accessUnit.nalUnits, control, *m_apSourceCopyA[position], input,
                                          *m_apResidualFrame[position], *m_apWorkFrame[0], *m_apSourceCopyB[position],
                                          bits, supplementaryBits, statistics, structure));
    if (closedLoop) {
      RETURN_IF_FAILED(control.saveModeAndMotion());
    }
    if (header->getPps().redundant_pic_cnt_present_flag) {
      header->redundant_pic_cnt = 1;
      RETURN_IF_FAILED(input.copySamplesFrom(inputCopy, structure));
      RETURN_IF_FAILED(m_apSourceCopyB[position]->copySamplesFrom(*m_apWorkFrame[4], structure));
      uint32_t redundantBits = 0;
      uint32_t redundantSupplementary = 0;
      RETURN_IF_FAILED(encodeHighPassSlices(accessUnit.nalUnits, control, *m_apSourceCopyA[position], input,
                                            *m_apResidualFrame[position], *m_apWorkFrame[0], *m_apSourceCopyB[position],
                                            redundantBits, redundantSupplementary, statistics, structure));
      header->redundant_pic_cnt = 0;
    }
    RETURN_IF_FAILED(writeNonRequiredLayerSei(accessUnit, bits));
    m_uiBitsForUpperLayer += bits;
    if (structure != PictureStructure::BottomField) {
      m_cStatistics.countPicture(header->temporal_level);
    }
    m_cStatistics.addBits(m_uiBitsIndex, bits);
    if (!control.m_bStateToggle) {
      return fail(StatusCode::Failure, "layer %u: the residual state of a high-pass picture is not saved", m_uiLayerId);
    }
    RETURN_IF_FAILED(control.saveResidualFields());

    // The coded residual; the reconstruction adds the prediction back.
    RETURN_IF_FAILED(m_apSourceFrame[position]->copySamplesFrom(input, structure));
    RETURN_IF_FAILED(m_apReconFrame[position]->copySamplesFrom(input, structure));
    if (!m_apFullQualityFrame.empty() && m_apFullQualityFrame[position] != nullptr) {
      RETURN_IF_FAILED(m_apFullQualityFrame[position]->copySamplesFrom(input, structure));
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::encodeHighPassSlices(AccessUnitList& nalUnits, PictureControlData& control,
                                                      Frame& original, Frame& input, Frame& residual, Frame& cleared,
                                                      Frame& prediction, uint32_t& bits, uint32_t& supplementaryBits,
                                                      PictureStatisticsList& statistics, PictureStructure structure) {
  SliceHeader* header = control.getSliceHeader();
  if (structure == PictureStructure::BottomField) {
    header = control.getSliceHeaderBottom();
  }
  SliceHeader* frameHeader = control.getSliceHeader();
  if (header == nullptr || frameHeader == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a high-pass picture without slice header", m_uiLayerId);
  }
  NalUnitWriter& nalWriter = *m_cCollaborators.nalWriter;
  SliceCoder& sliceCoder = *m_cCollaborators.sliceCoder;
  PictureMacroblockData& mbData = *control.getMbData();
  if (m_uiLayerId == 0 && m_pConfig->BaseLayerMode >= 2) {
    RETURN_IF_FAILED(writeSubSequenceInfoSei(nalUnits, *header, supplementaryBits));
  }
  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  const SliceGroupMap* map = header->getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a slice header without slice-group map", m_uiLayerId);
  }
  const bool writing = m_pMotionInfoFile != nullptr && m_pLayerConfig->MotionInfoMode == 2;
  const int groups = map->getNumSliceGroups();
  for (int group = 0; group < groups; ++group) {
    if (map->isSliceGroupEmpty(group)) {
      break;
    }
    header->first_mb_in_slice = static_cast<unsigned>(map->getFirstMb(group));
    header->m_uiLastMbInSlice = static_cast<unsigned>(map->getLastMb(group));
    header->adaptive_ref_pic_marking_mode_flag = false;
    RETURN_IF_FAILED(bindNalBuffer(m_nalView));
    RETURN_IF_FAILED(nalWriter.startNalUnit(&m_nalPayload.get()));
    header->priority_id = 0;
    RETURN_IF_FAILED(nalWriter.writeSliceHeader(*header));
    uint32_t sliceBits = 0;
    uint32_t codedCount = 0;
    if (header->isMbaffFrame()) {
      RETURN_IF_FAILED(sliceCoder.encodeHighPassSliceMbaff(
          codedCount, sliceBits, *frameHeader, &original, &input, &residual, &cleared, &prediction,
          control.m_pBaseResidualFrame, control.m_pBaseReconFrame, &mbData, control.m_pBaseMotionFrameMbs,
          control.m_pBaseMotionFieldMbs, control.getLambda(), static_cast<int>(m_pLayerConfig->MaxDeltaQP),
          control.m_iSpatialScalabilityType));
    } else {
      RETURN_IF_FAILED(sliceCoder.encodeHighPassSlice(codedCount, sliceBits, *header, &original, &input, &residual,
                                                      &cleared, &prediction, control.m_pBaseResidualFrame,
                                                      control.m_pBaseReconFrame, &mbData, control.m_pBaseMotionFrameMbs,
                                                      control.getLambda(), static_cast<int>(m_pLayerConfig->MaxDeltaQP),
                                                      control.m_iSpatialScalabilityType, structure));
    }
    if (writing) {
      for (unsigned address = header->first_mb_in_slice; address <= header->m_uiLastMbInSlice;
           address = static_cast<unsigned>(map->getNextMb(static_cast<int>(address)))) {
        unsigned row = 0;
        unsigned column = 0;
        unsigned raster = 0;
        header->getMbPosition(row, column, raster, address);
        RETURN_IF_FAILED(mbData.getMbAt(raster).write(m_pMotionInfoFile));
      }
    }
    uint32_t unitBits = 0;
    RETURN_IF_FAILED(nalWriter.completeNalUnit(unitBits));
    RETURN_IF_FAILED(appendNalUnit(nalUnits, m_nalView, true));
    unitBits += 32;
    if (m_pConfig->SuffixUnitEnable && (header->nal_unit_type == 1 || header->nal_unit_type == 5)) {
      RETURN_IF_FAILED(writeSuffixUnit(nalUnits, *header, unitBits));
    }
    // High-pass slices report the values of the frame or top-field header, also for a bottom field.
    PictureStatisticsRecord record;
    record.noBase = frameHeader->layer_base_flag || frameHeader->m_iBaseLayerDependencyId == -1;
    record.poc = frameHeader->getPictureOrderCount();
    record.label = {sliceTypeLetter(frameHeader->slice_type), frameHeader->use_base_prediction_flag ? 'K' : ' ', 0};
    record.dependency = static_cast<int>(frameHeader->dependency_id);
    record.quality = static_cast<int>(frameHeader->quality_level);
    record.level = static_cast<int>(frameHeader->temporal_level);
    record.qp = frameHeader->getSliceQp();
    record.bits = static_cast<int>(supplementaryBits + unitBits);
    statistics.push_back(record);
    bits += supplementaryBits + unitBits;
    supplementaryBits = 0;
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::outputFrames(LayerPictureQueue& reconstructions) {
  const unsigned first = m_cGroup.isFirstGroup() ? 0 : 1;
  const unsigned last = m_cGroup.getGopPictures() >> m_uiOutputLevelShift;
  std::size_t next = 0;
  for (unsigned i = first; i <= last; ++i) {
    const unsigned position = i << m_uiOutputLevelShift;
    if (next >= reconstructions.size()) {
      return fail(StatusCode::Failure, "layer %u: fewer output buffers than pictures", m_uiLayerId);
    }
    const Frame* frame = !m_apFullQualityFrame.empty() && m_apFullQualityFrame[position] != nullptr
                             ? m_apFullQualityFrame[position].get()
                             : m_apSourceFrame[position].get();
    RETURN_IF_FAILED(frame->storeTo8Bit(reconstructions[next++]));
  }
  return StatusCode::Ok;
}

}  // namespace h264
