/*
 * Records a view's generation when the entry is made and compares it again later; a null view is
 * never valid.
 */
#include "common/macroblock/reference_picture_entry.h"

#include "common/picture/dpb_picture.h"

namespace h264 {

ReferencePictureEntry ReferencePictureEntry::of(DpbPicture* view) {
  return view ? ReferencePictureEntry{view, view->getGeneration()} : ReferencePictureEntry{};
}

bool ReferencePictureEntry::isValid() const {
  return m_pFrame && m_uiGeneration == m_pFrame->getGeneration();
}

}  // namespace h264
