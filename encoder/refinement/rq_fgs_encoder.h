#pragma once

#include <cstdint>
#include <cstdio>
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
    /// encodeInterruptibleSlice: where the second fragment starts, in bytes of the writer's buffer.
    uint32_t pointByte = 0;
  };

  RQFGSEncoder();
  virtual ~RQFGSEncoder();

  StatusCode init(const Collaborators& collaborators);
  StatusCode uninit();
  StatusCode setupFromSps(const SequenceParameterSet& sps);
  StatusCode preparePicture(const PictureInput& input, bool& pictureDone);
  StatusCode setAdaptiveReference(Frame* reference, void* referenceList);
  StatusCode setSliceGroupBounds(int sliceGroup);
  /// Requantises the picture for the next layer (unless `skipSetup`: the refinement records already hold the levels
  /// to code, as tests give them); `restoreBackup` gives back the state of an interrupted fragment.
  StatusCode finishPicture(bool skipSetup, bool restoreBackup);
  /// One refinement slice after its header: the slice data goes to `bitWriter`. `bitLimit` 0 means none.
  StatusCode encodeProgressiveSlice(BitWriterIf& bitWriter, uint32_t bitLimit, int fragmentIndex, FILE* rateFile,
                                    SliceOutput& output);
  /// A slice of two fragments (the -ds point): the whole slice goes to `bitWriter`, and `output.pointByte` is the
  /// first byte of the writer's buffer that the second fragment carries: the last byte boundary within `pointBits`
  /// bits of slice data. A reader of the first fragment alone keeps exactly what `pointResidual` then holds: the
  /// residual of the picture at that point (the caller's quality-point store). The state goes on from the whole
  /// slice.
  StatusCode encodeInterruptibleSlice(BitWriterIf& bitWriter, uint32_t pointBits, FILE* rateFile, SliceOutput& output,
                                      Frame& pointResidual);
  StatusCode lowerQp(bool truncated, bool& pictureDone, bool interruptMode, int fragmentIndex, bool lastSlice);
  StatusCode closePicture();

  bool isPicturePrepared() const { return m_bPictureReady != 0; }
  /// The refinement slices' header (the caller's, turned into a refinement header by preparePicture).
  SliceHeader* getSliceHeader() const { return m_pRefinementHeader; }
  int64_t getBudget() const { return m_iBudget; }

private:
  /// What a slice changes in the picture's records and stores, kept to code the same slice twice.
  struct MbSnapshot {
    MbCoefficientRecord baseCoeff;
    MbCoefficientRecord refinementCoeff;
    uint32_t baseCbp = 0, baseCbf = 0, refinementCbp = 0, refinementCbf = 0;
    uint8_t baseQp = 0, refinementQp = 0, baseTransform = 0, refinementTransform = 0;
  };
  void saveSnapshot();
  void restoreSnapshot();
  StatusCode prepareRefinementRecords();
  void lowerSliceQp(bool& pictureDone);
  /// New motion for the inter macroblocks of a picture whose slices refine motion (motion_refinement_flag).
  StatusCode refineMotion();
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
  /// The picture's header as its quality below was coded (the base of the walk), and the refinement header.
  std::unique_ptr<SliceHeader> m_pBaseHeader;
  SliceHeader* m_pRefinementHeader = nullptr;
  std::vector<MbSnapshot> m_aSnapshot;
  std::vector<FgsMbState> m_aSnapshotStore;
  int64_t m_iSnapshotBudget = 0;
  std::vector<uint8_t> m_aucScratch;
  std::vector<uint32_t> m_auiAddresses;
};

}  // namespace h264
