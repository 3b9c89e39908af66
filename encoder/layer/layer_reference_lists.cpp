// The reference lists of a layer's pictures, in frame and in field order: the default order of H.264 clause 8.2.4.2
// over the group's positions, fenced pictures left out, each reference padded (and interpolated for the search)
// before it enters a list; and the marking commands of each position.

#include <memory>
#include <utility>
#include <vector>

#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/layer/layer_encoder_internal.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {

std::vector<ReferenceMarking::PositionView> ScalableLayerEncoder::getPositionViews() const {
  std::vector<ReferenceMarking::PositionView> views(m_cGroup.getGopPictures() + 1);
  for (unsigned p = 0; p < views.size(); ++p) {
    const SliceHeader* header = getHeader(p, kFrame);
    views[p] = {.temporalLevel = header->temporal_level, .frameNum = header->frame_num, .fenced = isFenced(p)};
  }
  return views;
}

StatusCode ScalableLayerEncoder::setReferenceManagement(unsigned position, unsigned structure) {
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
  }
  const std::vector<ReferenceMarking::PositionView> views = getPositionViews();
  return m_cMarking.setReferenceManagement(*header, toStructure(structure), position,
                                           getHeader(position, kFrame)->isIdrNalUnit(), views);
}

StatusCode ScalableLayerEncoder::prepareReference(Frame& frame, PictureStructure structure, bool prepareForSearch) {
  if (frame.isPadded()) {
    return StatusCode::Ok;
  }
  if (prepareForSearch) {
    return prepareSearchReference(frame, structure, m_pCurrentSps->frame_mbs_only_flag);
  }
  (void)m_cCollaborators.lumaLayout->setMacroblock(0, 0, false);
  return frame.padAndInterpolate(nullptr, structure, m_pCurrentSps->frame_mbs_only_flag);
}

StatusCode ScalableLayerEncoder::collectFrames(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                               unsigned index, std::vector<std::unique_ptr<Frame>>& frames,
                                               unsigned mgsThreshold, bool prepareForSearch, bool closedLoop) {
  list0.clear();
  list1.clear();
  const unsigned position = index << level;
  const SliceHeader* header = getHeader(position, kFrame);
  if (header == nullptr || frames.size() <= m_cGroup.getGopPictures()) {
    return fail(StatusCode::Failure, "layer %u: no frames for the lists of position %u", m_uiLayerId, position);
  }
  const unsigned active[2] = {header->num_ref_idx_l0_active, header->num_ref_idx_l1_active};
  std::vector<unsigned> all0;
  std::vector<unsigned> all1;
  orderReferenceFrames(level, index, all0, all1);
  const auto select = [&](unsigned q) -> Frame* {
    if (!closedLoop && m_uiMgsControl >= mgsThreshold && !m_apMgsRefFrame.empty() && !m_abMgsRefreshed[q]) {
      return m_apMgsRefFrame[q].get();
    }
    return frames[q].get();
  };
  const auto fill = [&](ReferenceFrameArray& list, unsigned count,
                        const std::vector<unsigned>& candidates) -> StatusCode {
    for (unsigned q : candidates) {
      if (static_cast<unsigned>(list.size()) >= count) {
        break;
      }
      Frame* frame = select(q);
      RETURN_IF_FAILED(closedLoop ? prepareReference(*frame, PictureStructure::Frame, false)
                                  : prepareReference(*frame, PictureStructure::Frame, prepareForSearch));
      RETURN_IF_FAILED(list.push(frame));
    }
    if (static_cast<unsigned>(list.size()) < count) {
      return fail(StatusCode::Failure, "layer %u: %d references for %u at position %u", m_uiLayerId, list.size(), count,
                  position);
    }
    return StatusCode::Ok;
  };
  RETURN_IF_FAILED(fill(list0, active[0], all0));
  RETURN_IF_FAILED(fill(list1, active[1], all1));
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::buildFrameLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                                 unsigned index, unsigned mgsThreshold, bool prepareForSearch) {
  return collectFrames(list0, list1, level, index, m_apSourceFrame, mgsThreshold, prepareForSearch, false);
}

StatusCode ScalableLayerEncoder::buildFullQualityFrameLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                            unsigned level, unsigned index, unsigned mgsThreshold,
                                                            bool prepareForSearch) {
  return collectFrames(list0, list1, level, index, m_apFullQualityFrame, mgsThreshold, prepareForSearch, false);
}

StatusCode ScalableLayerEncoder::buildClosedLoopFrameLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                           unsigned level, unsigned index) {
  return collectFrames(list0, list1, level, index, m_apClosedLoopFrame, 0, false, true);
}

StatusCode ScalableLayerEncoder::buildFieldLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                                 unsigned index, unsigned mgsThreshold, bool prepareForSearch,
                                                 Frame& /*frame*/, unsigned parity) {
  return collectFields(list0, list1, level, index, m_apSourceFrame, mgsThreshold, prepareForSearch, false, parity);
}

void ScalableLayerEncoder::orderReferenceFrames(unsigned level, unsigned index, std::vector<unsigned>& frames0,
                                                std::vector<unsigned>& frames1) const {
  frames0.clear();
  std::vector<unsigned> forward;
  for (int j = static_cast<int>(index) - 1; j >= 0; j -= 2) {
    if (!isFenced(static_cast<unsigned>(j) << level)) {
      frames0.push_back(static_cast<unsigned>(j) << level);
    }
  }
  for (unsigned j = index + 1; (j << level) <= m_cGroup.getGopPictures(); j += 2) {
    if (!isFenced(j << level)) {
      forward.push_back(j << level);
    }
  }
  frames1 = forward;
  frames1.insert(frames1.end(), frames0.begin(), frames0.end());
  frames0.insert(frames0.end(), forward.begin(), forward.end());
  // A full list 1 equal to list 0 with more than one entry swaps its first two entries, before the lists are cut
  // to their active counts (after a later IDR picture only forward pictures remain in both).
  if (frames1.size() > 1 && frames1 == frames0) {
    std::swap(frames1[0], frames1[1]);
  }
}

void ScalableLayerEncoder::orderReferenceFields(unsigned level, unsigned index, PictureStructure same,
                                                std::vector<ReferenceField>& fields0,
                                                std::vector<ReferenceField>& fields1) const {
  const PictureStructure opposite =
      same == PictureStructure::TopField ? PictureStructure::BottomField : PictureStructure::TopField;
  // Fields alternate in parity, starting with the current one, each parity taking the next frame of its own run
  // (H.264 clause 8.2.4.2.5). The runs are the decoder's frame lists: nearest first in the list's own direction,
  // then the other direction.
  const auto alternate = [&](const std::vector<unsigned>& run) {
    std::vector<ReferenceField> fields;
    std::size_t next[2] = {0, 0};
    for (unsigned turn = 0; next[0] < run.size() || next[1] < run.size(); ++turn) {
      const unsigned which = turn % 2;
      if (next[which] < run.size()) {
        fields.push_back({run[next[which]++], which == 0 ? same : opposite});
      }
    }
    return fields;
  };
  std::vector<unsigned> backward;
  std::vector<unsigned> forward;
  for (int j = static_cast<int>(index) - 1; j >= 0; j -= 2) {
    if (!isFenced(static_cast<unsigned>(j) << level)) {
      backward.push_back(static_cast<unsigned>(j) << level);
    }
  }
  for (unsigned j = index + 1; (j << level) <= m_cGroup.getGopPictures(); j += 2) {
    if (!isFenced(j << level)) {
      forward.push_back(j << level);
    }
  }
  std::vector<unsigned> frames0 = backward;
  frames0.insert(frames0.end(), forward.begin(), forward.end());
  std::vector<unsigned> frames1 = forward;
  frames1.insert(frames1.end(), backward.begin(), backward.end());
  fields0 = alternate(frames0);
  fields1 = alternate(frames1);
  // H.264 clause 8.2.4.2.4: the full list 1 swaps its first two fields when it equals list 0, before both are cut.
  // In the H.264/AVC layer the second field of a reference frame also finds its own first field in the decoder's
  // full lists (clause 8.2.4.2.4), at an earlier place in list 0 than in list 1, so those lists never match there:
  // with only forward frames left after a later IDR picture its list 1 keeps the order of list 0. The lists of the
  // scalable layers hold other frames only.
  const SliceHeader* second =
      m_bBaseLayer && same == PictureStructure::BottomField ? getHeader(index << level, kBottomField) : nullptr;
  const bool ownFirstField = second != nullptr && second->nal_ref_idc != 0;
  if (fields1.size() > 1 && fields1 == fields0 && !ownFirstField) {
    std::swap(fields1[0], fields1[1]);
  }
}

StatusCode ScalableLayerEncoder::collectFields(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                               unsigned index, std::vector<std::unique_ptr<Frame>>& frames,
                                               unsigned mgsThreshold, bool prepareForSearch, bool closedLoop,
                                               unsigned parity) {
  list0.clear();
  list1.clear();
  const unsigned position = index << level;
  const SliceHeader* header = getHeader(position, parity);
  if (header == nullptr || (parity != kTopField && parity != kBottomField)) {
    return fail(StatusCode::Failure, "layer %u: no field header of parity %u at position %u", m_uiLayerId, parity,
                position);
  }
  if (frames.size() <= m_cGroup.getGopPictures()) {
    return fail(StatusCode::Failure, "layer %u: no frames for the field lists of position %u", m_uiLayerId, position);
  }
  const auto select = [&](unsigned q) -> Frame* {
    if (!closedLoop && m_uiMgsControl >= mgsThreshold && !m_apMgsRefFrame.empty() && !m_abMgsRefreshed[q]) {
      return m_apMgsRefFrame[q].get();
    }
    return frames[q].get();
  };
  std::vector<ReferenceField> fields0;
  std::vector<ReferenceField> fields1;
  orderReferenceFields(level, index, toStructure(parity), fields0, fields1);
  const auto fill = [&](ReferenceFrameArray& list, unsigned count,
                        const std::vector<ReferenceField>& fields) -> StatusCode {
    if (fields.size() < count || count > static_cast<unsigned>(ReferenceFrameArray::kCapacity)) {
      return fail(StatusCode::Failure, "layer %u: %zu field references for %u at position %u", m_uiLayerId,
                  fields.size(), count, position);
    }
    for (unsigned i = 0; i < count; ++i) {
      Frame* reference = select(fields[i].position);
      RETURN_IF_FAILED(prepareReference(*reference, fields[i].structure, prepareForSearch && !closedLoop));
      if (reference->getPictureOfStructure(fields[i].structure) == nullptr) {
        RETURN_IF_FAILED(reference->createFieldChild(fields[i].structure));
      }
      RETURN_IF_FAILED(list.push(reference->getPictureOfStructure(fields[i].structure)));
    }
    return StatusCode::Ok;
  };
  RETURN_IF_FAILED(fill(list0, header->num_ref_idx_l0_active, fields0));
  return fill(list1, header->slice_type == kSliceB ? header->num_ref_idx_l1_active : 0, fields1);
}

}  // namespace h264
