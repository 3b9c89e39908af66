/*
 * Finds the neighbours of a block in the current macroblock, also across MBAFF pairs that mix
 * frame and field coding, and uses them for intra availability, motion vector prediction and
 * P-skip motion. The block lookups take a raster 4x4 index by reference, return the record holding
 * the neighbour and overwrite the index with the block inside it. A load step puts neighbours A, B
 * and C into m_aPred, from which the prediction then reads. Reference indices are 1-based, 0
 * standing for no neighbour. The rest converts type codes to modes and directions and back, and
 * checks references and vectors.
 */
#include "common/macroblock/macroblock_neighbourhood.h"

#include "common/base/arithmetic.h"
#include "common/syntax/level_limits.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

/// B mb_type 4..21 of H.264 Table 7-14: the directions of the two partitions, for (mb_type - 4) / 2.
constexpr int kBPartitionDirections[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};

/// B sub_mb_type of H.264 Table 7-18.
constexpr int kBSubMbMode[13] = {0, 8, 8, 8, 9, 10, 9, 10, 9, 10, 11, 11, 11};
// Parallel to kBSubMbMode, both indexed by sub_mb_type: code 7 is mode 10 (4x8) with direction 2
// (list 1).
constexpr int kBSubMbDirection[13] = {0, 1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 2, 3};

// Indexed by the P sub_mb_type. The modes are 8..11 in code order, which getSubMbTypeCode relies
// on when it subtracts 8.
constexpr int kPSubMbMode[4] = {kSubMb8x8, kSubMb8x4, kSubMb4x8, kSubMb4x4};

}  // namespace

// Gives 0 for a level outside the table or a row not marked valid. The sign is tested before the
// cast, which would turn a negative level into a huge index.
int MacroblockNeighbourhood::getMaxVerticalMv(int levelIdc, bool field) {
  if (levelIdc < 0 || levelIdc >= kLevelCount) {
    return 0;
  }
  const LevelLimits& row = levelLimitsRow(static_cast<unsigned>(levelIdc));
  const int range = row.valid ? static_cast<int>(row.MaxVmvR) : 0;
  return field ? range / 2 : range;
}

// A set bit means that the neighbour cannot be used: 0x01 and 0x10 for the upper and lower left
// half, 0x02 above, 0x04 above left, 0x08 above right, 0x40 above left of the lower half. 0x80 is
// set unconditionally. The result is cached, so a later change to the field flags or to a
// neighbour's mode needs a new call.
void MacroblockNeighbourhood::computeIntraAvailMask() const {
  uint32_t mask = 0x80;
  int blk = 0;
  // The lookups need a modifiable index, hence the assignment in the argument. Only the returned
  // record matters here, not the block number left in blk.
  mask |= isIntraUnavailable(getLeftBlockMb(blk = 0)) ? 0x01 : 0;
  mask |= isIntraUnavailable(getAboveMb()) ? 0x02 : 0;
  mask |= isIntraUnavailable(getAboveLeftBlockMb(blk = 0)) ? 0x04 : 0;
  mask |= isIntraUnavailable(getAboveRightBlockMb(blk = 3)) ? 0x08 : 0;
  mask |= isIntraUnavailable(getLeftBlockMb(blk = 8)) ? 0x10 : 0;
  mask |= isIntraUnavailable(getAboveLeftBlockMb(blk = 8)) ? 0x40 : 0;
  // A frame macroblock next to a field pair takes its left samples from both macroblocks of that pair.
  if (m_bMbaff && !m_pCurr->m_bFieldMb && m_pLeft->m_bFieldMb != m_pCurr->m_bFieldMb) {
    // getLeftBlockMb looked at the macroblock of the left pair's top field; this one looks at the
    // bottom field. As the left samples alternate between the two, losing either one makes both
    // left halves unusable.
    if (isIntraUnavailable(getLeftBlockMbLastRow(blk = 0))) {
      mask |= 0x11;
    }
  }
  m_uiIntraAvailMask = mask;
  m_bIntraAvailMaskValid = true;
}

// Compares slice ids, so the current macroblock must already carry its own. The unavailable
// record's -1 never equals a coded slice's id. Under constrained intra prediction an inter
// neighbour counts as missing too.
bool MacroblockNeighbourhood::isIntraUnavailable(const MacroblockData& record) const {
  return record.m_iSliceId != m_pCurr->m_iSliceId || (record.isInter() && m_pSlice->constrainedIntraPred);
}

// Both macroblocks of a pair share one field decision, and their motion records repeat it, so all
// the copies change together. The derivation comes last so that it starts from the new flags.
void MacroblockNeighbourhood::setFieldMbFlag(bool field) {
  const uint8_t flag = field;
  for (MacroblockData* record : {m_pCurr, m_pPair}) {
    record->m_bFieldMb = flag;
    for (int list = 0; list < 2; list++) {
      record->m_apMotion[list]->m_bFieldMb = flag;
    }
  }
  deriveStructureAndMask();
}

// The order is the one H.264 gives for a pair without a coded flag: the left pair, then the pair
// above, then frame. m_pAbove2 is asked because, for a bottom macroblock, m_pAbove is the other
// half of the same pair.
bool MacroblockNeighbourhood::inferFieldFlag() const {
  if (isInCurrentSlice(*m_pLeft)) {
    return m_pLeft->m_bFieldMb;
  }
  if (isInCurrentSlice(*m_pAbove2)) {
    return m_pAbove2->m_bFieldMb;
  }
  return false;
}

int MacroblockNeighbourhood::getNumRefIdxActive(int list) const {
  const int count = m_pSlice->numRefIdxActive[list];
  // Each frame in the list offers two fields to a field macroblock, so 3 active frames become 6
  // indices.
  return m_bMbaff && m_pCurr->m_bFieldMb ? 2 * count : count;
}

// Agrees with getLeftBlockMb for block 0: when frame and field coding meet, the first row of a
// bottom macroblock has its neighbour in the top macroblock of the left pair.
const MacroblockData& MacroblockNeighbourhood::getLeftMb() const {
  if (m_pCurr->m_bFieldMb != m_pLeft->m_bFieldMb && !m_bTop) {
    return *m_pAboveLeft;
  }
  return *m_pLeft;
}

const MacroblockData& MacroblockNeighbourhood::getAboveMb() const {
  // A field macroblock skips over the row in between to stay within its own parity. The exception
  // is a top field macroblock below a frame pair, whose neighbour is the nearer, bottom macroblock
  // of that pair.
  if (m_bMbaff && m_pCurr->m_bFieldMb && !(m_bTop && !m_pAbove->m_bFieldMb)) {
    return *m_pAbove2;
  }
  return *m_pAbove;
}

const MacroblockData& MacroblockNeighbourhood::getLeftBlockMb(int& blk) const {
  const int n = blk;
  if (blockColumn(n) > 0) {
    blk = n - 1;
    return *m_pCurr;
  }
  // Without a frame/field mix the neighbour is in the same row, three columns on: block 8 sees
  // block 11 of the left macroblock.
  if (!m_bMbaff || m_pCurr->m_bFieldMb == m_pLeft->m_bFieldMb) {
    blk = n + 3;
    return *m_pLeft;
  }
  if (!m_pCurr->m_bFieldMb) {
    // A frame macroblock next to a field pair: the block's first row lies in the left pair's top field.
    blk = m_bTop ? (n < 5 ? 3 : 7) : (n < 5 ? 11 : 15);
    return m_bTop ? *m_pLeft : *m_pAboveLeft;
  }
  // A field macroblock next to a frame pair covers every second row of it. Block 4 starts at field
  // row 4, which is pair row 8: the upper left macroblock, block 11. Block 8 starts at pair row
  // 16: the lower macroblock, block 3.
  blk = (blockRow(n) & 1) ? 11 : 3;
  if (n <= 4) {
    return m_bTop ? *m_pLeft : *m_pAboveLeft;
  }
  return m_bTop ? *m_pBelowLeft : *m_pLeft;
}

// Like getLeftBlockMb, but for the block's last row, which can lie in another macroblock or block
// when frame and field coding meet. getAboveLeftBlockMb needs it, because the sample diagonally
// above a block is beside the last row of the block over it.
const MacroblockData& MacroblockNeighbourhood::getLeftBlockMbLastRow(int& blk) const {
  const int n = blk;
  if (blockColumn(n) > 0) {
    blk = n - 1;
    return *m_pCurr;
  }
  if (!m_bMbaff || m_pCurr->m_bFieldMb == m_pLeft->m_bFieldMb) {
    blk = n + 3;
    return *m_pLeft;
  }
  if (!m_pCurr->m_bFieldMb) {
    // The block's last row is an odd row: it lies in the left pair's bottom field.
    blk = m_bTop ? (n < 5 ? 3 : 7) : (n < 5 ? 11 : 15);
    return m_bTop ? *m_pBelowLeft : *m_pLeft;
  }
  // Block 0 ends at field row 3, about pair row 6, hence block 7. Block 4 ends at field row 7,
  // pair row 14, hence block 15.
  blk = (blockRow(n) & 1) ? 15 : 7;
  if (n <= 4) {
    return m_bTop ? *m_pLeft : *m_pAboveLeft;
  }
  return m_bTop ? *m_pBelowLeft : *m_pLeft;
}

const MacroblockData& MacroblockNeighbourhood::getAboveBlockMb(int& blk) const {
  const int n = blk;
  if (n > 3) {
    blk = n - 4;
    return *m_pCurr;
  }
  blk = n + 12;
  // The same choice as in getAboveMb; the two have to stay in step.
  if (m_bMbaff && m_pCurr->m_bFieldMb && !(m_bTop && !m_pAbove->m_bFieldMb)) {
    return *m_pAbove2;
  }
  return *m_pAbove;
}

// Expects the top-right block of the partition, not its first block, since C lies beyond the
// partition's right edge.
const MacroblockData& MacroblockNeighbourhood::getAboveRightBlockMb(int& blk) const {
  const int n = blk;
  const int column = blockColumn(n);
  const int row = blockRow(n);
  if (column < 3) {
    if (row == 0) {
      blk = n + 1;
      return getAboveBlockMb(blk);
    }
    // Blocks 5 and 13 see blocks not yet coded in coding order.
    if (n == 5 || n == 13) {
      return *m_pUnavailable;
    }
    blk = n - 3;
    return *m_pCurr;
  }
  // The macroblock to the right is coded later.
  if (row > 0) {
    return *m_pUnavailable;
  }
  const bool field = m_bMbaff && m_pCurr->m_bFieldMb;
  if (field || m_bTop) {
    blk = 12;
    if (field && (!m_bTop || m_pAboveRight->m_bFieldMb)) {
      return *m_pAboveRight2;
    }
    return *m_pAboveRight;
  }
  // A bottom frame macroblock has the next pair above right of it, which is not decoded yet.
  return *m_pUnavailable;
}

const MacroblockData& MacroblockNeighbourhood::getAboveLeftBlockMb(int& blk) const {
  const int n = blk;
  const int column = blockColumn(n);
  const int row = blockRow(n);
  if (column > 0) {
    if (row == 0) {
      blk = n - 1;
      return getAboveBlockMb(blk);
    }
    blk = n - 5;
    return *m_pCurr;
  }
  if (row > 0) {
    blk = n - 4;
    // For block 8 this asks for the last row beside block 4, which is block 7 of the left
    // macroblock when there is no frame/field mix.
    return getLeftBlockMbLastRow(blk);
  }
  blk = 15;
  if (!m_bMbaff) {
    return *m_pAboveLeft;
  }
  if (!m_pCurr->m_bFieldMb) {
    if (m_bTop) {
      return *m_pAboveLeft;
    }
    if (m_pLeft->m_bFieldMb) {
      // The sample sits in row 15 of the left pair. That is an odd row, so it is row 7 of the
      // bottom field, in the second block row: block 7.
      blk = 7;
      return *m_pLeft;
    }
    return *m_pAboveLeft;
  }
  if (m_bTop && !m_pAboveLeft->m_bFieldMb) {
    return *m_pAboveLeft;
  }
  return *m_pAboveLeft2;
}

// Brings a neighbour's vector and index to the current macroblock's units. A field vector spans
// half the rows, and one frame index covers two field indices: frame index 3 becomes 5, and field
// indices 5 and 6 both become 3. Values of 0 or below are markers and stay unchanged.
void MacroblockNeighbourhood::convertMixedMvRef(MvWithRef& result, bool neighbourField) const {
  const bool currentField = m_pCurr->m_bFieldMb;
  if (currentField && !neighbourField) {
    result.mv.halveY();
    if (result.refIdx > 0) {
      result.refIdx = static_cast<int8_t>(2 * result.refIdx - 1);
    }
  } else if (!currentField && neighbourField) {
    result.mv.doubleY();
    if (result.refIdx > 0) {
      result.refIdx = static_cast<int8_t>(((result.refIdx - 1) >> 1) + 1);
    }
  }
}

namespace {

/// Where a neighbour of a 4x4 block lies when the picture has no macroblock pairs (no MBAFF): the record (an index
/// into `kNeighbourRecords`) and the 4x4 block in it. The same answers as the general derivation of H.264 6.4.11.4,
/// looked up instead of worked out for the vectors of every partition.
struct BlockNeighbour {
  uint8_t record;
  uint8_t blk;
};
// The order has to match the array of records in loadMvNeighboursWithoutPairs, which these values
// index.
enum : uint8_t { kCurrent, kLeft, kAbove, kAboveRight, kAboveLeft, kUnavailable };

struct PlainNeighbourTables {
  std::array<BlockNeighbour, 16> left;
  std::array<BlockNeighbour, 16> above;
  std::array<BlockNeighbour, 16> aboveRight;  ///< Of the partition's top-right block.
  std::array<BlockNeighbour, 16> aboveLeft;
};

// Built at compile time from the same rules as the block lookups, taken without MBAFF and for a
// top macroblock. A change to one has to be made in the other, or prediction would depend on which
// path ran.
constexpr PlainNeighbourTables kPlainNeighbours = [] {
  PlainNeighbourTables tables{};
  for (int n = 0; n < 16; ++n) {
    const int column = blockColumn(n);
    const int row = blockRow(n);
    const auto at = [](uint8_t record, int blk) { return BlockNeighbour{record, static_cast<uint8_t>(blk)}; };
    tables.left[n] = column > 0 ? at(kCurrent, n - 1) : at(kLeft, n + 3);
    tables.above[n] = row > 0 ? at(kCurrent, n - 4) : at(kAbove, n + 12);
    if (column < 3) {
      // Blocks 5 and 13 see blocks not yet coded in coding order.
      tables.aboveRight[n] = row == 0            ? at(kAbove, n + 13)
                             : n == 5 || n == 13 ? at(kUnavailable, n)
                                                 : at(kCurrent, n - 3);
    } else {
      tables.aboveRight[n] = row == 0 ? at(kAboveRight, 12) : at(kUnavailable, n);
    }
    if (column > 0) {
      tables.aboveLeft[n] = row == 0 ? at(kAbove, n + 11) : at(kCurrent, n - 5);
    } else {
      tables.aboveLeft[n] = row > 0 ? at(kLeft, n - 1) : at(kAboveLeft, 15);
    }
  }
  return tables;
}();

}  // namespace

// Does no frame/field conversion, as without pairs all records share one structure. Every record
// listed here, the unavailable one included, must have its motion for this list bound.
void MacroblockNeighbourhood::loadMvNeighboursWithoutPairs(int list, int blk, int blkC) {
  const std::array<const MacroblockData*, 6> records = {m_pCurr,       m_pLeft,      m_pAbove,
                                                        m_pAboveRight, m_pAboveLeft, m_pUnavailable};
  const auto load = [&](const BlockNeighbour& neighbour) -> MvWithRef {
    const MbMotionRecord& motion = *records[neighbour.record]->m_apMotion[list];
    return {motion.m_aMv[neighbour.blk], static_cast<int8_t>(motion.getRefIdx(neighbour.blk))};
  };
  m_aPred[0] = load(kPlainNeighbours.left[blk]);
  m_aPred[1] = load(kPlainNeighbours.above[blk]);
  m_aPred[2] = load(kPlainNeighbours.aboveRight[blkC]);
  // H.264 lets D replace C only when C is unavailable, which 0 stands for. An available block that
  // does not use the list therefore has to report some other value.
  if (m_aPred[2].refIdx == 0) {
    m_aPred[2] = load(kPlainNeighbours.aboveLeft[blk]);
  }
}

void MacroblockNeighbourhood::loadMvNeighbours(int list, int blk, int blkC) {
  // The tables hold only for m_bTop: with it unset, the general lookup reports no neighbour above
  // right of block 3, while the tables would name one.
  if (!m_bMbaff && m_bTop) {
    loadMvNeighboursWithoutPairs(list, blk, blkC);
    return;
  }
  int index = blk;
  const MacroblockData& left = getLeftBlockMb(index);
  m_aPred[0] = getMvRef(left, index, list);
  index = blk;
  const MacroblockData& above = getAboveBlockMb(index);
  m_aPred[1] = getMvRef(above, index, list);
  index = blkC;
  const MacroblockData& aboveRight = getAboveRightBlockMb(index);
  m_aPred[2] = getMvRef(aboveRight, index, list);
  if (m_aPred[2].refIdx == 0) {
    index = blk;
    const MacroblockData& aboveLeft = getAboveLeftBlockMb(index);
    m_aPred[2] = getMvRef(aboveLeft, index, list);
  }
}

// Loads A and B as usual but takes C's vector from the caller. Its index is set to 1, the first
// reference, so C counts as present and D is never consulted.
void MacroblockNeighbourhood::loadMvPredictionNeighbours(const MotionVector& c, int list, int blk) {
  int index = blk;
  const MacroblockData& left = getLeftBlockMb(index);
  m_aPred[0] = getMvRef(left, index, list);
  index = blk;
  const MacroblockData& above = getAboveBlockMb(index);
  m_aPred[1] = getMvRef(above, index, list);
  m_aPred[2] = {c, 1};
}

// Needs a load call first. The order of the tests matters: the partition's preferred neighbour or
// a sole match wins, A stands in when B and C are both missing, and the median is the last resort.
// With refIdx 1 and neighbours at 1, 2 and 1, no match is unique, so x values 4, 10 and 6 give 6.
void MacroblockNeighbourhood::predictFromScratch(MotionVector& out, int refIdx, int dir) const {
  const MvWithRef& a = m_aPred[0];
  const MvWithRef& b = m_aPred[1];
  const MvWithRef& c = m_aPred[2];
  const bool matchA = a.refIdx == refIdx;
  const bool matchB = b.refIdx == refIdx;
  const bool matchC = c.refIdx == refIdx;
  if (dir == kPredictFromA && matchA) {
    out = a.mv;
  } else if (matchA && !matchB && !matchC) {
    out = a.mv;
  } else if (b.refIdx == 0 && c.refIdx == 0) {
    out = a.mv;
  } else if ((dir == kPredictFromB && matchB) || (!matchA && matchB && !matchC)) {
    out = b.mv;
  } else if ((dir == kPredictFromC && matchC) || (!matchA && !matchB && matchC)) {
    out = c.mv;
  } else {
    out = MotionVector(median(a.mv.x, b.mv.x, c.mv.x), median(a.mv.y, b.mv.y, c.mv.y));
  }
}

void MacroblockNeighbourhood::predictMv(MotionVector& out, int refIdx, int list, int dir, int blk, int blkC) {
  loadMvNeighbours(list, blk, blkC);
  predictFromScratch(out, refIdx, dir);
}

// Returns the vectors of the latest load in the order A, B, C, with D in the third place if it
// replaced C.
void MacroblockNeighbourhood::getNeighbourMvs(std::array<MotionVector, 3>& out) const {
  for (int i = 0; i < 3; i++) {
    out[i] = m_aPred[i].mv;
  }
}

// The prediction covers the whole macroblock: block 0 for A and B, block 3 for C, first reference
// of list 0. m_aPred is then reused, so nothing may reload it in between.
void MacroblockNeighbourhood::getPSkipMv(MotionVector& out) {
  predictMv(out, 1, 0, kPredictFromMedian, 0, 3);
  const MvWithRef& a = m_aPred[0];
  const MvWithRef& b = m_aPred[1];
  // H.264 makes the skip vector zero if A or B is missing, or if either points to the first
  // reference with a zero vector.
  if (a.refIdx == 0 || b.refIdx == 0 || (a.refIdx == 1 && a.mv.isZero()) || (b.refIdx == 1 && b.mv.isZero())) {
    out = MotionVector();
  }
}

ReferencePictureEntry MacroblockNeighbourhood::referenceEntry(int list, int refIdx) const {
  // An index that is 0, negative or beyond the list's capacity yields a default entry instead of
  // an access outside the list.
  if (refIdx < 1 || refIdx > ReferencePictureList::kMaxLength) {
    return {};
  }
  return m_pSliceHeader->getRefList(m_iPictureStructure, list)[refIdx];
}

bool MacroblockNeighbourhood::hasReferenceList(int list) const {
  return m_pSliceHeader->getRefList(m_iPictureStructure, list).m_iLength > 0;
}

// Writes list 0 only; list 1 is left as it was. The neighbours must be final by now, since the
// vector is predicted from them.
void MacroblockNeighbourhood::setPSkipMotion() {
  MotionVector mv;
  getPSkipMv(mv);
  MbMotionRecord& motion = *m_pCurr->m_apMotion[0];
  motion.setRefIdxAll(1);
  motion.setRefPicAll(referenceEntry(0, 1));
  motion.setAll(mv);
}

StatusCode MacroblockNeighbourhood::checkReferenceIndex(int list, int refIdx) const {
  const int active = getNumRefIdxActive(list);
  // Two different failures are told apart: an index above the slice's active count is an invalid
  // value, while an allowed index without a picture behind it is not available. The messages print
  // the 0-based syntax value, so refIdx 4 with 3 active reads as 3, at most 2.
  if (refIdx < 1 || refIdx > active) {
    return fail(StatusCode::InvalidValue, "ref_idx_l%d is %d; at most %d", list, refIdx - 1, active - 1);
  }
  const ReferencePictureList& references = m_pSliceHeader->getRefList(m_iPictureStructure, list);
  // The length test comes first, so the entry is looked up only within the list.
  if (refIdx > references.m_iLength || !references[refIdx].m_pFrame) {
    return fail(StatusCode::NotAvailable, "ref_idx_l%d %d names no reference picture (the list holds %d)", list,
                refIdx - 1, references.m_iLength);
  }
  return StatusCode::Ok;
}

// The ranges are half-open: with a vertical limit of 512, -512 passes and 512 does not. Field
// structure halves the vertical limit.
bool MacroblockNeighbourhood::isMvInRange(const MotionVector& mv) const {
  const int vertical = isFieldStructure() ? m_pSlice->maxVerticalMv / 2 : m_pSlice->maxVerticalMv;
  return mv.x >= -kMaxHorizontalMv && mv.x < kMaxHorizontalMv && mv.y >= -vertical && mv.y < vertical;
}

int MacroblockNeighbourhood::getMbTypeCode() const {
  const int mode = m_pCurr->m_iMbMode;
  switch (m_pSlice->sliceType) {
    case SliceType::I:
      return mode - 6;
    case SliceType::P:
      return mode;
    case SliceType::B:
      if (mode == kMbSkip) {
        return 1;
      }
      if (mode == kMb16x16) {
        return m_pCurr->getDirection(0) + 1;
      }
      if (mode == kMb16x8 || mode == kMb8x16) {
        const int first = m_pCurr->getDirection(0);
        // The second partition starts at 8x8 block 2 when it lies below and at block 1 when it
        // lies to the right.
        const int second = m_pCurr->getDirection(mode == kMb16x8 ? 2 : 1);
        for (int i = 0; i < 9; i++) {
          if (kBPartitionDirections[i][0] == first && kBPartitionDirections[i][1] == second) {
            // Kind 8x16 with directions L0 and Bi is row 4 of the table: 1 + 4 + 8 + 1 = 14, for
            // mb_type 13.
            return 1 + 4 + 2 * i + (mode == kMb8x16 ? 1 : 0);
          }
        }
        return -1;
      }
      if (mode == kMb8x8) {
        return 23;
      }
      if (mode >= kMbIntraNxN && mode <= kMbPcm) {
        return mode + 18;
      }
      return -1;
    default:
      return -1;
  }
}

// A code out of range fails before anything is stored, so the macroblock keeps its former mode.
StatusCode MacroblockNeighbourhood::setMbTypeCode(int code) {
  MacroblockData& mb = *m_pCurr;
  if (code < 0) {
    return fail(StatusCode::InvalidValue, "mb_type is %d", code);
  }
  if (m_pSlice->sliceType == SliceType::I) {
    if (code > 25) {
      return fail(StatusCode::InvalidValue, "mb_type is %d in an I slice; at most 25", code);
    }
    mb.m_iMbMode = code + 6;
    mb.m_usBlockDirections = 0;
    return StatusCode::Ok;
  }
  if (m_pSlice->sliceType != SliceType::B) {
    if (code + 1 > kMbPcm) {
      return fail(StatusCode::InvalidValue, "mb_type is %d in a P slice; at most 30", code);
    }
    mb.m_iMbMode = code + 1;
    // P prediction uses list 0 only, so each inter macroblock gets direction 1 in all four
    // nibbles; intra modes get none.
    mb.m_usBlockDirections = mb.m_iMbMode < 6 ? 0x1111 : 0;
    return StatusCode::Ok;
  }
  if (code > 48) {
    return fail(StatusCode::InvalidValue, "mb_type is %d in a B slice; at most 48", code);
  }
  // Cleared first because addDirection only sets bits. For B_8x8 the directions stay empty until
  // setSubMbTypeCode fills them.
  mb.m_usBlockDirections = 0;
  if (code == 0) {
    mb.m_iMbMode = kMbSkip;
  } else if (code <= 3) {
    mb.m_iMbMode = kMb16x16;
    mb.m_usBlockDirections = static_cast<uint16_t>(0x1111 * code);
  } else if (code < 22) {
    // Even codes split into 16x8 and odd ones into 8x16, two codes per table row: 13 gives row 4,
    // L0 then Bi, as 8x16.
    const int* directions = kBPartitionDirections[(code - 4) / 2];
    if ((code & 1) == 0) {
      mb.m_iMbMode = kMb16x8;
      mb.addDirection(0, directions[0]);
      mb.addDirection(1, directions[0]);
      mb.addDirection(2, directions[1]);
      mb.addDirection(3, directions[1]);
    } else {
      mb.m_iMbMode = kMb8x16;
      mb.addDirection(0, directions[0]);
      mb.addDirection(2, directions[0]);
      mb.addDirection(1, directions[1]);
      mb.addDirection(3, directions[1]);
    }
  } else if (code == 22) {
    mb.m_iMbMode = kMb8x8;
  } else {
    // Codes 23..48 are the intra types, landing on modes 6..31.
    mb.m_iMbMode = code - 17;
  }
  return StatusCode::Ok;
}

// Inverse of setSubMbTypeCode, without the offset of 1 that getMbTypeCode adds. In B slices the
// 8x4 and 4x8 codes alternate per direction: list 1 gives 6 for 8x4 and 7 for 4x8.
int MacroblockNeighbourhood::getSubMbTypeCode(int blk8x8) const {
  const int subMode = m_pCurr->m_aiSubMbMode[blk8x8];
  if (m_pSlice->sliceType != SliceType::B) {
    return subMode - 8;
  }
  const int d = m_pCurr->getDirection(blk8x8);
  switch (subMode) {
    case kSubMbDirect:
      return 0;
    case kSubMb8x8:
      return d;
    case kSubMb8x4:
      return 2 * d + 2;
    case kSubMb4x8:
      return 2 * d + 3;
    case kSubMb4x4:
      return d + 9;
    default:
      return -1;
  }
}

// Call it after setMbTypeCode, and once per block: the direction is added to what the nibble
// already holds, so a second call with another code would merge both directions.
StatusCode MacroblockNeighbourhood::setSubMbTypeCode(int blk8x8, int code) {
  MacroblockData& mb = *m_pCurr;
  if (m_pSlice->sliceType != SliceType::B) {
    if (code < 0 || code > 3) {
      return fail(StatusCode::InvalidValue, "sub_mb_type is %d in a P slice; at most 3", code);
    }
    mb.m_aiSubMbMode[blk8x8] = kPSubMbMode[code];
    mb.addDirection(blk8x8, kDirectionL0);
    return StatusCode::Ok;
  }
  if (code < 0 || code > 12) {
    return fail(StatusCode::InvalidValue, "sub_mb_type is %d in a B slice; at most 12", code);
  }
  mb.m_aiSubMbMode[blk8x8] = kBSubMbMode[code];
  mb.addDirection(blk8x8, kBSubMbDirection[code]);
  return StatusCode::Ok;
}

}  // namespace h264
