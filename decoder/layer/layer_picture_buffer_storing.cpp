// Storing a finished picture in the used list (a higher quality level replaces the level below), and the base
// representation of a key picture beside it.

#include <algorithm>

#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/layer/layer_picture_buffer.h"

namespace h264 {

// Moves the current unit into the used list and takes a free one as the next current unit. The
// order matters: the frame is padded before it can serve as a reference, marking runs with the
// picture already in the list, and bumping follows only if marking freed nothing.
StatusCode LayerPictureBuffer::storeCurrentPicture(LayerPictureBufferUnit& unit, PicBufferList& outputList,
                                                   PicBufferList& releaseList, bool isIdr, bool frameMbsOnly,
                                                   bool replace, const SliceHeader* markingHeader) {
  if (&unit != m_pcCurrUnit) {
    return fail(StatusCode::Failure, "layer buffer: storing a picture that is not the current one");
  }
  m_pcYuvBufferLayout->resetToOrigin();
  if (replace && unit.m_bSingleField) {
    // The first field of a higher quality level waits beside the lower level's unit, whose second field is still
    // to come and predicts from that level's first field. It is no reference of its own until its pair is complete.
    RETURN_IF_FAILED(unit.m_pcFrame->padAndInterpolate(m_pcInterpolator, unit.getStructure(), frameMbsOnly));
    unit.m_bReference = false;
    m_cUsedList.push_back(&unit);
    // This path neither marks nor bumps, so a free unit must already be there.
    if (m_cFreeList.empty()) {
      return fail(StatusCode::Failure, "layer buffer %u: no free picture after storing", m_uiLayer);
    }
    m_pcCurrUnit = m_cFreeList.back();
    m_cFreeList.pop_back();
  } else if (replace) {
    // The higher quality level takes the picture's place as a reference.
    RETURN_IF_FAILED(unit.m_pcFrame->padAndInterpolate(m_pcInterpolator, unit.getStructure(), frameMbsOnly));
    // Looks for the same POC exactly one quality level lower: level 2 replaces level 1, not level
    // 0. The old unit leaves before the new one is added, as outputUpTo refuses two waiting
    // pictures of equal POC.
    for (LayerPictureBufferUnit* stored : m_cUsedList) {
      if (stored->getPoc() == unit.getPoc() && !stored->m_bBaseRepresentation &&
          stored->m_iQualityLevel + 1 == unit.m_iQualityLevel) {
        moveToFree(stored);
        break;
      }
    }
    m_cUsedList.push_back(&unit);
    // m_pcCurrUnit must still point to the stored picture here, or operation 1 could unmark it.
    RETURN_IF_FAILED(markCurrentPicture(markingHeader, unit.m_iFrameNum));
    if (m_cFreeList.empty()) {
      RETURN_IF_FAILED(bumpOutput(outputList, releaseList));
    }
    m_pcCurrUnit = m_cFreeList.back();
    m_cFreeList.pop_back();
  } else {
    RETURN_IF_FAILED(unit.m_pcFrame->padAndInterpolate(m_pcInterpolator, unit.getStructure(), frameMbsOnly));
    m_cUsedList.push_back(&unit);
    // An IDR picture skips marking and bumping, so it relies on a unit being free already.
    if (!isIdr) {
      RETURN_IF_FAILED(markCurrentPicture(markingHeader, unit.m_iFrameNum));
      if (m_cFreeList.empty()) {
        RETURN_IF_FAILED(bumpOutput(outputList, releaseList));
      }
    }
    if (m_cFreeList.empty()) {
      return fail(StatusCode::Failure, "layer buffer %u: no free picture after storing", m_uiLayer);
    }
    m_pcCurrUnit = m_cFreeList.front();
    m_cFreeList.pop_front();
  }
  // A reused unit must not show the header of its former picture; finishPicture refuses a unit
  // that has none.
  m_pcCurrUnit->m_cControlData.m_pSliceHeader = nullptr;
  m_pcCurrUnit->deleteSliceHeader();
  // The picture just stored keeps its levels for the layer above; the next one decodes into the other array.
  m_pcCurrUnit->bindLevels(m_apLevels[unit.levels() == m_apLevels[0].get() ? 1 : 0].get());
  return m_pcCurrUnit->getMbData().reset();
}

// Stores the picture, then its base representation if the slice header asks for one. The caller's
// pointer is cleared only on success; after a failure it still points to the unit.
StatusCode LayerPictureBuffer::finishPicture(LayerPictureBufferUnit*& unit, PicBufferList& outputList,
                                             PicBufferList& releaseList, Frame* baseRepresentationFrame,
                                             bool qualityRefinement) {
  if (unit == nullptr || unit->getSliceHeader() == nullptr) {
    return fail(StatusCode::Failure, "layer buffer: finishing a picture without a slice header");
  }
  const SliceHeader& sliceHeader = *unit->getSliceHeader();
  LayerPictureBufferUnit* picture = unit;
  RETURN_IF_FAILED(storeCurrentPicture(*picture, outputList, releaseList, sliceHeader.isIdrNalUnit(),
                                       sliceHeader.getSps().frame_mbs_only_flag, qualityRefinement, &sliceHeader));
  // Read after storing, because a waiting first field of a higher quality level has its reference
  // flag cleared there and so leaves m_iPrevRefFrameNum alone.
  if (picture->m_bReference) {
    m_iPrevRefFrameNum = picture->m_iFrameNum;
  }
  if (baseRepresentationFrame != nullptr && !qualityRefinement && sliceHeader.store_base_rep_flag) {
    RETURN_IF_FAILED(storeBaseRepresentation(*picture, *baseRepresentationFrame,
                                             sliceHeader.getSps().frame_mbs_only_flag, outputList, releaseList));
  }
  unit = nullptr;
  return StatusCode::Ok;
}

// Keeps one base representation per frame number: an existing one is taken out of the list and
// refilled, otherwise a free unit is used, after bumping if there is none. The picture itself must
// already be in the used list.
StatusCode LayerPictureBuffer::storeBaseRepresentation(const LayerPictureBufferUnit& picture, Frame& samples,
                                                       bool frameMbsOnly, PicBufferList& outputList,
                                                       PicBufferList& releaseList) {
  LayerPictureBufferUnit* base = nullptr;
  for (LayerPictureBufferUnit* stored : m_cUsedList) {
    if (stored->m_bBaseRepresentation && stored->m_iFrameNum == picture.m_iFrameNum) {
      base = stored;
      break;
    }
  }
  if (base != nullptr) {
    m_cUsedList.remove(base);
  } else {
    if (m_cFreeList.empty()) {
      RETURN_IF_FAILED(bumpOutput(outputList, releaseList));
    }
    base = m_cFreeList.front();
    m_cFreeList.pop_front();
  }
  // The base representation takes over the picture's marking and output state, so later marking
  // finds both alike.
  base->m_iFrameNum = picture.m_iFrameNum;
  base->m_iTemporalLevel = picture.m_iTemporalLevel;
  base->m_bUseBasePrediction = picture.m_bUseBasePrediction;
  base->m_bNeededForOutput = picture.m_bNeededForOutput;
  base->m_bReference = picture.m_bReference;
  base->m_bOutput = picture.m_bOutput;
  base->m_bConstrainedIntraPred = picture.m_bConstrainedIntraPred;
  base->m_iQualityLevel = picture.m_iQualityLevel;
  base->m_iNalRefIdc = picture.m_iNalRefIdc;
  base->m_iPictureStructure = picture.m_iPictureStructure;
  // This flag keeps the unit out of the output and out of the sliding window's count.
  base->m_bBaseRepresentation = true;
  RETURN_IF_FAILED(base->m_pcFrame->createFieldChildren());
  base->m_pcFrame->setPoc(picture.getPoc());
  RETURN_IF_FAILED(base->m_pcFrame->copySamplesFrom(samples, picture.getStructure()));
  base->m_pcFrame->setPoc(picture.getPoc());
  m_pcYuvBufferLayout->resetToOrigin();
  RETURN_IF_FAILED(base->m_pcFrame->padAndInterpolate(m_pcInterpolator, picture.getStructure(), frameMbsOnly));
  // The base representation goes directly in front of its picture. slideWindow stops once the
  // excess is used up, so with an excess of 1 it unmarks the base first and then the picture; in
  // the opposite order the base would stay marked as a reference.
  const auto position = std::find(m_cUsedList.begin(), m_cUsedList.end(), &picture);
  if (position == m_cUsedList.end()) {
    return fail(StatusCode::Failure, "layer buffer %u: the picture of the base representation is not stored",
                m_uiLayer);
  }
  m_cUsedList.insert(position, base);
  return StatusCode::Ok;
}

}  // namespace h264
