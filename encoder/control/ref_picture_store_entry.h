#pragma once

#include <climits>
#include <memory>

#include "common/base/status.h"

namespace h264 {

class DpbEntry;
class DpbPicture;
class Frame;
class PictureMacroblockData;
class SequenceParameterSet;
class YuvBufferLayout;
struct PicBufferEntry;

/// One picture slot of the single-layer encoder's reference store: a reconstructed frame and its macroblock data.
///
/// The slot's `DpbEntry` gives the picture an identity that the common library understands: its frame view stands
/// for the picture in the slice header's reference lists and in the motion records (deblocking compares reference
/// pictures by it, direct prediction finds the co-located data through it), and it holds the macroblock data. The
/// frame points at that data as well, so that a reference list of frames leads to it.
struct RefPictureStoreEntry {
  RefPictureStoreEntry(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout);
  virtual ~RefPictureStoreEntry();
  RefPictureStoreEntry(const RefPictureStoreEntry&) = delete;
  RefPictureStoreEntry& operator=(const RefPictureStoreEntry&) = delete;

  /// Allocates the frame and sizes the macroblock data for the sequence.
  StatusCode allocate(const SequenceParameterSet& sps);
  /// Back to empty: no picture, no marks; the frame's view moves on to a new generation.
  void clear();

  PictureMacroblockData& getMbData();
  /// The frame view that reference lists and motion records hold.
  DpbPicture& getView();
  /// Marks or unmarks the picture as a short-term reference, in the flag and in the identity entry. Unmarking
  /// releases the frame's half-sample picture, which the encoder builds once for a reference and keeps while it
  /// serves.
  void setReference(bool reference);
  /// The picture's counts: the frame's is the smaller field count; the fields keep their own, as direct prediction
  /// and implicit weights see them.
  void setPictureOrderCounts(int top, int bottom);
  /// FrameNumWrap seen from a picture of frame_num `currentFrameNum` (H.264 clause 8.2.4.1): a larger frame_num
  /// belongs to the previous wrap of the counter.
  int frameNumWrap(int currentFrameNum, unsigned maxFrameNum) const;

  int m_iPoc = INT_MIN;
  int m_iFrameNum = -1;
  /// Holds a coded picture; false for an empty slot and for a frame_num gap placeholder.
  bool m_bValid = false;
  bool m_bIsReference = false;
  bool m_bOutputDone = false;
  std::unique_ptr<Frame> m_pFrame;
  std::unique_ptr<DpbEntry> m_pIdentity;
  /// The program's input picture of this picture, borrowed until output.
  PicBufferEntry* m_pPicture = nullptr;
};

}  // namespace h264
