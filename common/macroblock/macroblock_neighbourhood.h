#pragma once

#include <array>
#include <cstdint>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/motion_vector.h"
#include "common/macroblock/reference_picture_entry.h"

namespace h264 {

class SliceHeader;
class ReferenceFrameArray;
struct SliceDeblockingRecord;

/// What the neighbourhood needs of its slice, taken once per slice from the slice header and its parameter sets.
struct MbSliceContext {
  SliceType sliceType = SliceType::I;
  PictureStructure pictureStructure = PictureStructure::Frame;
  bool mbaff = false;
  bool directSpatialMvPred = false;
  bool direct8x8Inference = false;
  bool constrainedIntraPred = false;
  std::array<int, 2> numRefIdxActive{};  ///< num_ref_idx_lX_active_minus1 + 1 of the slice.
  int maxVerticalMv =
      0;  ///< MaxVmvR of the level in quarter samples, for frame macroblocks; 0 for a level without a row.
};

/// Selects the predictor of motion-vector prediction for partitions that prefer one neighbour (H.264 8.4.1.3).
enum MvPredictionDirection : int {
  kPredictFromA = 0,
  kPredictFromB = 1,
  kPredictFromC = 2,
  kPredictFromMedian = 3,
};

/// The view of one macroblock that every macroblock-level tool receives: the current record, its MBAFF partner, the
/// neighbouring records (outside the picture, another slice group or another slice gives the unavailable record), the
/// co-located records of direct prediction, the slice header and the slice's deblocking record.
///
/// It holds the neighbour derivation of H.264 6.4 with MBAFF frames, motion-vector prediction (8.4.1.3), P_Skip, the
/// direct modes (8.4.1.2), the mapping of modes to mb_type and sub_mb_type, and the context-index increments and
/// predictions of the entropy coders (9.2.1, 9.3.3.1.1).
class MacroblockNeighbourhood {
public:
  /// A neighbour's vector and reference index as the current macroblock sees them.
  struct MvWithRef {
    MotionVector mv;
    int8_t refIdx = 0;
  };

  static constexpr int kMaxHorizontalMv = 8192;
  /// MaxVmvR in quarter samples for `levelIdc`, halved for field macroblocks; 0 for a level without a row.
  static int getMaxVerticalMv(int levelIdc, bool field);

  /// The records and values of one macroblock, as `PictureMacroblockData::prepareMacroblock` hands them over.
  struct Records {
    MacroblockData* current = nullptr;
    MacroblockData* pair = nullptr;
    MacroblockData* left = nullptr;
    MacroblockData* above = nullptr;
    MacroblockData* aboveLeft = nullptr;
    MacroblockData* aboveRight = nullptr;
    MacroblockData* above2 = nullptr;
    MacroblockData* aboveLeft2 = nullptr;
    MacroblockData* aboveRight2 = nullptr;
    MacroblockData* belowLeft = nullptr;
    MacroblockData* unavailable = nullptr;
    const MacroblockData* colFirst = nullptr;
    const MacroblockData* colSecond = nullptr;
    SliceHeader* sliceHeader = nullptr;
    const SliceDeblockingRecord* sliceRecord = nullptr;
    const MbSliceContext* slice = nullptr;
    int mbX = 0;
    int mbY = 0;
    bool top = true;
    bool colTopCloser = false;
    bool colFieldPicture = true;
    uint8_t qpPred = 0;
  };

  MacroblockNeighbourhood() = default;
  explicit MacroblockNeighbourhood(const Records& records) { setup(records); }
  /// Stores the records, clears the scratch and derives MBAFF, parity, structure and the intra availability mask.
  /// Inline: every macroblock of every pass comes through here, and the caller's `Records` then never reaches memory.
  void setup(const Records& records) {
    m_pCurr = records.current;
    m_pPair = records.pair;
    m_pLeft = records.left;
    m_pAbove = records.above;
    m_pAboveLeft = records.aboveLeft;
    m_pAboveRight = records.aboveRight;
    m_pAbove2 = records.above2;
    m_pAboveLeft2 = records.aboveLeft2;
    m_pAboveRight2 = records.aboveRight2;
    m_pBelowLeft = records.belowLeft;
    m_pUnavailable = records.unavailable;
    m_pColFirst = records.colFirst;
    m_pColSecond = records.colSecond;
    m_pSliceHeader = records.sliceHeader;
    m_pSliceRecord = records.sliceRecord;
    m_pSlice = records.slice;
    m_aPred = {};
    m_iMbX = records.mbX;
    m_iMbY = records.mbY;
    m_bTop = records.top;
    m_bColTopCloser = records.colTopCloser;
    m_bColFieldPicture = records.colFieldPicture;
    m_ucQpPred = records.qpPred;
    m_bMbaff = m_pSlice->mbaff;
    m_bIsTopParity = isField(m_pSlice->pictureStructure) ? m_pSlice->pictureStructure == PictureStructure::TopField
                                                         : (m_iMbY & 1) == 0;
    deriveStructureAndMask();
  }

  // --- The records --------------------------------------------------------------------------------------------------
  MacroblockData& current() const { return *m_pCurr; }
  /// Makes `record` the current macroblock of a copy of this neighbourhood (the encoder's candidates); the
  /// neighbours, slice and position stay.
  void rebindCurrent(MacroblockData& record) {
    m_pCurr = &record;
    m_cSpatialDirect.valid = false;
  }
  /// Lets a candidate's copy be measured as in another kind of slice (the encoder counts some mb_types with P-slice
  /// codes).
  void rebindSlice(const MbSliceContext& slice) {
    m_pSlice = &slice;
    m_cSpatialDirect.valid = false;
  }
  MacroblockData& pair() const { return *m_pPair; }
  const MacroblockData& unavailable() const { return *m_pUnavailable; }
  SliceHeader& sliceHeader() const { return *m_pSliceHeader; }
  const SliceDeblockingRecord* sliceRecord() const { return m_pSliceRecord; }
  const MbSliceContext& slice() const { return *m_pSlice; }
  /// The raw neighbour records, as deblocking reads them: (x-1, y), (x, y-1), (x-1, y-1), (x, y-2), (x-1, y+1).
  const MacroblockData& left() const { return *m_pLeft; }
  const MacroblockData& above() const { return *m_pAbove; }
  const MacroblockData& aboveLeft() const { return *m_pAboveLeft; }
  const MacroblockData& above2() const { return *m_pAbove2; }
  const MacroblockData& belowLeft() const { return *m_pBelowLeft; }
  int mbX() const { return m_iMbX; }
  int mbY() const { return m_iMbY; }
  bool isTop() const { return m_bTop; }
  bool isMbaff() const { return m_bMbaff; }
  bool isTopParity() const { return m_bIsTopParity; }
  /// The current macroblock's field flag (its mode record's); always 0 outside MBAFF frames.
  bool isFieldMb() const { return m_pCurr->m_bFieldMb; }
  /// A field picture, or a field macroblock of an MBAFF frame.
  bool isFieldStructure() const { return m_iPictureStructure != PictureStructure::Frame; }
  /// The structure of the macroblock: a field macroblock of an MBAFF frame is the top field at the top of its pair.
  PictureStructure getPictureStructure() const { return m_iPictureStructure; }
  uint8_t getQpPred() const { return m_ucQpPred; }
  /// Bits of neighbours NOT available for intra prediction: 0 left, 1 above, 2 above-left, 3 above-right of the
  /// upper half; 4 left, 5 above (clear), 6 above-left, 7 above-right (set) of the lower half.
  uint32_t getIntraAvailMask() const {
    if (!m_bIntraAvailMaskValid) {
      computeIntraAvailMask();
    }
    return m_uiIntraAvailMask;
  }
  bool isInCurrentSlice(const MacroblockData& record) const { return record.m_iSliceId == m_pCurr->m_iSliceId; }

  // --- Neighbours (H.264 6.4.10.1, 6.4.11.4) ------------------------------------------------------------------------
  /// The field flag of the current macroblock and its partner, and of their four motion records.
  void setFieldMbFlag(bool field);
  /// mb_field_decoding_flag of a pair whose flag is not coded: the left pair's, else the above pair's, else frame.
  bool inferFieldFlag() const;
  int getNumRefIdxActive(int list) const;
  /// Macroblock-level neighbours A and B.
  const MacroblockData& getLeftMb() const;
  const MacroblockData& getAboveMb() const;
  /// 4x4-block neighbours: the record holding the neighbour of 4x4 block `blk`; `blk` becomes the neighbour's index.
  const MacroblockData& getLeftBlockMb(int& blk) const;
  const MacroblockData& getAboveBlockMb(int& blk) const;
  /// `blk` is the top-right 4x4 block of the partition.
  const MacroblockData& getAboveRightBlockMb(int& blk) const;
  const MacroblockData& getAboveLeftBlockMb(int& blk) const;
  /// The left neighbour at the block's last sample row.
  const MacroblockData& getLeftBlockMbLastRow(int& blk) const;

  // --- Motion-vector prediction (H.264 8.4.1.3) ---------------------------------------------------------------------
  /// `refIdx` is 1-based; `dir` a `MvPredictionDirection`; `blkC` the top-right 4x4 block of the partition.
  void predictMv(MotionVector& out, int refIdx, int list, int dir, int blk, int blkC);
  /// A, B and C (C replaced by D when unavailable) into the scratch.
  void loadMvNeighbours(int list, int blk, int blkC);
  /// A and B; C = `c` with reference index 1.
  void loadMvPredictionNeighbours(const MotionVector& c, int list, int blk);
  void predictFromScratch(MotionVector& out, int refIdx, int dir) const;
  void getNeighbourMvs(std::array<MotionVector, 3>& out) const;
  const std::array<MvWithRef, 3>& getScratch() const { return m_aPred; }
  /// The neighbour's vector and reference index, converted between field and frame for the current macroblock.
  MvWithRef getMvRef(const MacroblockData& neighbour, int blk, int list) const {
    const MbMotionRecord& motion = *neighbour.m_apMotion[list];
    MvWithRef result{motion.m_aMv[blk], static_cast<int8_t>(motion.getRefIdx(blk))};
    // Only an MBAFF frame mixes frame and field macroblocks (H.264 8.4.1.3.1); in a field picture every record is of
    // the picture's own kind, whatever field flag motion taken over from a base layer carries.
    if (m_bMbaff) {
      convertMixedMvRef(result, motion.m_bFieldMb);
    }
    return result;
  }

  /// The P_Skip vector (H.264 8.4.1.1).
  void getPSkipMv(MotionVector& out);
  /// Writes P_Skip motion to the current list-0 record: reference indices 1, entries = element 1 of list 0.
  void setPSkipMotion();
  bool isMvInRange(const MotionVector& mv) const;
  /// The entry of 1-based index `refIdx` of list `list` for the macroblock's structure; {null, 0} outside the list.
  ReferencePictureEntry getReferenceEntry(int list, int refIdx) const { return referenceEntry(list, refIdx); }
  /// A reference index read from the stream: InvalidValue outside 1 .. num_ref_idx_active (doubled for field
  /// macroblocks of MBAFF frames), NotAvailable when the list holds no picture there.
  StatusCode checkReferenceIndex(int list, int refIdx) const;

  // --- Direct modes (H.264 8.4.1.2) ---------------------------------------------------------------------------------
  /// Derives the motion of the 8x8 block whose first 4x4 block is `blk` (0, 2, 8, 10) into both current motion
  /// records: spatial or temporal as the slice says. `direct8x8Inference` receives the SPS flag. Returns whether
  /// every derived vector is within the level's range, or false when temporal direct finds no reference and
  /// `allowRefFallback` is false (received slices always pass false); then the block's motion is untouched.
  bool predictDirect(int blk, bool& direct8x8Inference, bool allowRefFallback, const ReferenceFrameArray* list0,
                     const ReferenceFrameArray* list1);
  /// The POCs of the pictures that the co-located picture's lists held (index 1..32 of each list; -1 none): a layer
  /// picture's records keep reference indices only, so its blocks' pictures are found again by their POCs.
  using ColocatedReferencePocs = std::array<std::array<int, 33>, 2>;
  /// Always temporal direct; with direct_8x8_inference the scale factor comes from the two given lists. With
  /// `colocatedPocs`, a co-located block without a reference entry finds its picture by POC in the given list 0.
  bool predictDirectWithLists(int blk, bool& direct8x8Inference, bool allowRefFallback,
                              const ReferenceFrameArray* list0, const ReferenceFrameArray* list1,
                              const ColocatedReferencePocs* colocatedPocs = nullptr);
  /// The decoder's form of `predictDirect`: both lists are written and the level range is not checked (only the
  /// encoder acts on it); NotAvailable when temporal direct finds no list-0 picture for the co-located reference and
  /// `allowRefFallback` is false (with it, the first list-0 picture is taken).
  StatusCode deriveDirectMotion(int blk, bool allowRefFallback = false);
  /// The co-located record of the current parity.
  const MacroblockData& getColocatedMb() const { return m_bIsTopParity ? *m_pColFirst : *m_pColSecond; }

  // --- mb_type and sub_mb_type --------------------------------------------------------------------------------------
  /// mb_type including the skip offset of P and B slices; -1 for a mode without one.
  int getMbTypeCode() const;
  /// Sets mode and directions from mb_type as coded; InvalidValue for a code out of range.
  StatusCode setMbTypeCode(int code);
  int getSubMbTypeCode(int blk8x8) const;
  /// ORs the direction into the block's nibble: clear the directions first.
  StatusCode setSubMbTypeCode(int blk8x8, int code);

  // --- Entropy-coding contexts (H.264 9.2.1, 9.3.3.1.1) -------------------------------------------------------------
  int ctxIncSkipFlag();
  int ctxIncMbFieldFlag() const;
  int ctxIncMbTypeI() const;
  int ctxIncMbTypeB() const;
  int ctxIncBaseModeFlag() const;
  int ctxIncTransform8x8Flag() const;
  int ctxIncIntraChromaPredMode() const;
  /// Predicted Intra4x4/8x8 mode of 4x4 block `blk`.
  int getPredIntraPredMode(int blk) const;
  /// -1 when the block's mode is the predicted one, else rem_intra_pred_mode.
  int getIntraPredModeCode(int blk) const;
  int ctxIncRefIdxLeft(int list, int blk) const;
  int ctxIncRefIdxAbove(int list, int blk) const;
  int ctxIncRefIdx(int list, int blk) const;
  void getLeftMvd(MotionVector& out, int list, int blk) const;
  void getAboveMvd(MotionVector& out, int list, int blk) const;
  /// absMvdComp sums of the left and above blocks for CABAC mvd contexts, component 0 x, 1 y.
  int getMvdSum(int list, int blk, int component) const;
  int getLeftCbpLumaBit(int blk) const;
  int getAboveCbpLumaBit(int blk) const;
  int getLeftFgsCbpLumaBit(int blk) const;
  int getAboveFgsCbpLumaBit(int blk) const;
  int getLeftCbpChroma() const;
  int getAboveCbpChroma() const;
  int getLeftRawCbpChroma() const;
  int getAboveRawCbpChroma() const;
  /// `b`: 0..15 luma 4x4, 16..19 Cb AC, 20..23 Cr AC, 24 Cb DC, 25 Cr DC, 26 luma DC, 27..30 luma 8x8.
  int getLeftCodedBlockFlag(int b) const;
  int getAboveCodedBlockFlag(int b) const;
  int ctxIncCodedBlockFlag(int b) const;
  /// nC of CAVLC (H.264 9.2.1) for a luma 4x4 block and for chroma AC block `b` (0..3 Cb, 4..7 Cr).
  int getLumaNc(int blk) const;
  int getChromaNc(int b) const;
  /// The table class of nC: 0 for n < 2, 1 for 2..3, 2 for 4..7, 3 for 8 and more.
  int getLumaNcClass(int blk) const;
  int getChromaNcClass(int b) const;

private:
  friend class PictureMacroblockData;

  void deriveStructureAndMask() {
    if (isField(m_pSlice->pictureStructure)) {
      m_iPictureStructure = m_pSlice->pictureStructure;
    } else if (m_bMbaff && m_pCurr->m_bFieldMb) {
      m_iPictureStructure = m_bTop ? PictureStructure::TopField : PictureStructure::BottomField;
    } else {
      m_iPictureStructure = PictureStructure::Frame;
    }
    m_bIntraAvailMaskValid = false;
    m_cSpatialDirect.valid = false;
  }
  void computeIntraAvailMask() const;
  /// `loadMvNeighbours` outside MBAFF frames (where every macroblock is the top of its own), by table.
  void loadMvNeighboursWithoutPairs(int list, int blk, int blkC);
  /// A neighbour's vector and reference index in the field or frame units of the current macroblock.
  void convertMixedMvRef(MvWithRef& result, bool neighbourField) const;
  bool isIntraUnavailable(const MacroblockData& record) const;
  int refIdxForContext(const MacroblockData& neighbour, int list, int blk) const;
  int cbpLumaBit(const MacroblockData& neighbour, int blk, bool intra16x16Rule) const;
  int codedBlockFlag(const MacroblockData& neighbour, int bit) const;
  ReferencePictureEntry referenceEntry(int list, int refIdx) const;
  bool hasReferenceList(int list) const;
  // Direct modes.
  struct ColocatedMotion {
    MotionVector mv;     ///< Scaled vertically to the current macroblock's field or frame units.
    MotionVector rawMv;  ///< As the co-located block holds it.
    int refIdx = -1;
    int list = 0;  ///< The co-located block's list that `refIdx` counts in.
    ReferencePictureEntry refPic;
  };
  ColocatedMotion readColocated(int blk) const;
  bool predictSpatialDirect(int blk, bool direct8x8Inference, const ReferenceFrameArray* list0,
                            const ReferenceFrameArray* list1);
  /// The macroblock-wide part of spatial direct (H.264 8.4.1.2.2): the reference index and predicted vector of each
  /// list, from the neighbours A, B, C of the whole macroblock.
  struct SpatialDirectPrediction {
    std::array<int, 2> refIdx{};  ///< 1-based; {1, 1} when no neighbour has a reference (`noneFound`).
    std::array<MotionVector, 2> mvp{};
    std::array<bool, 2> mvpInRange{};
    bool zeroInRange = true;                       ///< False only for a level without a vertical range.
    std::array<bool, 2> hasList{};                 ///< The slice's list holds pictures: entries are attached.
    std::array<ReferencePictureEntry, 2> entry{};  ///< Of `refIdx`, or none for an unused list.
    std::array<MvWithRef, 3> scratch{};            ///< The list-1 neighbours that the derivation leaves in `m_aPred`.
    bool noneFound = false;
    /// RefPicList1[0] is a short-term reference, or the slice has no reference views to ask (layer pictures).
    bool firstShortTerm = true;
    uint8_t fieldMb = 0;  ///< The current macroblock's field flag it was derived for (MBAFF converts by it).
    bool valid = false;
  };
  void deriveSpatialDirectPrediction();
  bool predictTemporalDirect(int blk, bool direct8x8Inference, bool allowRefFallback, bool withLists,
                             const ReferenceFrameArray* list0, const ReferenceFrameArray* list1, bool& found,
                             const ColocatedReferencePocs* colocatedPocs = nullptr);
  int findTemporalReference(const ColocatedMotion& colocated, bool allowRefFallback) const;
  /// refIdxL0 of a co-located block found by its picture's POC in `list0`; 0 when it is not there.
  int findTemporalReferenceByPoc(const ColocatedMotion& colocated, const ReferenceFrameArray& list0,
                                 const ColocatedReferencePocs& colocatedPocs) const;

  MacroblockData* m_pCurr = nullptr;
  MacroblockData* m_pPair = nullptr;
  MacroblockData* m_pLeft = nullptr;
  MacroblockData* m_pAbove = nullptr;
  MacroblockData* m_pAboveLeft = nullptr;
  MacroblockData* m_pAboveRight = nullptr;
  MacroblockData* m_pAbove2 = nullptr;
  MacroblockData* m_pAboveLeft2 = nullptr;
  MacroblockData* m_pAboveRight2 = nullptr;
  MacroblockData* m_pBelowLeft = nullptr;
  MacroblockData* m_pUnavailable = nullptr;
  const MacroblockData* m_pColFirst = nullptr;
  const MacroblockData* m_pColSecond = nullptr;
  SliceHeader* m_pSliceHeader = nullptr;
  const SliceDeblockingRecord* m_pSliceRecord = nullptr;
  const MbSliceContext* m_pSlice = nullptr;
  std::array<MvWithRef, 3> m_aPred{};
  /// Derived by the first direct 8x8 block of a macroblock and kept for the other three: their neighbours lie
  /// outside the macroblock, so nothing they write changes it. Forgotten with the records, slice or structure.
  SpatialDirectPrediction m_cSpatialDirect;
  // Derived on first use: only intra prediction asks.
  mutable uint32_t m_uiIntraAvailMask = 0;
  mutable bool m_bIntraAvailMaskValid = false;
  int32_t m_iMbX = 0;
  int32_t m_iMbY = 0;
  uint8_t m_bTop = 1;
  uint8_t m_bColTopCloser = 0;
  uint8_t m_bColFieldPicture = 1;
  uint8_t m_bIsTopParity = 1;
  uint8_t m_bMbaff = 0;
  uint8_t m_ucQpPred = 0;
  PictureStructure m_iPictureStructure = PictureStructure::Frame;
};

}  // namespace h264
