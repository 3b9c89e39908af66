/*
 * Decodes the slices of one dependency layer of an H.264 scalable stream and hands the finished
 * pictures to the layer's picture buffer. A layer needs init and then initLayer before
 * decodeSlice, which routes refinement slices to the open picture and other slices through
 * parsing, reconstruction and, after the last macroblock, completion and storage. Work pictures
 * are shared between these steps: frame 0 takes key pictures and filtered copies, 5 the residual,
 * 6 the undeblocked result and 7 the inter prediction. The layer above reads frames 5 and 6 and
 * the macroblock data through the getter methods near the end.
 */
#include "decoder/layer/scalable_layer_decoder.h"

#include <cstdio>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/resize_parameters.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/prediction_weight_table.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/control_mng_h264_avc_decoder.h"
#include "decoder/control/scalable_decoder_core.h"
#include "decoder/layer/layer_picture_buffer.h"
#include "decoder/macroblock/slice_reconstructor.h"
#include "decoder/macroblock/slice_syntax_reader.h"
#include "decoder/refinement/fgs_slice_decoder.h"

namespace h264 {

namespace {

const char* structureLabel(PictureStructure structure) {
  switch (structure) {
    case PictureStructure::TopField:
      return "TopFd";
    case PictureStructure::BottomField:
      return "BotFd";
    default:
      return "Frame";
  }
}

// Slice types other than 0 and 1 print as I, so the letter is meant for the trace line and not for
// decisions.
char sliceTypeLetter(unsigned sliceType) {
  switch (sliceType) {
    case 0:
      return 'P';
    case 1:
      return 'B';
    default:
      return 'I';
  }
}

bool hasBaseLayer(const SliceHeader& sliceHeader) {
  return sliceHeader.m_iBaseLayerDependencyId >= 0;
}

// Packs the base layer's identity into one number for the trace line, or gives -1 when the slice
// has no base layer.
int baseId(const SliceHeader& sliceHeader) {
  if (!hasBaseLayer(sliceHeader)) {
    return -1;
  }
  // Quality takes the two bits above the fragment order and dependency the bits above those:
  // dependency 1, quality 2 and fragment 1 give 16 + 8 + 1 = 25. The parts stay separable only
  // while quality and fragment order are at most 3.
  return (sliceHeader.m_iBaseLayerDependencyId << 4) + static_cast<int>(sliceHeader.m_uiBaseQualityLevel << 2) +
         static_cast<int>(sliceHeader.m_uiBaseFragmentOrder);
}

// A field picture covers half the macroblocks of its frame: with 396 in the frame, each field is
// complete at 198. decodeScalableSlice compares its running count with this value to find the end
// of a picture.
unsigned pictureMbCount(const SliceHeader& sliceHeader) {
  const unsigned frame = sliceHeader.getSps().getMbCount();
  return sliceHeader.field_pic_flag ? frame / 2 : frame;
}

/// Links of the picture control data that the inter-layer set-up fills per slice.
enum ControlSlot : int {
  kBaseReconstructionSlot = 0,
  kBaseResidualSlot = 1,
  kBaseMotionFrameSlot = 2,
  kBaseMotionFieldSlot = 3,
};

// The slots carry no type, so the cast is right only for the reconstruction and residual slots.
// The two motion slots hold PictureMacroblockData and are cast separately where they are used. An
// empty slot gives null.
Frame* slotFrame(const PictureControlData& control, int slot) {
  return static_cast<Frame*>(control.m_apSlots[static_cast<size_t>(slot)]);
}

}  // namespace

ScalableLayerDecoder::ScalableLayerDecoder() = default;

ScalableLayerDecoder::~ScalableLayerDecoder() {
  releaseFrames();
}

// Only stores the collaborators and resets the state; the work pictures need the sequence
// parameters and are allocated in initLayer. The components are checked before anything is stored,
// so a failed call leaves the decoder as it was.
StatusCode ScalableLayerDecoder::init(const Components& components) {
  const Components& c = components;
  if (c.core == nullptr || c.sliceSyntaxReader == nullptr || c.sliceReconstructor == nullptr ||
      c.nalUnitReader == nullptr || c.controlMng == nullptr || c.deblockingFilter == nullptr ||
      c.headerSyntaxReader == nullptr || c.parameterSetStore == nullptr || c.poc == nullptr ||
      c.yuvBufferLayout == nullptr || c.layerPictureBuffer == nullptr || c.motionCompensator == nullptr ||
      c.subPelInterpolator == nullptr || c.intraBorderPadder == nullptr) {
    return fail(StatusCode::Failure, "layer decoder: a collaborator is missing");
  }
  m_cComponents = components;
  m_bInit = true;
  m_bWaitForIdr = true;
  // A negative count makes the next slice count as the first of a picture.
  m_iDecodedMbs = -1;
  m_bPictureDone = true;
  m_bLayerReady = false;
  m_pcCurrUnit = nullptr;
  m_pcBaseMarkingDue = nullptr;
  return StatusCode::Ok;
}

StatusCode ScalableLayerDecoder::uninit() {
  releaseFrames();
  m_cComponents = Components();
  m_uiMbWidth = m_uiMbHeight = m_uiMbCount = 0;
  m_bLayerReady = false;
  m_bInit = false;
  m_pcCurrUnit = nullptr;
  m_pcBaseMarkingDue = nullptr;
  return StatusCode::Ok;
}

// Used by the destructor, by uninit and by initLayer before it allocates again. Each entry may be
// null, so it can run on a layer that was never set up or only partly set up.
void ScalableLayerDecoder::releaseFrames() {
  for (std::unique_ptr<Frame>& frame : m_apcFrame) {
    if (frame) {
      frame->freeMemory();
      frame.reset();
    }
  }
  m_pcBaseMotionFrame.reset();
  m_pcBaseMotionField.reset();
  m_pcFgsMbData.reset();
}

// Does its work once: while m_bLayerReady is set, later calls return at once and ignore the
// header's parameters. init and uninit clear that flag. If a step fails the flag stays false, and
// the next call releases what was allocated and starts over.
StatusCode ScalableLayerDecoder::initLayer(SliceHeader& sliceHeader) {
  if (m_bLayerReady) {
    return StatusCode::Ok;
  }
  if (!m_bInit) {
    return fail(StatusCode::Failure, "layer decoder: not initialised");
  }
  const SequenceParameterSet& sps = sliceHeader.getSps();
  m_uiLayer = sliceHeader.dependency_id;
  m_uiMbWidth = sps.PicWidthInMbs;
  m_uiMbHeight = sps.FrameHeightInMbs;
  m_uiMbCount = sps.getMbCount();
  releaseFrames();
  YuvBufferLayout& layout = *m_cComponents.yuvBufferLayout;
  // These pictures belong to the layer and not to a single picture, so their samples are
  // overwritten as decoding moves on. Whatever must outlive the current picture has to be copied
  // into a buffer unit.
  for (std::unique_ptr<Frame>& frame : m_apcFrame) {
    frame = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
    RETURN_IF_FAILED(frame->init());
  }
  m_pcBaseMotionFrame = std::make_unique<PictureMacroblockData>();
  m_pcBaseMotionField = std::make_unique<PictureMacroblockData>();
  m_pcFgsMbData = std::make_unique<PictureMacroblockData>();
  RETURN_IF_FAILED(m_pcBaseMotionFrame->init(sps));
  RETURN_IF_FAILED(m_pcBaseMotionField->init(sps));
  RETURN_IF_FAILED(m_pcFgsMbData->init(sps));
  // The resampler is sized in luma samples, 16 to a macroblock: 22 by 18 macroblocks give 352 by
  // 288.
  RETURN_IF_FAILED(
      m_cResampler.allocateBuffers(static_cast<int>(16 * m_uiMbWidth), static_cast<int>(16 * m_uiMbHeight)));
  LayerPictureBuffer& buffer = *m_cComponents.layerPictureBuffer;
  // The picture buffer is a collaborator that can outlive one set-up of this layer, so it is
  // initialised only if that has not happened yet, while the sequence parameters are applied on
  // each set-up.
  if (!buffer.isInitialised()) {
    RETURN_IF_FAILED(buffer.init(&layout, &layout, nullptr, m_uiLayer));
  }
  RETURN_IF_FAILED(buffer.initFromSps(sps));
  m_bLayerReady = true;
  m_bInit = true;
  return StatusCode::Ok;
}

// Quality levels 1 to 3 use entries 0 to 2. Level 0, and a level above 3, use entry 3.
ResizeParameters& ScalableLayerDecoder::resizeOf(const SliceHeader& sliceHeader) {
  const unsigned quality = sliceHeader.quality_level;
  ResizeParameters* resize = quality > 0 && quality <= 3 ? m_apcResize[quality - 1] : m_apcResize[3];
  return *resize;
}

// ---------------------------------------------------------------------------------------------------------------
// Slices.

StatusCode ScalableLayerDecoder::decodeSlice(std::unique_ptr<SliceHeader>& sliceHeader, PicBufferEntry*& pictureBuffer,
                                             PicBufferList& outputList, PicBufferList& releaseList,
                                             bool fullReconstruction) {
  if (!m_bInit) {
    return fail(StatusCode::Failure, "layer decoder: not initialised");
  }
  if (sliceHeader == nullptr) {
    return fail(StatusCode::Failure, "layer decoder: a slice without its header");
  }
  // The status is carried to the end instead of being returned early, so that the clean-up below
  // also runs when decoding fails.
  StatusCode status = StatusCode::Ok;
  if (m_bWaitForIdr && !sliceHeader->isIdrNalUnit()) {
    // Until the layer's first IDR picture nothing can be decoded.
  } else {
    // The wait ends with the first IDR slice and is not resumed here; only init sets the flag
    // again.
    m_bWaitForIdr = false;
    if (sliceHeader->slice_type == 3) {
      // A refinement slice whose picture is not open (its base quality is lost or was never decoded) is ignored.
      if (m_pcRefinedUnit != nullptr) {
        status = decodeRefinementSlice(*sliceHeader);
      }
    } else {
      // A slice of another type means that no more refinement follows for the open picture. It has
      // to be closed and stored before the new slice can start a picture and reuse the work
      // frames; if closing fails, the new slice is not decoded.
      if (m_pcRefinedUnit != nullptr) {
        status = closeRefinedPicture(outputList, releaseList);
      }
      if (!failed(status)) {
        status = decodeScalableSlice(sliceHeader, pictureBuffer, outputList, releaseList, fullReconstruction);
      }
    }
  }
  // A pointer that is still set was not taken over by a picture, as with skipped slices or an
  // early failure. It goes to the release list so that the caller gets its buffer back.
  if (pictureBuffer != nullptr) {
    releaseList.push_back(pictureBuffer);
    pictureBuffer = nullptr;
  }
  // Frees the header of a slice that was skipped or failed early. After adoptSliceHeader the unit
  // is the owner and nothing is left here to free.
  sliceHeader.reset();
  return status;
}

// Picks the concealment mode for a slice. A received slice needs none unless it has a base layer
// and that base is lost. Otherwise the configured mode is adjusted to the layer, the picture's
// position and whether it uses base prediction.
int ScalableLayerDecoder::sliceConcealMode(const SliceHeader& sliceHeader, bool received) const {
  if (received && (!hasBaseLayer(sliceHeader) || !m_bBaseLayerLost)) {
    return kNoConcealment;
  }
  // In the lowest layer mode 101 is replaced by 103, and 103 in turn by 102 for a picture that
  // uses base prediction. So a configured 101 ends as 102 for such a picture and as 103 for the
  // others.
  if (!received && sliceHeader.dependency_id == 0) {
    const int mode = m_iConcealMode == 101 ? 103 : m_iConcealMode;
    return mode == 103 && sliceHeader.use_base_prediction_flag ? 102 : mode;
  }
  int mode = m_iConcealMode;
  if (mode == 101) {
    // Mode 101 is kept only for pictures at multiples of the period. With two more temporal stages
    // than the base the period is 4: picture order count 8 keeps 101, while 6 becomes 102. A stage
    // difference outside 1 to 30 gives period 1, which keeps 101 everywhere and avoids an invalid
    // shift.
    const int stages = m_iNumTemporalStages - m_iBaseNumTemporalStages;
    const int period = stages > 0 && stages < 31 ? 1 << stages : 1;
    if (sliceHeader.getPictureOrderCount() % period != 0) {
      mode = 102;
    }
  }
  if (sliceHeader.use_base_prediction_flag && (m_bBaseLayerLost || mode == 103)) {
    mode = 102;
  }
  return mode;
}

// Copies the base layer's explicit prediction weights into the slice header when the slice asks
// for them. It runs before the header is handed to a unit and before the picture buffer is
// touched, so missing weights fail the slice without opening a picture.
StatusCode ScalableLayerDecoder::takeBaseWeights(SliceHeader& sliceHeader) {
  if (!hasBaseLayer(sliceHeader) || !sliceHeader.base_pred_weight_table_flag) {
    return StatusCode::Ok;
  }
  const PictureParameterSet& pps = sliceHeader.getPps();
  // Only explicit weighting carries a table. With weighted_bipred_idc 2 the weights of a B slice
  // are derived from picture distances, so there is nothing to take from the base.
  const bool bWeights = pps.weighted_bipred_idc == 1 && sliceHeader.slice_type == 1;
  const bool pWeights = pps.weighted_pred_flag && sliceHeader.slice_type == 0;
  if (!bWeights && !pWeights) {
    return StatusCode::Ok;
  }
  const SliceHeader* base = nullptr;
  RETURN_IF_FAILED(m_cComponents.core->getWeightedPredictionHeader(
      base, static_cast<unsigned>(sliceHeader.m_iBaseLayerDependencyId), sliceHeader.getPictureOrderCount(),
      sliceHeader.m_uiBaseQualityLevel));
  // The lookup can succeed and still leave no header, so the pointer is checked separately from
  // the status.
  if (base == nullptr) {
    return fail(StatusCode::NotAvailable, "layer %u: the base layer's weights of picture %d are not there", m_uiLayer,
                sliceHeader.getPictureOrderCount());
  }
  // The tables are meant with the base's denominators, which the layer's header does not carry.
  sliceHeader.luma_log_weight_denom = base->luma_log_weight_denom;
  sliceHeader.chroma_log_weight_denom = base->chroma_log_weight_denom;
  // The layer's header read no table of its own: give it room for every reference before taking the base's.
  for (unsigned list = 0; list < (bWeights ? 2u : 1u); list++) {
    PredictionWeightTable& table = sliceHeader.getPredWeightTable(list);
    table.release();
    RETURN_IF_FAILED(table.allocate(PredictionWeightTable::kMaxEntries));
    // The defaults go in before the copy, so that a reference for which the base has no entry
    // still ends with a usable weight.
    table.initDefault(base->luma_log_weight_denom, base->chroma_log_weight_denom);
    table.copyFrom(base->getPredWeightTable(list));
  }
  return StatusCode::Ok;
}

// decodeScalableSlice calls this after reconstruction, so a slice that failed before that point
// leaves no line. BId is -1 without a base layer, and NAL unit types 1 and 5 are labelled AVC.
void ScalableLayerDecoder::printSliceLine(const SliceHeader& sliceHeader) const {
  std::printf("  %s %4d ( LId%2u, TL%2u, QL%2u, %s-%c, BId%2d, AP%2d, QP%3d )\n",
              structureLabel(sliceHeader.getPictureStructure()), sliceHeader.getPictureOrderCount(),
              sliceHeader.dependency_id, sliceHeader.temporal_level, sliceHeader.quality_level,
              sliceHeader.nal_unit_type == 1 || sliceHeader.nal_unit_type == 5 ? "AVC" : "SVC",
              sliceTypeLetter(sliceHeader.slice_type), baseId(sliceHeader),
              sliceHeader.adaptive_prediction_flag ? 1 : 0, sliceHeader.getSliceQp());
}

// Decodes one slice from header to samples and, if it completes the picture, finishes that picture
// or leaves it open for refinement. The order is fixed: weights, picture start, reference lists,
// base layer data, parsing, reconstruction.
StatusCode ScalableLayerDecoder::decodeScalableSlice(std::unique_ptr<SliceHeader>& sliceHeaderOwner,
                                                     PicBufferEntry*& pictureBuffer, PicBufferList& outputList,
                                                     PicBufferList& releaseList, bool fullReconstruction) {
  if (!m_bLayerReady) {
    return fail(StatusCode::Failure, "layer decoder %u: the layer is not set up", m_uiLayer);
  }
  // The reference names the header object and not its owner, so it remains usable after the unit
  // has adopted the header further down.
  SliceHeader& sh = *sliceHeaderOwner;
  m_iSliceConcealMode = chooseConcealMode(sh);
  if (!sh.m_bReadFromStream || m_iSliceConcealMode != kNoConcealment) {
    return decodeConcealedSlice(sliceHeaderOwner, pictureBuffer, outputList, releaseList, fullReconstruction);
  }
  RETURN_IF_FAILED(takeBaseWeights(sh));

  // Tells whether the slice refines an existing picture or begins one. Normally every quality
  // level above 0 refines. With m_bQ1StartsPicture in layer 0, level 1 begins a picture and only
  // levels from 2 up refine, while level 1 in layer 1 still refines.
  const bool qualityRefinement = m_bQ1StartsPicture && m_uiLayer == 0 ? sh.quality_level > 1 : sh.quality_level != 0;
  const unsigned pictureMbs = pictureMbCount(sh);
  // A picture starts after init, after the previous one has received all its macroblocks, or once
  // it has been marked done. The count alone would not cover a picture that was ended in another
  // way.
  const bool firstSlice = m_iDecodedMbs < 0 || static_cast<unsigned>(m_iDecodedMbs) >= pictureMbs || m_bPictureDone;
  LayerPictureBuffer& buffer = *m_cComponents.layerPictureBuffer;
  if (firstSlice) {
    if (!qualityRefinement && m_pcBaseMarkingDue != nullptr) {
      // The picture before is final: a stale base representation may go now, not while a quality level above
      // still predicts from it.
      LayerPictureBufferUnit* due = m_pcBaseMarkingDue;
      // Cleared before the call, so that a failure does not leave the same marking to be carried
      // out again on a later slice.
      m_pcBaseMarkingDue = nullptr;
      RETURN_IF_FAILED(closeBaseRepresentations(*due));
    }
    RETURN_IF_FAILED(buffer.setPictureBuffer(pictureBuffer, qualityRefinement));
  }
  // startPicture sets m_pcCurrUnit, which is dereferenced right after, so its status has to be
  // checked first.
  RETURN_IF_FAILED(buffer.startPicture(m_pcCurrUnit, sh, outputList, releaseList, qualityRefinement));
  LayerPictureBufferUnit& unit = *m_pcCurrUnit;
  // From here the unit owns the slice header: later layers read it through the picture's macroblock data.
  unit.adoptSliceHeader(std::move(sliceHeaderOwner));
  RETURN_IF_FAILED(buffer.buildReferenceLists(unit));
  PictureControlData& control = unit.getControlData();
  // The control data belongs to the unit and is used again for the next slice of the picture.
  // Clearing the links makes a slice without a base layer see null instead of an earlier slice's
  // pictures.
  control.m_apSlots.fill(nullptr);

  const bool constrainedIntra = sh.getPps().constrained_intra_pred_flag;
  // Without constrained intra prediction both flags are true. With it, a full reconstruction sets
  // the first flag, but the second only for a picture that uses base prediction. For other
  // pictures the inter macroblocks wait until completePictureSamples adds them.
  m_bFgsMotionCompensation = fullReconstruction || !constrainedIntra;
  m_bReconstructInter = (m_bFgsMotionCompensation && sh.use_base_prediction_flag) || !constrainedIntra;
  if (firstSlice) {
    m_iDecodedMbs = 0;
    m_bPictureDone = false;
  }

  PictureMacroblockData& mbData = unit.getMbData();
  RETURN_IF_FAILED(prepareCropWindow(sh, mbData));
  if (hasBaseLayer(sh)) {
    // The base picture is fetched and up-sampled once per picture; later slices reuse it.
    if (firstSlice || !m_bBaseDataReady) {
      SliceHeader* baseSliceHeader = nullptr;
      // Lowered before the fetch and raised only after it succeeds, so that after a failure the
      // next slice fetches the base again instead of using half-filled links.
      m_bBaseDataReady = false;
      RETURN_IF_FAILED(prepareBaseLayerData(sh, control, baseSliceHeader, true));
      // The links are saved because each slice clears its slots; later slices of the picture get
      // them back from here.
      m_apvBaseLinks = control.m_apSlots;
      m_aiBaseSlots = control.m_aiSlots;
      m_bBaseDataReady = true;
    } else {
      // The base picture's structure, as the first slice of the picture found it, decides the coincidence flags.
      const ResizeParameters& resize = resizeOf(sh);
      sh.m_bBaseFrameMbsOnlyFlag = resize.m_bBaseFrameMbsOnly;
      sh.m_bBaseFieldPicFlag = resize.m_bBaseFieldPicture;
      sh.m_bBaseBottomFieldFlag = resize.m_bBaseBottomField;
      RETURN_IF_FAILED(sh.readBaseFieldCoincidenceFlags());
      control.m_apSlots = m_apvBaseLinks;
      control.m_aiSlots = m_aiBaseSlots;
      // The up-sampled records stay; only the slice they are read for changes.
      RETURN_IF_FAILED(m_pcBaseMotionFrame->prepareSlice(sh, MbAccessMode::Read, false, nullptr));
      // Only an MBAFF frame reads the field version of the base motion, since its macroblock pairs
      // may be coded as fields.
      if (sh.isMbaffFrame()) {
        RETURN_IF_FAILED(m_pcBaseMotionField->prepareSlice(sh, MbAccessMode::Read, false, nullptr));
      }
    }
  } else {
    m_bBaseDataReady = false;
    // Without a base layer the coincidence flags are read against a progressive frame base, as they are written.
    sh.m_bBaseFrameMbsOnlyFlag = true;
    sh.m_bBaseFieldPicFlag = false;
    sh.m_bBaseBottomFieldFlag = false;
    RETURN_IF_FAILED(sh.readBaseFieldCoincidenceFlags());
  }

  RETURN_IF_FAILED(sh.prepareSliceGroupMap());
  RETURN_IF_FAILED(m_cComponents.controlMng->prepareSliceForParsing(sh));
  unsigned mbCount = 0;
  RETURN_IF_FAILED(m_cComponents.sliceSyntaxReader->readScalableSliceData(sh, mbData, control.m_aiSlots[0], mbCount));
  // The number of macroblocks is known only after parsing. It is stored in the header before the
  // control manager prepares the reconstruction, and it also advances the picture's running count
  // below.
  sh.num_mbs_in_slice = mbCount;
  RETURN_IF_FAILED(m_cComponents.controlMng->prepareSliceForReconstruction(sh));

  // A picture that uses base prediction is built in work frame 0, since it is needed twice:
  // undeblocked in the unit, where it can still be refined, and as the base representation. Other
  // pictures go straight into the unit's frame.
  Frame& target = sh.use_base_prediction_flag ? *m_apcFrame[0] : unit.getFrame();
  // Only the refinement of the picture reads its prediction signal (frame 7) back: the samples are completed
  // from a prediction of their own.
  Frame* prediction = m_bRefinementExpected ? m_apcFrame[7].get() : nullptr;
  const ReferenceFrameArray* list0 = &control.getRefFrameList(0);
  const ReferenceFrameArray* list1 = &control.getRefFrameList(1);
  PictureMacroblockData* baseMotion = static_cast<PictureMacroblockData*>(control.m_apSlots[kBaseMotionFrameSlot]);
  if (sh.isMbaffFrame()) {
    PictureMacroblockData* baseMotionField =
        static_cast<PictureMacroblockData*>(control.m_apSlots[kBaseMotionFieldSlot]);
    RETURN_IF_FAILED(m_cComponents.sliceReconstructor->reconstructLayerSliceMbaff(
        sh, mbData, baseMotion, baseMotionField, target, m_apcFrame[5].get(), prediction,
        slotFrame(control, kBaseReconstructionSlot), slotFrame(control, kBaseResidualSlot), list0, list1,
        m_bReconstructInter));
  } else {
    RETURN_IF_FAILED(m_cComponents.sliceReconstructor->reconstructLayerSlice(
        sh, mbData, baseMotion, target, m_apcFrame[5].get(), prediction, slotFrame(control, kBaseReconstructionSlot),
        slotFrame(control, kBaseResidualSlot), list0, list1, m_bReconstructInter, m_uiMbWidth, mbCount));
  }
  // The count covers all slices of the picture: with 396 macroblocks, slices of 200 and 196 bring
  // it to 396, and only the second one goes on to the completion below.
  m_iDecodedMbs += static_cast<int>(mbCount);
  printSliceLine(sh);

  if (static_cast<unsigned>(m_iDecodedMbs) < pictureMbs) {
    return StatusCode::Ok;
  }
  m_bPictureDone = true;
  const PictureStructure structure = sh.getPictureStructure();
  Frame* baseRepresentation = nullptr;
  if (sh.use_base_prediction_flag) {
    // The copy must come before the deblocking of frame 0, which filters in place. Otherwise the
    // unit would receive filtered samples, and completePictureSamples would filter them again.
    RETURN_IF_FAILED(unit.getFrame().copySamplesFrom(*m_apcFrame[0], structure));
    // Here level 1 started the picture on top of an H.264/AVC base, so the base representation is
    // that base picture, fetched from the core by its picture order count. Frame 0 is then not
    // deblocked.
    if (m_uiLayer == 0 && sh.quality_level == 1 && m_bQ1StartsPicture) {
      Frame* working = nullptr;
      PictureMacroblockData* avcMbData = nullptr;
      RETURN_IF_FAILED(
          m_cComponents.core->getBaseFrameForPoc(baseRepresentation, working, avcMbData, sh.getPictureOrderCount()));
      if (baseRepresentation == nullptr) {
        return fail(StatusCode::NotAvailable, "the H.264/AVC base picture %d is not there", sh.getPictureOrderCount());
      }
    } else {
      RETURN_IF_FAILED(deblockPicture(unit, *m_apcFrame[0]));
      baseRepresentation = m_apcFrame[0].get();
    }
  }
  if (m_bRefinementExpected) {
    // The access unit refines this picture: it stays open until its refinement slices are decoded.
    return openRefinedPicture(unit, baseRepresentation, qualityRefinement);
  }
  // The picture is finished now, deblocked before it is stored, so that no undeblocked picture can be output.
  return storeCompletePicture(unit, baseRepresentation, qualityRefinement, outputList, releaseList);
}

StatusCode ScalableLayerDecoder::storeCompletePicture(LayerPictureBufferUnit& unit, Frame* baseRepresentation,
                                                      bool qualityRefinement, PicBufferList& outputList,
                                                      PicBufferList& releaseList) {
  LayerPictureBuffer& buffer = *m_cComponents.layerPictureBuffer;
  // The buffer receives m_pcCurrUnit by reference and may change it, so the unit's address is kept
  // apart for the marking step.
  LayerPictureBufferUnit* finished = &unit;
  // Samples are completed and filtered before finishPicture, which can already put the picture on
  // the output list. Layers below the target normally skip the filter, because
  // getBaseLayerDataDeblocked filters a copy when the layer above asks for one.
  RETURN_IF_FAILED(completePictureSamples(unit, m_uiTargetLayer == m_uiLayer));
  RETURN_IF_FAILED(buffer.finishPicture(m_pcCurrUnit, outputList, releaseList, baseRepresentation, qualityRefinement));
  // The marking of base representations is only noted here; the next picture start carries it out.
  // A picture without the flag clears the note.
  m_pcBaseMarkingDue = finished->getSliceHeader()->store_base_rep_flag ? finished : nullptr;
  return m_cComponents.core->storeRefinedPicture();
}

// ---------------------------------------------------------------------------------------------------------------
// Pictures.

StatusCode ScalableLayerDecoder::deblockPicture(LayerPictureBufferUnit& unit, Frame& frame) {
  SliceHeader* sliceHeader = unit.getSliceHeader();
  if (sliceHeader == nullptr) {
    return fail(StatusCode::Failure, "layer decoder %u: deblocking a picture without its slice header", m_uiLayer);
  }
  PictureControlData& control = unit.getControlData();
  PictureMacroblockData& mbData = unit.getMbData();
  DeblockingFilter& filter = *m_cComponents.deblockingFilter;
  // The filter is a shared collaborator, so this layer's residual is set before each run instead
  // of relying on what an earlier call left there.
  filter.setResidualFrame(m_apcFrame[5].get());
  PictureMacroblockData* motion = sliceHeader->slice_type == 2 ? nullptr : &mbData;
  return filter.filterLayerPicture(*sliceHeader, frame, motion, mbData, static_cast<int>(m_uiMbWidth),
                                   &control.getRefFrameList(0), &control.getRefFrameList(1), true,
                                   control.m_aiSlots[1] != 0);
}

StatusCode ScalableLayerDecoder::finishPicture(SliceHeader*, unsigned, bool, PicBufferList& outputList,
                                               PicBufferList& releaseList) {
  // Every other picture is finished when its last slice has been decoded (see decodeScalableSlice); only one that
  // waits for refinement slices is still open.
  if (m_pcRefinedUnit == nullptr) {
    return StatusCode::Ok;
  }
  return closeRefinedPicture(outputList, releaseList);
}

StatusCode ScalableLayerDecoder::finishLastPicture(bool, bool) {
  return StatusCode::Ok;
}

// Turns the reconstructed slices into the final picture. It adds inter macroblocks that were held
// back, saves the undeblocked result in frame 6, and then filters the unit's frame if asked to or
// if the picture is kept as a base representation.
StatusCode ScalableLayerDecoder::completePictureSamples(LayerPictureBufferUnit& unit, bool deblock) {
  SliceHeader& sh = *unit.getSliceHeader();
  const PictureStructure structure = unit.getStructure();
  Frame& frame = unit.getFrame();

  // No refinement was decoded. A non-key picture under constrained intra prediction was reconstructed intra only:
  // its inter macroblocks take prediction and residual now, its intra samples stay.
  const bool interLater = !sh.use_base_prediction_flag && sh.getPps().constrained_intra_pred_flag && sh.slice_type != 2;
  if (interLater && m_bFgsMotionCompensation && structure == PictureStructure::Frame && !sh.isMbaffFrame()) {
    // A progressive frame's inter predictions cover their macroblocks whole and nothing else reads them: each goes
    // straight into the picture, summed with its residual.
    RETURN_IF_FAILED(buildInterPrediction(frame, &unit.getControlData().getRefFrameList(0),
                                          &unit.getControlData().getRefFrameList(1), unit.getMbData(), sh, false,
                                          m_apcFrame[5].get()));
  } else if (interLater) {
    Frame& prediction = *m_apcFrame[7];
    YuvBufferLayout& layout = *m_cComponents.yuvBufferLayout;
    // The prediction picture ends as zero with the inter predictions over it.
    RETURN_IF_FAILED(prediction.clearPicture());
    // If motion compensation is switched off, the prediction stays zero and the inter macroblocks
    // end up with their clipped residual alone.
    if (m_bFgsMotionCompensation) {
      RETURN_IF_FAILED(buildInterPrediction(prediction, &unit.getControlData().getRefFrameList(0),
                                            &unit.getControlData().getRefFrameList(1), unit.getMbData(), sh, false));
    }
    Frame* target = frame.getPictureOfStructure(structure);
    Frame* residual = m_apcFrame[5]->getPictureOfStructure(structure);
    Frame* predicted = prediction.getPictureOfStructure(structure);
    // For a field picture the field views have to be created before they can be looked up, so the
    // three pointers are fetched again here and replace the ones taken above.
    if (structure != PictureStructure::Frame) {
      RETURN_IF_FAILED(frame.createFieldChild(structure));
      RETURN_IF_FAILED(m_apcFrame[5]->createFieldChild(structure));
      RETURN_IF_FAILED(prediction.createFieldChild(structure));
      target = frame.getPictureOfStructure(structure);
      residual = m_apcFrame[5]->getPictureOfStructure(structure);
      predicted = prediction.getPictureOfStructure(structure);
    }
    if (target == nullptr || residual == nullptr || predicted == nullptr) {
      return fail(StatusCode::Failure, "layer decoder %u: a field of a work picture is missing", m_uiLayer);
    }
    const PictureMacroblockData& mbData = unit.getMbData();
    const bool mbaff = sh.isMbaffFrame();
    Frame* const pictures[] = {&frame, m_apcFrame[5].get(), &prediction};
    // Each macroblock of an MBAFF frame may be frame or field coded, so views of both fields are
    // set up for all three pictures beforehand and released after the loop.
    if (mbaff) {
      for (Frame* picture : pictures) {
        RETURN_IF_FAILED(picture->createFieldChildren());
      }
    }
    const unsigned rows = structure == PictureStructure::Frame ? m_uiMbHeight : m_uiMbHeight / 2;
    for (unsigned y = 0; y < rows; y++) {
      for (unsigned x = 0; x < m_uiMbWidth; x++) {
        // Macroblock records are stored in frame order, and the rows of a field picture alternate
        // with those of the other field. In a bottom field 22 macroblocks wide, row 3 and column 5
        // map to frame row 7 and record 7 * 22 + 5 = 159.
        const unsigned frameRow =
            structure == PictureStructure::Frame ? y : 2 * y + (structure == PictureStructure::BottomField ? 1 : 0);
        const MacroblockData& mb = mbData.getMbAt(frameRow * m_uiMbWidth + x);
        // Intra macroblocks already hold their final samples; summing them here would overwrite
        // them with prediction plus residual.
        if (mb.isIntra()) {
          continue;
        }
        // A field macroblock of an MBAFF frame lies in the field of its row's parity.
        const bool fieldMb = mbaff && mb.m_bFieldMb;
        // In a field-coded pair the even row is the top field macroblock and the odd row the
        // bottom one: of rows 4 and 5, row 4 is written to the top field and row 5 to the bottom
        // field.
        const PictureStructure view = !fieldMb       ? structure
                                      : (y & 1) != 0 ? PictureStructure::BottomField
                                                     : PictureStructure::TopField;
        Frame* mbTarget = fieldMb ? frame.getPictureOfStructure(view) : target;
        Frame* mbResidual = fieldMb ? m_apcFrame[5]->getPictureOfStructure(view) : residual;
        Frame* mbPredicted = fieldMb ? prediction.getPictureOfStructure(view) : predicted;
        // The sum below takes no position of its own. The layout shared by the pictures supplies
        // it, so it has to be moved to the macroblock first.
        RETURN_IF_FAILED(layout.setMacroblock(static_cast<int>(y), static_cast<int>(x), fieldMb));
        mbTarget->getFullSamplePicture().storeClippedMbSum(mbPredicted->getFullSamplePicture(),
                                                           mbResidual->getFullSamplePicture());
      }
    }
    // The layout is shared with other users of these pictures, so the last macroblock's position
    // must not remain set.
    layout.resetToOrigin();
    if (mbaff) {
      for (Frame* picture : pictures) {
        RETURN_IF_FAILED(picture->releaseFieldChildren());
      }
    }
  }

  // This copy has to be made before the filter runs, because getBaseLayerData hands frame 6 to the
  // layer above as the undeblocked reconstruction.
  RETURN_IF_FAILED(m_apcFrame[6]->copySamplesFrom(frame, structure));
  if (deblock || sh.store_base_rep_flag) {
    RETURN_IF_FAILED(deblockPicture(unit, frame));
  }
  return StatusCode::Ok;
}

// Removes base representations that are no longer needed once the given picture is final. With
// adaptive marking the commands in its header decide; otherwise the buffer drops a stale one based
// on the frame number.
StatusCode ScalableLayerDecoder::closeBaseRepresentations(LayerPictureBufferUnit& unit) {
  const SliceHeader& sh = *unit.getSliceHeader();
  if (!sh.store_base_rep_flag) {
    return StatusCode::Ok;
  }
  LayerPictureBuffer& buffer = *m_cComponents.layerPictureBuffer;
  if (sh.adaptive_ref_pic_marking_mode_flag) {
    return buffer.markBaseRepresentations(sh);
  }
  return buffer.dropStaleBaseRepresentation(unit.m_iFrameNum);
}

StatusCode ScalableLayerDecoder::flush(PicBufferList& outputList, PicBufferList& releaseList, int64_t& lastPoc) {
  if (!m_bLayerReady) {
    return StatusCode::Ok;
  }
  // The flush gives up the stored pictures, so the noted unit must not be used for marking
  // afterwards.
  m_pcBaseMarkingDue = nullptr;
  return m_cComponents.layerPictureBuffer->flushAll(outputList, releaseList, lastPoc);
}

// ---------------------------------------------------------------------------------------------------------------
// Services for the layer above.

LayerPictureBufferUnit* ScalableLayerDecoder::findUnit(int poc) {
  // A layer that is not set up answers like one that does not hold the picture, so callers need
  // only a single null check.
  if (!m_bLayerReady) {
    return nullptr;
  }
  return m_cComponents.layerPictureBuffer->findUnitByPoc(poc);
}

// The header stays the property of the unit, so the caller may use the pointer only while the
// picture is still held. On failure the output is null.
StatusCode ScalableLayerDecoder::getWeightedPredictionHeader(const SliceHeader*& header, int poc) {
  header = nullptr;
  LayerPictureBufferUnit* unit = findUnit(poc);
  if (unit == nullptr || unit->getSliceHeader() == nullptr) {
    return fail(StatusCode::Failure, "layer %u holds no picture %d with a slice header", m_uiLayer, poc);
  }
  header = unit->getSliceHeader();
  return StatusCode::Ok;
}

// Only the macroblock data is selected by picture order count. The samples come from work frames 6
// and 5, which hold the layer's latest picture, so the layer above has to ask before this layer
// decodes the next one. The unnamed flag has no effect.
StatusCode ScalableLayerDecoder::getBaseLayerData(Frame*& reconstruction, Frame*& residual,
                                                  PictureMacroblockData*& mbData, bool& available, bool, int poc) {
  reconstruction = residual = nullptr;
  mbData = nullptr;
  available = false;
  LayerPictureBufferUnit* unit = findUnit(poc);
  if (unit == nullptr) {
    return fail(StatusCode::Failure, "layer %u holds no picture %d", m_uiLayer, poc);
  }
  reconstruction = m_apcFrame[6].get();
  residual = m_apcFrame[5].get();
  mbData = &unit->getMbData();
  available = reconstruction != nullptr && residual != nullptr;
  return StatusCode::Ok;
}

// Works like getBaseLayerData and also returns the refinement data and the constrained intra
// setting. If deblocking is asked for, the reconstruction returned is a filtered copy instead of
// frame 6.
StatusCode ScalableLayerDecoder::getBaseLayerDataDeblocked(Frame*& reconstruction, Frame*& residual,
                                                           PictureMacroblockData*& mbData,
                                                           PictureMacroblockData*& refinedMbData,
                                                           bool& constrainedIntra, bool deblock, int poc) {
  bool available = false;
  refinedMbData = m_pcFgsMbData.get();
  constrainedIntra = false;
  RETURN_IF_FAILED(getBaseLayerData(reconstruction, residual, mbData, available, false, poc));
  // The second lookup may be dereferenced directly, because getBaseLayerData has already failed if
  // there is no such picture.
  LayerPictureBufferUnit& unit = *findUnit(poc);
  constrainedIntra = unit.m_bConstrainedIntraPred;
  if (!deblock) {
    return StatusCode::Ok;
  }
  SliceHeader* sliceHeader = unit.getSliceHeader();
  if (sliceHeader == nullptr) {
    return fail(StatusCode::Failure, "layer %u: picture %d has no slice header", m_uiLayer, poc);
  }
  // Frame 0 serves as scratch space so that frame 6 keeps its undeblocked samples. The result
  // lasts only until frame 0 is written again, by the next call or by a picture that uses base
  // prediction.
  Frame& frame = *m_apcFrame[0];
  RETURN_IF_FAILED(frame.copySamplesFrom(*m_apcFrame[6], unit.getStructure()));
  DeblockingFilter& filter = *m_cComponents.deblockingFilter;
  PictureControlData& control = unit.getControlData();
  const bool intraBase = control.m_aiSlots[1] != 0;
  if (unit.m_bConstrainedIntraPred) {
    // Constrained intra prediction leaves only intra samples to up-sample: the filter runs in its intra-only mode.
    const uint32_t saved = filter.getControl();
    filter.setControl(5);
    const StatusCode status =
        filter.filterLayerPicture(*sliceHeader, frame, nullptr, unit.getMbData(), static_cast<int>(m_uiMbWidth),
                                  nullptr, nullptr, true, intraBase);
    filter.setControl(saved);
    RETURN_IF_FAILED(status);
  } else {
    filter.setResidualFrame(m_apcFrame[5].get());
    PictureMacroblockData* motion = sliceHeader->slice_type == 2 ? nullptr : &unit.getMbData();
    RETURN_IF_FAILED(filter.filterLayerPicture(*sliceHeader, frame, motion, unit.getMbData(),
                                               static_cast<int>(m_uiMbWidth), &control.getRefFrameList(0),
                                               &control.getRefFrameList(1), true, intraBase));
  }
  reconstruction = &frame;
  return StatusCode::Ok;
}

// Replaces the samples that getBaseLayerData will return to the layer above. The structure limits
// the copy to a frame or one field, and the layer must be set up because frame 6 exists only from
// then on.
StatusCode ScalableLayerDecoder::copyToFrame6(Frame& frame, PictureStructure structure) {
  if (!m_bLayerReady) {
    return fail(StatusCode::Failure, "layer decoder %u: the layer is not set up", m_uiLayer);
  }
  return m_apcFrame[6]->copySamplesFrom(frame, structure);
}

}  // namespace h264
