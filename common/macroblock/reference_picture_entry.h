#pragma once

#include <cstdint>

namespace h264 {

class DpbPicture;

/// A reference picture as a reference list or a motion record holds it: a frame or field view of a decoded picture
/// buffer entry, with the view's generation when the pair was made. The pair goes stale once the view is released,
/// loses its reference marking or starts a new picture, because each of these moves the generation on.
struct ReferencePictureEntry {
  DpbPicture* m_pFrame = nullptr;
  uint32_t m_uiGeneration = 0;

  /// {view, its current generation}, or {null, 0}.
  static ReferencePictureEntry of(DpbPicture* view);

  /// The view is there and its generation has not moved on.
  bool isValid() const;

  bool operator==(const ReferencePictureEntry&) const = default;
};

}  // namespace h264
