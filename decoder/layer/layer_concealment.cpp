// Concealment in a scalable layer: pictures that never arrived, and received slices whose base picture was lost.

#include <cstdio>

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/control_mng_h264_avc_decoder.h"
#include "decoder/control/scalable_decoder_core.h"
#include "decoder/layer/layer_picture_buffer.h"
#include "decoder/layer/scalable_layer_decoder.h"
#include "decoder/macroblock/macroblock_parser.h"
#include "decoder/macroblock/slice_reconstructor.h"
#include "decoder/macroblock/slice_syntax_reader.h"

namespace h264 {
namespace {

// Makes up a layer's picture when it was lost, or decodes a received slice whose base picture was
// lost. chooseConcealMode settles the mode and stores it in the slice header, from where
// decodeConcealedSlice reads it; that method sets up the base data and reference lists, then
// copies a reference, synthesises macroblocks or parses the slice, and reconstructs.
// finishConcealedPicture closes the picture once its macroblocks are complete. concealPicture is
// the shorter route: it takes over the base layer's samples and motion unchanged. Both routes
// share m_iDecodedMbs, m_bPictureDone and m_pcCurrUnit, and the control slots carry what
// prepareBaseLayerData produced.
enum ControlSlot : int {
  kBaseReconstructionSlot = 0,
  kBaseResidualSlot = 1,
  kBaseMotionFrameSlot = 2,
  kBaseMotionFieldSlot = 3,
};

// The cast is unchecked, so only the two sample slots, 0 and 1, may be asked for; slots 2 and 3
// hold macroblock data. An unfilled slot gives null.
Frame* slotFrame(const PictureControlData& control, int slot) {
  return static_cast<Frame*>(control.m_apSlots[static_cast<size_t>(slot)]);
}

// Types other than 0 and 1 all print as I.
char sliceTypeLetter(unsigned sliceType) {
  return sliceType == 0 ? 'P' : sliceType == 1 ? 'B' : 'I';
}

/// Mid-grey over the whole frame: what a concealed picture shows when it has nothing to be concealed from.
StatusCode fillGrey(Frame& frame) {
  // Clearing comes first because the loops below write only the width by height picture area, not
  // whatever surrounds it.
  RETURN_IF_FAILED(frame.clearPicture());
  const YuvPlanes<int16_t> planes = frame.getFullSamplePicture().planes();
  const int width = frame.getFullSamplePicture().width();
  const int height = frame.getFullSamplePicture().height();
  for (int y = 0; y < height; ++y) {
    // 128 is the middle of the 8-bit range 0 to 255; in the chroma planes the same value means no
    // colour.
    std::fill_n(planes.luma.row(y), width, int16_t{128});
  }
  // Chroma is 4:2:0, half the luma size both ways: a 352x288 picture fills 176x144 samples in each
  // chroma plane.
  for (int y = 0; y < height / 2; ++y) {
    std::fill_n(planes.cb.row(y), width / 2, int16_t{128});
    std::fill_n(planes.cr.row(y), width / 2, int16_t{128});
  }
  return StatusCode::Ok;
}

/// Sets the motion compensator's concealment mode, and the reference POCs of the co-located picture, for one scope.
class ConcealmentModeScope {
public:
  // The initialisers save the old values before the body overwrites them. The compensator and the
  // POC table are held by pointer or reference, so both must outlive the scope.
  ConcealmentModeScope(MotionCompensator& compensator, int mode,
                       const MacroblockNeighbourhood::ColocatedReferencePocs* colocatedPocs)
      : m_rCompensator(compensator),
        m_iSaved(compensator.m_iConcealmentMode),
        m_pSavedPocs(compensator.m_pColocatedReferencePocs) {
    compensator.m_iConcealmentMode = mode;
    compensator.m_pColocatedReferencePocs = colocatedPocs;
  }
  // Runs on the early returns of RETURN_IF_FAILED too, so a failed reconstruction does not leave
  // the shared compensator in concealment mode for later slices.
  ~ConcealmentModeScope() {
    m_rCompensator.m_iConcealmentMode = m_iSaved;
    m_rCompensator.m_pColocatedReferencePocs = m_pSavedPocs;
  }
  ConcealmentModeScope(const ConcealmentModeScope&) = delete;
  ConcealmentModeScope& operator=(const ConcealmentModeScope&) = delete;

private:
  MotionCompensator& m_rCompensator;
  int m_iSaved;
  const std::array<std::array<int, 33>, 2>* m_pSavedPocs;
};

}  // namespace

// Must run before decodeConcealedSlice, which takes the mode and the base layer ids from the
// header as they are left here.
int ScalableLayerDecoder::chooseConcealMode(SliceHeader& sliceHeader) {
  const bool received = sliceHeader.m_bReadFromStream;
  if (!received && sliceHeader.dependency_id == 0) {
    // The lowest layer has no base to take motion from: from now on it conceals with mode 0 macroblocks.
    if (m_iConcealMode == 101) {
      // This changes the decoder's member, not just this picture's mode, and nothing in this
      // method sets it back to 101.
      m_iConcealMode = 103;
    }
    sliceHeader.m_iBaseLayerDependencyId = -1;
  }
  // Asked only after the adjustment above, so that the lowest layer's switch from 101 to 103 is
  // already in place for this picture.
  const int mode = sliceConcealMode(sliceHeader, received);
  if (mode == 101) {
    // Mode 101 takes its motion from a base, so the header is pointed at dependency layer 0,
    // quality 0, whatever base it named before. A non-negative id is also what makes
    // decodeConcealedSlice fetch base layer data.
    sliceHeader.m_iBaseLayerDependencyId = 0;
    sliceHeader.m_uiBaseQualityLevel = 0;
  }
  sliceHeader.m_iConcealMode = mode;
  return mode;
}

void ScalableLayerDecoder::printConcealedSliceLine(const SliceHeader& sh) const {
  // Packs the base as dependency id times 16 plus quality times 4: dependency 1 with quality 2
  // prints 16 + 8 = 24. A slice without a base prints -1.
  const int base = sh.m_iBaseLayerDependencyId < 0
                       ? -1
                       : (sh.m_iBaseLayerDependencyId << 4) + static_cast<int>(sh.m_uiBaseQualityLevel << 2);
  std::printf("  Frame %4d ( LId%2u, TL%2u, QL%2u, %s-%c, BId%2d, AP%2d, QP%3d  %c)\n", sh.getPictureOrderCount(),
              sh.dependency_id, sh.temporal_level, sh.quality_level,
              sh.nal_unit_type == 1 || sh.nal_unit_type == 5 ? "AVC" : "SVC", sliceTypeLetter(sh.slice_type), base,
              sh.adaptive_prediction_flag ? 1 : 0, sh.getSliceQp(), sh.m_bReadFromStream ? 'R' : 'V');
}

StatusCode ScalableLayerDecoder::decodeConcealedSlice(std::unique_ptr<SliceHeader>& sliceHeaderOwner,
                                                      PicBufferEntry*& pictureBuffer, PicBufferList& outputList,
                                                      PicBufferList& releaseList, bool fullReconstruction) {
  // The reference stays in use after ownership moves to the picture unit below; the header object
  // itself does not move, so it remains valid while the unit keeps it.
  SliceHeader& sh = *sliceHeaderOwner;
  const bool received = sh.m_bReadFromStream;
  const int mode = sh.m_iConcealMode;
  printConcealedSliceLine(sh);
  RETURN_IF_FAILED(takeBaseWeights(sh));
  RETURN_IF_FAILED(sh.prepareSliceGroupMap());

  const unsigned pictureMbs = sh.getPicSizeInMbs();
  // A slice opens a new picture when none is in progress. With 396 macroblocks per picture, a
  // count of 200 continues the current picture, while 396, a negative count or a set done flag
  // starts the next. This must be evaluated before the counters are reset further down.
  const bool firstSlice = m_iDecodedMbs < 0 || static_cast<unsigned>(m_iDecodedMbs) >= pictureMbs || m_bPictureDone;
  LayerPictureBuffer& buffer = *m_cComponents.layerPictureBuffer;
  if (firstSlice) {
    RETURN_IF_FAILED(buffer.setPictureBuffer(pictureBuffer, false));
  }
  RETURN_IF_FAILED(buffer.startPicture(m_pcCurrUnit, sh, outputList, releaseList, false));
  LayerPictureBufferUnit& unit = *m_pcCurrUnit;
  unit.adoptSliceHeader(std::move(sliceHeaderOwner));
  PictureControlData& control = unit.getControlData();
  // Without a base, prepareBaseLayerData is not called and nothing else here empties the slots;
  // pointers from an earlier use would then be taken for this picture's base data.
  control.m_apSlots.fill(nullptr);
  PictureMacroblockData& mbData = unit.getMbData();

  const bool withBase = sh.m_iBaseLayerDependencyId >= 0;
  SliceHeader* baseSliceHeader = nullptr;
  // Comes before prepareBaseLayerData because it selects this picture's window and structure flags
  // in the resize parameters, from which the resampling mode is derived and the base up-sampled.
  RETURN_IF_FAILED(prepareCropWindow(sh, mbData));
  if (withBase) {
    RETURN_IF_FAILED(prepareBaseLayerData(sh, control, baseSliceHeader));
  }
  if (withBase && !received && baseSliceHeader != nullptr) {
    // A lost picture predicts from the pictures its base picture predicted from.
    sh.num_ref_idx_l0_active = baseSliceHeader->num_ref_idx_l0_active;
    // Only a B slice has a list 1, so its active count is taken over for that type alone.
    if (sh.slice_type == 1) {
      sh.num_ref_idx_l1_active = baseSliceHeader->num_ref_idx_l1_active;
    }
    LayerPictureBufferUnit* baseUnit = nullptr;
    if (baseSliceHeader->isScalableNalUnit()) {
      (void)m_cComponents.core->findUnit(static_cast<unsigned>(sh.m_iBaseLayerDependencyId), sh.getPictureOrderCount(),
                                         baseUnit, 0);
    }
    // The active counts are copied before this call. baseUnit is still null when the base header
    // is not from a scalable NAL unit.
    RETURN_IF_FAILED(buffer.inheritReferenceLists(unit, baseSliceHeader, baseUnit));
  } else {
    // Received slices, and lost pictures without a base header to copy from, build the lists from
    // their own header.
    RETURN_IF_FAILED(buffer.buildReferenceLists(unit));
  }

  const bool constrainedIntra = sh.getPps().constrained_intra_pred_flag;
  // Without constrained intra prediction both flags are true. With it, the first follows
  // fullReconstruction, and the second also needs use_base_prediction_flag: full reconstruction
  // without that flag gives true and false.
  m_bFgsMotionCompensation = fullReconstruction || !constrainedIntra;
  m_bReconstructInter = (m_bFgsMotionCompensation && sh.use_base_prediction_flag) || !constrainedIntra;
  if (firstSlice) {
    m_iDecodedMbs = 0;
    m_bPictureDone = false;
  }
  const ReferenceFrameArray* list0 = &control.getRefFrameList(0);
  const ReferenceFrameArray* list1 = &control.getRefFrameList(1);
  const PictureStructure structure = sh.getPictureStructure();

  if (mode == MacroblockParser::kConcealPictureCopy) {
    // Reference lists count from 1, so this is the first entry of list 0; null means there is no
    // picture to copy.
    Frame* reference = list0->getFrame(1);
    if (reference != nullptr) {
      RETURN_IF_FAILED(unit.getFrame().copySamplesFrom(*reference, structure));
    } else {
      RETURN_IF_FAILED(fillGrey(unit.getFrame()));
    }
    RETURN_IF_FAILED(mbData.prepareSlice(sh, MbAccessMode::Parse, true));
    m_iDecodedMbs += static_cast<int>(pictureMbs);
    // The samples went straight into the unit's frame, hence false: copying frame 0 over them
    // would destroy the concealed picture. The whole picture is counted as decoded, and no parsing
    // or reconstruction follows.
    return finishConcealedPicture(unit, outputList, releaseList, false);
  }

  unsigned mbCount = 0;
  const MacroblockNeighbourhood::ColocatedReferencePocs* colocatedPocs = nullptr;
  if (mode == MacroblockParser::kConcealMode0 || !received) {
    // No slice data: every macroblock is made from its co-located one (mode 0) or from the base layer (base mode).
    const PictureMacroblockData* colocated = nullptr;
    if (mode == MacroblockParser::kConcealMode0) {
      // Selects temporal direct prediction, which derives motion from a co-located picture, the
      // one looked up next.
      sh.direct_spatial_mv_pred_flag = false;
      // A B slice takes its co-located picture from the head of list 1, as temporal direct
      // prediction does; other slices use the head of list 0.
      const Frame* first = sh.slice_type == 1 ? list1->getFrame(1) : list0->getFrame(1);
      if (first != nullptr) {
        // The reference frame leads back to its unit by POC, because the motion and list POCs are
        // kept there and not in the frame. If no unit is found, both pointers stay null.
        if (LayerPictureBufferUnit* owner = buffer.findUnitByPoc(first->getPoc()); owner != nullptr) {
          colocated = &owner->getMbData();
          colocatedPocs = &owner->getListPocs();
        }
      }
    }
    const PictureMacroblockData* baseFrameMbs =
        static_cast<const PictureMacroblockData*>(control.m_apSlots[kBaseMotionFrameSlot]);
    const PictureMacroblockData* baseFieldMbs =
        static_cast<const PictureMacroblockData*>(control.m_apSlots[kBaseMotionFieldSlot]);
    // Base motion can be used only if prepareBaseLayerData left it in its slot; every other case
    // is made with mode 0 macroblocks.
    const int macroblockMode = mode == MacroblockParser::kConcealBaseMotion && baseFrameMbs != nullptr
                                   ? mode
                                   : MacroblockParser::kConcealMode0;
    // The header is corrected to the mode really used, since the motion compensator's scope below
    // reads it from there.
    sh.m_iConcealMode = macroblockMode;
    unsigned counter = 0;
    RETURN_IF_FAILED(m_cComponents.controlMng->prepareSliceForParsing(sh));
    RETURN_IF_FAILED(m_cComponents.sliceSyntaxReader->concealPicture(sh, mbData, colocated, baseFrameMbs, baseFieldMbs,
                                                                     macroblockMode, false, counter));
    // Synthesis covers the whole picture in one call, so the count reaches the picture size and
    // the picture is finished in this same call.
    mbCount = pictureMbs;
  } else {
    // A received slice over a lost base picture (base mode): parsed and reconstructed as usual.
    RETURN_IF_FAILED(m_cComponents.controlMng->prepareSliceForParsing(sh));
    // Slot value 0 is the spatial scalability type that prepareBaseLayerData stored; the reader
    // reports in mbCount how many macroblocks the slice held.
    RETURN_IF_FAILED(m_cComponents.sliceSyntaxReader->readScalableSliceData(sh, mbData, control.m_aiSlots[0], mbCount));
  }
  sh.num_mbs_in_slice = mbCount;
  RETURN_IF_FAILED(m_cComponents.controlMng->prepareSliceForReconstruction(sh));

  // With base prediction the slice is built in frame 0, which later becomes the base
  // representation; finishConcealedPicture then copies it to the unit's frame.
  Frame& target = sh.use_base_prediction_flag ? *m_apcFrame[0] : unit.getFrame();
  PictureMacroblockData* baseMotion = static_cast<PictureMacroblockData*>(control.m_apSlots[kBaseMotionFrameSlot]);
  {
    ConcealmentModeScope scope(*m_cComponents.motionCompensator, sh.m_iConcealMode, colocatedPocs);
    // Concealed macroblocks carry no residual, so that nothing of a stale record reaches the samples.
    if (!received) {
      // Frame 5 is the residual frame handed to the reconstructor and is reused between pictures,
      // so it must be emptied before the call.
      RETURN_IF_FAILED(m_apcFrame[5]->clearPicture());
    }
    if (sh.isMbaffFrame()) {
      PictureMacroblockData* baseMotionField =
          static_cast<PictureMacroblockData*>(control.m_apSlots[kBaseMotionFieldSlot]);
      RETURN_IF_FAILED(m_cComponents.sliceReconstructor->reconstructLayerSliceMbaff(
          sh, mbData, baseMotion, baseMotionField, target, m_apcFrame[5].get(), m_apcFrame[7].get(),
          slotFrame(control, kBaseReconstructionSlot), slotFrame(control, kBaseResidualSlot), list0, list1, true));
    } else {
      RETURN_IF_FAILED(m_cComponents.sliceReconstructor->reconstructLayerSlice(
          sh, mbData, baseMotion, target, m_apcFrame[5].get(), m_apcFrame[7].get(),
          slotFrame(control, kBaseReconstructionSlot), slotFrame(control, kBaseResidualSlot), list0, list1, true,
          m_uiMbWidth, mbCount));
    }
  }
  m_iDecodedMbs += static_cast<int>(mbCount);
  // A picture may arrive in several slices: of 99 macroblocks, a first slice of 60 returns here,
  // and a second of 39 brings the count to 99 and closes the picture.
  if (static_cast<unsigned>(m_iDecodedMbs) < pictureMbs) {
    return StatusCode::Ok;
  }
  return finishConcealedPicture(unit, outputList, releaseList, sh.use_base_prediction_flag);
}

// The order of the copies matters: the unit's frame must stay undeblocked until frame 6 has taken
// its copy. fromFrame0 tells whether the samples were built in frame 0 or already lie in the
// unit's frame.
StatusCode ScalableLayerDecoder::finishConcealedPicture(LayerPictureBufferUnit& unit, PicBufferList& outputList,
                                                        PicBufferList& releaseList, bool fromFrame0) {
  SliceHeader& sh = *unit.getSliceHeader();
  const PictureStructure structure = sh.getPictureStructure();
  m_bPictureDone = true;
  if (fromFrame0) {
    RETURN_IF_FAILED(unit.getFrame().copySamplesFrom(*m_apcFrame[0], structure));
  }
  Frame* baseRepresentation = nullptr;
  if (sh.use_base_prediction_flag) {
    if (!fromFrame0) {
      // Frame 0 does not hold this picture yet, so it is filled before being deblocked as the base
      // representation.
      RETURN_IF_FAILED(m_apcFrame[0]->copySamplesFrom(unit.getFrame(), structure));
    }
    // Filters frame 0 only; the unit's own frame keeps its unfiltered samples for the copy into
    // frame 6.
    RETURN_IF_FAILED(deblockPicture(unit, *m_apcFrame[0]));
    baseRepresentation = m_apcFrame[0].get();
  }
  // The layer above reads the undeblocked picture and a residual of its own; a concealed picture has none.
  if (!sh.m_bReadFromStream) {
    RETURN_IF_FAILED(m_apcFrame[5]->clearPicture());
  }
  RETURN_IF_FAILED(m_apcFrame[6]->copySamplesFrom(unit.getFrame(), structure));
  // The unit's frame is deblocked only in the target layer and only for a received slice; a
  // made-up picture is stored unfiltered.
  if (m_uiTargetLayer == m_uiLayer && sh.m_bReadFromStream) {
    RETURN_IF_FAILED(deblockPicture(unit, unit.getFrame()));
  }
  // Remembered beforehand because finishPicture is handed the member itself; closing the base
  // representations must address the unit just finished, whatever the member holds afterwards.
  LayerPictureBufferUnit* finished = m_pcCurrUnit;
  RETURN_IF_FAILED(m_cComponents.layerPictureBuffer->finishPicture(m_pcCurrUnit, outputList, releaseList,
                                                                   baseRepresentation, false));
  return closeBaseRepresentations(*finished);
}

// Works on a whole picture at once, without parsing or reconstructing macroblocks, and leaves
// ownership of the header with the caller.
StatusCode ScalableLayerDecoder::concealPicture(SliceHeader& sliceHeader, PicBufferEntry*& pictureBuffer,
                                                PicBufferList& outputList, PicBufferList& releaseList) {
  if (!m_bLayerReady) {
    return fail(StatusCode::Failure, "layer decoder %u: the layer is not set up", m_uiLayer);
  }
  LayerPictureBuffer& buffer = *m_cComponents.layerPictureBuffer;
  const unsigned pictureMbs = sliceHeader.getPicSizeInMbs();
  const bool firstSlice = m_iDecodedMbs < 0 || static_cast<unsigned>(m_iDecodedMbs) >= pictureMbs || m_bPictureDone;
  if (firstSlice) {
    RETURN_IF_FAILED(buffer.setPictureBuffer(pictureBuffer, false));
  }
  RETURN_IF_FAILED(buffer.startPicture(m_pcCurrUnit, sliceHeader, outputList, releaseList, false));
  LayerPictureBufferUnit& unit = *m_pcCurrUnit;
  PictureControlData& control = unit.getControlData();
  control.m_apSlots.fill(nullptr);
  // A received slice that names a base skips both steps; only made-up headers and slices without a
  // base get their lists and crop window here.
  if (!sliceHeader.m_bReadFromStream || sliceHeader.m_iBaseLayerDependencyId < 0) {
    RETURN_IF_FAILED(buffer.buildReferenceLists(unit));
    RETURN_IF_FAILED(prepareCropWindow(sliceHeader, unit.getMbData()));
  }
  // The picture is the base layer's picture of the same POC, samples and macroblock data.
  const unsigned base = sliceHeader.m_iBaseLayerDependencyId >= 0
                            ? static_cast<unsigned>(sliceHeader.m_iBaseLayerDependencyId)
                            : (m_uiLayer > 0 ? m_uiLayer - 1 : 0);
  Frame* reconstruction = nullptr;
  Frame* residual = nullptr;
  PictureMacroblockData* baseMbData = nullptr;
  bool available = false;
  bool resize = false;
  // A header without a base id falls back to the next lower layer: layer 2 uses layer 1, and layer
  // 0 stays at 0 instead of wrapping below zero. The base is requested at quality 0.
  RETURN_IF_FAILED(m_cComponents.core->getBaseLayerData(reconstruction, baseMbData, available, residual, resize,
                                                        m_uiLayer, base, sliceHeader.getPictureOrderCount(), false, 0));
  if (!available || reconstruction == nullptr || baseMbData == nullptr) {
    // Reports NotAvailable rather than Failure, so a caller can tell a missing base picture from
    // the other errors.
    return fail(StatusCode::NotAvailable, "layer %u: no base picture %d to conceal from", m_uiLayer,
                sliceHeader.getPictureOrderCount());
  }
  if (resize) {
    // Samples and macroblocks are taken over one to one: only a base of the layer's own size will do.
    return fail(StatusCode::Failure, "layer %u: picture %d is concealed from a base layer of another size", m_uiLayer,
                sliceHeader.getPictureOrderCount());
  }
  // Modes and motion are taken over along with the samples, so that the unit's macroblock data
  // describes the picture it now shows.
  RETURN_IF_FAILED(unit.getMbData().copyModeAndMotion(*baseMbData));
  RETURN_IF_FAILED(unit.getFrame().copySamplesFrom(*reconstruction, sliceHeader.getPictureStructure()));
  Frame* baseRepresentation = nullptr;
  if (sliceHeader.use_base_prediction_flag) {
    // The base representation is the same base picture, copied into frame 0; without base
    // prediction a null pointer is passed on.
    RETURN_IF_FAILED(m_apcFrame[0]->copySamplesFrom(*reconstruction, sliceHeader.getPictureStructure()));
    baseRepresentation = m_apcFrame[0].get();
  }
  // Marks every macroblock as decoded, so the next slice of this layer is treated as the first of
  // a new picture.
  m_iDecodedMbs = static_cast<int>(pictureMbs);
  m_bPictureDone = true;
  return buffer.finishPicture(m_pcCurrUnit, outputList, releaseList, baseRepresentation, false);
}

}  // namespace h264
