#pragma once

#include <array>
#include <cstdint>

#include "common/base/status.h"
#include "common/base/types.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "encoder/macroblock/mb_syntax_coder.h"
#include "encoder/macroblock/mb_trial_data.h"
#include "encoder/macroblock/quadrant_prediction_memo.h"
#include "encoder/macroblock/sub_block_motion_memo.h"

namespace h264 {

struct EncodingConfig;
class EncoderIntraPredictor;
class Frame;
class MacroblockNeighbourhood;
class MotionSearch;
class PictureBuffer16;
class RdCostModelIf;
class ReferenceFrameArray;
class SliceHeader;
class TransformQuantizer;
class BlockDistortion;
struct PredictionWeightTable;

/// The rate-distortion mode decision of the encoder. For one macroblock at a time it builds candidate codings
/// (intra, inter, skip, direct, inter-layer) in its candidate slots, measures each one's distortion and its exact bit
/// count, keeps the cheapest and stores the winner into the macroblock record and the pictures.
///
/// Rates are measured by writing a candidate's syntax elements through the ordinary macroblock syntax coder into
/// its own CAVLC/Exp-Golomb writer, whose sink is a bit counter. They are therefore CAVLC code lengths also in CABAC
/// slices. Writing a trial leaves its coefficient counts in the candidate's record, where later blocks of the same
/// candidate find them as CAVLC nC.
class MacroblockEncoder {
public:
  /// The five candidate slots: best, working, best sub-block, working sub-block, chroma cache.
  static constexpr int kNumTrials = 5;

  MacroblockEncoder();
  virtual ~MacroblockEncoder();
  MacroblockEncoder(const MacroblockEncoder&) = delete;
  MacroblockEncoder& operator=(const MacroblockEncoder&) = delete;

  /// Failure when a module is missing.
  StatusCode init(TransformQuantizer* transformQuantizer, EncoderIntraPredictor* intraPredictor,
                  MotionSearch* motionSearch, const EncodingConfig* codingParams, RdCostModelIf* rdCostModel,
                  BlockDistortion* distortion);
  StatusCode uninit();
  bool isInitialised() const { return m_bInitialised; }

  /// Before the first macroblock of every slice it decides: binds the measuring writer for the slice.
  StatusCode prepareSlice(SliceHeader& sliceHeader);

  // --- Decision drivers --------------------------------------------------------------------------------------------
  // `source`: the picture whose samples are coded (its layout's macroblock position is set here from the
  // neighbourhood). `reconstruction`: receives the winner's samples and supplies the intra neighbours; null stores
  // nothing. `cost` receives the winner's cost.

  /// An intra macroblock (I slices; intra decisions of layer pictures).
  StatusCode encodeIntraMb(MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood* base, Frame& source,
                           Frame* reconstruction, Frame* residual, Frame* prediction, Frame* baseReconstruction,
                           Frame* baseResidual, double lambda, double& cost);
  /// A P or B macroblock of the single-layer encoder (intra candidates included). Failure unless prepared.
  StatusCode encodeAvcMb(MacroblockNeighbourhood& neighbourhood, Frame& source, Frame* reconstruction,
                         const ReferenceFrameArray& list0, const ReferenceFrameArray& list1, double lambda,
                         double& cost);
  /// A macroblock of a low-pass inter picture of a layer, with or without base layer.
  StatusCode encodeEnhancementMb(MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood* base, Frame& source,
                                 Frame* reconstruction, Frame* residual, Frame* prediction, Frame* baseReconstruction,
                                 Frame* baseResidual, const ReferenceFrameArray& list0,
                                 const ReferenceFrameArray* list1, double lambda, double& cost, bool pSkipAllowed,
                                 int unused = 0);
  /// The motion-estimation pass of a layer picture: mode and motion only.
  StatusCode estimateMbMotionAndMode(MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood* base,
                                     Frame& source, Frame* baseReconstruction, Frame* baseResidual,
                                     const ReferenceFrameArray& list0, const ReferenceFrameArray& list1, int biPredIter,
                                     int iterSearchRange, double lambda, double& cost, bool skipAndDirectAllowed,
                                     bool baseModeAllowed, int unused = 0);
  /// Refined motion of an inter macroblock for progressive refinement.
  StatusCode redecideInterMb(MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood& decided, Frame& source,
                             Frame* prediction, Frame* refinementReference, MbBuffer16* baseResidual,
                             const ReferenceFrameArray& list0, const ReferenceFrameArray& list1, int biPredIter,
                             int iterSearchRange, double lambda, int qpSearchRange);

  // --- Residual coding with a QP search (layer pictures; defined in macroblock_qp_search.cpp) -----------------------

  /// The residual of a decided inter macroblock of a high-pass picture. `picture` holds the prediction error of the
  /// macroblock and receives the coded residual in place; `secondOutput` receives it too (null: not stored);
  /// `baseResidual` is the up-sampled base residual (needed with a base layer). QPs qp - range .. qp + range (clipped
  /// to 0..51) and both transforms are tried; the cheapest lambda * bits + distortion wins.
  StatusCode encodeResidualWithQpSearch(MacroblockNeighbourhood& neighbourhood, Frame& picture, Frame* secondOutput,
                                        Frame* baseResidual, bool& coded, double lambda, int qpRange);
  /// The progressive-refinement re-code of a macroblock: its refinement signal (the view of `refinementFrame`) coded
  /// directly, over the QPs [QP - qpRange, QP + qpRange] and the transform sizes its decided mode allows, for the
  /// least lambda * bits + distortion. The cheapest pass's levels replace `refinement` and its residual fields go
  /// into the macroblock; `significance` (the refinement map: one byte per scan position, luma from byte 384 in
  /// 8x8-major order, chroma from byte 640; 768 bytes), when given, starts every pass and receives the winner's
  /// marks. `keepAll` (or an intra macroblock, or an I slice) keeps every coded block. No picture is written.
  /// Intra16x16 macroblocks are refused.
  StatusCode recodeResidualWithQpSearch(MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood& decided,
                                        MbCoefficientRecord& refinement, Frame& refinementFrame, double lambda,
                                        bool keepAll, int qpRange, uint8_t* significance = nullptr);
  /// The base-mode candidate of a re-decision over a QP range: the best of the QPs and transforms lands in `best`.
  StatusCode estimateBaseModeQpRange(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                                     const ReferenceFrameArray& list1, MacroblockNeighbourhood& decided,
                                     const MbBuffer16& baseResidual, Frame& prediction, int qpRange);

  /// Stores a candidate as the macroblock's coding (every driver ends with it).
  StatusCode storeMacroblock(MacroblockNeighbourhood& neighbourhood, MbTrialData& candidate, Frame* residual,
                             Frame* prediction, bool discardResidual, const MbBuffer16* baseResidual);

  /// The motion-compensated prediction of an already decided macroblock into `target` at its position.
  StatusCode buildInterPrediction(MacroblockNeighbourhood& neighbourhood, Frame& target,
                                  const ReferenceFrameArray& list0, const ReferenceFrameArray& list1, bool deriveMotion,
                                  bool useBilinear, bool useMacroblockFlag);
  StatusCode compensateInterLayerPrediction(MacroblockNeighbourhood& neighbourhood, Frame& target,
                                            const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                            MacroblockNeighbourhood* modeNeighbourhood);
  /// Three doubles per picture of `list` (luma weight, two chroma weights) into `weights`.
  StatusCode estimateWeights(const SliceHeader& sliceHeader, double* weights, Frame& source,
                             const ReferenceFrameArray& list);

  // --- Candidates ----------------------------------------------------------------------------------------------------
  // Each builds in `working`, and exchanges the two slots when it is strictly cheaper than `best`.

  StatusCode estimateIntra16x16(MbTrialData*& working, MbTrialData*& best, bool bSliceCodes);
  StatusCode estimateIntra8x8(MbTrialData*& working, MbTrialData*& best, bool bSliceCodes);
  StatusCode estimateIntra4x4(MbTrialData*& working, MbTrialData*& best, bool bSliceCodes);
  StatusCode estimatePSkip(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                           const ReferenceFrameArray& list1);
  StatusCode estimateBDirect(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                             const ReferenceFrameArray& list1, MacroblockNeighbourhood* base, bool residualPrediction,
                             bool evaluate);
  StatusCode estimateBaseModeCandidate(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                                       const ReferenceFrameArray& list1, Frame* baseReconstruction, bool bSliceCodes,
                                       MacroblockNeighbourhood* base, MacroblockNeighbourhood& current,
                                       bool residualPrediction);
  StatusCode estimateIntraFromBase(MbTrialData*& working, MbTrialData*& best, Frame* baseReconstruction,
                                   bool bSliceCodes, MacroblockNeighbourhood* base);
  StatusCode estimateInter8x8(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                              const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange,
                              MacroblockNeighbourhood* base, bool residualPrediction);
  StatusCode estimateInter8x8Transform8x8(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                                          const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange,
                                          MacroblockNeighbourhood* base, bool residualPrediction);

  // Inter partitions with motion search (defined in encoder/search/inter_partition_estimation.cpp).
  StatusCode estimateInter16x16(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                                const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange,
                                MacroblockNeighbourhood* base, bool residualPrediction);
  StatusCode estimateInter16x8(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                               const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange,
                               MacroblockNeighbourhood* base, bool residualPrediction);
  StatusCode estimateInter8x16(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                               const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange,
                               MacroblockNeighbourhood* base, bool residualPrediction);
  /// The five partitionings in their order (16x16, 16x8, 8x16, 8x8, 8x8 with the 8x8 transform), each competing
  /// with the best so far in m_pWork/m_pBest; stops at the first failure.
  StatusCode estimateInterCandidates(const ReferenceFrameArray& list0, const ReferenceFrameArray& list1, int biPredIter,
                                     int iterSearchRange, MacroblockNeighbourhood* base, bool residualPrediction);
  // Sub-blocks of the 8x8 candidates; `row` 0..3 is the 8x8 block (first 4x4 block 0, 2, 8, 10).
  StatusCode estimateSubDirect8x8(int row, MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                                  const ReferenceFrameArray& list1, bool transform8x8, int extraBits,
                                  MacroblockNeighbourhood* base);
  StatusCode estimateSub8x8(int row, MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                            const ReferenceFrameArray& list1, bool transform8x8, int biPredIter, int iterSearchRange,
                            int extraBits, MacroblockNeighbourhood* base);
  StatusCode estimateSub8x4(int row, MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                            const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange, int extraBits,
                            MacroblockNeighbourhood* base);
  StatusCode estimateSub4x8(int row, MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                            const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange, int extraBits,
                            MacroblockNeighbourhood* base);
  StatusCode estimateSub4x4(int row, MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                            const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange, int extraBits,
                            MacroblockNeighbourhood* base);

  // --- Cost completion, comparison and residual coding ------------------------------------------------------------

  /// Distortions, macroblock type and coded block pattern bits, and the cost of an intra-type candidate.
  StatusCode finishRdCost(MbTrialData& candidate, uint32_t bits, bool bSliceCodes, bool omitMbType);
  /// Keeps the cheaper candidate in `best`; equal costs keep the earlier one.
  static void compareAndSwap(MbTrialData*& working, MbTrialData*& best) {
    if (working->getCost() < best->getCost()) {
      MbTrialData* const other = best;
      best = working;
      working = other;
    }
  }

  /// One luma 4x4 block (raster index): coded, reconstructed into the candidate, its bits added to `bits` (1 when it
  /// has no level) and its bit set in `codedMask`.
  StatusCode codeLumaBlock4x4(MbTrialData& candidate, int blk, uint32_t& bits, uint32_t& codedMask,
                              uint8_t* significance);
  /// One luma 8x8 block (0..3, first 4x4 block `blk`); a coded block sets 0x33 << blk in `codedMask`.
  StatusCode codeLumaBlock8x8(MbTrialData& candidate, int blk8x8, int blk, uint32_t& bits, uint32_t& codedMask,
                              uint8_t* significance);
  /// The luma of one 8x8 group (0..3): one 8x8 block or its four 4x4 blocks (their levels' cost is added to the
  /// writer's coefficient cost).
  StatusCode codeLumaGroup(MbTrialData& candidate, int blk8x8, bool transform8x8, uint32_t& bits, uint32_t& codedMask,
                           uint8_t* significance);
  /// Drops the levels of one 8x8 group: its samples go back to the prediction and its coefficients are cleared.
  static void dropLumaGroup(MbTrialData& candidate, int blk8x8, bool transform8x8, uint8_t* significance);
  /// All luma in 8x8 groups with the group and macroblock rules: a group whose levels cost no more than the group
  /// limit is dropped, then all luma when the kept groups together cost no more than the macroblock limit.
  /// `keepEverything` keeps every level; with `keepLevelsOf` a dropped group keeps the levels where that base
  /// macroblock has levels. The kept groups' blocks go to `mask`, their bits and cost to `bits` and `keptCost`.
  StatusCode codeLumaWithCostRules(MbTrialData& candidate, bool transform8x8, bool keepEverything,
                                   uint8_t* significance, const MacroblockData* keepLevelsOf, uint32_t& mask,
                                   uint32_t& bits, uint32_t& keptCost);
  /// Both chroma components; the chroma value goes to bits 16..17 of `codedMask`.
  StatusCode codeChromaResidual(MbTrialData& candidate, uint32_t& codedMask, uint32_t& bits, uint8_t* significance);
  /// The coded block pattern word of a 4x4 mask with the chroma value in bits 16..17.
  static uint32_t buildCbpWord(uint32_t mask);
  StatusCode encodeInterResidual(MbTrialData& candidate, MacroblockNeighbourhood* base,
                                 const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                 bool motionCountedByCaller, uint32_t extraBits, bool predictionReady,
                                 Frame* baseIntraFrame);
  StatusCode encodeInterResidual8x8(MbTrialData& candidate, MacroblockNeighbourhood* base,
                                    const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                    bool motionCountedByCaller, uint32_t extraBits, bool predictionReady,
                                    Frame* baseIntraFrame);
  /// One 8x8 sub-block for the sub-block decisions; the candidate's cost becomes the block's cost.
  StatusCode encodeSubBlockResidual(MbTrialData& candidate, const ReferenceFrameArray& list0,
                                    const ReferenceFrameArray& list1, int blk, int position, bool transform8x8,
                                    uint32_t extraBits);
  StatusCode retryTransform8x8(MbTrialData*& working, MbTrialData*& best, MbTrialData* candidate,
                               const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                               MacroblockNeighbourhood* base, Frame* baseIntraFrame);
  /// Dequantised copy of the current macroblock's levels.
  StatusCode dequantizeMbLevels(MacroblockNeighbourhood& neighbourhood, int16_t* levels) const;
  /// Quality layers: a base-mode candidate's luma 8x8 group `blk8x8` (or all luma for -1) keeps its levels only where
  /// the base macroblock has levels, and its samples become the prediction plus those levels' reconstruction.
  StatusCode keepBaseSignificantLevels(MbTrialData& candidate, const MacroblockData& baseMb, int blk8x8,
                                       bool transform8x8);

  // --- Settings written by the layer encoder and the slice coder ---------------------------------------------------
  void setDirectAllowed(bool allowed) { m_bDirectAllowed = allowed; }
  void setIntraBaseAllowed(bool allowed) { m_bIntraBaseAllowed = allowed; }
  void setBaseIntraFrame(Frame* frame) { m_pBaseIntraFrame = frame; }
  /// Loss-aware decision: on or off, the layer's index and the loss rates (percent) of layers 0 to 7 (null keeps
  /// them).
  void setLardo(bool on, int layer, const int32_t* lossRates);
  /// The frame whose distortion map and samples the current picture's expected channel distortion starts from; null
  /// for none.
  void setLardoMapFrame(Frame* mapFrame) { m_pLardoMapFrame = mapFrame; }
  void setLayerScale(int layer, double x, double y) {
    if (layer >= 0 && layer < kMaxLayers) {
      m_aScale[static_cast<size_t>(layer)] = {x, y};
    }
  }
  bool isLardo() const { return m_bLardo; }

  // Loss-aware decision: expected channel distortion, from the per-4x4 distortion maps of the pictures.
  /// What the block of `width4` x `height4` 4x4 blocks from 4x4 block `blk`, displaced by `mv`, inherits from
  /// reference `refIdx` (from 1) of `list`: the map values under its samples, summed and divided by 16. A reference
  /// without a map gives 0.
  int32_t lardoSourceTerm(const ReferenceFrameArray& list, int refIdx, const MacroblockNeighbourhood& neighbourhood,
                          int blk, int width4, int height4, const MotionVector& mv) const;
  /// A partition's term with the vectors of its first block in each list used, averaged when both are used.
  int32_t lardoPartitionTerm(MbTrialData& candidate, const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                             int blk, int width4, int height4) const;
  /// The 16 4x4 blocks' terms, each with its own vectors.
  int32_t lardoBlockSum(MbTrialData& candidate, const ReferenceFrameArray& list0,
                        const ReferenceFrameArray& list1) const;
  /// The base layer's map under the macroblock's 16 4x4 blocks, at the scaled positions.
  int32_t lardoBaseSum(const MacroblockNeighbourhood& neighbourhood, const Frame* baseFrame) const;
  /// Adds `penalty` to the candidate's cost and keeps it for its 8x8-transform retry.
  void addLardoPenalty(MbTrialData& candidate, int32_t penalty, bool keep);
  /// The stored macroblock's new map values in `coded`'s map (nothing when it has none).
  StatusCode updateLardoMap(const MacroblockNeighbourhood& stored, Frame& coded, const ReferenceFrameArray* list0,
                            const ReferenceFrameArray* list1, const Frame* baseFrame);

  /// The working candidate (for tests).
  MbTrialData*& working() { return m_pWork; }
  /// The 8x8 sub-macroblock searches of the inter decision in progress (estimateInterCandidates), null outside one.
  SubBlockMotionMemo* subBlockMotionMemo() { return m_bSubBlockMemoOpen ? &m_cSubBlockMemo : nullptr; }

  // The modules (borrowed).
  const EncodingConfig* m_pCodingParams = nullptr;
  TransformQuantizer* m_pTransformQuantizer = nullptr;
  EncoderIntraPredictor* m_pIntraPredictor = nullptr;
  MotionSearch* m_pMotionSearch = nullptr;
  RdCostModelIf* m_pRdCostModel = nullptr;
  BlockDistortion* m_pDistortion = nullptr;

protected:
  /// Opening of every driver: cost model, trials, chroma cache, source macroblock.
  StatusCode openDecision(MacroblockNeighbourhood& neighbourhood, int qp, double lambda, Frame& source,
                          Frame* reconstruction);
  /// The common start of the intra candidates.
  void startIntraCandidate(MbTrialData& candidate);
  /// Whether an intra candidate that charges at least `fewestBits` cannot beat `best` (its cost is at least that of
  /// those bits at no distortion, and the swap needs a smaller cost), so that it need not be tried.
  bool intraCandidateLoses(const MbTrialData& best, uint32_t fewestBits) const;
  StatusCode chooseIntra4x4Block(MbTrialData& candidate, int blk, uint32_t& bits, uint32_t& codedMask);
  StatusCode chooseIntra8x8Block(MbTrialData& candidate, int blk8x8, uint32_t& bits, uint32_t& codedMask);
  StatusCode chooseChromaMode(MbTrialData& candidate, uint32_t& codedMask, uint32_t& bits);
  /// The inter residual of both transforms; `transform8x8` selects.
  StatusCode codeInterResidual(MbTrialData& candidate, MacroblockNeighbourhood* base, const ReferenceFrameArray& list0,
                               const ReferenceFrameArray& list1, bool motionCountedByCaller, uint32_t extraBits,
                               bool predictionReady, Frame* baseIntraFrame, bool transform8x8);
  /// The 8x8 candidates: sub-block decisions, then the residual of the whole macroblock.
  StatusCode assembleInter8x8(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                              const ReferenceFrameArray& list1, int biPredIter, int iterSearchRange,
                              MacroblockNeighbourhood* base, bool residualPrediction, bool transform8x8);
  StatusCode buildCandidatePrediction(MbTrialData& candidate, const ReferenceFrameArray& list0,
                                      const ReferenceFrameArray& list1, Frame* baseIntraFrame);
  /// The inter prediction of the 8x8 quadrant whose first 4x4 block is `blk` into the candidate's samples, taken
  /// from the quadrant memo when the inter decision has already built it for the same motion.
  StatusCode compensateQuadrant(MbTrialData& candidate, int blk, const ReferenceFrameArray& list0,
                                const ReferenceFrameArray& list1);
  /// Luma, Cb and Cr sums of squared differences of the candidate's samples into its record.
  void measureDistortion(MbTrialData& candidate);
  const uint8_t* scalingList(int index) const;
  /// Whether the slice has a base layer and a base neighbourhood is given.
  bool isBaseAvailable(const MacroblockNeighbourhood* base) const;
  /// Whether the reader sees the macroblock as predicted from a base layer: the slice has one, a base neighbourhood
  /// is given and the macroblock lies inside the window (it may send base_mode_flag and the residual-prediction
  /// flag). Elsewhere the macroblock is coded as in a slice without base layer.
  bool isBaseAvailableFor(const MacroblockNeighbourhood& current, const MacroblockNeighbourhood* base) const;
  /// The classes a macroblock may take in an MBAFF frame: the bottom macroblock of a field pair keeps the class
  /// (intra or inter) of its top partner, except that it may still be inter over an intra partner when its base
  /// macroblock or that one's partner is inter. Both are open everywhere else.
  struct ClassRule {
    bool intraAllowed = true;
    bool interAllowed = true;
  };
  static ClassRule pairClassRule(const MacroblockNeighbourhood& neighbourhood, const MacroblockNeighbourhood* base);
  /// The up-sampled base residual of the macroblock into m_cBaseResidualMb; Failure without the frame.
  StatusCode loadBaseResidual(const MacroblockNeighbourhood& neighbourhood, Frame* baseResidual);
  /// The candidate in `best` coded again with list 1's pictures in place of list 0's (same indices and vectors).
  StatusCode recodeWithList1(MbTrialData& candidate, MacroblockNeighbourhood* base, const ReferenceFrameArray& list1,
                             bool subtractBaseResidual);
  /// Measures through the candidate's neighbourhood as if the slice were a P slice, until restored.
  void useSliceCodes(MbTrialData& candidate, bool bSliceCodes);
  void restoreSliceCodes(MbTrialData& candidate);
  /// Writes a candidate's mb_type (mode 36 as 6) and, for 8x8 modes, its sub_mb_types, into the counter.
  StatusCode countMbType(MbTrialData& candidate);

  CountingBitWriter m_cBitCounter;
  VlcSyntaxWriter m_cVlcWriter{false};
  MbSyntaxCoder m_cSyntaxCoder;

  bool m_bInitialised = false;
  std::array<MbTrialData, kNumTrials> m_aTrial;
  MbTrialData* m_pBest = &m_aTrial[0];
  MbTrialData* m_pWork = &m_aTrial[1];
  MbTrialData* m_pSubBest = &m_aTrial[2];
  MbTrialData* m_pSubWork = &m_aTrial[3];
  MbTrialData* m_pChromaCache = nullptr;
  MbBuffer16* m_pSourceMb = nullptr;
  PictureBuffer16* m_pRecPicture = nullptr;
  /// Where intra candidates find their neighbours: the reconstruction, or the source when nothing is stored.
  const PictureBuffer16* m_pNeighbourPicture = nullptr;
  SliceHeader* m_pSliceHeader = nullptr;

  // Loss-aware decision (layers only).
  bool m_bLardo = false;
  int32_t m_iLardoLayer = 0;
  std::array<int32_t, kMaxLayers> m_aiLossRate{};
  struct Scale {
    double x = 1;
    double y = 1;
  };
  std::array<Scale, kMaxLayers> m_aScale{};
  Frame* m_pLardoMapFrame = nullptr;
  Frame* m_pBaseIntraFrame = nullptr;
  int32_t m_iLardoPenalty = 0;
  double m_dAverage = 0.5;
  bool m_bDirectAllowed = true;
  bool m_bIntraBaseAllowed = true;
  /// The slice of the current macroblock, and the same as a P slice for candidates counted with P-slice codes.
  const MbSliceContext* m_pSliceContext = nullptr;
  MbSliceContext m_cPSliceContext;
  /// The chroma choice of the macroblock: chroma value and bits, kept with the cache.
  uint32_t m_uiChromaValue = 0;
  uint32_t m_uiChromaBits = 0;
  /// The up-sampled base residual of the current macroblock (layer decisions).
  MbBuffer16 m_cBaseResidualMb;
  bool m_bBaseResidualLoaded = false;
  /// Dequantised levels of a candidate (quality-layer zeroing).
  alignas(16) std::array<int16_t, 384> m_asDequantWork{};
  /// Dequantised chroma of the candidate being coded (two DC groups).
  alignas(16) std::array<int16_t, 128> m_asChromaWork{};
  /// Quadrant predictions of the inter decision in progress; used only while a QuadrantMemoScope holds it open (in
  /// estimateMbMotionAndMode and estimateInterCandidates, whose macroblock, lists and slice stay fixed).
  QuadrantPredictionMemo m_cQuadrantMemo;
  bool m_bQuadrantMemoOpen = false;
  /// The 8x8 sub-macroblock searches of one estimateInterCandidates call (its lists, base and search settings fixed):
  /// opened emptied there, closed when it returns.
  SubBlockMotionMemo m_cSubBlockMemo;
  bool m_bSubBlockMemoOpen = false;
  /// Opens the memo, emptied, for the scope of one decision (macroblock, lists and slice fixed), unless an enclosing
  /// scope of the same decision holds it open already.
  class QuadrantMemoScope {
  public:
    explicit QuadrantMemoScope(MacroblockEncoder& encoder)
        : m_rEncoder(encoder), m_bOpened(!encoder.m_bQuadrantMemoOpen) {
      if (m_bOpened) {
        m_rEncoder.m_cQuadrantMemo.clear();
        m_rEncoder.m_bQuadrantMemoOpen = true;
      }
    }
    ~QuadrantMemoScope() {
      if (m_bOpened) {
        m_rEncoder.m_bQuadrantMemoOpen = false;
      }
    }
    QuadrantMemoScope(const QuadrantMemoScope&) = delete;
    QuadrantMemoScope& operator=(const QuadrantMemoScope&) = delete;

  private:
    MacroblockEncoder& m_rEncoder;
    bool m_bOpened;
  };
};

}  // namespace h264
