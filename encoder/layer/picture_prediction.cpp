// Prediction and reconstruction of a layer's non-key pictures and the macroblock passes over a picture (the base
// layer's data they use is fetched in base_layer_data.cpp).

#include <algorithm>
#include <cstdint>

#include "common/interlayer/constrained_intra_upsampling.h"
#include "common/interlayer/inter_layer_setup.h"
#include "common/interlayer/motion_upsampling.h"
#include "common/interlayer/spatial_resampler.h"
#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/slice_header.h"
#include "encoder/layer/layer_core_services.h"
#include "encoder/layer/layer_picture_passes.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

// The returned order matters to the callers, which finish one structure before starting the next:
// the top field of a pair is complete when the bottom field is processed, while a frame gives a
// single pass.
std::vector<PictureStructure> structuresOf(bool fieldPair) {
  if (fieldPair) {
    return {PictureStructure::TopField, PictureStructure::BottomField};
  }
  return {PictureStructure::Frame};
}

/// The field of an MBAFF frame that holds a field macroblock of `row` (the frame's field children exist).
Frame* fieldViewOf(Frame& frame, unsigned row) {
  // Parity follows the lowest bit of the macroblock row: row 6 gives the top field, row 7 the
  // bottom field. The pointer is usable only between createFieldChildren and releaseFieldChildren
  // of the frame.
  return frame.getPictureOfStructure((row & 1) != 0 ? PictureStructure::BottomField : PictureStructure::TopField);
}

}  // namespace

// ---- Per-picture compensation ---------------------------------------------------------------------------------------

StatusCode ScalableLayerEncoder::compensatePicture(Frame& target, ReferenceFrameArray& list0,
                                                   ReferenceFrameArray& list1, PictureMacroblockData& mbData,
                                                   SliceHeader& sliceHeader, bool reconstruction) {
  // Walks all macroblocks of the slice and lets the macroblock encoder write their inter
  // prediction into `target`. Modes and motion come from `mbData`, so the caller decides, by the
  // record it passes or swaps in, which motion is used. `reconstruction` is only handed through to
  // the encoder.
  MacroblockEncoder* encoder = m_cCollaborators.sliceCoder->getMbEncoder();
  QuarterPelMotionSearch* search = m_cCollaborators.motionSearch;
  if (encoder == nullptr || search == nullptr) {
    return fail(StatusCode::Failure, "layer %u: compensation without macroblock encoder or motion module", m_uiLayerId);
  }
  // The slice-level preparation of the record and of the search precedes the loop, whose
  // prepareMacroblock calls build on it.
  RETURN_IF_FAILED(mbData.prepareSlice(sliceHeader, MbAccessMode::Read));
  RETURN_IF_FAILED(search->prepareSlice(sliceHeader));
  encoder->setBaseIntraFrame(m_pBaseReconTemp.get());
  // Set by decomposePicture and reconstructPicture before they call this method. Null means the
  // picture has no base motion, and the base flags of its macroblocks are then left as they are.
  PictureMacroblockData* baseMotion = m_pCurrentBaseMotion;
  if (baseMotion != nullptr) {
    RETURN_IF_FAILED(baseMotion->prepareSlice(sliceHeader, MbAccessMode::Read));
  }
  // The field macroblocks of an MBAFF frame take their base from the field-organised up-sampling.
  PictureMacroblockData* fieldBaseMotion =
      baseMotion != nullptr && sliceHeader.isMbaffFrame() ? m_pBaseMotionFieldMbs.get() : nullptr;
  if (fieldBaseMotion != nullptr) {
    RETURN_IF_FAILED(fieldBaseMotion->prepareSlice(sliceHeader, MbAccessMode::Read));
  }

  const PictureStructure structure = sliceHeader.getPictureStructure();
  Frame* picture = nullptr;
  RETURN_IF_FAILED(layer_passes::viewOfStructure(target, structure, picture));
  // In an MBAFF frame a field macroblock predicts from the fields of its parity first (clause 8.4.2.1); its samples
  // are every second row of its pair in the frame.
  const bool mbaff = sliceHeader.isMbaffFrame();
  // Indexed by parity first and list second: [0] is the top field and [1] the bottom field, so
  // `row & 1` selects the pair of lists directly. The frame lists are split once here, not once
  // per macroblock.
  ReferenceFrameArray fieldLists[2][2];
  if (mbaff) {
    buildFieldReferenceLists(fieldLists[0][0], fieldLists[1][0], &list0);
    buildFieldReferenceLists(fieldLists[0][1], fieldLists[1][1], &list1);
    // The field children are what fieldViewOf returns for field macroblocks, so they must exist
    // before the loop starts.
    RETURN_IF_FAILED(target.createFieldChildren());
  }
  const unsigned count = sliceHeader.getPicSizeInMbs();
  for (unsigned address = 0; address < count; ++address) {
    unsigned row = 0;
    unsigned column = 0;
    // Row and column come from the header and not from dividing the address by the width, because
    // in an MBAFF frame addresses run through vertical macroblock pairs: address 1 lies below
    // address 0, not to its right.
    sliceHeader.getMbPosition(row, column, address);
    MacroblockNeighbourhood* neighbourhood = nullptr;
    RETURN_IF_FAILED(mbData.prepareMacroblock(neighbourhood, static_cast<int>(row), static_cast<int>(column)));
    // The flag counts only in an MBAFF frame. In a field picture `picture` is already the view of
    // that field, and choosing a field view by row would be wrong there.
    const bool fieldMb = mbaff && neighbourhood->current().m_bFieldMb;
    // Without a field-organised record a field macroblock falls back to the frame-organised one,
    // which may itself be null.
    PictureMacroblockData* mbBaseMotion = fieldMb && fieldBaseMotion != nullptr ? fieldBaseMotion : baseMotion;
    if (mbBaseMotion != nullptr) {
      MacroblockNeighbourhood* base = nullptr;
      RETURN_IF_FAILED(mbBaseMotion->prepareMacroblock(base, static_cast<int>(row), static_cast<int>(column)));
      // The presence and intra flags are taken from the base record chosen for this macroblock,
      // before the search and the encoder are given the neighbourhood.
      neighbourhood->current().m_ucBaseMbPresent = base->current().m_ucBaseMbPresent;
      neighbourhood->current().m_ucBaseMbIntra = base->current().m_ucBaseMbIntra;
    }
    Frame* mbPicture = fieldMb ? fieldViewOf(target, row) : picture;
    // The position is set on the layout of the view that is predicted into, be it the frame or one
    // of its fields, and has to be in place before the encoder writes the macroblock there.
    RETURN_IF_FAILED(mbPicture->getFullSamplePicture().layout().setMacroblock(static_cast<int>(row),
                                                                              static_cast<int>(column), fieldMb));
    RETURN_IF_FAILED(search->prepareMacroblock(static_cast<int>(row), static_cast<int>(column), *neighbourhood));
    // The lists must match the view chosen above: a field macroblock in row 5 uses the
    // bottom-field lists, and a frame macroblock the lists of the caller.
    const ReferenceFrameArray& mbList0 = fieldMb ? fieldLists[row & 1][0] : list0;
    const ReferenceFrameArray& mbList1 = fieldMb ? fieldLists[row & 1][1] : list1;
    RETURN_IF_FAILED(
        encoder->buildInterPrediction(*neighbourhood, *mbPicture, mbList0, mbList1, false, false, reconstruction));
  }
  // The children were created only for an MBAFF frame, so only then are they released; the status
  // of the release becomes the result.
  return mbaff ? target.releaseFieldChildren() : StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::buildInterLayerPrediction(Frame& target, ReferenceFrameArray& list0,
                                                           ReferenceFrameArray& list1, PictureMacroblockData& mbData,
                                                           SliceHeader& sliceHeader,
                                                           PictureMacroblockData* baseMotion) {
  // Follows the same macroblock walk as compensatePicture but predicts only the inter macroblocks
  // that use base mode. The others end up as zero samples in `target`.
  MacroblockEncoder* encoder = m_cCollaborators.sliceCoder->getMbEncoder();
  QuarterPelMotionSearch* search = m_cCollaborators.motionSearch;
  // Base motion is mandatory here, unlike in compensatePicture, because the loop reads a base
  // macroblock at every address without a further check.
  if (encoder == nullptr || search == nullptr || baseMotion == nullptr) {
    return fail(StatusCode::Failure, "layer %u: inter-layer prediction without its modules or base motion",
                m_uiLayerId);
  }
  const bool mbaff = sliceHeader.isMbaffFrame();
  PictureMacroblockData* fieldBaseMotion = mbaff ? m_pBaseMotionFieldMbs.get() : nullptr;
  // Clears the complete frame before the view of the slice's structure is taken, so nothing of an
  // earlier prediction is left in either field.
  target.getFullSamplePicture().clearAllSamples();
  RETURN_IF_FAILED(mbData.prepareSlice(sliceHeader, MbAccessMode::Read));
  RETURN_IF_FAILED(baseMotion->prepareSlice(sliceHeader, MbAccessMode::Read));
  if (fieldBaseMotion != nullptr) {
    RETURN_IF_FAILED(fieldBaseMotion->prepareSlice(sliceHeader, MbAccessMode::Read));
  }
  RETURN_IF_FAILED(search->prepareSlice(sliceHeader));
  const PictureStructure structure = sliceHeader.getPictureStructure();
  Frame* picture = nullptr;
  RETURN_IF_FAILED(layer_passes::viewOfStructure(target, structure, picture));
  // Same layout as in compensatePicture: parity first, then list.
  ReferenceFrameArray fieldLists[2][2];
  if (mbaff) {
    buildFieldReferenceLists(fieldLists[0][0], fieldLists[1][0], &list0);
    buildFieldReferenceLists(fieldLists[0][1], fieldLists[1][1], &list1);
    RETURN_IF_FAILED(target.createFieldChildren());
  }
  // One zeroed macroblock serves all the skipped positions, so it is built once outside the loop.
  MbBuffer16 cleared;
  cleared.clearAll();
  const unsigned count = sliceHeader.getPicSizeInMbs();
  for (unsigned address = 0; address < count; ++address) {
    unsigned row = 0;
    unsigned column = 0;
    sliceHeader.getMbPosition(row, column, address);
    MacroblockNeighbourhood* neighbourhood = nullptr;
    RETURN_IF_FAILED(mbData.prepareMacroblock(neighbourhood, static_cast<int>(row), static_cast<int>(column)));
    const bool fieldMb = mbaff && neighbourhood->current().m_bFieldMb;
    // `baseMotion` was checked on entry, so this choice is never null, whether or not a
    // field-organised record exists.
    PictureMacroblockData* mbBaseMotion = fieldMb && fieldBaseMotion != nullptr ? fieldBaseMotion : baseMotion;
    MacroblockNeighbourhood* base = nullptr;
    RETURN_IF_FAILED(mbBaseMotion->prepareMacroblock(base, static_cast<int>(row), static_cast<int>(column)));
    // Done before `mb` is examined, so that the search and the encoder get the flags of the base
    // record that is also passed on as `base`.
    neighbourhood->current().m_ucBaseMbPresent = base->current().m_ucBaseMbPresent;
    neighbourhood->current().m_ucBaseMbIntra = base->current().m_ucBaseMbIntra;
    Frame* mbPicture = fieldMb ? fieldViewOf(target, row) : picture;
    PictureBuffer16& mbSamples = mbPicture->getFullSamplePicture();
    // Needed on both branches below: the compensation and the storing of the zero macroblock
    // address the samples through this layout position.
    RETURN_IF_FAILED(mbSamples.layout().setMacroblock(static_cast<int>(row), static_cast<int>(column), fieldMb));
    RETURN_IF_FAILED(search->prepareMacroblock(static_cast<int>(row), static_cast<int>(column), *neighbourhood));
    const MacroblockData& mb = neighbourhood->current();
    // Both conditions are required. An intra macroblock has no motion to compensate, and an inter
    // macroblock without the base mode flag does not take its prediction from the base layer here.
    if (mb.isInter() && mb.m_bBaseModeFlag) {
      const ReferenceFrameArray& mbList0 = fieldMb ? fieldLists[row & 1][0] : list0;
      const ReferenceFrameArray& mbList1 = fieldMb ? fieldLists[row & 1][1] : list1;
      RETURN_IF_FAILED(encoder->compensateInterLayerPrediction(*neighbourhood, *mbPicture, mbList0, mbList1, base));
    } else {
      mbSamples.storeMbBuffer(cleared);
    }
  }
  return mbaff ? target.releaseFieldChildren() : StatusCode::Ok;
}

// ---- Macroblock passes ----------------------------------------------------------------------------------------------

StatusCode ScalableLayerEncoder::clearIntraMacroblocks(Frame& frame, PictureControlData& control,
                                                       PictureStructure structure) {
  // The bottom field uses its own slice header if there is one; otherwise the first header stands
  // in. The same rule is applied in clipMacroblocks and applyBaseResidual, so the three passes
  // agree on the header of a field.
  SliceHeader* header = control.getSliceHeader();
  if (structure == PictureStructure::BottomField && control.getSliceHeaderBottom() != nullptr) {
    header = control.getSliceHeaderBottom();
  }
  if (header == nullptr || control.getMbData() == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a macroblock pass without slice header", m_uiLayerId);
  }
  // The qualified name selects the free function of layer_passes; without it the call would look
  // up this member function first.
  return layer_passes::clearIntraMacroblocks(frame, *control.getMbData(), *header, structure);
}

StatusCode ScalableLayerEncoder::clipMacroblocks(Frame& frame, PictureControlData& control, bool all,
                                                 PictureStructure structure) {
  // The header is chosen as in clearIntraMacroblocks. `all` and `structure` go unchanged to the
  // pass, which does the sample work.
  SliceHeader* header = control.getSliceHeader();
  if (structure == PictureStructure::BottomField && control.getSliceHeaderBottom() != nullptr) {
    header = control.getSliceHeaderBottom();
  }
  if (header == nullptr || control.getMbData() == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a macroblock pass without slice header", m_uiLayerId);
  }
  return layer_passes::clipMacroblocks(frame, *control.getMbData(), *header, all, structure);
}

StatusCode ScalableLayerEncoder::applyBaseResidual(PictureControlData& control, Frame& frame, bool subtract,
                                                   PictureStructure structure) {
  // A picture without a base residual is a success, not an error, so callers need no test of their
  // own. The check comes first, so such a picture does not need a slice header either.
  if (control.m_pBaseResidualFrame == nullptr) {
    return StatusCode::Ok;
  }
  SliceHeader* header = control.getSliceHeader();
  if (structure == PictureStructure::BottomField && control.getSliceHeaderBottom() != nullptr) {
    header = control.getSliceHeaderBottom();
  }
  if (header == nullptr || control.getMbData() == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a macroblock pass without slice header", m_uiLayerId);
  }
  // The same pass serves both directions: `subtract` tells it whether the base residual is taken
  // out of the frame or put back.
  return layer_passes::applyBaseResidual(frame, *control.m_pBaseResidualFrame, *control.getMbData(), *header, subtract,
                                         structure);
}

// ---- Decomposition and reconstruction -------------------------------------------------------------------------------

StatusCode ScalableLayerEncoder::decomposePicture(unsigned level, unsigned index) {
  // Pictures of a decomposition level lie 2^level positions apart: index 3 at level 2 is position
  // 12. The per-position arrays below are indexed by this value, while the list builders take
  // level and index.
  const unsigned position = index << level;
  PictureControlData& control = *m_aControl[position].control;
  PictureMacroblockData& mbData = *m_aControl[position].mbData;
  Frame& source = *m_apSourceFrame[position];
  // Scratch for the prediction. Each compensatePicture call overwrites it, so a prediction must be
  // used before the next call.
  Frame& work1 = *m_apWorkFrame[0];
  const bool fieldPair = m_pbFieldPair[position] != 0;
  for (const PictureStructure structure : structuresOf(fieldPair)) {
    // In a field pair each field has its own header, hence the lookup inside the loop.
    SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
    if (header == nullptr) {
      return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
    }
    ReferenceFrameArray closedLoop0;
    ReferenceFrameArray closedLoop1;
    // The array may be empty as a whole or hold null for single positions. The empty test has to
    // come first, as it protects the indexing.
    const bool closedLoop = !m_apClosedLoopFrame.empty() && m_apClosedLoopFrame[position] != nullptr;
    if (closedLoop && !fieldPair) {
      RETURN_IF_FAILED(buildClosedLoopFrameLists(closedLoop0, closedLoop1, level, index));
    } else if (closedLoop) {
      RETURN_IF_FAILED(collectFields(closedLoop0, closedLoop1, level, index, m_apClosedLoopFrame, 0, false, true,
                                     static_cast<unsigned>(structure)));
    }
    // These are references into the picture's control data, so the lists built below stay there
    // after this method returns.
    ReferenceFrameArray& list0 = control.getRefFrameList(0);
    ReferenceFrameArray& list1 = control.getRefFrameList(1);
    const bool fullQuality = !m_apFullQualityFrame.empty() && m_apFullQualityFrame[position] != nullptr;
    // The references come from the full-quality frames if this position has one, and from the
    // source frames otherwise. Field pairs make the same choice through the array given to
    // collectFields.
    if (fieldPair) {
      RETURN_IF_FAILED(collectFields(list0, list1, level, index, fullQuality ? m_apFullQualityFrame : m_apSourceFrame,
                                     2, false, false, static_cast<unsigned>(structure)));
    } else if (fullQuality) {
      RETURN_IF_FAILED(buildFullQualityFrameLists(list0, list1, level, index, 2, false));
    } else {
      RETURN_IF_FAILED(buildFrameLists(list0, list1, level, index, 2, false));
    }
    RETURN_IF_FAILED(setMotionEstimationQp(level, index, true, static_cast<unsigned>(structure)));
    // compensatePicture reads this member instead of taking a parameter, so it must be set before
    // the first call below.
    m_pCurrentBaseMotion = control.m_pBaseMotionFrameMbs;

    if (closedLoop) {
      RETURN_IF_FAILED(compensatePicture(work1, closedLoop0, closedLoop1, mbData, *header, false));
      // Must run while `source` still holds the picture itself. The subtraction after the next
      // compensation replaces `source` by its own residual, and the closed-loop difference could
      // no longer be formed.
      RETURN_IF_FAILED(m_apClosedLoopFrame[position]->subtractByStructure(work1, source, structure));
    }
    // Repeats the compensation with the other lists. The closed-loop prediction in `work1` is lost
    // here, having been used just before.
    RETURN_IF_FAILED(compensatePicture(work1, list0, list1, mbData, *header, false));
    RETURN_IF_FAILED(source.subtractByStructure(work1, source, structure));

    if (control.m_pBaseMotionFrameMbs != nullptr) {
      // The base data is fetched ahead of the inter-layer prediction that draws on it. That
      // prediction uses the closed-loop lists where they exist, so it rests on the same references
      // as the closed-loop residual.
      RETURN_IF_FAILED(fetchBaseLayerData(control, level, index, true, structure));
      SliceHeader* frameHeader = getHeader(position, static_cast<unsigned>(PictureStructure::Frame));
      RETURN_IF_FAILED(buildInterLayerPrediction(*m_apSourceCopyB[position], closedLoop ? closedLoop0 : list0,
                                                 closedLoop ? closedLoop1 : list1, mbData, *frameHeader,
                                                 control.m_pBaseMotionFrameMbs));
    }
    // The intra macroblocks are cleared in a copy, so `source` keeps their samples.
    // reconstructPicture later gives this copy to the deblocking filter as the residual of the
    // picture.
    RETURN_IF_FAILED(m_apResidualFrame[position]->copySamplesFrom(source, structure));
    RETURN_IF_FAILED(clearIntraMacroblocks(*m_apResidualFrame[position], control, structure));
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::reconstructPicture(unsigned level, unsigned index,
                                                    const LayerPictureQueue& /*input*/) {
  // Undoes decomposePicture for one picture: it predicts again, now from reconstructed references,
  // adds the prediction to the stored residual and deblocks. Up to three versions are handled,
  // namely closed loop, full quality and the normal one in `source`.
  const unsigned position = index << level;
  PictureControlData& control = *m_aControl[position].control;
  PictureMacroblockData& mbData = *m_aControl[position].mbData;
  Frame& source = *m_apSourceFrame[position];
  Frame& work1 = *m_apWorkFrame[0];
  const bool fieldPair = m_pbFieldPair[position] != 0;
  DeblockingFilter& filter = *m_cCollaborators.deblockingFilter;
  const int widthInMbs = static_cast<int>(m_uiWidthInMbs);
  for (const PictureStructure structure : structuresOf(fieldPair)) {
    // The base choice is made before `control` is asked for its base layer and base motion.
    selectBaseChoice(position, structure);
    // A base layer id of -1 means that there is no base layer, and nothing is fetched.
    if (control.m_iBaseLayerId != -1) {
      RETURN_IF_FAILED(fetchBaseLayerData(control, level, index, true, structure));
    }
    // Taken after the fetch, and used by each of the compensations below.
    m_pCurrentBaseMotion = control.m_pBaseMotionFrameMbs;
    SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
    if (header == nullptr) {
      return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
    }
    const bool closedLoop = !m_apClosedLoopFrame.empty() && m_apClosedLoopFrame[position] != nullptr;
    const bool fullQuality = !m_apFullQualityFrame.empty() && m_apFullQualityFrame[position] != nullptr;
    ReferenceFrameArray closedLoop0;
    ReferenceFrameArray closedLoop1;
    ReferenceFrameArray fullQuality0;
    ReferenceFrameArray fullQuality1;
    if (closedLoop) {
      if (!fieldPair) {
        RETURN_IF_FAILED(buildClosedLoopFrameLists(closedLoop0, closedLoop1, level, index));
      } else {
        RETURN_IF_FAILED(collectFields(closedLoop0, closedLoop1, level, index, m_apClosedLoopFrame, 0, false, true,
                                       static_cast<unsigned>(structure)));
      }
      // Saves the closed-loop residual before the addition below turns that frame into a
      // reconstruction. Intra macroblocks are cleared in the copy only.
      Frame& work2 = *m_apWorkFrame[1];
      RETURN_IF_FAILED(work2.copySamplesFrom(*m_apClosedLoopFrame[position], structure));
      RETURN_IF_FAILED(clearIntraMacroblocks(work2, control, structure));
      // The closed-loop version has its own modes and motion, which are swapped in for the
      // compensation. The status is held back until the second swap is done, so a failed
      // compensation does not leave the records exchanged.
      RETURN_IF_FAILED(control.swapModeAndMotion());
      const StatusCode status = compensatePicture(work1, closedLoop0, closedLoop1, mbData, *header, true);
      RETURN_IF_FAILED(control.swapModeAndMotion());
      RETURN_IF_FAILED(status);
      // The frame is both operand and result: its residual is replaced by residual plus
      // prediction, clipped to the sample range.
      RETURN_IF_FAILED(
          m_apClosedLoopFrame[position]->addClippedByStructure(work1, *m_apClosedLoopFrame[position], structure));
    }
    // The full-quality version runs without a swap, so it is compensated with the modes and motion
    // that `mbData` normally holds.
    if (fullQuality) {
      if (!fieldPair) {
        RETURN_IF_FAILED(buildFullQualityFrameLists(fullQuality0, fullQuality1, level, index, 3, false));
      } else {
        RETURN_IF_FAILED(collectFields(fullQuality0, fullQuality1, level, index, m_apFullQualityFrame, 3, false, false,
                                       static_cast<unsigned>(structure)));
      }
      // Holds the full-quality residual until the filter call further down needs it; by then the
      // full-quality frame itself contains reconstructed samples.
      Frame& work3 = *m_apWorkFrame[2];
      RETURN_IF_FAILED(work3.copySamplesFrom(*m_apFullQualityFrame[position], structure));
      RETURN_IF_FAILED(clearIntraMacroblocks(work3, control, structure));
      RETURN_IF_FAILED(compensatePicture(work1, fullQuality0, fullQuality1, mbData, *header, true));
      RETURN_IF_FAILED(
          m_apFullQualityFrame[position]->addClippedByStructure(work1, *m_apFullQualityFrame[position], structure));
    }
    // Built only after the closed-loop and full-quality versions have been compensated; those use
    // local lists and leave the lists in `control` alone.
    ReferenceFrameArray& list0 = control.getRefFrameList(0);
    ReferenceFrameArray& list1 = control.getRefFrameList(1);
    if (fieldPair) {
      RETURN_IF_FAILED(
          buildFieldLists(list0, list1, level, index, 3, false, *m_apWorkFrame[1], static_cast<unsigned>(structure)));
    } else {
      RETURN_IF_FAILED(buildFrameLists(list0, list1, level, index, 3, false));
    }
    // A refined picture holds the residual of its inter-layer quality point, which goes with that point's motion.
    PictureMacroblockData* qualityMotion = m_dFgsLayers > 0.0 ? refinedMotionRecord(position) : nullptr;
    RETURN_IF_FAILED(
        compensatePicture(work1, list0, list1, qualityMotion != nullptr ? *qualityMotion : mbData, *header, true));
    // From here on `source` holds reconstructed samples in this structure instead of the residual
    // left by decomposePicture.
    RETURN_IF_FAILED(source.addClippedByStructure(work1, source, structure));
    // Only this field's samples: the other field of a pair is already deblocked in `source`, and the layer above
    // predicts from the unfiltered reconstruction.
    if (structure == PictureStructure::Frame) {
      RETURN_IF_FAILED(m_apReconFrame[position]->copyFrom(source));
    } else {
      RETURN_IF_FAILED(m_apReconFrame[position]->copySamplesFrom(source, structure));
    }
    // The block map accompanies the samples into the unfiltered copy and, if present, into the
    // full-quality frame, which gets its own filter pass below.
    if (source.getBlockMap() != nullptr) {
      RETURN_IF_FAILED(m_apReconFrame[position]->copyBlockMap(source));
      if (fullQuality) {
        RETURN_IF_FAILED(m_apFullQualityFrame[position]->copyBlockMap(source));
      }
    }

    // The filter keeps the residual frame as state between calls, so each of the three filter
    // passes sets its own first.
    filter.setResidualFrame(m_apResidualFrame[position].get());
    RETURN_IF_FAILED(filter.filterLayerPicture(*header, source, &mbData, mbData, widthInMbs, &list0, &list1, true,
                                               control.m_bSpatialResampling != 0));
    if (fullQuality) {
      // Field children of the full-quality frame are dropped before that frame is filtered.
      RETURN_IF_FAILED(m_apFullQualityFrame[position]->releaseFieldChildren());
      // The toggle makes the swap happen at most once: the second field of a pair finds it at 1
      // and leaves the residual fields as they are.
      if (control.m_bStateToggle != 1) {
        static_cast<void>(control.swapResidualFields());
        control.m_bStateToggle = 1;
      }
      filter.setResidualFrame(m_apWorkFrame[2].get());
      RETURN_IF_FAILED(filter.filterLayerPicture(*header, *m_apFullQualityFrame[position], &mbData, mbData, widthInMbs,
                                                 &fullQuality0, &fullQuality1, true,
                                                 control.m_bSpatialResampling != 0));
    }
    if (closedLoop) {
      // Filtering needs the same modes and motion the closed-loop version was compensated with. As
      // above, the swap back comes before the status is tested, so a filter error cannot leave the
      // records exchanged.
      RETURN_IF_FAILED(control.swapModeAndMotion());
      filter.setResidualFrame(m_apWorkFrame[1].get());
      const StatusCode status =
          filter.filterLayerPicture(*header, *m_apClosedLoopFrame[position], &mbData, mbData, widthInMbs, &closedLoop0,
                                    &closedLoop1, true, control.m_bSpatialResampling != 0);
      RETURN_IF_FAILED(control.swapModeAndMotion());
      RETURN_IF_FAILED(status);
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
