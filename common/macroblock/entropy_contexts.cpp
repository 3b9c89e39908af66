// Context-index increments and predictions of the entropy coders, derived from the neighbours (H.264 9.2.1 and
// 9.3.3.1.1), shared by the CABAC and CAVLC writers and readers.

#include <cstdlib>

#include "common/macroblock/macroblock_neighbourhood.h"

namespace h264 {

namespace {

// An I_PCM macroblock counts as one with coded_block_pattern 0x2F, every coded-block flag set and 16 coefficients in
// every block, whatever its record holds.
constexpr uint32_t kPcmCbp = (0x2Fu << 24) | 0xFFFFu;
constexpr int kPcmTotalCoeff = 16;

constexpr int ncClass(int n) {
  return n < 2 ? 0 : n < 4 ? 1 : n < 8 ? 2 : 3;
}

}  // namespace

int MacroblockNeighbourhood::ctxIncSkipFlag() {
  MacroblockData& current = *m_pCurr;
  const uint8_t saved = current.m_bFieldMb;
  if (m_bMbaff && (m_bTop || m_pPair->m_bSkipFlag)) {
    current.m_bFieldMb = inferFieldFlag();
  }
  const int result = !getLeftMb().m_bSkipFlag + !getAboveMb().m_bSkipFlag;
  current.m_bFieldMb = saved;
  return result;
}

int MacroblockNeighbourhood::ctxIncMbFieldFlag() const {
  const MacroblockData& abovePair = m_bTop ? *m_pAbove : *m_pAbove2;
  return m_pLeft->m_bFieldMb + abovePair.m_bFieldMb;
}

int MacroblockNeighbourhood::ctxIncMbTypeI() const {
  int result = 0;
  for (const MacroblockData* neighbour : {&getLeftMb(), &getAboveMb()}) {
    const bool excluded =
        !isInCurrentSlice(*neighbour) || (neighbour->m_iMbMode == kMbIntraNxN && !neighbour->m_bBaseModeFlag);
    result += excluded ? 0 : 1;
  }
  return result;
}

int MacroblockNeighbourhood::ctxIncMbTypeB() const {
  int result = 0;
  for (const MacroblockData* neighbour : {&getLeftMb(), &getAboveMb()}) {
    result += neighbour->m_iMbMode == kMbSkip && !neighbour->m_bBaseModeFlag ? 0 : 1;
  }
  return result;
}

int MacroblockNeighbourhood::ctxIncBaseModeFlag() const {
  return !getLeftMb().m_bBaseModeFlag + !getAboveMb().m_bBaseModeFlag;
}

int MacroblockNeighbourhood::ctxIncTransform8x8Flag() const {
  return getLeftMb().m_bTransform8x8 + getAboveMb().m_bTransform8x8;
}

int MacroblockNeighbourhood::ctxIncIntraChromaPredMode() const {
  int result = 0;
  for (const MacroblockData* neighbour : {&getLeftMb(), &getAboveMb()}) {
    result += neighbour->isIntra() && !neighbour->isPcm() && neighbour->m_ucIntraChromaPredMode != 0 ? 1 : 0;
  }
  return result;
}

int MacroblockNeighbourhood::getPredIntraPredMode(int blk) const {
  int left = blk;
  int above = blk;
  const MacroblockData& leftMb = getLeftBlockMb(left);
  const MacroblockData& aboveMb = getAboveBlockMb(above);
  const auto modeOf = [&](const MacroblockData& record, int index) {
    if (!isInCurrentSlice(record) || (record.isInter() && m_pSlice->constrainedIntraPred)) {
      return -1;
    }
    return static_cast<int>(record.m_aucIntraPredMode[index]);
  };
  const int predicted = std::min(modeOf(leftMb, left), modeOf(aboveMb, above));
  return predicted < 0 ? 2 : predicted;
}

int MacroblockNeighbourhood::getIntraPredModeCode(int blk) const {
  const int predicted = getPredIntraPredMode(blk);
  const int mode = m_pCurr->m_aucIntraPredMode[blk];
  if (mode == predicted) {
    return -1;
  }
  return mode > predicted ? mode - 1 : mode;
}

int MacroblockNeighbourhood::refIdxForContext(const MacroblockData& neighbour, int list, int blk) const {
  if (neighbour.m_bBaseModeFlag || neighbour.m_apMotion[list]->getMotionPredFlag(blk)) {
    return 0;
  }
  if (m_pSlice->sliceType == SliceType::B &&
      (neighbour.m_iMbMode == kMbSkip ||
       (neighbour.m_iMbMode == kMb8x8 && neighbour.m_aiSubMbMode[kBlock8x8Of[blk]] == kSubMbDirect))) {
    return 0;
  }
  int refIdx = neighbour.m_apMotion[list]->getRefIdx(blk);
  if (refIdx > 0 && m_bMbaff) {
    if (neighbour.m_bFieldMb && !m_pCurr->m_bFieldMb) {
      refIdx = ((refIdx - 1) >> 1) + 1;
    } else if (!neighbour.m_bFieldMb && m_pCurr->m_bFieldMb) {
      refIdx = 2 * refIdx - 1;
    }
  }
  return refIdx;
}

int MacroblockNeighbourhood::ctxIncRefIdxLeft(int list, int blk) const {
  const MacroblockData& neighbour = getLeftBlockMb(blk);
  return refIdxForContext(neighbour, list, blk);
}

int MacroblockNeighbourhood::ctxIncRefIdxAbove(int list, int blk) const {
  const MacroblockData& neighbour = getAboveBlockMb(blk);
  return refIdxForContext(neighbour, list, blk);
}

int MacroblockNeighbourhood::ctxIncRefIdx(int list, int blk) const {
  return 2 * (ctxIncRefIdxAbove(list, blk) > 1) + (ctxIncRefIdxLeft(list, blk) > 1);
}

namespace {

// Only an MBAFF frame mixes frame and field macroblocks; in a field picture the field flag that motion taken over
// from a base layer carries means nothing.
MotionVector mvdAsSeen(const MacroblockData& neighbour, int list, int blk, bool currentField, bool mbaff) {
  MotionVector mvd = neighbour.m_apMvd[list]->m_aMv[blk];
  if (!mbaff) {
    return mvd;
  }
  if (neighbour.m_bFieldMb && !currentField) {
    mvd.doubleY();
  } else if (!neighbour.m_bFieldMb && currentField) {
    mvd.halveY();
  }
  return mvd;
}

}  // namespace

void MacroblockNeighbourhood::getLeftMvd(MotionVector& out, int list, int blk) const {
  const MacroblockData& neighbour = getLeftBlockMb(blk);
  out = mvdAsSeen(neighbour, list, blk, m_pCurr->m_bFieldMb, m_bMbaff);
}

void MacroblockNeighbourhood::getAboveMvd(MotionVector& out, int list, int blk) const {
  const MacroblockData& neighbour = getAboveBlockMb(blk);
  out = mvdAsSeen(neighbour, list, blk, m_pCurr->m_bFieldMb, m_bMbaff);
}

int MacroblockNeighbourhood::getMvdSum(int list, int blk, int component) const {
  MotionVector left;
  MotionVector above;
  getLeftMvd(left, list, blk);
  getAboveMvd(above, list, blk);
  return component == 0 ? std::abs(left.x) + std::abs(above.x) : std::abs(left.y) + std::abs(above.y);
}

int MacroblockNeighbourhood::cbpLumaBit(const MacroblockData& neighbour, int blk, bool intra16x16Rule) const {
  if (!isInCurrentSlice(neighbour) || neighbour.isPcm()) {
    return 1;
  }
  if (intra16x16Rule && neighbour.isIntra16x16() && !neighbour.m_bBaseModeFlag) {
    return neighbour.getIntra16x16LumaCbp() ? 1 : 0;
  }
  return neighbour.getCbpLuma8x8(kBlock8x8Of[blk]);
}

int MacroblockNeighbourhood::getLeftCbpLumaBit(int blk) const {
  const MacroblockData& neighbour = getLeftBlockMb(blk);
  return cbpLumaBit(neighbour, blk, true);
}

int MacroblockNeighbourhood::getAboveCbpLumaBit(int blk) const {
  const MacroblockData& neighbour = getAboveBlockMb(blk);
  return cbpLumaBit(neighbour, blk, true);
}

int MacroblockNeighbourhood::getLeftFgsCbpLumaBit(int blk) const {
  const MacroblockData& neighbour = getLeftBlockMb(blk);
  return cbpLumaBit(neighbour, blk, false);
}

int MacroblockNeighbourhood::getAboveFgsCbpLumaBit(int blk) const {
  const MacroblockData& neighbour = getAboveBlockMb(blk);
  return cbpLumaBit(neighbour, blk, false);
}

namespace {

int cbpChroma(const MacroblockData& neighbour) {
  if (neighbour.isPcm()) {
    return static_cast<int>(kPcmCbp >> 28);
  }
  if (neighbour.isIntra16x16() && !neighbour.m_bBaseModeFlag) {
    return neighbour.getIntra16x16ChromaCbp();
  }
  return neighbour.getCbpChroma();
}

}  // namespace

int MacroblockNeighbourhood::getLeftCbpChroma() const {
  return cbpChroma(getLeftMb());
}

int MacroblockNeighbourhood::getAboveCbpChroma() const {
  return cbpChroma(getAboveMb());
}

int MacroblockNeighbourhood::getLeftRawCbpChroma() const {
  return getLeftMb().getCbpChroma();
}

int MacroblockNeighbourhood::getAboveRawCbpChroma() const {
  return getAboveMb().getCbpChroma();
}

int MacroblockNeighbourhood::codedBlockFlag(const MacroblockData& neighbour, int bit) const {
  if (!isInCurrentSlice(neighbour)) {
    return m_pCurr->isIntra() && !m_pCurr->m_bBaseModeFlag ? 1 : 0;
  }
  if (neighbour.isPcm()) {
    return 1;
  }
  // The 4x4 blocks of an 8x8 transform block share its flag, which 4:2:0 streams never code: it is 1 when the
  // block is coded.
  if (bit < 16 && neighbour.m_bTransform8x8) {
    return neighbour.getCbpLuma8x8(kBlock8x8Of[bit]);
  }
  return neighbour.getCodedBlockFlagBit(bit);
}

int MacroblockNeighbourhood::getLeftCodedBlockFlag(int b) const {
  if (b < 16) {
    int blk = b;
    const MacroblockData& neighbour = getLeftBlockMb(blk);
    return codedBlockFlag(neighbour, blk);
  }
  if (b < 24) {
    int blk = kFirstBlockOf8x8[b & 3];
    const MacroblockData& neighbour = getLeftBlockMb(blk);
    return codedBlockFlag(neighbour, (b < 20 ? kCbfCbAc : kCbfCrAc) + kBlock8x8Of[blk]);
  }
  if (b < 27) {
    return codedBlockFlag(getLeftMb(), b);
  }
  int blk = kFirstBlockOf8x8[b - kCbfLuma8x8];
  const MacroblockData& neighbour = getLeftBlockMb(blk);
  return codedBlockFlag(neighbour, kCbfLuma8x8 + kBlock8x8Of[blk]);
}

int MacroblockNeighbourhood::getAboveCodedBlockFlag(int b) const {
  if (b < 16) {
    int blk = b;
    const MacroblockData& neighbour = getAboveBlockMb(blk);
    return codedBlockFlag(neighbour, blk);
  }
  if (b < 24) {
    int blk = kFirstBlockOf8x8[b & 3];
    const MacroblockData& neighbour = getAboveBlockMb(blk);
    return codedBlockFlag(neighbour, (b < 20 ? kCbfCbAc : kCbfCrAc) + kBlock8x8Of[blk]);
  }
  if (b < 27) {
    return codedBlockFlag(getAboveMb(), b);
  }
  int blk = kFirstBlockOf8x8[b - kCbfLuma8x8];
  const MacroblockData& neighbour = getAboveBlockMb(blk);
  return codedBlockFlag(neighbour, kCbfLuma8x8 + kBlock8x8Of[blk]);
}

int MacroblockNeighbourhood::ctxIncCodedBlockFlag(int b) const {
  return getLeftCodedBlockFlag(b) + 2 * getAboveCodedBlockFlag(b);
}

namespace {

/// nC from the two neighbouring counts, -1 standing for a neighbour that is not available.
int combineCounts(int a, int b) {
  if (a >= 0 && b >= 0) {
    return (a + b + 1) >> 1;
  }
  return a >= 0 ? a : b >= 0 ? b : 0;
}

}  // namespace

int MacroblockNeighbourhood::getLumaNc(int blk) const {
  const auto countOf = [&](const MacroblockData& record, int index) {
    if (!isInCurrentSlice(record)) {
      return -1;
    }
    return record.isPcm() ? kPcmTotalCoeff : static_cast<int>(record.m_pCoeff->m_aucTotalCoeff[index]);
  };
  int left = blk;
  int above = blk;
  const MacroblockData& leftMb = getLeftBlockMb(left);
  const MacroblockData& aboveMb = getAboveBlockMb(above);
  return combineCounts(countOf(leftMb, left), countOf(aboveMb, above));
}

int MacroblockNeighbourhood::getChromaNc(int b) const {
  const int first = b < 4 ? MbCoefficientRecord::kCountCb : MbCoefficientRecord::kCountCr;
  const auto countOf = [&](const MacroblockData& record, int lumaBlk) {
    if (!isInCurrentSlice(record)) {
      return -1;
    }
    return record.isPcm() ? kPcmTotalCoeff
                          : static_cast<int>(record.m_pCoeff->m_aucTotalCoeff[first + kBlock8x8Of[lumaBlk]]);
  };
  int left = kFirstBlockOf8x8[b & 3];
  int above = left;
  const MacroblockData& leftMb = getLeftBlockMb(left);
  const MacroblockData& aboveMb = getAboveBlockMb(above);
  return combineCounts(countOf(leftMb, left), countOf(aboveMb, above));
}

int MacroblockNeighbourhood::getLumaNcClass(int blk) const {
  return ncClass(getLumaNc(blk));
}

int MacroblockNeighbourhood::getChromaNcClass(int b) const {
  return ncClass(getChromaNc(b));
}

}  // namespace h264
