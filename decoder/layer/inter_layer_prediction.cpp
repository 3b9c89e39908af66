// What a layer decoder takes from its base layer before a slice is parsed and reconstructed, and the
// motion-compensated prediction of a finished picture.

#include <algorithm>
#include <array>

#include "common/interlayer/constrained_intra_upsampling.h"
#include "common/interlayer/inter_layer_setup.h"
#include "common/interlayer/motion_upsampling.h"
#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/resize_parameters.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/scalable_decoder_core.h"
#include "decoder/layer/layer_picture_buffer.h"
#include "decoder/layer/scalable_layer_decoder.h"

namespace h264 {

namespace {

bool hasBaseLayer(const SliceHeader& sliceHeader) {
  return sliceHeader.m_iBaseLayerDependencyId >= 0;
}

/// The reference POCs of the layer picture's own lists, entry i for reference index i (from 1), for per-picture
/// windows. Windows belong to this layer's pictures, and an inherited reference index names a picture of this
/// layer's lists, fields for a field picture; the base's lists match them only where both layers have the same
/// structure and references.
void takeReferencePocs(ResizeParameters& resize, PictureControlData& controlData) {
  resize.resetLayerArrays();
  for (int list = 0; list < 2; list++) {
    std::array<int, ResizeParameters::kReferencePocs>& pocs = resize.m_aiReferencePocs[static_cast<size_t>(list)];
    const ReferenceFrameArray& frames = controlData.getRefFrameList(list);
    for (int i = 1; i <= frames.size() && i < ResizeParameters::kReferencePocs; i++) {
      if (const Frame* frame = frames.getFrame(i); frame != nullptr) {
        pocs[static_cast<size_t>(i)] = frame->getPoc();
      }
    }
  }
}

/// The slice header's window goes to the picture's table entry. Fields go by their frame's window: a frame of an
/// interlaced layer also stores it at its bottom field's count, which field lists of later pictures name.
void storeHeaderWindow(ResizeParameters& resize, const SliceHeader& sliceHeader) {
  const auto store = [&](int poc) {
    resize.setCropFromOffsets(poc, sliceHeader.m_iScaledBaseLeftOffset, sliceHeader.m_iScaledBaseRightOffset,
                              sliceHeader.m_iScaledBaseTopOffset, sliceHeader.m_iScaledBaseBottomOffset,
                              static_cast<int>(sliceHeader.m_uiBaseChromaPhaseXPlus1) - 1,
                              static_cast<int>(sliceHeader.m_uiBaseChromaPhaseYPlus1) - 1);
  };
  if (!sliceHeader.field_pic_flag && !sliceHeader.getSps().frame_mbs_only_flag) {
    store(sliceHeader.m_iBottomFieldPoc);
  }
  store(sliceHeader.getPictureOrderCount());
}

}  // namespace

StatusCode ScalableLayerDecoder::prepareCropWindow(SliceHeader& sliceHeader, PictureMacroblockData& pictureMbData) {
  const int poc = sliceHeader.getPictureOrderCount();
  if (!hasBaseLayer(sliceHeader)) {
    // A picture without a base in its access unit still names its window: later pictures that predict from it
    // offset their inherited vectors by it.
    if (sliceHeader.getSps().extended_spatial_scalability == 2) {
      storeHeaderWindow(resizeOf(sliceHeader), sliceHeader);
    }
    markCropWindowMacroblocks(pictureMbData, nullptr, false);
    return StatusCode::Ok;
  }
  ResizeParameters& resize = resizeOf(sliceHeader);
  resize.m_bFrameMbsOnly = sliceHeader.getSps().frame_mbs_only_flag;
  resize.m_bFieldPicture = sliceHeader.field_pic_flag;
  resize.m_bMbaffFrame = sliceHeader.isMbaffFrame();
  resize.m_bBottomField = sliceHeader.bottom_field_flag;
  storeHeaderWindow(resize, sliceHeader);
  resize.m_iCurrentPictureIndex = poc;
  resize.selectPictureParameters(poc);
  RETURN_IF_FAILED(inter_layer::checkCropWindow(resize, "the slice header"));
  markCropWindowMacroblocks(pictureMbData, &resize, sliceHeader.isMbaffFrame() || sliceHeader.field_pic_flag);
  return StatusCode::Ok;
}

StatusCode ScalableLayerDecoder::prepareBaseLayerData(SliceHeader& sliceHeader, PictureControlData& controlData,
                                                      SliceHeader*& baseSliceHeader, bool onlyWhatIsRead) {
  controlData.m_apSlots.fill(nullptr);
  baseSliceHeader = nullptr;
  const unsigned base = static_cast<unsigned>(sliceHeader.m_iBaseLayerDependencyId);
  const unsigned baseQuality = sliceHeader.m_uiBaseQualityLevel;
  const int poc = sliceHeader.getPictureOrderCount();
  ResizeParameters& resize = resizeOf(sliceHeader);
  ScalableDecoderCore& core = *m_cComponents.core;

  Frame* reconstruction = nullptr;
  Frame* residual = nullptr;
  PictureMacroblockData* baseMbData = nullptr;
  PictureMacroblockData* refinedMbData = nullptr;
  bool available = false;
  bool resizeFlag = false;
  {
    // The base is deblocked with the tool flags of the layer that predicts from it.
    inter_layer::BaseDeblockingScope scope(*m_cComponents.deblockingFilter, sliceHeader);
    RETURN_IF_FAILED(core.getBaseLayerData(reconstruction, baseMbData, available, residual, resizeFlag, m_uiLayer, base,
                                           poc, false, baseQuality));
    if (!available || baseMbData == nullptr) {
      return fail(StatusCode::Failure, "layer %u: the picture %d of its base layer %u is not there", m_uiLayer, poc,
                  base);
    }
    const SliceHeader* baseHeader = baseMbData->getSliceHeader();
    resize.m_iResamplingMode = 0;
    if (baseHeader != nullptr) {
      resize.m_bBaseFrameMbsOnly = baseHeader->getSps().frame_mbs_only_flag;
      resize.m_bBaseFieldPicture = baseHeader->field_pic_flag;
      resize.m_bBaseBottomField = baseHeader->bottom_field_flag;
      resize.m_bBaseMbaffFrame = baseHeader->isMbaffFrame();
    }
    sliceHeader.m_bBaseFrameMbsOnlyFlag = resize.m_bBaseFrameMbsOnly;
    sliceHeader.m_bBaseFieldPicFlag = resize.m_bBaseFieldPicture;
    sliceHeader.m_bBaseBottomFieldFlag = resize.m_bBaseBottomField;
    // The coincidence flags close the slice header; whether they are there depends on the base picture's structure.
    // A header made up for a lost picture has nothing to read.
    if (sliceHeader.m_bReadFromStream) {
      RETURN_IF_FAILED(sliceHeader.readBaseFieldCoincidenceFlags());
    }
    resize.m_bBaseFrameFromBotFieldCoincided = sliceHeader.base_frame_from_bot_field_coincided_flag;
    resize.m_bBaseBotFieldCoincided = sliceHeader.base_bot_field_coincided_flag;
    resize.deriveResamplingMode();
    controlData.m_aiSlots[0] = resize.m_iSpatialScalabilityType;
    controlData.m_aiSlots[1] = resizeFlag ? 1 : 0;

    // Exactly the encoder's rule: the base is deblocked when the layer is spatially scaled.
    const bool deblocked = inter_layer::needsDeblockedBase(resize);
    bool constrainedIntra = false;
    RETURN_IF_FAILED(core.getBaseLayerDataDeblocked(reconstruction, residual, baseMbData, refinedMbData,
                                                    constrainedIntra, deblocked, base, poc, false, baseQuality));
  }
  baseSliceHeader = baseMbData != nullptr ? baseMbData->getSliceHeader() : nullptr;

  if (baseMbData != nullptr) {
    if (resize.m_iExtendedSpatialScalability == 2) {
      takeReferencePocs(resize, controlData);
    }
    // The base's records hold the motion of the quality decoded for this layer: refined motion where its refinement
    // slices refined it (the base quality's stays in their alternative motion, for direct prediction).
    StatusCode status = m_pcBaseMotionFrame->prepareSlice(sliceHeader, MbAccessMode::Read, false, nullptr);
    if (!failed(status)) {
      m_pcBaseMotionFrame->setBaseConversionMode(sliceHeader.field_pic_flag ? 1 : 0);
      status = upsampleBaseMotion(*m_pcBaseMotionFrame, *baseMbData, &resize);
    }
    if (!failed(status) && sliceHeader.isMbaffFrame()) {
      status = m_pcBaseMotionField->prepareSlice(sliceHeader, MbAccessMode::Read, false, nullptr);
      if (!failed(status)) {
        m_pcBaseMotionField->setBaseConversionMode(1);
        status = upsampleBaseMotion(*m_pcBaseMotionField, *baseMbData, &resize);
      }
    }
    RETURN_IF_FAILED(status);
    if (sliceHeader.quality_level > 0) {
      // A quality level inherits no coded blocks from the level below: the same-resolution copy writes no CBP, so
      // both base-motion objects, the field one of an MBAFF frame too, would keep another layer's patterns.
      m_pcBaseMotionFrame->clearCbpInCropWindow(static_cast<int>(m_uiMbWidth), resize);
      if (sliceHeader.isMbaffFrame()) {
        m_pcBaseMotionField->clearCbpInCropWindow(static_cast<int>(m_uiMbWidth), resize);
      }
    }
    controlData.m_apSlots[2] = m_pcBaseMotionFrame.get();
    if (sliceHeader.isMbaffFrame()) {
      controlData.m_apSlots[3] = m_pcBaseMotionField.get();
    }
  }

  if (residual != nullptr && baseMbData != nullptr) {
    Frame& target = *m_apcFrame[9];
    inter_layer::copyBaseToOrigin(target.getFullSamplePicture(), residual->getFullSamplePicture());
    RETURN_IF_FAILED(m_cResampler.upsampleResidual(target, resize, *baseMbData, false));
    controlData.m_apSlots[1] = &target;
  }
  if (reconstruction != nullptr) {
    Frame& target = *m_apcFrame[8];
    if (sliceHeader.constrained_intra_upsampling_flag && baseMbData != nullptr) {
      RETURN_IF_FAILED(
          upsampleIntraConstrained(*reconstruction, target, *baseMbData, resize, sliceHeader.getPictureStructure()));
    } else {
      inter_layer::copyBaseToOrigin(target.getFullSamplePicture(), reconstruction->getFullSamplePicture());
      // Only inter-layer intra prediction reads the up-sampled picture, at macroblocks that motion up-sampling found
      // over intra base macroblocks: in a progressive frame the other macroblock rows need not be made.
      const std::vector<uint8_t>* rows = nullptr;
      if (onlyWhatIsRead && baseMbData != nullptr && sliceHeader.getPictureStructure() == PictureStructure::Frame &&
          !sliceHeader.isMbaffFrame()) {
        const PictureMacroblockData& records = *m_pcBaseMotionFrame;
        const unsigned width = static_cast<unsigned>(records.getWidthInMbs());
        const unsigned count = records.getMbCount();
        m_aucIntraBaseRows.assign(width > 0 ? (count + width - 1) / width : 0, 0);
        for (unsigned address = 0; address < count; ++address) {
          if (records.getMbAt(address).m_ucBaseMbIntra != 0) {
            m_aucIntraBaseRows[address / width] = 1;
          }
        }
        rows = &m_aucIntraBaseRows;
      }
      RETURN_IF_FAILED(m_cResampler.upsamplePicture(target, resize, true, rows));
    }
    controlData.m_apSlots[0] = &target;
  }
  m_cComponents.motionCompensator->m_pResizeParameters = m_apcResize[3];
  return StatusCode::Ok;
}

StatusCode ScalableLayerDecoder::upsampleIntraConstrained(Frame& baseReconstruction, Frame& target,
                                                          const PictureMacroblockData& baseMbData,
                                                          ResizeParameters& resize, PictureStructure) {
  const inter_layer::ConstrainedIntraFrames work{.saved = m_apcFrame[10].get(), .accumulated = m_apcFrame[11].get()};
  return inter_layer::upsampleIntraConstrained(baseReconstruction, target, work, baseMbData,
                                               *m_cComponents.intraBorderPadder, m_cResampler, resize,
                                               *m_cComponents.yuvBufferLayout);
}

StatusCode ScalableLayerDecoder::buildInterPrediction(Frame& target, const ReferenceFrameArray* refList0,
                                                      const ReferenceFrameArray* refList1,
                                                      PictureMacroblockData& pictureMbData, SliceHeader& sliceHeader,
                                                      bool flag, const Frame* residual) {
  RETURN_IF_FAILED(pictureMbData.prepareSlice(sliceHeader, MbAccessMode::Read, true, nullptr));
  MotionCompensator& compensator = *m_cComponents.motionCompensator;
  RETURN_IF_FAILED(compensator.prepareSlice(sliceHeader));
  const PictureStructure structure = sliceHeader.getPictureStructure();
  const bool mbaff = sliceHeader.isMbaffFrame();
  if (residual != nullptr && (structure != PictureStructure::Frame || mbaff)) {
    return fail(StatusCode::Failure, "layer decoder %u: predictions summed in place in a progressive frame only",
                m_uiLayer);
  }
  Frame* picture = &target;
  if (structure != PictureStructure::Frame) {
    RETURN_IF_FAILED(target.createFieldChild(structure));
    picture = target.getPictureOfStructure(structure);
  }
  // The field macroblocks of an MBAFF frame predict from the fields of the frame lists, their own parity first
  // (H.264 8.4.2.1), into the field of their parity.
  std::array<ReferenceFrameArray, 2> topLists;
  std::array<ReferenceFrameArray, 2> bottomLists;
  Frame* intraBase = m_apcFrame[8].get();
  if (mbaff) {
    RETURN_IF_FAILED(target.createFieldChildren());
    if (intraBase != nullptr) {
      RETURN_IF_FAILED(intraBase->createFieldChildren());
    }
    buildFieldReferenceLists(topLists[0], bottomLists[0], refList0);
    buildFieldReferenceLists(topLists[1], bottomLists[1], refList1);
  }
  YuvBufferLayout& layout = *m_cComponents.yuvBufferLayout;
  const bool withBase = sliceHeader.m_iBaseLayerDependencyId >= 0;
  PictureMacroblockData* baseMotionFrame = withBase ? m_pcBaseMotionFrame.get() : nullptr;
  PictureMacroblockData* baseMotionField = withBase && mbaff ? m_pcBaseMotionField.get() : nullptr;
  const unsigned rows = structure == PictureStructure::Frame ? m_uiMbHeight : m_uiMbHeight / 2;
  MbBuffer16 prediction;
  for (unsigned y = 0; y < rows; y++) {
    for (unsigned x = 0; x < m_uiMbWidth; x++) {
      MacroblockNeighbourhood* neighbourhood = nullptr;
      RETURN_IF_FAILED(pictureMbData.prepareMacroblock(neighbourhood, static_cast<int>(y), static_cast<int>(x)));
      MacroblockData& mb = neighbourhood->current();
      if (mb.isIntra()) {
        continue;
      }
      const bool fieldMb = mbaff && mb.m_bFieldMb;
      const bool bottom = (y & 1) != 0;
      const PictureMacroblockData* baseMotion =
          fieldMb && baseMotionField != nullptr ? baseMotionField : baseMotionFrame;
      if (baseMotion != nullptr) {
        // Which parts lie over intra base macroblocks, for the inter-layer intra regions.
        const unsigned frameRow =
            structure == PictureStructure::Frame ? y : 2 * y + (structure == PictureStructure::BottomField ? 1 : 0);
        const MacroblockData& base = baseMotion->getMbAt(frameRow * m_uiMbWidth + x);
        mb.m_ucBaseMbPresent = base.m_ucBaseMbPresent;
        mb.m_ucBaseMbIntra = base.m_ucBaseMbIntra;
      }
      const PictureStructure fieldOfMb = bottom ? PictureStructure::BottomField : PictureStructure::TopField;
      Frame* mbPicture = fieldMb ? target.getPictureOfStructure(fieldOfMb) : picture;
      Frame* mbIntraBase = fieldMb && intraBase != nullptr ? intraBase->getPictureOfStructure(fieldOfMb) : intraBase;
      const ReferenceFrameArray* list0 = !fieldMb ? refList0 : bottom ? &bottomLists[0] : &topLists[0];
      const ReferenceFrameArray* list1 = !fieldMb ? refList1 : bottom ? &bottomLists[1] : &topLists[1];
      RETURN_IF_FAILED(layout.setMacroblock(static_cast<int>(y), static_cast<int>(x), fieldMb));
      RETURN_IF_FAILED(compensator.setMvLimits(static_cast<int>(y), static_cast<int>(x), *neighbourhood));
      if (mb.is8x8Partitioned()) {
        for (const int blk : {0, 2, 8, 10}) {
          RETURN_IF_FAILED(
              compensator.compensate8x8Block(blk, 0, *neighbourhood, list0, list1, prediction, false, flag));
        }
      } else {
        RETURN_IF_FAILED(
            compensator.buildMbInterPredictionMode0to3(*neighbourhood, list0, list1, prediction, false, flag));
      }
      RETURN_IF_FAILED(compensator.fillIntraBaseRegions(*neighbourhood, prediction, mbIntraBase));
      if (residual != nullptr) {
        mbPicture->getFullSamplePicture().storeClippedMbSum(prediction, residual->getFullSamplePicture());
      } else {
        mbPicture->getFullSamplePicture().storeMbBuffer(prediction);
      }
    }
  }
  layout.resetToOrigin();
  if (structure != PictureStructure::Frame) {
    RETURN_IF_FAILED(target.releaseFieldChild(structure));
  }
  if (mbaff) {
    RETURN_IF_FAILED(target.releaseFieldChildren());
    if (intraBase != nullptr) {
      RETURN_IF_FAILED(intraBase->releaseFieldChildren());
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
