// The core's base-layer path: slices of a plain H.264/AVC base layer, decoded on 8-bit pictures with the common
// decoded picture buffer, and their progressive refinement.

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer8.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/refinement/adaptive_reference.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/reference_picture_list.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/control_mng_h264_avc_decoder.h"
#include "decoder/control/scalable_decoder_core.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/macroblock/macroblock_reconstructor.h"
#include "decoder/macroblock/slice_reconstructor.h"
#include "decoder/macroblock/slice_syntax_reader.h"
#include "decoder/refinement/fgs_slice_decoder.h"

namespace h264 {
namespace {

const char* structureLabel(PictureStructure structure) {
  return structure == PictureStructure::Frame ? "Frame" : structure == PictureStructure::TopField ? "TopFd" : "BotFd";
}

char sliceTypeLetter(unsigned sliceType) {
  return sliceType == 1 ? 'B' : sliceType == 0 ? 'P' : 'I';
}

/// A key picture predicted from the previous one: its refinement predicts from an adaptive reference.
bool isInterKeyPicture(const SliceHeader& sh) {
  return sh.use_base_prediction_flag && sh.temporal_level == 0 && sh.slice_type == 0;
}

/// A 16-bit frame on `layout` with the samples of an 8-bit picture.
StatusCode widenPicture(YuvBufferLayout& layout, const PictureBuffer8& picture, std::unique_ptr<Frame>& frame) {
  frame = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
  RETURN_IF_FAILED(frame->init());
  frame->getFullSamplePicture().loadFromPictureBuffer8(picture);
  return StatusCode::Ok;
}

}  // namespace

bool ScalableDecoderCore::baseLayerFeedsAnotherLayer() const {
  return m_uiTopLayer != 0 || m_bQualityRefinements || m_bRefinementSlice;
}

StatusCode ScalableDecoderCore::decodeAvcSlice(SliceHeader& header, SliceHeader* previous, PicBufferEntry*& picture,
                                               bool topAndComplete) {
  // A refined picture before this one is complete now: this slice may predict from it.
  RETURN_IF_FAILED(finishBaseLayerPicture(false, &header));
  const SequenceParameterSet& sps = header.getSps();
  const PictureParameterSet& pps = header.getPps();
  m_pcInterpolator->m_bRcdoLuma = sps.rdco_motion_compensation_y;
  m_pcInterpolator->m_bFourTapLuma = sps.four_tap_motion_compensation_y;
  m_pcMotionCompensator->m_bRcdoChroma = sps.rdco_motion_compensation_c;
  m_pcMotionCompensator->m_iFrameNum = static_cast<int>(header.frame_num);

  if (m_pcPocSps != &sps) {
    RETURN_IF_FAILED(m_pcBasePoc->applySps(sps));
    m_pcPocSps = &sps;
  }
  markPocReset(header, m_bBaseIdrDecoded);
  RETURN_IF_FAILED(m_pcBasePoc->derivePoc(header));
  // A layer or quality level above reads the residual and prediction of the base pictures: only then are they kept.
  const bool sideSignals = baseLayerFeedsAnotherLayer();
  m_pcBaseDpb->setSidePictures(sideSignals);
  if (m_pcMacroblockReconstructor != nullptr) {
    m_pcMacroblockReconstructor->setSideSignals(sideSignals);
  }
  m_bNewSps = false;

  bool newPicture = true;
  bool newFrame = true;
  RETURN_IF_FAILED(header.detectNewPicture(previous, newPicture, newFrame));
  if (newPicture && m_bPictureOpen) {
    return fail(StatusCode::Failure, "a picture is incomplete when the next one starts (frame_num %u, POC %d)",
                previous != nullptr ? previous->frame_num : 0u,
                previous != nullptr ? previous->getPictureOrderCount() : 0);
  }
  if (!newPicture && !m_bPictureOpen) {
    return fail(StatusCode::Failure,
                "a slice (first_mb_in_slice %u) belongs to the picture of POC %d, which is complete already",
                header.first_mb_in_slice, header.getPictureOrderCount());
  }
  const bool fieldSlice = header.field_pic_flag;
  // "Refinement pending" says that the previous frame is complete: a field starts a frame only then.
  const bool startsEntry = fieldSlice ? m_bAvcRefinementPending : newFrame || m_bAvcRefinementPending;
  if (fieldSlice) {
    newPicture = true;
  }
  if (startsEntry) {
    if (picture == nullptr) {
      return fail(StatusCode::Failure, "a picture starts without picture memory");
    }
    RETURN_IF_FAILED(m_pcBaseDpb->startPicture(header, picture));
    picture = nullptr;
  }
  if (newPicture) {
    // The layer above may only read the base picture of its own access unit: a stale one of equal POC (after a POC
    // reset) must never match.
    m_bBaseEntryReady = false;
    RETURN_IF_FAILED(m_pcBaseDpb->setCurrentPoc(header));
  } else {
    if (previous == nullptr) {
      return fail(StatusCode::Failure, "a slice continues a picture that never started");
    }
    header.m_pCurrentDpbEntry = previous->m_pCurrentDpbEntry;
  }
  m_bPictureOpen = true;
  RETURN_IF_FAILED(m_pcBaseDpb->prepareSliceReferenceLists(header, false));

  RETURN_IF_FAILED(m_pcControl->prepareSlice(header, MbAccessMode::Parse));
  uint32_t mbCount = 0;
  RETURN_IF_FAILED(m_pcSliceSyntaxReader->readSliceData(header, mbCount));
  header.num_mbs_in_slice = mbCount;

  // A base picture that only predicts a layer above may stay unfiltered and without motion compensation; a picture
  // that is output is always reconstructed and filtered in full.
  // A key picture is reconstructed and filtered in full: its samples are the base representation that the key
  // pictures of the quality levels above predict from.
  const bool layersAbove = baseLayerFeedsAnotherLayer();
  m_bDeblockAtEnd =
      !(layersAbove && pps.constrained_intra_pred_flag && !topAndComplete) || header.use_base_prediction_flag;
  const bool fullReconstruction =
      !layersAbove || (m_bDeblockAtEnd && header.use_base_prediction_flag) || !pps.constrained_intra_pred_flag;
  RETURN_IF_FAILED(m_pcControl->prepareSlice(header, MbAccessMode::Reconstruct));
  RETURN_IF_FAILED(m_pcSliceReconstructor->reconstructAvcSlice(header, fullReconstruction, mbCount));

  bool pictureComplete = false;
  bool frameComplete = false;
  RETURN_IF_FAILED(m_pcControl->closeSlice(header, pictureComplete, frameComplete));
  m_bAvcRefinementPending = frameComplete;
  if (pictureComplete) {
    RETURN_IF_FAILED(finishCompleteAvcPicture(header));
  }
  printAvcSliceLine(header);
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::finishCompleteAvcPicture(SliceHeader& header) {
  m_bPictureOpen = false;
  m_bBaseKeyFrameReady = false;
  if (baseLayerFeedsAnotherLayer()) {
    // The layer above reads the undeblocked samples (16-bit, the first work frame), the residual with its intra
    // macroblocks cleared, and the macroblock data.
    const PictureStructure structure = header.getPictureStructure();
    DpbEntry* entry = m_pcBaseDpb->getCurrentEntry();
    PictureBuffer8* picture = nullptr;
    Frame* undeblocked = m_pcBaseDpb->getWorkFrame(0);
    Frame* scratch = m_pcBaseDpb->getWorkFrame(1);
    if (entry == nullptr || !entry->hasWorkingFrames() || undeblocked == nullptr || scratch == nullptr ||
        failed(m_pcBaseDpb->getCurrentPicture(picture, PictureStructure::Frame)) || picture == nullptr) {
      return fail(StatusCode::Failure, "the H.264/AVC base picture %d keeps no pictures for the layer above",
                  header.getPictureOrderCount());
    }
    if (structure == PictureStructure::Frame) {
      undeblocked->getFullSamplePicture().loadFromPictureBuffer8(*picture);
    } else {
      // A field takes only its own rows: the first field of the frame is deblocked by now, and the layer above keeps
      // seeing it undeblocked.
      scratch->getFullSamplePicture().loadFromPictureBuffer8(*picture);
      RETURN_IF_FAILED(undeblocked->copySamplesFrom(*scratch, structure));
    }
    RETURN_IF_FAILED(clearIntraMacroblocks(entry->getFirstWorkingFrame(), entry->getPictureMbData(), header));
    m_pcBaseEntry = entry;
    m_iBaseEntryPoc = header.getPictureOrderCount();
    m_bBaseEntryReady = true;
  }
  // What the layers above read was copied above: the picture itself is filtered in place and stored.
  if (m_bDeblockAtEnd) {
    RETURN_IF_FAILED(m_pcDeblockingFilter->filterPicture(header, nullptr, false));
  }
  if (m_bBaseEntryReady && header.use_base_prediction_flag) {
    PictureBuffer8* picture = nullptr;
    Frame* keyFrame = m_pcBaseDpb->getWorkFrame(2);
    if (failed(m_pcBaseDpb->getCurrentPicture(picture, PictureStructure::Frame)) || picture == nullptr ||
        keyFrame == nullptr) {
      return fail(StatusCode::Failure, "the H.264/AVC key picture %d keeps no base representation",
                  header.getPictureOrderCount());
    }
    keyFrame->getFullSamplePicture().loadFromPictureBuffer8(*picture);
    m_bBaseKeyFrameReady = true;
  }
  // The output layer takes every refinement level of the access unit; a layer below those the layer above reads.
  const uint32_t levels = m_uiTopLayer == 0 ? 3u : m_auiQualityForAbove[0];
  if (header.m_bReadFromStream && m_auiRefinementSlices[0] > 0 && levels > 0) {
    return openBaseRefinement(header);
  }
  return m_pcBaseDpb->finishPicture(header);
}

StatusCode ScalableDecoderCore::openBaseRefinement(SliceHeader& header) {
  if (header.getPictureStructure() != PictureStructure::Frame || header.isMbaffFrame()) {
    return fail(StatusCode::Failure,
                "progressive refinement of H.264/AVC field pictures and MBAFF frames is not supported");
  }
  DpbEntry* entry = m_pcBaseDpb->getCurrentEntry();
  Frame* undeblocked = m_pcBaseDpb->getWorkFrame(0);
  Frame* prediction = m_pcBaseDpb->getWorkFrame(3);
  if (entry == nullptr || !entry->hasWorkingFrames() || undeblocked == nullptr || prediction == nullptr ||
      !prediction->hasMemory()) {
    return fail(StatusCode::Failure, "the refined H.264/AVC picture %d keeps no prediction or residual",
                header.getPictureOrderCount());
  }
  if (m_pcBaseFgsDecoder == nullptr) {
    YuvBufferLayout& layout = undeblocked->getFullSamplePicture().layout();
    m_pcBaseFgsTransform = std::make_unique<TransformQuantizer>();
    m_pcBaseFgsDecoder = std::make_unique<FgsSliceDecoder>();
    m_apcBaseFgsLayouts.fill(&layout);
    RETURN_IF_FAILED(m_pcBaseFgsDecoder->init(m_apcBaseFgsLayouts.data(), m_pcBaseFgsTransform.get(),
                                              m_pcMacroblockParser, m_pcMacroblockReconstructor));
    m_pcBaseFgsResidual = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
    RETURN_IF_FAILED(m_pcBaseFgsResidual->init());
  }
  // The header of the picture's last slice stays with the picture until it is stored (the core keeps it).
  m_pcRefinedBaseHeader = &header;
  RETURN_IF_FAILED(m_pcBaseFgsDecoder->openPicture(header, entry->getPictureMbData()));
  if (isInterKeyPicture(header)) {
    // The adaptive reference is attenuated by what the quality below coded: its records and significance are kept
    // before the first refinement slice changes them.
    PictureMacroblockData& mbData = entry->getPictureMbData();
    mbData.freeResidualSaveArrays();
    RETURN_IF_FAILED(mbData.allocateResidualSaveArrays(mbData.getMbCount()));
    RETURN_IF_FAILED(mbData.saveResidualFields());
    m_pcBaseFgsDecoder->copyStore();
    header.adaptive_ref_fgs_flag = false;
  }
  m_bBaseRefinementOpen = true;
  m_bBaseMotionRefined = false;
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::rebuildRefinedBasePicture(DpbEntry& entry, Frame& refined) {
  // refined = Clip(prediction + refined residual); I_PCM macroblocks keep their samples. The residual for the layer
  // above is that of inter macroblocks only.
  Frame& residual = *m_pcBaseFgsResidual;
  RETURN_IF_FAILED(m_pcBaseFgsDecoder->reconstructResidualPicture(residual, false));
  Frame& prediction = *m_pcBaseDpb->getWorkFrame(3);
  if (m_bBaseMotionRefined) {
    // Inter macroblocks are predicted again, with the motion the refinement merged (kept motion gives the same
    // samples) and the lists and weights of the picture's slices; intra macroblocks keep their prediction.
    RETURN_IF_FAILED(m_pcSliceReconstructor->buildBaseLayerPrediction(*m_pcRefinedBaseHeader));
  }
  // The attenuated difference follows the merged motion.
  if (isInterKeyPicture(*m_pcRefinedBaseHeader) && m_pcRefinedBaseHeader->adaptive_ref_fgs_flag) {
    RETURN_IF_FAILED(applyBaseAdaptiveReference(entry, prediction));
  }
  Frame& undeblocked = *m_pcBaseDpb->getWorkFrame(0);
  Frame& signal = entry.getFirstWorkingFrame();
  PictureMacroblockData& mbData = entry.getPictureMbData();
  const SequenceParameterSet& sps = m_pcRefinedBaseHeader->getSps();
  YuvBufferLayout& layout = residual.getFullSamplePicture().layout();
  MbBuffer16 sum;
  MbBuffer16 part;
  for (unsigned y = 0; y < sps.FrameHeightInMbs; ++y) {
    for (unsigned x = 0; x < sps.PicWidthInMbs; ++x) {
      const MacroblockData& mb = mbData.getMbAt(y * sps.PicWidthInMbs + x);
      RETURN_IF_FAILED(layout.setMacroblock(static_cast<int>(y), static_cast<int>(x), false));
      part.loadFromPicture(residual.getFullSamplePicture());
      if (mb.isIntra()) {
        sum.clear();
        signal.getFullSamplePicture().storeMbBuffer(sum);
      } else {
        signal.getFullSamplePicture().storeMbBuffer(part);
      }
      if (mb.isPcm()) {
        sum.loadFromPicture(undeblocked.getFullSamplePicture());
      } else {
        sum.loadFromPicture(prediction.getFullSamplePicture());
        sum.add(part);
        sum.clip();
      }
      refined.getFullSamplePicture().storeMbBuffer(sum);
    }
  }
  layout.resetToOrigin();
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::clearIntraMacroblocks(Frame& frame, const PictureMacroblockData& mbData,
                                                      const SliceHeader& header) {
  const SequenceParameterSet& sps = header.getSps();
  const YuvPlanes<int16_t> planes = frame.getFullSamplePicture().planes();
  // The records are in raster order; a field macroblock of an MBAFF frame covers every second row of its pair.
  const bool mbaff = header.isMbaffFrame();
  const unsigned width = sps.PicWidthInMbs;
  // A field picture keeps its records on every second row of records, the bottom field's one row down.
  const bool field = header.field_pic_flag;
  const int parity = header.bottom_field_flag ? 1 : 0;
  for (unsigned address = 0; address < sps.getMbCount(); ++address) {
    const MacroblockData& mb = const_cast<PictureMacroblockData&>(mbData).getMbAt(address);
    const int recordRow = static_cast<int>(address / width);
    if (!mb.isIntra() || (field && (recordRow & 1) != parity)) {
      continue;
    }
    const int x = static_cast<int>(address % width);
    int lumaTop = 16 * recordRow;
    int chromaTop = lumaTop / 2;
    int rowStep = 1;
    if (field) {
      rowStep = 2;
      lumaTop = 32 * (recordRow >> 1) + parity;
      chromaTop = 16 * (recordRow >> 1) + parity;
    }
    if (mbaff && mb.m_bFieldMb) {
      rowStep = 2;
      lumaTop = 32 * (recordRow >> 1) + (recordRow & 1);
      chromaTop = 16 * (recordRow >> 1) + (recordRow & 1);
    }
    for (int row = 0; row < 16; ++row) {
      std::fill_n(planes.luma.row(lumaTop + rowStep * row) + 16 * x, 16, int16_t{0});
    }
    for (int row = 0; row < 8; ++row) {
      std::fill_n(planes.cb.row(chromaTop + rowStep * row) + 8 * x, 8, int16_t{0});
      std::fill_n(planes.cr.row(chromaTop + rowStep * row) + 8 * x, 8, int16_t{0});
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::findAvcBasePicture(int32_t poc) {
  if (!m_bBaseEntryReady || m_pcBaseEntry == nullptr || m_iBaseEntryPoc != poc) {
    return fail(StatusCode::NotAvailable, "the H.264/AVC base picture %d is not there for the layer above", poc);
  }
  if (m_pcBaseEntry->getPictureMbData().getSliceHeader() == nullptr) {
    return fail(StatusCode::Failure, "the H.264/AVC base picture %d has no slice header", poc);
  }
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::getAvcBaseLayerData(Frame*& reconstruction, Frame*& residual,
                                                    PictureMacroblockData*& mbData, bool& constrainedIntra,
                                                    bool deblocked, int32_t poc) {
  RETURN_IF_FAILED(findAvcBasePicture(poc));
  DpbEntry& entry = *m_pcBaseEntry;
  mbData = &entry.getPictureMbData();
  residual = &entry.getFirstWorkingFrame();
  constrainedIntra = entry.getConstrainedIntraPred();
  reconstruction = m_pcBaseDpb->getWorkFrame(0);
  if (!deblocked) {
    return StatusCode::Ok;
  }
  // The deblocked base is filtered from the undeblocked samples as the encoder does it, with the tool flags of the
  // layer that asks (the caller holds the filter's deciding header).
  Frame& frame = *m_pcBaseDpb->getWorkFrame(1);
  RETURN_IF_FAILED(frame.copySamplesFrom(*reconstruction, PictureStructure::Frame));
  SliceHeader& header = *mbData->getSliceHeader();
  const int width = static_cast<int>(header.getSps().PicWidthInMbs);
  StatusCode status = StatusCode::Ok;
  if (constrainedIntra) {
    const uint32_t saved = m_pcDeblockingFilter->getControl();
    m_pcDeblockingFilter->setControl(5);
    status = m_pcDeblockingFilter->filterLayerPicture(header, frame, nullptr, *mbData, width, nullptr, nullptr, true,
                                                      m_bBaseResize);
    m_pcDeblockingFilter->setControl(saved);
  } else {
    m_pcDeblockingFilter->setResidualFrame(residual);
    PictureMacroblockData* motion = header.slice_type == 2 ? nullptr : mbData;
    status = m_pcDeblockingFilter->filterLayerPicture(header, frame, motion, *mbData, width, nullptr, nullptr, true,
                                                      m_bBaseResize);
  }
  RETURN_IF_FAILED(status);
  reconstruction = &frame;
  return StatusCode::Ok;
}

void ScalableDecoderCore::printAvcSliceLine(const SliceHeader& header) const {
  std::printf("  %s %4d ( LId 0, TL X, QL 0, AVC-%c, BId 1, AP 0, QP%3d )\n",
              structureLabel(header.getPictureStructure()), header.getPictureOrderCount(),
              sliceTypeLetter(header.slice_type), header.getSliceQp());
}

StatusCode ScalableDecoderCore::concealAvcSlice(SliceHeader& header, SliceHeader* /*previous*/,
                                                PicBufferEntry*& picture) {
  RETURN_IF_FAILED(finishBaseLayerPicture(false, &header));
  const SequenceParameterSet& sps = header.getSps();
  m_pcInterpolator->m_bRcdoLuma = sps.rdco_motion_compensation_y;
  m_pcInterpolator->m_bFourTapLuma = sps.four_tap_motion_compensation_y;
  m_pcMotionCompensator->m_bRcdoChroma = sps.rdco_motion_compensation_c;
  m_pcMotionCompensator->m_iFrameNum = static_cast<int>(header.frame_num);
  if (m_pcPocSps != &sps) {
    RETURN_IF_FAILED(m_pcBasePoc->applySps(sps));
    m_pcPocSps = &sps;
  }
  markPocReset(header, m_bBaseIdrDecoded);
  RETURN_IF_FAILED(m_pcBasePoc->derivePoc(header));
  const bool sideSignals = m_uiTopLayer != 0;
  m_pcBaseDpb->setSidePictures(sideSignals);
  if (m_pcMacroblockReconstructor != nullptr) {
    m_pcMacroblockReconstructor->setSideSignals(sideSignals);
  }
  m_bNewSps = false;
  if (m_bPictureOpen) {
    return fail(StatusCode::Failure, "a lost picture follows an incomplete one (POC %d)",
                header.getPictureOrderCount());
  }
  // A made-up header is always a frame picture of its own.
  if (picture == nullptr) {
    return fail(StatusCode::Failure, "a lost picture starts without picture memory");
  }
  RETURN_IF_FAILED(m_pcBaseDpb->startPicture(header, picture));
  picture = nullptr;
  m_bBaseEntryReady = false;
  RETURN_IF_FAILED(m_pcBaseDpb->setCurrentPoc(header));
  RETURN_IF_FAILED(m_pcBaseDpb->prepareSliceReferenceLists(header, false));
  RETURN_IF_FAILED(m_pcControl->prepareSlice(header, MbAccessMode::Parse));
  header.m_iConcealMode = m_iConcealmentMode;

  DpbEntry* entry = m_pcBaseDpb->getCurrentEntry();
  PictureBuffer8* current = nullptr;
  RETURN_IF_FAILED(m_pcBaseDpb->getCurrentPicture(current, PictureStructure::Frame));
  if (entry == nullptr || current == nullptr) {
    return fail(StatusCode::Failure, "the lost picture %d has no picture memory", header.getPictureOrderCount());
  }
  if (entry->hasWorkingFrames()) {
    // A concealed picture has no residual of its own for the layer above.
    RETURN_IF_FAILED(entry->getFirstWorkingFrame().clearPicture());
  }
  DpbPicture* reference = header.getRefList(PictureStructure::Frame, 0).getPicture(1);
  const bool fromMotion = m_iConcealmentMode == 101 || m_iConcealmentMode == 103;
  if (reference == nullptr || !reference->hasSamples()) {
    // Nothing to conceal from: mid-grey, so that every sample is defined.
    const YuvPlanes<uint8_t> planes = current->planes();
    const int width = static_cast<int>(16 * sps.PicWidthInMbs);
    const int height = static_cast<int>(16 * sps.FrameHeightInMbs);
    for (int y = 0; y < height; ++y) {
      std::fill_n(planes.luma.row(y), width, uint8_t{128});
    }
    for (int y = 0; y < height / 2; ++y) {
      std::fill_n(planes.cb.row(y), width / 2, uint8_t{128});
      std::fill_n(planes.cr.row(y), width / 2, uint8_t{128});
    }
  } else if (fromMotion) {
    // Every macroblock skipped or direct: predicted from the references with the motion of its neighbours.
    RETURN_IF_FAILED(m_pcControl->prepareSlice(header, MbAccessMode::Reconstruct));
    const unsigned mbs = header.field_pic_flag ? sps.getMbCount() / 2 : sps.getMbCount();
    RETURN_IF_FAILED(m_pcSliceReconstructor->reconstructConcealedAvcSlice(header, true, mbs));
  } else {
    current->copyPicture(reference->getFullSamplePicture());
    if (DpbEntry* owner = reference->getOwner(); owner != nullptr) {
      RETURN_IF_FAILED(entry->getPictureMbData().copyModeAndMotion(owner->getPictureMbData()));
    }
  }
  header.num_mbs_in_slice = sps.getMbCount();
  m_bAvcRefinementPending = true;
  // Concealed base pictures stay unfiltered.
  m_bDeblockAtEnd = false;
  RETURN_IF_FAILED(finishCompleteAvcPicture(header));
  std::printf("  Frame %4d ( LId 0, TL X, QL 0, AVC-%c, BId-1, AP 0, QP%3d, V )\n", header.getPictureOrderCount(),
              sliceTypeLetter(header.slice_type), header.getSliceQp());
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::applyBaseAdaptiveReference(DpbEntry& entry, Frame& prediction) {
  SliceHeader& sh = *m_pcRefinedBaseHeader;
  const ReferencePictureList& list0 = sh.getRefList(PictureStructure::Frame, 0);
  const int count = std::min(list0.m_iLength, static_cast<int>(sh.num_ref_idx_l0_active));
  if (count <= 0) {
    return fail(StatusCode::Failure, "the H.264/AVC key picture %d has no references", sh.getPictureOrderCount());
  }
  // Per reference: its refined picture minus the base representation the key picture predicts from.
  YuvBufferLayout& layout = prediction.getFullSamplePicture().layout();
  std::vector<std::unique_ptr<Frame>> frames;
  ReferenceFrameArray differences;
  for (int i = 1; i <= count; ++i) {
    DpbPicture* base = list0.getPicture(i);
    if (base == nullptr || !base->hasSamples()) {
      return fail(StatusCode::Failure, "list 0 of the H.264/AVC key picture %d has a gap", sh.getPictureOrderCount());
    }
    // A reference that no refinement reached has nothing to give.
    DpbEntry* owner = base->getOwner();
    const PictureBuffer8& refined = owner != nullptr && owner->getSecondBuffer() != nullptr
                                        ? owner->getSecondPicture(PictureStructure::Frame).getFullSamplePicture()
                                        : base->getFullSamplePicture();
    std::unique_ptr<Frame> baseFrame;
    std::unique_ptr<Frame> refinedFrame;
    RETURN_IF_FAILED(widenPicture(layout, base->getFullSamplePicture(), baseFrame));
    RETURN_IF_FAILED(widenPicture(layout, refined, refinedFrame));
    auto difference = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
    RETURN_IF_FAILED(difference->init());
    RETURN_IF_FAILED(adaptive_reference::buildReferenceDifference(*difference, *refinedFrame, *baseFrame));
    RETURN_IF_FAILED(differences.push(difference.get()));
    frames.push_back(std::move(difference));
  }
  return adaptive_reference::compensateDifferencePicture(*m_pcMotionCompensator, prediction, prediction, differences,
                                                         entry.getPictureMbData(), *m_pcBaseFgsDecoder, sh);
}

StatusCode ScalableDecoderCore::deblockRefinedBasePicture(DpbEntry& entry, Frame& refined) {
  // Refinement gives coefficients and an 8x8 transform to macroblocks that H.264 would not code so (skipped ones
  // among them): the picture is filtered by the layer rules, as the encoder filters it, with the refined residual.
  // Those rules tell references apart by frame; a stand-in frame per stored picture serves.
  SliceHeader& header = *m_pcRefinedBaseHeader;
  std::array<ReferenceFrameArray, 2> lists;
  std::vector<const DpbEntry*> owners;
  for (int list = 0; list < 2; ++list) {
    const ReferencePictureList& references = header.getRefList(PictureStructure::Frame, list);
    for (int i = 1; i <= references.m_iLength; ++i) {
      const DpbPicture* picture = references.getPicture(i);
      const DpbEntry* owner = picture != nullptr ? picture->getOwner() : nullptr;
      auto at = std::find(owners.begin(), owners.end(), owner);
      const auto index = static_cast<std::size_t>(at - owners.begin());
      if (at == owners.end()) {
        owners.push_back(owner);
      }
      YuvBufferLayout& layout = refined.getFullSamplePicture().layout();
      while (m_apcBaseReferenceKeys.size() <= index) {
        m_apcBaseReferenceKeys.push_back(std::make_unique<Frame>(layout, layout, PictureStructure::Frame));
      }
      RETURN_IF_FAILED(lists[static_cast<std::size_t>(list)].push(m_apcBaseReferenceKeys[index].get()));
    }
  }
  PictureMacroblockData& mbData = entry.getPictureMbData();
  const uint32_t control = m_pcDeblockingFilter->getControl();
  m_pcDeblockingFilter->setControl(0);
  m_pcDeblockingFilter->setResidualFrame(&entry.getFirstWorkingFrame());
  const StatusCode status = m_pcDeblockingFilter->filterLayerPicture(
      header, refined, header.slice_type == 2 ? nullptr : &mbData, mbData,
      static_cast<int>(header.getSps().PicWidthInMbs), &lists[0], &lists[1], true, false);
  m_pcDeblockingFilter->setControl(control);
  return status;
}

bool ScalableDecoderCore::isBaseRefinementSlice() const {
  const SliceHeader* header = m_pcCurrentHeader.get();
  return m_bAvcBaseLayer && m_bBaseLayerIsAvc && header != nullptr && header->dependency_id == 0 &&
         header->slice_type == 3;
}

StatusCode ScalableDecoderCore::refineAvcBaseLayer(PicBufferEntry*& picture) {
  std::unique_ptr<SliceHeader> header = std::move(m_pcCurrentHeader);
  // The header of the base picture stays the previous one: the next base slice tells a new picture by it.
  if (!m_bBaseRefinementOpen || header == nullptr) {
    // The base picture of this refinement is lost, or was not decoded: the slice is of no use.
    return StatusCode::Ok;
  }
  SliceHeader& base = *m_pcRefinedBaseHeader;
  markPocReset(*header, m_bBaseIdrDecoded);
  RETURN_IF_FAILED(m_pcBasePoc->derivePoc(*header));
  const uint32_t levels = m_uiTopLayer == 0 ? 3u : m_auiQualityForAbove[0];
  if (header->getPictureOrderCount() != base.getPictureOrderCount() || header->quality_level > levels) {
    return StatusCode::Ok;
  }
  if (m_pcHeldPicture == nullptr) {
    if (picture == nullptr) {
      return fail(StatusCode::Failure, "a refinement slice of the base layer arrives without picture memory");
    }
    m_pcHeldPicture = picture;
    picture = nullptr;
  }
  BitReadBuffer* reader = m_pcNalUnitReader->getBitReader();
  if (reader == nullptr) {
    return fail(StatusCode::Failure, "a refinement slice of the base layer without its bit reader");
  }
  if (isInterKeyPicture(base) && header->fgs_frag_order == 0) {
    // How the picture's adaptive reference is built travels in its refinement slices.
    base.adaptive_ref_fgs_flag = header->adaptive_ref_fgs_flag;
    base.m_uiBaseRefWeightZeroBlock = header->m_uiBaseRefWeightZeroBlock;
    base.m_uiBaseRefWeightZeroCoeff = header->m_uiBaseRefWeightZeroCoeff;
    base.m_iRefinementInterpolationMode = header->m_iRefinementInterpolationMode;
  }
  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  if (header->adaptive_prediction_flag && base.slice_type != 2) {
    // Refined vectors are derived as in the picture's own slices; the picture is predicted again when it is rebuilt.
    RETURN_IF_FAILED(m_pcMotionCompensator->prepareSlice(base));
    m_bBaseMotionRefined = true;
  }
  RETURN_IF_FAILED(m_pcBaseFgsDecoder->decodeSlice(*header, *reader));
  std::printf("  FGS   %4d ( LId%2u, TL%2u, QL%2u, PrRef,        MR %d, QP%3d, %s )\n", header->getPictureOrderCount(),
              header->dependency_id, header->temporal_level, header->quality_level,
              header->adaptive_prediction_flag ? 1 : 0, header->getSliceQp(), "FRAME");
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::pictureBoundary(SliceHeader* nextHeader) {
  // Only a refinement slice of the open base picture keeps it open.
  if (!m_bBaseRefinementOpen ||
      (nextHeader != nullptr && nextHeader->dependency_id == 0 && nextHeader->slice_type == 3)) {
    return StatusCode::Ok;
  }
  return finishBaseLayerPicture(false, nextHeader);
}

StatusCode ScalableDecoderCore::finishBaseLayerPicture(bool /*lastNalUnit*/, SliceHeader* /*nextHeader*/) {
  if (!m_bBaseRefinementOpen) {
    return StatusCode::Ok;
  }
  m_bBaseRefinementOpen = false;
  SliceHeader& header = *m_pcRefinedBaseHeader;
  DpbEntry* entry = m_pcBaseDpb->getCurrentEntry();
  if (entry == nullptr || entry != header.m_pCurrentDpbEntry) {
    return fail(StatusCode::Failure, "the refined H.264/AVC picture %d is no longer the current one",
                header.getPictureOrderCount());
  }
  // The refined picture is rebuilt even when no refinement slice reached it: the inter macroblocks of a picture
  // under constrained intra prediction were decoded as residual alone, with their prediction kept aside.
  {
    Frame& refined = entry->getSecondWorkingFrame();
    RETURN_IF_FAILED(rebuildRefinedBasePicture(*entry, refined));
    // The layer above reads the refined samples undeblocked, like those of an unrefined base picture.
    RETURN_IF_FAILED(m_pcBaseDpb->getWorkFrame(0)->copySamplesFrom(refined, PictureStructure::Frame));
    if (m_bDeblockAtEnd) {
      RETURN_IF_FAILED(deblockRefinedBasePicture(*entry, refined));
    }
    if (m_pcBaseFgsDecoder->hasDecodedSlice() && m_pcHeldPicture != nullptr) {
      // Pictures without use_base_prediction_flag predict from the refined picture, and it is the one output; key
      // pictures predict from the base quality.
      RETURN_IF_FAILED(m_pcBaseDpb->storeCurrentAsSecondPicture(m_pcHeldPicture));
    } else {
      // Nothing refined it: the rebuilt picture is its base quality, complete.
      PictureBuffer8* picture = nullptr;
      RETURN_IF_FAILED(m_pcBaseDpb->getCurrentPicture(picture, PictureStructure::Frame));
      refined.getFullSamplePicture().storeToPictureBuffer8(*picture);
    }
  }
  RETURN_IF_FAILED(m_pcBaseFgsDecoder->closePicture());
  return m_pcBaseDpb->finishPicture(header);
}

void ScalableDecoderCore::moveBaseOutput(PicBufferList& outputList, PicBufferList& releaseList) {
  // With the base layer as the output layer its pictures go out as soon as the buffer lets them.
  if (m_uiTopLayer == 0 && !m_bQualityRefinements) {
    m_pcBaseDpb->moveOutputTo(outputList, releaseList);
    return;
  }
  // A layer above is the output: base pictures are not shown; their memory comes back with the released ones.
  PicBufferList notShown;
  m_pcBaseDpb->moveOutputTo(notShown, releaseList);
}

}  // namespace h264
