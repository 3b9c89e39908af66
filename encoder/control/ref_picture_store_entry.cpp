/*
 * Keeps the two halves of a slot in step: the frame with the samples, and the identity entry with
 * the views, marks and macroblock data. Marks and POCs go through setReference and
 * setPictureOrderCounts, which write both halves. clear() prepares a slot for its next picture and
 * keeps both objects.
 */
#include "encoder/control/ref_picture_store_entry.h"

#include <algorithm>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"

namespace h264 {

RefPictureStoreEntry::RefPictureStoreEntry(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout)
    : m_pFrame(std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame)),
      m_pIdentity(std::make_unique<DpbEntry>(fullLayout, halfLayout, false)) {
  for (PictureStructure structure : kStructures) {
    m_pIdentity->getPicture(structure).setOwner(m_pIdentity.get());
  }
  m_pFrame->setMacroblockData(&m_pIdentity->getPictureMbData());
}

RefPictureStoreEntry::~RefPictureStoreEntry() = default;

StatusCode RefPictureStoreEntry::allocate(const SequenceParameterSet& sps) {
  RETURN_IF_FAILED(m_pFrame->init());
  return getMbData().init(sps);
}

void RefPictureStoreEntry::clear() {
  m_iPoc = INT_MIN;
  m_iFrameNum = -1;
  m_bValid = false;
  m_bOutputDone = false;
  m_pPicture = nullptr;
  setReference(false);
}

PictureMacroblockData& RefPictureStoreEntry::getMbData() {
  return m_pIdentity->getPictureMbData();
}

DpbPicture& RefPictureStoreEntry::getView() {
  return m_pIdentity->getPicture(PictureStructure::Frame);
}

// clear() comes through here too, even for a slot that is already unmarked, so reusing a slot also
// drops what was derived from its old samples.
void RefPictureStoreEntry::setReference(bool reference) {
  m_bIsReference = reference;
  if (reference) {
    m_pIdentity->markShortTerm(PictureStructure::Frame);
  } else {
    // Moves the views on to a new generation, so that lists made before see them as stale.
    m_pIdentity->unmarkReference(PictureStructure::Frame);
    // A picture that no longer serves as a reference needs no interpolated planes; a new picture in the slot gets
    // them anew.
    m_pFrame->releaseHalfSampleBuffer();
    m_pFrame->setPadded(false);
  }
}

// Counts of 8 for the top and 9 for the bottom field give the frame 8, the value that output sorts
// by.
void RefPictureStoreEntry::setPictureOrderCounts(int top, int bottom) {
  const int poc = std::min(top, bottom);
  m_iPoc = poc;
  m_pFrame->setPoc(poc);
  m_pIdentity->getPicture(PictureStructure::Frame).setPoc(poc);
  m_pIdentity->getPicture(PictureStructure::TopField).setPoc(top);
  m_pIdentity->getPicture(PictureStructure::BottomField).setPoc(bottom);
}

// With maxFrameNum 16 and a current frame_num of 2, a stored 15 becomes -1 while a stored 1 stays
// 1, so the older picture compares lower. An equal frame_num is not wrapped.
int RefPictureStoreEntry::frameNumWrap(int currentFrameNum, unsigned maxFrameNum) const {
  return m_iFrameNum > currentFrameNum ? m_iFrameNum - static_cast<int>(maxFrameNum) : m_iFrameNum;
}

}  // namespace h264
