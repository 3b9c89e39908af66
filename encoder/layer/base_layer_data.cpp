// What a layer does with its base layer's data: fetching and up-sampling it once per picture, the reference POCs
// of per-picture windows, and serving its own coded pictures and key-picture references to the layers above.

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
#include "common/picture/reference_frame_array.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/layer/layer_core_services.h"
#include "encoder/layer/layer_picture_passes.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {

// Fills the base pointers of `control` for the picture at `index << level`, for example index 3 at
// level 1 is position 6. The work goes in a fixed order: choose the window, ask the core for the
// base pictures, derive the resampling from the base's header, then up-sample motion, residual and
// samples into this layer's temporary frames. `control` only borrows those frames, so the next
// picture fetched overwrites them.
StatusCode ScalableLayerEncoder::fetchBaseLayerData(PictureControlData& control, unsigned level, unsigned index,
                                                    bool keepResidualState, PictureStructure structure) {
  const unsigned position = index << level;
  SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
  }
  QuarterPelMotionSearch* search = m_cCollaborators.motionSearch;
  selectBaseChoice(position, structure);
  // Without a motion base layer or resize parameters there is nothing to predict from; null
  // pointers in `control` say so, and the call still succeeds.
  if (control.m_iMotionBaseLayerId == -1 || m_pResize == nullptr) {
    control.m_pBaseReconFrame = nullptr;
    control.m_pBaseResidualFrame = nullptr;
    control.m_pBaseMotionFrameMbs = nullptr;
    control.m_pBaseMotionFieldMbs = nullptr;
    if (search != nullptr) {
      search->m_pResizeParameters = m_pResize;
    }
    return StatusCode::Ok;
  }
  const int poc = absoluteStructurePoc(position, structure);
  // The base is fetched and up-sampled once per picture and structure; later calls reuse it.
  // The picture's macroblocks inside the window may send base_mode_flag: the writer and the reader test the same
  // marks (made for the picture's own window).
  m_pResize->m_iCurrentPictureIndex = absolutePoc(position);
  m_pResize->selectPictureParameters(absolutePoc(position));
  markCropWindowMacroblocks(*m_aControl[position].mbData, m_pResize, header->isMbaffFrame() || header->field_pic_flag);
  // The key is the absolute POC together with the structure, so the two fields of a pair, or a
  // frame and its top field with the same POC, are not mistaken for each other.
  if (m_iFetchedBasePoc == poc && m_eFetchedBaseStructure == structure && m_pBaseReconTemp != nullptr) {
    control.m_pBaseReconFrame = m_pBaseReconTemp.get();
    control.m_pBaseResidualFrame = m_pBaseResidualTemp.get();
    control.m_pBaseMotionFrameMbs = m_pBaseMotionFrameMbs.get();
    control.m_pBaseMotionFieldMbs = header->isMbaffFrame() ? m_pBaseMotionFieldMbs.get() : nullptr;
    search->m_pResizeParameters = m_pResize;
    return StatusCode::Ok;
  }
  control.m_pBaseReconFrame = nullptr;
  control.m_pBaseResidualFrame = nullptr;
  control.m_pBaseMotionFrameMbs = nullptr;
  control.m_pBaseMotionFieldMbs = nullptr;
  // The key is invalidated before the temporary frames are touched. If any later step fails, the
  // next call finds no match and fetches again instead of using half-written frames.
  m_iFetchedBasePoc = kNoFetchedPoc;
  RETURN_IF_FAILED(ensureBaseLayerFrames());

  ResizeParameters& resize = *m_pResize;
  // Per-picture windows: this picture's window.
  resize.m_iCurrentPictureIndex = absolutePoc(position);
  resize.selectPictureParameters(absolutePoc(position));
  resize.m_bFrameMbsOnly = header->getSps().frame_mbs_only_flag;
  resize.m_bFieldPicture = header->field_pic_flag;
  resize.m_bMbaffFrame = header->isMbaffFrame();
  resize.m_bBottomField = header->bottom_field_flag;

  Frame* reconstruction = nullptr;
  Frame* residual = nullptr;
  PictureMacroblockData* baseMbData = nullptr;
  PictureMacroblockData* refinedMbData = nullptr;
  bool constrainedIntra = false;
  bool extraFlag = false;
  {
    // The frame header configures the deblocking scope even when a field is fetched. The scope
    // spans both requests to the core and ends before the up-sampling starts.
    SliceHeader* frameHeader = getHeader(position, static_cast<unsigned>(PictureStructure::Frame));
    inter_layer::BaseDeblockingScope scope(*m_cCollaborators.deblockingFilter, *frameHeader);
    resize.m_iResamplingMode = 0;
    bool complete = false;
    // The base is requested twice. This first request is needed for its macroblock data, whose
    // slice header tells whether the base is frame, field or MBAFF coded; only then can the
    // resampling mode be derived and the need for a deblocked base be decided for the second
    // request.
    RETURN_IF_FAILED(m_cCollaborators.core->getBaseLayerData(
        reconstruction, residual, baseMbData, constrainedIntra, extraFlag, control.m_iSpatialScalabilityType,
        static_cast<unsigned>(control.m_iMotionBaseLayerId), poc, keepResidualState, complete, structure));
    // A base layer that does not have this picture is no error: `control` keeps its null pointers
    // and the fetch key stays invalid, so a later call asks again.
    if (reconstruction == nullptr || residual == nullptr || baseMbData == nullptr) {
      search->m_pResizeParameters = m_pResize;
      return StatusCode::Ok;
    }
    const SliceHeader* baseHeader = baseMbData->getSliceHeader();
    if (baseHeader != nullptr) {
      resize.m_bBaseFrameMbsOnly = baseHeader->getSps().frame_mbs_only_flag;
      resize.m_bBaseFieldPicture = baseHeader->field_pic_flag;
      resize.m_bBaseBottomField = baseHeader->bottom_field_flag;
      resize.m_bBaseMbaffFrame = baseHeader->isMbaffFrame();
    }
    resize.m_bBaseFrameFromBotFieldCoincided = header->base_frame_from_bot_field_coincided_flag;
    resize.m_bBaseBotFieldCoincided = header->base_bot_field_coincided_flag;
    // Must follow the assignments of the layer's and the base's structure flags above, and precede
    // needsDeblockedBase, which is given the same parameters.
    resize.deriveResamplingMode();
    header->m_bBaseFrameMbsOnlyFlag = resize.m_bBaseFrameMbsOnly;
    header->m_bBaseFieldPicFlag = resize.m_bBaseFieldPicture;
    header->m_bBaseBottomFieldFlag = resize.m_bBaseBottomField;
    // One rule on both sides: the base is deblocked exactly when the layer is spatially scaled.
    const bool deblocked = inter_layer::needsDeblockedBase(resize);
    // Replaces the pointers of the first request, and may add `refinedMbData`, a second set of
    // macroblock data that is preferred as the motion source below.
    RETURN_IF_FAILED(m_cCollaborators.core->getBaseLayerDataWithFgsMotion(
        reconstruction, residual, baseMbData, refinedMbData, constrainedIntra, extraFlag, deblocked,
        static_cast<unsigned>(control.m_iMotionBaseLayerId), poc, keepResidualState, structure));
  }

  if (baseMbData != nullptr) {
    // The POCs have to be in `resize` before upsampleBaseMotion runs, as it receives them through
    // that object.
    if (resize.m_iExtendedSpatialScalability == 2) {
      RETURN_IF_FAILED(setReferencePocs(level, index, structure));
    }
    // Only motion comes from the refined data; the residual and intra up-sampling further down
    // keep using `baseMbData`.
    const PictureMacroblockData& motionSource = refinedMbData != nullptr ? *refinedMbData : *baseMbData;
    // The base's alternative motion is swapped in for the up-sampling and back out afterwards.
    // Errors in between are therefore kept in `status` and returned only after the second swap; an
    // early return would leave the base layer's data swapped.
    RETURN_IF_FAILED(baseMbData->swapAlternativeMotion());
    StatusCode status = m_pBaseMotionFrameMbs->prepareSlice(*header, MbAccessMode::Read);
    if (!failed(status)) {
      m_pBaseMotionFrameMbs->setBaseConversionMode(header->field_pic_flag ? 1 : 0);
      status = upsampleBaseMotion(*m_pBaseMotionFrameMbs, motionSource, &resize);
    }
    // An MBAFF picture needs the base motion in both forms, since its macroblock pairs are coded
    // as frame or field pairs: the first set was made with conversion mode 0, this one is made
    // with mode 1.
    if (!failed(status) && header->isMbaffFrame()) {
      status = m_pBaseMotionFieldMbs->prepareSlice(*header, MbAccessMode::Read);
      if (!failed(status)) {
        m_pBaseMotionFieldMbs->setBaseConversionMode(1);
        status = upsampleBaseMotion(*m_pBaseMotionFieldMbs, motionSource, &resize);
      }
    }
    RETURN_IF_FAILED(baseMbData->swapAlternativeMotion());
    RETURN_IF_FAILED(status);
    control.m_pBaseMotionFrameMbs = m_pBaseMotionFrameMbs.get();
    control.m_pBaseMotionFieldMbs = header->isMbaffFrame() ? m_pBaseMotionFieldMbs.get() : nullptr;
    header->constrained_intra_upsampling_flag = m_bConstrainedIntraUps;
    const SliceHeader* baseHeader = baseMbData->getSliceHeader();
    if (baseHeader != nullptr) {
      m_bBaseLayerWeightedPrediction = baseHeader->getPps().weighted_pred_flag;
      for (unsigned list = 0; list < 2; ++list) {
        // An empty base table leaves this header's own table for that list as it is.
        if (!baseHeader->getPredWeightTable(list).isEmpty()) {
          RETURN_IF_FAILED(header->setPredWeightTable(baseHeader->getPredWeightTable(list),
                                                      baseHeader->luma_log_weight_denom,
                                                      baseHeader->chroma_log_weight_denom, list, false));
        }
      }
    }
  }

  // The base samples are first placed in the temporary frame and then up-sampled there in place,
  // so the base layer's own residual picture is only read.
  inter_layer::copyBaseToOrigin(m_pBaseResidualTemp->getFullSamplePicture(), residual->getFullSamplePicture());
  RETURN_IF_FAILED(m_pResampler->upsampleResidual(*m_pBaseResidualTemp, resize, *baseMbData, false));
  // By default each macroblock may use intra base prediction; only the constrained up-sampling
  // below marks them individually.
  m_aucIntraBaseFlags.assign(m_uiMbsInPicture, 1);
  if (m_bConstrainedIntraUps && resize.m_iSpatialScalabilityType != 0) {
    if (m_apConstrainedIntraFrame.size() < 2) {
      return fail(StatusCode::Failure, "layer %u: constrained intra up-sampling has no scratch pictures", m_uiLayerId);
    }
    const inter_layer::ConstrainedIntraFrames work{.saved = m_apConstrainedIntraFrame[0].get(),
                                                   .accumulated = m_apConstrainedIntraFrame[1].get()};
    // This route writes the up-sampled samples into m_pBaseReconTemp itself and needs two scratch
    // pictures, hence the size check before it.
    RETURN_IF_FAILED(inter_layer::upsampleIntraConstrained(*reconstruction, *m_pBaseReconTemp, work, *baseMbData,
                                                           *m_cCollaborators.borderPadder, *m_pResampler, resize,
                                                           *m_cCollaborators.lumaLayout));
    layer_passes::markIntraBaseMacroblocks(m_aucIntraBaseFlags, *baseMbData, resize, m_uiWidthInMbs, m_uiHeightInMbs);
  } else {
    inter_layer::copyBaseToOrigin(m_pBaseReconTemp->getFullSamplePicture(), reconstruction->getFullSamplePicture());
    RETURN_IF_FAILED(m_pResampler->upsamplePicture(*m_pBaseReconTemp, resize, true));
  }
  if (reconstruction->getBlockMap() != nullptr) {
    RETURN_IF_FAILED(m_pBaseReconTemp->copyBlockMap(*reconstruction));
  }
  // The slice coder gets a pointer into the vector, so it is handed over after the assign above,
  // which may have moved the storage.
  m_cCollaborators.sliceCoder->setIntraBaseAvailability(m_aucIntraBaseFlags.data());
  control.m_pBaseReconFrame = m_pBaseReconTemp.get();
  control.m_pBaseResidualFrame = m_pBaseResidualTemp.get();
  // The key is set only now that all steps have succeeded; from here on, calls for the same POC
  // and structure take the short path at the top.
  m_iFetchedBasePoc = poc;
  m_eFetchedBaseStructure = structure;
  search->m_pResizeParameters = m_pResize;
  return StatusCode::Ok;
}

// Checks what fetchBaseLayerData dereferences without further tests. The frames must have been
// allocated beforehand; only the resampler is created here, on first use.
StatusCode ScalableLayerEncoder::ensureBaseLayerFrames() {
  if (m_pBaseReconTemp == nullptr || m_pBaseResidualTemp == nullptr || m_pBaseMotionFrameMbs == nullptr ||
      m_pBaseMotionFieldMbs == nullptr || m_cCollaborators.deblockingFilter == nullptr ||
      m_cCollaborators.core == nullptr) {
    return fail(StatusCode::Failure, "layer %u: the base-layer frames or collaborators are missing", m_uiLayerId);
  }
  if (m_pResampler == nullptr) {
    auto resampler = std::make_unique<SpatialResampler>();
    // Sizes are in luma samples: a layer of 22 by 18 macroblocks gives 352 by 288. The resampler
    // becomes a member only after its buffers exist, so a failed allocation is tried again by the
    // next call.
    RETURN_IF_FAILED(
        resampler->allocateBuffers(static_cast<int>(16 * m_uiWidthInMbs), static_cast<int>(16 * m_uiHeightInMbs)));
    m_pResampler = std::move(resampler);
  }
  return StatusCode::Ok;
}

// Fills the table of reference POCs, by list and reference index, for the picture at `index <<
// level`. Frames are handled here, the fields of a field pair in setReferenceFieldPocs.
StatusCode ScalableLayerEncoder::setReferencePocs(unsigned level, unsigned index, PictureStructure structure) {
  if (m_pResize == nullptr) {
    return StatusCode::Ok;
  }
  ResizeParameters& resize = *m_pResize;
  // Clearing comes first, because the loops below write only the entries in use; -1 then marks the
  // others, including entry 0, which is never written, and no POC of the previous picture
  // survives.
  for (auto& pocs : resize.m_aiReferencePocs) {
    pocs.fill(-1);
  }
  const unsigned position = index << level;
  SliceHeader* header = getHeader(position, static_cast<unsigned>(PictureStructure::Frame));
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
  }
  // A field of a picture that is not coded as a field pair falls through and gets the frame
  // references.
  if (structure != PictureStructure::Frame && position < m_pbFieldPair.size() && m_pbFieldPair[position] != 0) {
    return setReferenceFieldPocs(level, index, structure);
  }
  // Entry i is reference index i, from 1, as the motion scaling and the decoder read it: the pictures of the lists
  // the picture is coded with (collectFrames), fenced pictures left out.
  std::vector<unsigned> frames[2];
  orderReferenceFrames(level, index, frames[0], frames[1]);
  const unsigned counts[2] = {header->num_ref_idx_l0_active, header->num_ref_idx_l1_active};
  // Three limits apply: the pictures available, the active count in the header and the table size.
  // With positions 0 and 8 in a list and an active count of 1, only entry 1 is set, to the POC of
  // position 0.
  for (unsigned list = 0; list < 2; ++list) {
    for (std::size_t i = 0;
         i < frames[list].size() && i < counts[list] && i + 1 < resize.m_aiReferencePocs[list].size(); ++i) {
      resize.m_aiReferencePocs[list][i + 1] = absolutePoc(frames[list][i]);
    }
  }
  return StatusCode::Ok;
}

// Expects the table already cleared by setReferencePocs, its caller, and writes only the entries
// in use. The active counts come from the header of the field itself, not from the frame header.
StatusCode ScalableLayerEncoder::setReferenceFieldPocs(unsigned level, unsigned index, PictureStructure structure) {
  ResizeParameters& resize = *m_pResize;
  const unsigned position = index << level;
  const SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no field header at position %u", m_uiLayerId, position);
  }
  // A field's window is its frame's, kept at both field counts (bottom = top + 1 in an interlaced layer).
  const auto fieldPoc = [this](unsigned q, PictureStructure parity) {
    // A frame at absolute POC 8 gives 8 for its top field and 9 for its bottom field.
    return absolutePoc(q) + (parity == PictureStructure::BottomField ? 1 : 0);
  };
  std::array<std::vector<int>, 2> pocs;
  if (level == m_uiStages) {
    // Key fields (buildKeyFieldList): a bottom field first names its own top field, then the key reference's
    // fields, same parity first.
    const int previous = position > 0 ? absolutePoc(0) : absolutePoc(position);
    const bool bottom = structure == PictureStructure::BottomField;
    if (bottom) {
      pocs[0].push_back(absolutePoc(position));
    }
    pocs[0].push_back(bottom ? previous + 1 : previous);
    pocs[0].push_back(bottom ? previous : previous + 1);
  } else {
    std::vector<ReferenceField> fields[2];
    // Below the key level the order comes from the same kind of ordering helper as for frames, but
    // each entry names a single field with its parity.
    orderReferenceFields(level, index, structure, fields[0], fields[1]);
    for (unsigned list = 0; list < 2; ++list) {
      for (const ReferenceField& field : fields[list]) {
        pocs[list].push_back(fieldPoc(field.position, field.structure));
      }
    }
  }
  const unsigned counts[2] = {header->num_ref_idx_l0_active, header->num_ref_idx_l1_active};
  for (unsigned list = 0; list < 2; ++list) {
    for (std::size_t i = 0; i < pocs[list].size() && i < counts[list] && i + 1 < resize.m_aiReferencePocs[list].size();
         ++i) {
      resize.m_aiReferencePocs[list][i + 1] = pocs[list][i];
    }
  }
  return StatusCode::Ok;
}

// ---- Services for higher layers -------------------------------------------------------------------------------------

int ScalableLayerEncoder::absoluteStructurePoc(unsigned position, PictureStructure structure) const {
  // A field pair's frame POC is its top field's; a field header holds the count of its own parity only.
  if (structure != PictureStructure::BottomField || m_pbFieldPair[position] == 0) {
    // Also the answer for a bottom field of a picture that is not a field pair: it has no separate
    // count here.
    return absolutePoc(position);
  }
  const SliceHeader* bottom = getHeader(position, static_cast<unsigned>(PictureStructure::BottomField));
  const SliceHeader* top = getHeader(position, static_cast<unsigned>(PictureStructure::TopField));
  if (bottom == nullptr || top == nullptr) {
    return absolutePoc(position);
  }
  // Only the distance between the two field counts is taken from the headers, so a counter reset
  // cancels out: with absolute POC 32 and header counts of 0 for the top and 1 for the bottom
  // field, the result is 33.
  return absolutePoc(position) + bottom->getPictureOrderCount(PictureStructure::BottomField) -
         top->getPictureOrderCount(PictureStructure::TopField);
}

// Searches the positions of the current group in ascending order and returns the first match, or
// -1 when the group does not hold that POC. Callers must test for -1 before using the result as an
// index.
int ScalableLayerEncoder::findPositionOfPoc(int poc) const {
  const unsigned gopPictures = m_cGroup.getGopPictures();
  for (unsigned position = 0; position <= gopPictures && position < m_aControl.size(); ++position) {
    // Positions without a frame, or whose frame has no valid POC yet, cannot be asked for their
    // count.
    if (m_apSourceFrame[position] == nullptr || !m_apSourceFrame[position]->isPocValid()) {
      continue;
    }
    // The bottom field of a frame coded as a frame counts one above it in an interlaced layer, as field lists
    // name it.
    if (absolutePoc(position) == poc || absoluteStructurePoc(position, PictureStructure::BottomField) == poc ||
        (!m_bFrameMbsOnly && absolutePoc(position) + 1 == poc)) {
      return static_cast<int>(position);
    }
  }
  return -1;
}

// Serves this layer's coded picture of `poc` to a layer above. A POC that is not in the group, or
// a temporal level that is not offered, gives Ok with null pointers, so callers have to test the
// pointers and not only the status. A missing slice header for a picture that was found is a
// failure.
StatusCode ScalableLayerEncoder::getBaseLayerData(Frame*& reconstruction, Frame*& residual,
                                                  PictureMacroblockData*& mbData, bool& constrainedIntra,
                                                  bool& extraFlag, int /*spatialType*/, int poc, bool keepMbData,
                                                  PictureStructure structure) {
  reconstruction = nullptr;
  residual = nullptr;
  mbData = nullptr;
  constrainedIntra = false;
  extraFlag = false;
  const int found = findPositionOfPoc(poc);
  if (found < 0) {
    return StatusCode::Ok;
  }
  const unsigned position = static_cast<unsigned>(found);
  SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header for POC %d", m_uiLayerId, poc);
  }
  // With 4 stages and an output level shift of 1, pictures up to temporal level 3 are served and
  // those of level 4 are withheld.
  if (header->temporal_level > m_uiStages - m_uiOutputLevelShift) {
    return StatusCode::Ok;
  }
  PictureControlData& control = *m_aControl[position].control;
  // A refined picture's records carry the residual fields of every coded refinement layer; the layer above
  // predicts from those of its quality point, as a decoder that stops there has them.
  if ((!keepMbData || m_dFgsLayers > 0.0) && control.m_bStateToggle) {
    // The toggle is cleared together with the swap; otherwise a second request for the same
    // picture would swap the fields back again.
    static_cast<void>(control.swapResidualFields());
    control.m_bStateToggle = 0;
  }
  // The pointers are borrowed: the frames and the macroblock data stay with this layer.
  reconstruction = m_apReconFrame[position].get();
  residual = m_apResidualFrame[position].get();
  mbData = m_aControl[position].mbData.get();
  // The data goes with the header of the field asked for: a field pair's data was last prepared for its bottom
  // field, and the layer above reads the base's field structure from the header (as the decoder, which has only
  // decoded the field asked for).
  if (mbData->getSliceHeader() != header) {
    RETURN_IF_FAILED(mbData->prepareSlice(*header, MbAccessMode::Read, false, nullptr));
  }
  constrainedIntra = header->getPps().constrained_intra_pred_flag;
  return StatusCode::Ok;
}

// Extends getBaseLayerData with the optional refined macroblock data and, on request, a deblocked
// picture. The outputs may be null with status Ok, just as there.
StatusCode ScalableLayerEncoder::getBaseLayerDataForUpsampling(Frame*& reconstruction, Frame*& residual,
                                                               PictureMacroblockData*& base,
                                                               PictureMacroblockData*& refined, bool& constrainedIntra,
                                                               bool& extraFlag, bool deblockRequest, int poc,
                                                               bool keepMbData, PictureStructure structure) {
  refined = nullptr;
  RETURN_IF_FAILED(
      getBaseLayerData(reconstruction, residual, base, constrainedIntra, extraFlag, 0, poc, keepMbData, structure));
  if (reconstruction == nullptr) {
    return StatusCode::Ok;
  }
  // The lookup cannot fail here: getBaseLayerData found the same POC, or `reconstruction` would be
  // null and the function would have returned.
  const unsigned position = static_cast<unsigned>(findPositionOfPoc(poc));
  if (position < m_aControlB.size() && m_aControlB[position].mbData != nullptr) {
    refined = m_aControlB[position].mbData.get();
  }
  if (!deblockRequest) {
    return StatusCode::Ok;
  }
  // Deblocking works on a copy in the first work frame, so the stored reconstruction stays
  // unfiltered for later requests. The caller gets a pointer to that work frame, whose content
  // lasts only until the frame is used again.
  Frame& copy = *m_apWorkFrame[0];
  RETURN_IF_FAILED(copy.copyFrom(*reconstruction));
  if (reconstruction->getBlockMap() != nullptr) {
    RETURN_IF_FAILED(copy.copyBlockMap(*reconstruction));
  }
  reconstruction = &copy;
  SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
  PictureControlData& control = *m_aControl[position].control;
  DeblockingFilter& filter = *m_cCollaborators.deblockingFilter;
  const int widthInMbs = static_cast<int>(m_uiWidthInMbs);
  // With constrained intra prediction the filter runs without a residual frame being set here and
  // gets null for one macroblock data argument and both reference lists. Its control value is put
  // back to 0 before the status is returned, so a failure does not leave the shared filter in this
  // mode.
  if (header->getPps().constrained_intra_pred_flag) {
    filter.setControl(5);
    const StatusCode status = filter.filterLayerPicture(*header, copy, nullptr, *base, widthInMbs, nullptr, nullptr,
                                                        true, control.m_bSpatialResampling != 0);
    filter.setControl(0);
    return status;
  }
  // The filter is given this picture's residual before the call, as it is shared and may still
  // refer to another picture.
  filter.setResidualFrame(m_apResidualFrame[position].get());
  return filter.filterLayerPicture(*header, copy, base, *base, widthInMbs, &control.getRefFrameList(0),
                                   &control.getRefFrameList(1), true, control.m_bSpatialResampling != 0);
}

// Returns the picture of `poc` for use as a reference, or null when the group does not hold it, it
// is not coded yet, it is fenced, or its frame header marks it as a non-reference picture
// (nal_ref_idc 0).
Frame* ScalableLayerEncoder::getCodedFrame(int poc) {
  const int found = findPositionOfPoc(poc);
  if (found < 0) {
    return nullptr;
  }
  const unsigned position = static_cast<unsigned>(found);
  SliceHeader* header = getHeader(position, static_cast<unsigned>(PictureStructure::Frame));
  if (!m_abPictureCoded[position] || isFenced(position) || header == nullptr || header->nal_ref_idc == 0) {
    return nullptr;
  }
  // A full-quality picture takes precedence where one exists; otherwise the frame in the
  // position's source slot is returned.
  if (!m_apFullQualityFrame.empty() && m_apFullQualityFrame[position] != nullptr) {
    return m_apFullQualityFrame[position].get();
  }
  return m_apSourceFrame[position].get();
}

// Null unless this layer belongs to an MGS pair and the layer above has the same size; the frame
// stays owned by this layer.
Frame* ScalableLayerEncoder::getKeyPictureReference() {
  return m_bMgsPair && m_bUpperSameSize ? m_pKeyRefFrame.get() : nullptr;
}

// Copies newer pictures of the quality layer into this layer's own search references, only at
// positions marked in m_abMgsRefreshed and not fenced.
StatusCode ScalableLayerEncoder::refreshQualityReferences() {
  if (m_apMgsRefFrame.empty()) {
    return StatusCode::Ok;
  }
  const unsigned gopPictures = m_cGroup.getGopPictures();
  for (unsigned position = 0; position <= gopPictures && position < m_apMgsRefFrame.size(); ++position) {
    if (m_apMgsRefFrame[position] == nullptr || position >= m_abMgsRefreshed.size() ||
        m_abMgsRefreshed[position] == 0 || isFenced(position)) {
      continue;
    }
    Frame* coded = m_cCollaborators.core->findQualityLayerRefFrame(m_uiLayerId, absolutePoc(position));
    // Not having the picture yet is no error: the mark stays set, so the next call tries this
    // position again.
    if (coded == nullptr) {
      continue;
    }
    RETURN_IF_FAILED(m_apMgsRefFrame[position]->copyFrom(*coded));
    // Has to follow the copy, since it prepares the reference from the samples just taken over.
    RETURN_IF_FAILED(prepareSearchReference(*m_apMgsRefFrame[position], PictureStructure::Frame, m_bFrameMbsOnly));
    // Cleared last, so a position whose copy or preparation failed keeps its mark.
    m_abMgsRefreshed[position] = 0;
  }
  return StatusCode::Ok;
}

// Takes the key-picture reference over from the base-layer chain when both layers form an MGS pair
// of equal size and key pictures are encoded. Unlike in refreshQualityReferences, a missing
// picture is a failure here.
StatusCode ScalableLayerEncoder::updateKeyPictureReference() {
  if (!m_bMgsPair || !m_bBaseSameSize || m_uiEncodeKeyPictures == 0) {
    return StatusCode::Ok;
  }
  Frame* frame = m_cCollaborators.core->findBaseLayerKeyRefFrame(m_uiLayerId);
  if (frame == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no key-picture reference in the base-layer chain", m_uiLayerId);
  }
  RETURN_IF_FAILED(m_pKeyRefFrame->copySamplesFrom(*frame, PictureStructure::Frame));
  // Padding follows the copy so that the borders match the new samples.
  return padReference(*m_pKeyRefFrame, PictureStructure::Frame, m_bFrameMbsOnly);
}

}  // namespace h264
