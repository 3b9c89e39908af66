#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <memory>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"

namespace h264 {

class PictureMacroblockData;
class SliceHeader;
struct PicBufferEntry;
struct ReferencePictureEntry;

/// One picture slot of the base layer's decoded picture buffer: a decoded frame or field pair in 8-bit samples, seen
/// through frame, top-field and bottom-field views, with its POCs, reference marking, frame_num, macroblock data for
/// direct prediction and deblocking, and 16-bit working frames for the layers above. The samples live in program
/// picture buffers that the entry borrows and counts: the primary one, and a second one that a refined version of the
/// picture goes to.
class DpbEntry {
public:
  /// Marking bits.
  static constexpr int kShortTermTop = 1;
  static constexpr int kShortTermBottom = 2;
  static constexpr int kLongTermTop = 4;
  static constexpr int kLongTermBottom = 8;
  static constexpr int kOutputDone = 16;

  DpbEntry(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout, bool spare);
  virtual ~DpbEntry();
  DpbEntry(const DpbEntry&) = delete;
  DpbEntry& operator=(const DpbEntry&) = delete;

  /// Primary view: 3 frame, 2 bottom field, any other top field.
  DpbPicture& getPicture(PictureStructure structure);
  DpbPicture& getSecondPicture(PictureStructure structure);
  /// {primary view of the structure, its generation when that equals the key's, else 0}.
  void getViewPair(ReferencePictureEntry& pair, PictureStructure structure, const ReferencePictureEntry& key);

  /// Starts a picture in this entry on the program's picture buffer. Failure without a buffer or when the entry
  /// holds one already.
  StatusCode initForAccessUnit(SliceHeader& sliceHeader, PicBufferEntry* buffer);
  /// Makes the non-existing frame of a frame_num gap, a copy of the samples of `source` (zero without one), never
  /// output.
  StatusCode initAsGapFrame(SliceHeader& sliceHeader, DpbEntry* source);
  /// Back to the pool state; the picture buffers are the caller's to count back first.
  StatusCode uninit();

  void setTopFieldPoc(int poc);
  void setBottomFieldPoc(int poc);
  void addStructure(PictureStructure structure, bool fieldCoded);

  void markShortTerm(PictureStructure structure);
  /// Clears the marking of the structure's fields and moves on the generations of the views that overlap it.
  void unmarkReference(PictureStructure structure);
  void markOutput() { m_iMarking |= kOutputDone; }
  bool isOutput() const { return (m_iMarking & kOutputDone) != 0; }
  bool isReference() const { return (m_iMarking & 15) != 0; }
  /// The short-term and long-term bits of one or both fields.
  int referenceBits(PictureStructure structure) const;
  int getMarking() const { return m_iMarking; }

  /// Stores the second working frame as the second picture, in `buffer` when the entry has no second picture yet;
  /// `buffer` becomes null when the entry keeps it.
  StatusCode attachSecondPicture(PicBufferEntry*& buffer);

  int getStructureSum() const { return m_iStructureSum; }
  int getPictureStructureCode() const { return m_iPictureStructureCode; }
  bool isFieldCoded() const { return m_bFieldCoded; }
  PictureMacroblockData& getPictureMbData() { return *m_pMbData; }
  PicBufferEntry* getPrimaryBuffer() const { return m_pPrimaryBuffer; }
  PicBufferEntry* getSecondBuffer() const { return m_pSecondBuffer; }
  void setSecondBuffer(PicBufferEntry* buffer) { m_pSecondBuffer = buffer; }
  int getFrameNum() const { return m_iFrameNum; }
  void setFrameNum(int frameNum) { m_iFrameNum = frameNum; }
  int getOutputPoc() const { return m_iOutputPoc; }
  bool isSpare() const { return m_bSpare; }
  bool hasWorkingFrames() const { return m_bWorkingFramesInitialised; }
  Frame& getFirstWorkingFrame() { return m_cFirstWorkingFrame; }
  Frame& getSecondWorkingFrame() { return m_cSecondWorkingFrame; }
  bool getConstrainedIntraPred() const { return m_bConstrainedIntraPred; }
  /// Whether the 16-bit working frames get memory at a picture start. Only the layers above the base layer
  /// and its refinement read them. The residual frame attaches `residualBlock` (zeroed at each start), which all the
  /// buffer's entries share: a base residual is read only while its own picture is the current one (the layer above
  /// and the base refinement predict from the base picture of their own access unit). Null gives it memory of its own.
  void setSidePictures(bool sidePictures, SampleBlock<PictureBuffer16::Sample>* residualBlock = nullptr) {
    m_bSidePictures = sidePictures;
    m_pResidualBlock = residualBlock;
  }

  /// The memory of a set's (primary or second) copy for prediction: the fields of a stored frame, which need field
  /// padding, or the frame of a stored field pair, which needs frame padding; either way one picture's worth, kept
  /// from picture to picture. Null when memory runs out.
  uint8_t* copyBlock(bool secondSet);

private:
  StatusCode initPictureState(SliceHeader& sliceHeader);
  void advanceGenerations(PictureStructure structure);

  std::array<std::unique_ptr<DpbPicture>, 3> m_apPrimary;  ///< Frame, top, bottom.
  int m_iStructureSum = 0;
  int m_iPictureStructureCode = -1;
  bool m_bFieldCoded = false;
  std::unique_ptr<PictureMacroblockData> m_pMbData;
  bool m_bMbDataReady = false;
  PicBufferEntry* m_pPrimaryBuffer = nullptr;
  int m_iFrameNum = -1;
  int m_iMarking = 0;
  int m_iOutputPoc = INT_MIN;
  bool m_bSpare;
  bool m_bWorkingFramesInitialised = false;
  bool m_bSidePictures = false;
  SampleBlock<PictureBuffer16::Sample>* m_pResidualBlock = nullptr;
  Frame m_cFirstWorkingFrame;
  Frame m_cSecondWorkingFrame;
  PicBufferEntry* m_pSecondBuffer = nullptr;
  std::array<std::unique_ptr<DpbPicture>, 3> m_apSecond;
  bool m_bConstrainedIntraPred = false;
  std::array<SampleBlock<uint8_t>, 2> m_aCopyBlocks;  ///< Primary and second set.
};

}  // namespace h264
