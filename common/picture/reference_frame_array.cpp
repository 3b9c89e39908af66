/*
 * Fills a bounded list of frame pointers and derives the two field lists from a frame list,
 * alternating the parity within each pair.
 */
#include "common/picture/reference_frame_array.h"

#include "common/picture/frame.h"

namespace h264 {

StatusCode ReferenceFrameArray::push(Frame* frame) {
  if (m_iSize >= kCapacity) {
    return fail(StatusCode::Failure, "a reference list of more than %d frames", kCapacity);
  }
  m_apFrames[m_iSize++] = frame;
  return StatusCode::Ok;
}

void buildFieldReferenceLists(ReferenceFrameArray& topList, ReferenceFrameArray& bottomList,
                              const ReferenceFrameArray* frameList) {
  if (frameList == nullptr) {
    return;
  }
  // The frame list must be neither of the two targets, as clearing would empty it before it is
  // read. Each frame gives two entries per list, so 32 frames fill the 64 places.
  topList.clear();
  bottomList.clear();
  for (int index = 1; index <= frameList->size(); ++index) {
    Frame* frame = frameList->getFrame(index);
    Frame* top = frame->getPictureOfStructure(PictureStructure::TopField);
    Frame* bottom = frame->getPictureOfStructure(PictureStructure::BottomField);
    // A list that is full drops the rest.
    (void)topList.push(top);
    (void)topList.push(bottom);
    (void)bottomList.push(bottom);
    (void)bottomList.push(top);
  }
}

}  // namespace h264
