#pragma once

#include <cstdint>
#include <memory>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/picture/payload_buffer.h"
#include "encoder/control/encoder_lists.h"

namespace h264 {

class ControlMngInterface;
class DeblockingFilter;
struct EncodingConfig;
class Frame;
class FrameSequence;
class FrameSpec;
class MotionSearch;
class NalUnitWriter;
class PendingPictureQueue;
class PictureMacroblockData;
class PictureOrderCounter;
class PictureParameterSet;
class RefPictureStore;
class ReferenceFrameArray;
class SequenceParameterSet;
class SliceCoder;
class SliceHeader;
class SubPelInterpolator;
class YuvBufferLayout;
struct PicBufferEntry;
struct RefPictureStoreEntry;
struct PendingPictureItem;

/// The single-layer mode (`AVCMode`): a plain H.264 stream (High profile) from layer 0's input, with one sequence and
/// one picture parameter set and one access unit per coded picture. The coding order, slice types and reference
/// commands come from the frame-sequence description (`SequenceFormatString`); pictures wait in a queue until the
/// sequence names them, and a reference store of its own keeps, marks and outputs the reconstructions.
class AvcModeEncoder {
public:
  /// The collaborators, all borrowed (layer 0's counter and layouts).
  struct Modules {
    const EncodingConfig* config = nullptr;
    ControlMngInterface* controlManager = nullptr;
    SliceCoder* sliceCoder = nullptr;
    DeblockingFilter* deblockingFilter = nullptr;
    PictureOrderCounter* pocCounter = nullptr;
    NalUnitWriter* nalWriter = nullptr;
    YuvBufferLayout* fullLayout = nullptr;
    YuvBufferLayout* halfLayout = nullptr;
    SubPelInterpolator* interpolator = nullptr;
    MotionSearch* motionSearch = nullptr;
  };

  AvcModeEncoder();
  virtual ~AvcModeEncoder();
  AvcModeEncoder(const AvcModeEncoder&) = delete;
  AvcModeEncoder& operator=(const AvcModeEncoder&) = delete;

  /// Failure when a module is missing.
  StatusCode init(const Modules& modules);
  StatusCode uninit();

  /// One parameter set per call into `nalBuffer` (the program's block, whose size is the capacity): the SPS, then
  /// the PPS, after which the sequence is prepared; `more` stays true until then. A third call writes nothing.
  StatusCode emitParameterSets(PayloadBuffer& nalBuffer, bool& more);
  /// One SEI NAL unit into `nalBuffer`: a scalable nesting message around a scene-information message. A single-layer
  /// stream has no layer encoders, so its bits are charged to no layer, only to the stream's total.
  StatusCode writeNestedSceneInfoSei(PayloadBuffer& nalBuffer);
  /// Queues `inputPicture` and codes every picture the frame sequence names that has arrived, appending their NAL
  /// units to `accessUnits`, and the pictures that leave the reference store to the two picture lists.
  StatusCode encodeFrame(PicBufferEntry* inputPicture, PictureList& outputList, PictureList& releaseList,
                         AccessUnitList& accessUnits);
  /// Outputs every stored picture and prints the summary.
  StatusCode finish(PictureList& outputList, PictureList& releaseList);

  bool isSequencePrepared() const { return m_bSequencePrepared; }
  unsigned getCodedPictures() const { return m_uiCodedPictures; }
  unsigned getTotalBytes() const { return m_uiTotalBytes; }
  const SequenceParameterSet* getSps() const { return m_pSps.get(); }
  const PictureParameterSet* getPps() const { return m_pPps.get(); }

  /// The QP and lambda of a picture of temporal level `level` (levels above 5 take level 5's offset).
  static void computeQpAndLambda(const EncodingConfig& config, unsigned level, int& qp, double& lambda);

private:
  StatusCode createSps();
  StatusCode createPps();
  StatusCode prepareSequence();
  StatusCode writeParameterSet(PayloadBuffer& nalBuffer, bool sps);
  StatusCode prepareSliceHeader(const FrameSpec& frame, std::unique_ptr<SliceHeader>& sliceHeader, double& lambda,
                                PictureStructure structure = PictureStructure::Frame);
  /// The frame of the current descriptor as two field pictures, top field first, marked and output as one frame.
  StatusCode encodeFieldPair(PendingPictureItem& item, PictureList& outputList, PictureList& releaseList,
                             AccessUnitList& accessUnits);
  StatusCode encodeFieldPicture(AccessUnitList& accessUnits, RefPictureStoreEntry& entry, SliceHeader& sliceHeader,
                                double lambda, bool secondField, uint32_t& bits);
  StatusCode encodePicture(AccessUnitList& accessUnits, RefPictureStoreEntry& entry, SliceHeader& sliceHeader,
                           double lambda, uint32_t& bits);
  StatusCode finishPicture(RefPictureStoreEntry& entry, SliceHeader& sliceHeader, uint32_t pictureBits);
  /// One slice NAL unit per slice group that has macroblocks in the picture (a frame or one field); `bits` grows by
  /// their bits and start codes.
  StatusCode encodeSlices(AccessUnitList& accessUnits, SliceHeader& sliceHeader, Frame* picture,
                          PictureMacroblockData& mbData, ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                          double lambda, Frame* source, uint32_t& bits);
  void computePsnr(const RefPictureStoreEntry& entry, double& psnrY, double& psnrU, double& psnrV) const;
  StatusCode appendNalUnit(AccessUnitList& accessUnits);

  bool m_bInitialised = false;
  bool m_bSequencePrepared = false;
  PayloadBuffer m_cWorkBuffer;
  std::unique_ptr<FrameSpec> m_pCurrentFrame;  ///< The descriptor being coded; null when none.
  std::unique_ptr<FrameSequence> m_pFrameSequence;
  std::unique_ptr<PendingPictureQueue> m_pPendingPictures;
  std::unique_ptr<SequenceParameterSet> m_pSps;
  std::unique_ptr<PictureParameterSet> m_pPps;
  std::unique_ptr<RefPictureStore> m_pRefStore;
  Modules m_cModules;
  std::unique_ptr<ReferenceFrameArray> m_pList0;
  std::unique_ptr<ReferenceFrameArray> m_pList1;
  /// Interlaced video: the input samples of an MBAFF frame for its decisions, or the padded first field of a field
  /// pair for the second; null for progressive video.
  std::unique_ptr<Frame> m_pSourceCopy;
  unsigned m_uiWidthMbs = 0;
  unsigned m_uiHeightMbs = 0;
  unsigned m_uiMbCount = 0;
  unsigned m_uiFrameNumCounter = 0;
  unsigned m_uiIdrPicIdCounter = 0;
  unsigned m_uiTotalBytes = 0;
  unsigned m_uiCodedPictures = 0;
  double m_dPsnrSumY = 0;
  double m_dPsnrSumU = 0;
  double m_dPsnrSumV = 0;
  /// Room for one NAL unit of the costliest picture.
  uint32_t m_uiWorkBlockSize = 0;
  std::unique_ptr<uint8_t[]> m_pWorkBlock;
};

}  // namespace h264
