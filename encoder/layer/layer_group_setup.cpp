// The set-up of a layer's group of pictures: the pictures loaded into their positions, the crop windows of the
// group, each position's slice headers (frame or field pair) and marking commands, and the fences of the pictures
// coded before an IDR picture, which no reference list may cross.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/slice_header.h"
#include "encoder/layer/layer_encoder_internal.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {

int ScalableLayerEncoder::absolutePoc(unsigned position) const {
  return m_apSourceFrame[position]->getPoc();
}

// Writes the same flag to every listed frame that stands for the position; lists too short to hold
// it are passed over. isFenced reads the source frame alone, so the flag should be changed through
// this method to keep the frames in agreement.
void ScalableLayerEncoder::setFence(unsigned position, bool fenced) {
  const uint8_t value = fenced ? 1 : 0;
  for (auto* frames :
       {&m_apSourceFrame, &m_apSourceCopyA, &m_apClosedLoopFrame, &m_apFullQualityFrame, &m_apMgsRefFrame}) {
    if (position < frames->size()) {
      (*frames)[position]->m_ucAttribute = value;
    }
  }
}

bool ScalableLayerEncoder::isFenced(unsigned position) const {
  return m_apSourceFrame[position]->m_ucAttribute != 0;
}

// The frame and the top field share one header object, so asking for kFrame on a field pair yields
// its top field's header. The control entry keeps ownership; a position out of range gives null.
SliceHeader* ScalableLayerEncoder::getHeader(unsigned position, unsigned structure) const {
  if (position >= m_aControl.size()) {
    return nullptr;
  }
  return structure == kBottomField ? m_aControl[position].bottomHeader.get() : m_aControl[position].header.get();
}

StatusCode copyGroupPicture(Frame& target, const Frame& source) {
  RETURN_IF_FAILED(target.copyFrom(source));
  target.setPoc(source.getPoc());
  target.m_ucAttribute = source.m_ucAttribute;
  return StatusCode::Ok;
}

// The steps depend on each other: loading gives each picture its POC, the crop windows are stored
// by POC, the headers come next, and the marking commands follow once all headers and fences are
// set. An early return leaves the group partly set up.
StatusCode ScalableLayerEncoder::setUpGop(const LayerPictureQueue& input) {
  const bool first = m_cGroup.isFirstGroup();
  if (input.empty()) {
    return fail(StatusCode::Failure, "layer %u: a group without pictures", m_uiLayerId);
  }
  m_cGroup.startGroup(static_cast<unsigned>(input.size()), first);
  const unsigned gopPictures = m_cGroup.getGopPictures();
  // With S = 3 the limit is 9 pictures in the first group, whose position 0 is not counted, and 8
  // in later ones.
  if (gopPictures > m_cGroup.getFullGroupSize()) {
    return fail(StatusCode::Failure, "layer %u: %u pictures in a group of %u", m_uiLayerId, gopPictures,
                m_cGroup.getFullGroupSize());
  }
  std::fill(m_pbFieldPair.begin(), m_pbFieldPair.end(), 0);

  if (!first) {
    for (auto* frames : {&m_apSourceFrame, &m_apSourceCopyA, &m_apSourceCopyB}) {
      RETURN_IF_FAILED(copyGroupPicture(*(*frames)[0], *m_pNextPictureZero));
    }
    // The index follows the position inside the group, so the carried picture, last in its old
    // group, becomes 0 here.
    m_apSourceFrame[0]->m_iFrameIndex = 0;
  }
  // The picture counter runs on across groups, so POCs keep rising. With a frame rate shift of 1
  // and interlaced video the shift is 2, and picture 3 gets POC 12; the interlaced bit leaves the
  // odd POCs free for bottom fields.
  const unsigned pocShift = m_uiFrameRateShift + (m_pResize->m_bInterlaced ? 1 : 0);
  unsigned queueIndex = 0;
  for (unsigned p = m_cGroup.getFirstNewPosition(); p <= gopPictures; ++p, ++queueIndex) {
    const int poc = static_cast<int>(m_uiPictureCounter << pocShift);
    for (auto* frames : {&m_apSourceFrame, &m_apSourceCopyA, &m_apSourceCopyB}) {
      Frame& frame = *(*frames)[p];
      RETURN_IF_FAILED(frame.loadFrom8Bit(input[queueIndex]));
      frame.setPoc(poc);
    }
    // A freshly loaded picture precedes no IDR picture yet.
    setFence(p, false);
    m_apSourceFrame[p]->m_iFrameIndex = static_cast<int>(p);
    ++m_uiPictureCounter;
  }
  // Only a full group reaches position 2^S and can hand on a key picture; after a short one the
  // stored picture stays as it was. The copy is taken before the fences of this group are set, so
  // it carries a cleared fence byte.
  if (m_cGroup.isFullGroup()) {
    RETURN_IF_FAILED(copyGroupPicture(*m_pNextPictureZero, *m_apSourceFrame[m_cGroup.getFullGroupSize()]));
  }

  // Crop windows of the base layer, by absolute POC.
  ResizeParameters& resize = *m_pResize;
  if (resize.m_pPictureParameterFile == nullptr) {
    for (unsigned p = 0; p < gopPictures; ++p) {
      resize.setPictureParameters(absolutePoc(p), resize.m_iPosX, resize.m_iPosY, resize.m_iOutWidth,
                                  resize.m_iOutHeight, resize.m_iBaseChromaPhaseX, resize.m_iBaseChromaPhaseY);
    }
  } else {
    // Position 0 needs its window read in the first group alone; later it is the last picture of
    // the group before, whose window was read then.
    if (m_cGroup.getGopCounter() == 0) {
      RETURN_IF_FAILED(resize.readPictureParameters(0));
      if (!m_bFrameMbsOnly) {
        resize.roundWindowToFieldRows(0);
      }
    }
    for (unsigned p = 1; p <= gopPictures; ++p) {
      RETURN_IF_FAILED(resize.readPictureParameters(absolutePoc(p)));
      if (!m_bFrameMbsOnly) {
        resize.roundWindowToFieldRows(absolutePoc(p));
      }
    }
    // Fields go by their frame's window: a bottom field's count (the frame's + 1) names the same entry.
    if (!m_bFrameMbsOnly) {
      for (unsigned p = m_cGroup.getGopCounter() == 0 ? 0 : 1; p <= gopPictures; ++p) {
        const unsigned size = ResizeParameters::kPictureTableSize;
        resize.m_aPictureWindows[static_cast<unsigned>(absolutePoc(p) + 1) % size] =
            resize.m_aPictureWindows[static_cast<unsigned>(absolutePoc(p)) % size];
      }
    }
  }

  // Position 0 of a later group is missing from the set-up order, so its headers are not rebuilt.
  // Its frame_num is brought up to date here, before the headers of the other positions are set
  // up.
  if (!first && !m_cMarking.getKeyFrameNums().empty()) {
    for (unsigned structure : {kFrame, kBottomField}) {
      if (SliceHeader* header = getHeader(0, structure)) {
        header->frame_num = m_cMarking.getKeyFrameNums().front();
      }
    }
  }

  const std::vector<unsigned> setUpOrder = m_cGroup.getSetUpOrder();
  for (unsigned p : setUpOrder) {
    RETURN_IF_FAILED(setPictureHeaders(p));
  }
  // Runs after the loop because it compares the temporal levels in the headers of all positions.
  setIdrFence();
  if (m_uiIdrPeriod != 0 && static_cast<unsigned>(absolutePoc(gopPictures)) % m_uiIdrPeriod >= gopPictures) {
    m_bGroupBaseMode = true;
  }
  for (unsigned p : setUpOrder) {
    // The carried-over picture got its marking commands in the group that loaded it.
    if (!first && p == 0) {
      continue;
    }
    if (m_pbFieldPair[p]) {
      RETURN_IF_FAILED(setReferenceManagement(p, kTopField));
      RETURN_IF_FAILED(setReferenceManagement(p, kBottomField));
    } else {
      RETURN_IF_FAILED(setReferenceManagement(p, kFrame));
    }
  }
  // The base-layer choice of each position lives beside its control data and survives this reset.
  for (unsigned p = 0; p <= gopPictures; ++p) {
    m_aControl[p].control->reset();
    RETURN_IF_FAILED(m_aControl[p].mbData->reset());
    m_aControl[p].mbData->resetSliceCounters();
  }
  m_cStatistics.startGroupBits(m_uiExtraBits);
  m_uiPendingBaseBits = m_uiExtraBits;
  // Added rather than assigned, unlike the pending count above: bits the upper layer has not taken
  // yet must not be lost.
  m_uiBitsForUpperLayer += m_uiExtraBits;
  return StatusCode::Ok;
}

// Decides between one frame header and two field headers, then builds them. The flag in
// m_pbFieldPair is stored first, and setUpGop reads it again when it sets the marking commands.
StatusCode ScalableLayerEncoder::setPictureHeaders(unsigned position) {
  const unsigned level = m_cGroup.getTemporalLevel(position);
  bool fieldPair = false;
  if (m_uiPaff == 1) {
    fieldPair = true;
  } else if (m_uiPaff == 2) {
    fieldPair = (std::rand() & 1) != 0;  // unseeded: the same choices in every run
    // The structure source overrides the random choice when it holds a picture of the same POC, so
    // both layers code it alike. Its group must be set up already, since its flags are read here.
    // The random number is drawn either way, so every picture uses up one draw.
    if (m_pStructureSource != nullptr) {
      const int below = m_pStructureSource->findPositionOfPoc(absolutePoc(position));
      if (below >= 0) {
        fieldPair = m_pStructureSource->m_pbFieldPair[static_cast<unsigned>(below)] != 0;
      }
    }
  }
  m_pbFieldPair[position] = fieldPair ? 1 : 0;
  RETURN_IF_FAILED(setPictureSliceHeader(level, position, fieldPair ? kTopField : kFrame));
  // Asking for kFrame also finds the top field's header. The fences are in place before the bottom
  // field's header is set up.
  if (getHeader(position, kFrame)->isIdrNalUnit()) {
    fenceBefore(position);
  }
  return fieldPair ? setPictureSliceHeader(level, position, kBottomField) : StatusCode::Ok;
}

void ScalableLayerEncoder::fenceBefore(unsigned position) {
  // The pictures coded before an IDR picture: coarser levels, and its own level to its left.
  const unsigned level = m_cGroup.getTemporalLevel(position);
  for (unsigned u = 0; u <= m_cGroup.getGopPictures(); ++u) {
    const unsigned other = m_cGroup.getTemporalLevel(u);
    // With S = 3, an IDR picture at position 8 fences position 0 only; the finer levels are coded
    // after it and stay open, and so does the IDR picture itself.
    if (other < level || (other == level && u < position)) {
      setFence(u, true);
    }
  }
}

// Applies the rule of fenceBefore to the finished headers, going by the temporal level they carry
// instead of the one derived from the position. It only adds fences, so repeating it changes
// nothing; they are cleared when a picture is loaded.
void ScalableLayerEncoder::setIdrFence() {
  const unsigned gopPictures = m_cGroup.getGopPictures();
  for (unsigned p : m_cGroup.getSetUpOrder()) {
    const SliceHeader* header = getHeader(p, kFrame);
    if (header == nullptr || !header->isIdrNalUnit()) {
      continue;
    }
    for (unsigned u = 0; u <= gopPictures; ++u) {
      const SliceHeader* other = getHeader(u, kFrame);
      if (other->temporal_level < header->temporal_level ||
          (other->temporal_level == header->temporal_level && u < p)) {
        setFence(u, true);
      }
    }
  }
}

StatusCode ScalableLayerEncoder::setRefreshFlags() {
  // Every entry is set, whatever the temporal level or fence of its position.
  std::fill(m_abMgsRefreshed.begin(), m_abMgsRefreshed.end(), 1);
  return StatusCode::Ok;
}

}  // namespace h264
