#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/refinement/fgs_coder_base.h"
#include "common/syntax/slice_header.h"

namespace h264 {

class BitWriterIf;
class ControlMngInterface;
class Frame;
class MacroblockEncoder;
class MacroblockNeighbourhood;
class MbSyntaxCoder;
class MotionSearch;
class ReferenceFrameArray;
class SubPelInterpolator;
class FgsCabacSymbolWriter;
class FgsVlcSymbolWriter;
class FgsSymbolWriterBase;

/// Codes the progressive-refinement slices of one picture of a layer. The layer encoder hands it a picture once its
/// base quality is coded (`preparePicture`); per refinement layer `finishPicture` requantises the remaining residual
/// at a QP 6 lower (and may refine motion), the slices are written (`encodeProgressiveSlice`), `lowerQp` moves on to
/// the next layer; `closePicture` ends the picture. The coefficient budget of a fractional layer stops a slice
/// where it runs out, as does a bit limit.
class RQFGSEncoder : public FgsCoderBase {
public:
  /// The collaborators; the motion ones may be null when motion is never refined.
  struct Collaborators {
    YuvBufferLayout* const* layouts = nullptr;
    YuvBufferLayout* const* secondLayouts = nullptr;
    SubPelInterpolator* interpolator = nullptr;
    MotionSearch* motionSearch = nullptr;
    MbSyntaxCoder* syntaxCoder = nullptr;
    TransformQuantizer* transformQuantizer = nullptr;
    ControlMngInterface* controlMng = nullptr;
    MacroblockEncoder* mbEncoder = nullptr;
  };
  /// What `preparePicture` takes.
  struct PictureInput {
    SliceHeader* sliceHeader = nullptr;
    PictureMacroblockData* mbData = nullptr;
    Frame* residual = nullptr;    ///< work picture that receives the refinement target
    Frame* source = nullptr;      ///< the original samples
    Frame* prediction = nullptr;  ///< the prediction of the picture's macroblocks
    const ReferenceFrameArray* list0 = nullptr;
    const ReferenceFrameArray* list1 = nullptr;
    int biPredIter = 0;
    int iterSearchRange = 0;
    double fraction = 0;  ///< refinement layers, 2.5 = two whole layers and half a third
    double lambda = 0;
    int qpSearchRange = 0;
    bool unlimited = false;  ///< no coefficient budget (a bit limit rules instead)
    bool dsEnabled = false;
  };
  /// What `encodeProgressiveSlice` takes and gives.
  struct SliceOutput {
    bool pictureDone = false;
    bool truncated = false;
    int cycleCount = 1;
    /// Bit positions (relative to the writer's count at the slice start) of cycles 1.. of a cycle-aligned slice;
    /// entry 0 is 0; room for the payload end after the last.
    uint32_t cycleStarts[17] = {};
    /// encodeInterruptibleSlice: where the second fragment starts, in bytes of the writer's buffer; 0 when the slice
    /// is not cut (it ends within the point, or `pointBefore`).
    uint32_t pointByte = 0;
    /// encodeInterruptibleSlice: the point lies before the slice's first whole byte, so none of the slice reaches it.
    bool pointBefore = false;
  };

  RQFGSEncoder();
  virtual ~RQFGSEncoder();

  StatusCode init(const Collaborators& collaborators);
  StatusCode uninit();
  StatusCode setupFromSps(const SequenceParameterSet& sps);
  StatusCode preparePicture(const PictureInput& input, bool& pictureDone);
  /// The adaptive reference of an inter key picture's next layer: `reference` holds the plain prediction from the
  /// base representations (refined motion keeps it in step), `differences` the reference differences that
  /// refined macroblocks add, attenuated. Both live until the layer's slices are coded; nothing is kept when the
  /// refinement header has no adaptive_ref_fgs_flag.
  StatusCode setAdaptiveReference(Frame* reference, const ReferenceFrameArray* differences);
  StatusCode setSliceGroupBounds(int sliceGroup);
  /// The next refinement slice takes the macroblocks of `first`'s slice group from `first` to `last`: one slice
  /// of the base quality, such as an interactive-ROI rectangle.
  StatusCode setSliceBounds(unsigned first, unsigned last);
  /// Requantises the picture for the next layer (unless `skipSetup`: the refinement records already hold the levels
  /// to code, as tests give them); `restoreBackup` gives back the state of an interrupted fragment.
  StatusCode finishPicture(bool skipSetup, bool restoreBackup);
  /// One refinement slice after its header: the slice data goes to `bitWriter`. `bitLimit` 0 means none.
  StatusCode encodeProgressiveSlice(BitWriterIf& bitWriter, uint32_t bitLimit, int fragmentIndex, FILE* rateFile,
                                    SliceOutput& output);
  /// A slice that may be cut into two fragments at a point (the -ds point), coded whole (with `bitLimit` as
  /// encodeProgressiveSlice) for a writer that will stand at bit `startBit` (after the slice header), and kept for
  /// writeInterruptibleSlice. When it runs past `pointBits` bits of slice data, `output.pointByte` is the first byte
  /// of the writer's buffer that the second fragment carries: the last byte boundary within `pointBits` whose byte
  /// before is not zero (a NAL unit does not end in a zero byte). `atPoint` then runs while the picture holds exactly
  /// what a reader of the first fragment alone keeps (or, with `output.pointBefore`, the state before the slice);
  /// afterwards the state is that of the whole slice.
  StatusCode encodeInterruptibleSlice(uint32_t startBit, uint32_t bitLimit, uint32_t pointBits, FILE* rateFile,
                                      SliceOutput& output, const std::function<StatusCode()>& atPoint);
  /// The slice data of the last encodeInterruptibleSlice, to a writer that stands at its `startBit`.
  StatusCode writeInterruptibleSlice(BitWriterIf& bitWriter) const;
  /// After the last slice of a refinement layer: the next layer's QP, 6 lower, and quality level, one higher.
  StatusCode lowerQp(bool truncated, bool& pictureDone, bool interruptMode, int fragmentIndex, bool lastSlice);
  StatusCode closePicture();

  bool isPicturePrepared() const { return m_bPictureReady != 0; }
  /// The refinement slices' header (the caller's, turned into a refinement header by preparePicture).
  SliceHeader* getSliceHeader() const { return m_pRefinementHeader; }
  int64_t getBudget() const { return m_iBudget; }

private:
  /// What a slice may change in one macroblock's record: its mode record (CBP, coded-block flags, QP, transform
  /// flag), levels, motion and vector differences (refined motion is merged into the quality below).
  struct MbRecordCopy {
    MacroblockModeRecord mode;
    MbCoefficientRecord coeff;
    std::array<MbMotionRecord, 2> motion;
    std::array<MbMvArray, 2> mvd;
    void save(const MacroblockData& mb);
    void restore(MacroblockData& mb) const;
  };
  /// The picture's state that a slice changes, kept to code the same slice again from where it started.
  struct Snapshot {
    std::vector<MbRecordCopy> base;
    std::vector<MbRecordCopy> refinement;
    std::vector<FgsMbState> store;
    int64_t budget = 0;
  };
  void saveSnapshot(Snapshot& snapshot) const;
  void restoreSnapshot(const Snapshot& snapshot);
  StatusCode prepareRefinementRecords();
  void lowerSliceQp(bool& pictureDone);
  /// New motion for the inter macroblocks of a picture whose slices refine motion (motion_refinement_flag).
  StatusCode refineMotion();
  /// A slice that stopped before some macroblocks' headers: those keep the motion, residual and prediction they had
  /// before refineMotion, as a reader that never saw their motion does.
  StatusCode rollBackUnreachedMotion();
  /// A refined macroblock of an inter key picture: its plain prediction (the re-decision's, from the base
  /// representations) goes into the adaptive reference, and the attenuated difference along its new motion into
  /// the picture's prediction.
  StatusCode addAdaptiveDifference(MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base);
  StatusCode requantisePicture();
  StatusCode requantiseMb(MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base, Frame& target);

  Collaborators m_cCollaborators;
  std::unique_ptr<FgsCabacSymbolWriter> m_pCabacWriter;
  std::unique_ptr<FgsVlcSymbolWriter> m_pVlcWriter;
  PictureInput m_cInput;
  int64_t m_iBudget = 0;
  double m_dLambda = 0;
  unsigned m_uiSavedSliceType = 0;
  Frame* m_pAdaptiveReference = nullptr;
  const ReferenceFrameArray* m_pAdaptiveDifferences = nullptr;
  /// The picture's header as its quality below was coded (the base of the walk), and the refinement header.
  std::unique_ptr<SliceHeader> m_pBaseHeader;
  SliceHeader* m_pRefinementHeader = nullptr;
  Snapshot m_cBefore;
  Snapshot m_cAfter;
  /// The records and the prediction as they were before refineMotion changed them (kept while m_bMotionKept).
  Snapshot m_cUnrefined;
  std::unique_ptr<Frame> m_pUnrefinedPrediction;
  bool m_bMotionKept = false;
  /// The slice of encodeInterruptibleSlice from bit m_uiScratchStart to m_uiScratchEnd, and the first fragment's
  /// slice again.
  std::vector<uint8_t> m_aucScratch;
  std::vector<uint8_t> m_aucPointScratch;
  uint32_t m_uiScratchStart = 0;
  uint32_t m_uiScratchEnd = 0;
  /// The prediction after the whole slice while the slice is coded again up to its point.
  std::unique_ptr<Frame> m_pWholePrediction;
  std::vector<uint32_t> m_auiAddresses;
};

}  // namespace h264
