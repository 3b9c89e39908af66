#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/refinement/fgs_mb_state.h"
#include "common/refinement/fgs_symbol_coder.h"

namespace h264 {

class Frame;
class MbBuffer16;
class MacroblockNeighbourhood;
class SequenceParameterSet;
class SliceHeader;
class TransformQuantizer;
class YuvBufferLayout;

/// What the encoder's refinement coder and the decoder's refinement slice decoder share: the per-macroblock
/// refinement state (FgsMbState), a saved copy of it, the refinement layer's own macroblock records, the
/// base-reference frame (the reconstructed refinement residual), and the operations that initialise the state from
/// the quality below, merge refinement levels into it, dequantise them and reconstruct the refined residual.
///
/// It also holds the one walk of a refinement slice (codeSlice): cycles over the luma scan positions, the
/// macroblocks of the slice in each cycle, the header of each macroblock on its first visit, and per block the
/// significance runs and refinement symbols. Writer and reader run the same walk and differ only in the
/// FgsSymbolCoder that codes each symbol.
///
/// Records: the "base record" is the picture's macroblock data (`m_pCurrMbData`, the quality below, dequantised
/// once when the picture opens); the "refinement record" is `m_cMbData`, which carries the levels of the slice being
/// coded (the writer's input, the reader's output) and their CBP, coded-block flags, QP and transform flag.
///
/// Its definitions go by job: lifecycle and stores in fgs_coder_base.cpp, the state from the quality below in
/// fgs_state_from_base.cpp, dequantisation, merging and the residual in fgs_merge_reconstruction.cpp, the cycle
/// tables in fgs_scan_cycles.cpp, the walk in fgs_walk.cpp and a macroblock's motion and header in fgs_mb_header.cpp.
class FgsCoderBase {
public:
  FgsCoderBase();
  ~FgsCoderBase();
  FgsCoderBase(const FgsCoderBase&) = delete;
  FgsCoderBase& operator=(const FgsCoderBase&) = delete;

  /// `layouts` is the table of luma-grid layouts by layer (not owned).
  StatusCode init(YuvBufferLayout* const* layouts, TransformQuantizer* transformQuantizer);
  StatusCode uninit();
  bool isInitialised() const { return m_bInitialised != 0; }

  /// Sizes the refinement records and both stores for the SPS's picture (kept when large enough).
  StatusCode allocatePictureStores(const SequenceParameterSet& sps);
  /// A zeroed frame on the layer's layout for the inter-layer residual that residual-predicted macroblocks add to
  /// their refinement target (the encoder's picture level fills it).
  StatusCode createBaseReferenceFrame(unsigned layer);
  Frame* getBaseReferenceFrame() const { return m_pBaseRefFrame.get(); }
  TransformQuantizer* getTransformQuantizer() const { return m_pTransformQuantizer; }
  /// The saved store := the current store; and the exchange of both (adaptive reference).
  void copyStore();
  void swapStores();

  /// Initialises the state from the base records: the macroblocks of the slice's coded slice groups (decoder) or of
  /// the whole picture (encoder).
  StatusCode prepareSliceScanState(SliceHeader& sliceHeader);
  StatusCode preparePictureScanStateForEncoding();
  /// A new refinement layer: the pass bookkeeping of every macroblock starts again from the merged state.
  StatusCode preparePictureScanState();
  /// The macroblock's refinement starts afresh (motion refinement without residual prediction).
  StatusCode resetMbRefinementState(MacroblockNeighbourhood& base, MacroblockNeighbourhood& mb);

  /// Refinement levels of the macroblock's record dequantised in place.
  StatusCode dequantiseMb(MacroblockNeighbourhood& mb, bool allChromaDc);
  /// Dequantises every base record once (the base levels become coefficients).
  StatusCode checkIntra16x16DcAll();
  StatusCode mergeRefinementMb(MacroblockNeighbourhood& base, MacroblockNeighbourhood& refinement, int row, int col);
  /// The slice's macroblocks (all of them for null).
  StatusCode mergeRefinementRange(SliceHeader* sliceHeader);
  StatusCode mergeRefinementAll();
  /// The residual of the macroblock's (dequantised) coefficients into `buffer`.
  StatusCode reconstructMbResidual(MacroblockNeighbourhood& mb, MbBuffer16& buffer);
  /// The residual of every macroblock of the picture, from the base records, into `target`.
  StatusCode reconstructResidualPicture(Frame& target, bool useColocated);

  /// Bit 0 of each state at the raster position of its scan position (zig-zag with `frame`, else field scans).
  StatusCode getSignificance4x4(int x, int y, int position, uint8_t out[16], bool frame) const;
  StatusCode getSignificance8x8(int x, int y, int position, uint8_t out[64], bool frame) const;
  StatusCode getSignificanceChroma(int x, int y, int block, uint8_t out[16], bool frame) const;
  StatusCode getSignificanceChromaPlane(int x, int y, int plane, uint8_t out[64], bool frame) const;

  /// Dequantisation of refinement levels; `qp` = {qp / 6, qp % 6}.
  static void dequantise4x4(int16_t c[16], const uint8_t* weights, int first, const int qp[2]);
  static void dequantise8x8(int16_t c[64], const uint8_t* weights, const int qp[2]);
  /// Per cycle the last luma, chroma AC and chroma DC scan positions, from the cycles' last luma positions.
  /// Returns the number of cycles.
  static int buildScanCycleTables(const int* vectorEnds, int* vectorEndsOut, int* runTab, int* cycleTab, int count);

  FgsMbState& getState(uint32_t mbIndex) { return m_pStore[mbIndex]; }
  const FgsMbState& getState(uint32_t mbIndex) const { return m_pStore[mbIndex]; }
  PictureMacroblockData& getRefinementMbData() { return m_cMbData; }
  PictureMacroblockData* getBaseMbData() const { return m_pCurrMbData; }
  uint32_t getWidthInMbs() const { return m_uiWidthMbs; }
  uint32_t getHeightInMbs() const { return m_uiHeightMbs; }
  void setRefineAll(bool refineAll) { m_bRefineAll = refineAll; }

protected:
  /// While it lives, the refinement header reads as a slice of the base's type with the base's list sizes (when
  /// `active`): refined motion is coded so.
  class BaseTypeScope {
  public:
    BaseTypeScope(SliceHeader& refinement, const SliceHeader& base, bool active);
    ~BaseTypeScope();
    BaseTypeScope(const BaseTypeScope&) = delete;
    BaseTypeScope& operator=(const BaseTypeScope&) = delete;

  private:
    SliceHeader& m_rHeader;
    unsigned m_uiType;
    unsigned m_uiList0;
    unsigned m_uiList1;
  };

  /// How a walk ended.
  struct WalkResult {
    bool stopped = false;     ///< the budget ran out or the coder is exhausted
    bool absent = false;      ///< the coder could not even start (a slice cut in its first bytes)
    int completedCycles = 0;  ///< cycles run to their end
  };

  /// The cycle ends of the slice from its vector mode: with grouping size G the ends G - 1, 2G - 1, ... up to 15;
  /// with vector lengths their running sums minus 1. Returns the count.
  static int buildCycleEnds(const SliceHeader& sliceHeader, int ends[16]);
  /// The slice number a refinement record carries: its base slice's, within the refinement slice that starts at
  /// `firstMb`. A neighbour is available only in the same base slice and the same refinement slice, as slices of
  /// the quality below and refinement slices are each decodable alone.
  static int refinementSliceId(int baseSliceId, unsigned firstMb) {
    return static_cast<int>((firstMb + 1) << 16) + (baseSliceId & 0xFFFF);
  }

  /// The walk of one refinement slice over `m_cMbData` (levels) against `m_pCurrMbData` (quality below), with the
  /// slice's macroblocks from its first_mb_in_slice for its num_mbs_in_slice (0: to the end of the picture).
  /// `budget` (null: none) counts coded coefficient symbols down; below 0 the walk stops after that symbol.
  StatusCode codeSlice(FgsSymbolCoder& coder, SliceHeader& refinementHeader, int64_t* budget, WalkResult& result);

  uint8_t m_bInitialised = 0;
  uint8_t m_bPictureReady = 0;
  YuvBufferLayout* const* m_ppLayouts = nullptr;
  TransformQuantizer* m_pTransformQuantizer = nullptr;
  PictureMacroblockData m_cMbData;
  PictureMacroblockData* m_pCurrMbData = nullptr;
  uint32_t m_uiWidthMbs = 0;
  uint32_t m_uiHeightMbs = 0;
  std::unique_ptr<FgsMbState[]> m_pStore;
  std::unique_ptr<FgsMbState[]> m_pStoreSaved;
  uint32_t m_uiStoreCount = 0;
  std::unique_ptr<Frame> m_pBaseRefFrame;
  SliceHeader* m_pSliceHeader = nullptr;
  uint8_t m_bRefineAll = 0;
  unsigned m_uiLayer = 0;

  /// The record index of store entry `storeIndex` (field pictures interleave their rows).
  uint32_t pictureIndexOf(uint32_t storeIndex) const { return pictureIndex(storeIndex); }
  /// The slice's macroblock addresses in slice-group order: from first_mb_in_slice, num_mbs_in_slice of them (all
  /// to the picture's end for 0).
  void collectSliceMbs(const SliceHeader& sliceHeader, std::vector<uint32_t>& addresses) const;
  /// The macroblock's header (and refined motion) was coded in the current pass.
  bool isHeaderCoded(uint32_t storeIndex) const;

private:
  struct WalkState;
  /// The state of a macroblock whose refined motion no longer predicts from the quality below: the base record's
  /// residual is cleared and every coefficient is new (the refinement levels are kept).
  StatusCode restartMbAfresh(MacroblockNeighbourhood& base, MacroblockNeighbourhood& mb);
  /// Motion refinement of one macroblock through `coder`; on any failure the macroblock keeps the base motion.
  StatusCode codeMotionRefinement(FgsSymbolCoder& coder, MacroblockNeighbourhood& base,
                                  MacroblockNeighbourhood& refinement);
  StatusCode initMbFromBase(MacroblockNeighbourhood& base, FgsMbState& state, bool transform8x8Allowed);
  /// A new pass: the states from the levels of the quality below (`fromLevels`), or carried on from the last pass.
  void restartPass(MacroblockData& base, FgsMbState& state, bool fromLevels);
  /// The record index of store entry `storeIndex` (field pictures interleave their rows).
  uint32_t pictureIndex(uint32_t storeIndex) const;
  StatusCode settle(WalkState& walk, FgsMbState& state, uint8_t& stateByte);
  StatusCode settleBlock(WalkState& walk, FgsMbState& state, FgsBlockKind kind, int block, bool field, bool parts);
  bool budgetSpent(const WalkState& walk) const;
  StatusCode walkSlice(FgsSymbolCoder& coder, SliceHeader& refinementHeader, int64_t* budget, WalkResult& result);
  void clearUncodedLevels(MacroblockData& base, MacroblockData& refinement, FgsMbState& state, bool field);
  StatusCode codeMbHeader(FgsSymbolCoder& coder, WalkState& walk, MacroblockNeighbourhood& base,
                          MacroblockNeighbourhood& refinement, FgsMbState& state);
  StatusCode codeBlockSignificance(FgsSymbolCoder& coder, WalkState& walk, MacroblockData& refinement,
                                   FgsMbState& state, FgsBlockKind kind, int block, int cyclePosition, bool field,
                                   bool parts);
  StatusCode codeCoefficientRefinement(FgsSymbolCoder& coder, WalkState& walk, MacroblockData& refinement,
                                       FgsMbState& state, FgsBlockKind kind, int block, int position, bool field,
                                       bool parts);

  std::vector<uint32_t> m_auiSliceMbs;
};

}  // namespace h264
