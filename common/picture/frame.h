#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/picture/picture_buffer16.h"

namespace h264 {

class PictureMacroblockData;
class SliceHeader;
class SubPelInterpolator;
struct PicBufferEntry;

/// A frame or field picture of 16-bit samples with its 2x half-sample picture for sub-sample motion compensation,
/// its picture order count and structure. A frame hands out its fields as child frames that share its memory.
class Frame {
public:
  Frame(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout, PictureStructure structure);
  virtual ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  /// Zeroed full-sample memory of its own (the memory of an earlier init when the size is the same); clears the
  /// half-sample, padded and POC flags. `zeroed` false leaves the samples as they are, for a picture whose samples
  /// are all written before any is read.
  StatusCode init(bool zeroed = true);
  /// As init, on memory from outside (of the full-sample layout's size), taken as it is.
  StatusCode attach(PictureBuffer16::Sample* memory);
  /// Releases both pictures' memory (kept for the next init) and, for a frame, the field children.
  void uninit();
  /// Frees the memory for good.
  void freeMemory();
  bool hasMemory() const { return m_cFullSample.hasMemory(); }

  StatusCode allocateHalfSampleBuffer();
  /// Attaches `memory` as the half-sample memory, or makes memory of its own for null.
  StatusCode attachHalfSampleBuffer(PictureBuffer16::Sample* memory);
  void releaseHalfSampleBuffer();

  PictureBuffer16& getFullSamplePicture() { return m_cFullSample; }
  const PictureBuffer16& getFullSamplePicture() const { return m_cFullSample; }
  PictureBuffer16& getHalfSamplePicture() { return m_cHalfSample; }
  const PictureBuffer16& getHalfSamplePicture() const { return m_cHalfSample; }

  /// 1 the top child, 2 the bottom child, 3 the frame itself.
  Frame* getPictureOfStructure(PictureStructure structure);
  /// A child of that parity on the frame's memory, with the frame's POC (top) or that plus 1 (bottom).
  StatusCode createFieldChild(PictureStructure structure);
  StatusCode createFieldChildren();
  StatusCode releaseFieldChild(PictureStructure structure);
  StatusCode releaseFieldChildren();

  /// With both children present: the child's POC, and the frame's POC the smaller valid one.
  void setTopFieldPoc(int poc);
  void setBottomFieldPoc(int poc);
  void setPocFromSliceHeader(const SliceHeader& sliceHeader);

  /// Whole-picture operations by structure: for a field structure they act on that field child of each frame
  /// involved, which they create first.
  StatusCode copySamplesFrom(Frame& other, PictureStructure structure);
  StatusCode addSamples(Frame& other, PictureStructure structure);
  /// this = second - first.
  StatusCode subtractByStructure(Frame& first, Frame& second, PictureStructure structure);
  /// this = Clip(first + second) to 0..255.
  StatusCode addClippedByStructure(Frame& first, Frame& second, PictureStructure structure);

  /// Frame-only operations on the full-sample pictures.
  StatusCode copyFrom(const Frame& other);
  StatusCode copyMasked(const Frame& other, const uint8_t* lumaMask, const uint8_t* chromaMask);
  StatusCode copyPictureToOwnSize(const Frame& other);
  StatusCode setDifference(const Frame& a, const Frame& b);
  StatusCode clearPicture();
  StatusCode loadFrom8Bit(const PicBufferEntry* buffer);
  StatusCode storeTo8Bit(PicBufferEntry* buffer) const;

  /// Pads the full-sample picture and, unless `frameOnly`, gives both fields their own padding: the fields of a
  /// frame picture get memory of their own, so that field padding never overwrites the frame's. With an interpolator
  /// the half-sample pictures are built as well.
  StatusCode padAndInterpolate(SubPelInterpolator* interpolator, PictureStructure structure, bool frameOnly);

  /// One int per 4x4 luma block.
  StatusCode allocateBlockMap();
  StatusCode copyBlockMap(const Frame& other);
  void clearBlockMap();
  /// Uses the other frame's map (none for null) without owning it.
  void shareBlockMap(const Frame* other);
  int* getBlockMap() const { return m_piBlockMap; }

  /// The macroblock data of the picture this frame holds, where its owner keeps one (the encoder's stored pictures);
  /// null otherwise. Borrowed.
  PictureMacroblockData* getMacroblockData() const { return m_pMacroblockData; }
  void setMacroblockData(PictureMacroblockData* data) { m_pMacroblockData = data; }

  PictureStructure getStructure() const { return m_eStructure; }
  int getPoc() const { return m_iPoc; }
  void setPoc(int poc) {
    m_iPoc = poc;
    m_bPocValid = true;
  }
  bool isPocValid() const { return m_bPocValid; }
  bool isHalfSampleValid() const { return m_bHalfSampleValid; }
  bool isPadded() const { return m_bPadded; }
  void setPadded(bool padded) { m_bPadded = padded; }
  /// The state of the samples: a value unique among all frames, renewed by every member that writes or replaces the
  /// samples or their memory, padAndInterpolate among them (which a picture passes before anything predicts from it,
  /// after its samples were written in place). A field child has its frame's. Copies of the samples taken under one
  /// stamp hold while it stays.
  uint64_t sampleStamp() const { return m_pParent != nullptr ? m_pParent->m_uiSampleStamp : m_uiSampleStamp; }

  /// For the frame's users; copied along by the copy operations.
  uint8_t m_ucAttribute = 0;
  int m_iFrameIndex = 0;
  void* m_pUser = nullptr;
  int m_iUserValue = 0;
  bool m_bUserFlag = false;

private:
  /// A new picture memory: its half-sample plane, padding and picture order count are not yet made.
  void forgetDerivedState();

  std::unique_ptr<Frame>& child(PictureStructure structure) {
    return structure == PictureStructure::TopField ? m_pTopField : m_pBottomField;
  }
  /// The child of that parity (created or refreshed), or the frame itself for the frame structure.
  StatusCode view(PictureStructure structure, Frame*& picture);
  /// A new sample stamp for the frame and its children.
  void renewSampleStamp();

  YuvBufferLayout* m_pFullLayout;
  YuvBufferLayout* m_pHalfLayout;
  PictureBuffer16 m_cFullSample;
  PictureBuffer16 m_cHalfSample;
  bool m_bHalfSampleValid = false;
  bool m_bPadded = false;
  bool m_bPocValid = false;
  int m_iPoc = 0;
  PictureStructure m_eStructure;
  std::unique_ptr<Frame> m_pTopField;
  std::unique_ptr<Frame> m_pBottomField;
  int* m_piBlockMap = nullptr;
  std::unique_ptr<int[]> m_piOwnBlockMap;
  std::size_t m_uiBlockMapSize = 0;
  PictureMacroblockData* m_pMacroblockData = nullptr;
  Frame* m_pParent = nullptr;  ///< the frame of a field child
  uint64_t m_uiSampleStamp = 0;
};

/// {top child, bottom child, frame, frame}, the children created first; all null for a null frame.
StatusCode collectFrameViews(std::array<Frame*, 4>& views, Frame* frame);

}  // namespace h264
