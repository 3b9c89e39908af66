// Direct-mode motion of B_Skip, B_Direct_16x16 and B_Direct_8x8 (H.264 8.4.1.2), shared by encoder and decoder.

#include <algorithm>
#include <cstdlib>

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

/// The corner 4x4 block that stands for an 8x8 block under direct_8x8_inference.
constexpr int cornerBlock(int blk) {
  return blk == 0 ? 0 : blk == 2 ? 3 : blk == 8 ? 12 : 15;
}

/// The comparison of MinPositive on 1-based indices: positive indices first, then -1, then 0.
constexpr unsigned rankOf(int refIdx) {
  return static_cast<uint8_t>(refIdx - 1);
}

bool isSmallMv(const MotionVector& mv) {
  return mv.x >= -1 && mv.x <= 1 && mv.y >= -1 && mv.y <= 1;
}

}  // namespace

MacroblockNeighbourhood::ColocatedMotion MacroblockNeighbourhood::readColocated(int blk) const {
  const bool currentField = isFieldStructure();
  const bool colocatedField = m_bColFieldPicture || m_pColFirst->m_bFieldMb;
  const MacroblockData* record;
  int colBlk = blk;
  int vertical = 0;  // -1 halve, +1 double
  if (currentField == colocatedField) {
    record = m_bIsTopParity ? m_pColFirst : m_pColSecond;
  } else if (currentField) {
    record = blk >= 8 ? m_pColSecond : m_pColFirst;
    colBlk = 4 * (2 * (blockRow(blk) & 1)) + blockColumn(blk);
    vertical = -1;
  } else {
    record = m_bColTopCloser ? m_pColFirst : m_pColSecond;
    colBlk = 4 * ((blockRow(blk) >> 1) + (m_bIsTopParity ? 0 : 2)) + blockColumn(blk);
    vertical = 1;
  }

  ColocatedMotion result;
  const MbMotionRecord* motion = &record->getMotion(0);
  if (motion->getRefIdx(colBlk) < 0) {
    motion = &record->getMotion(1);
    result.list = 1;
  }
  result.refIdx = motion->getRefIdx(colBlk);
  if (result.refIdx >= 0) {
    result.rawMv = motion->m_aMv[colBlk];
    result.refPic = motion->getRefPic(colBlk);
  }
  result.mv = result.rawMv;
  if (vertical < 0) {
    result.mv.halveY();
  } else if (vertical > 0) {
    result.mv.doubleY();
  }
  return result;
}

bool MacroblockNeighbourhood::predictDirect(int blk, bool& direct8x8Inference, bool allowRefFallback,
                                            const ReferenceFrameArray* list0, const ReferenceFrameArray* list1) {
  direct8x8Inference = m_pSlice->direct8x8Inference;
  bool found = true;
  if (m_pSlice->directSpatialMvPred) {
    return predictSpatialDirect(blk, direct8x8Inference, list0, list1);
  }
  return predictTemporalDirect(blk, direct8x8Inference, allowRefFallback, false, list0, list1, found);
}

bool MacroblockNeighbourhood::predictDirectWithLists(int blk, bool& direct8x8Inference, bool allowRefFallback,
                                                     const ReferenceFrameArray* list0, const ReferenceFrameArray* list1,
                                                     const ColocatedReferencePocs* colocatedPocs) {
  direct8x8Inference = m_pSlice->direct8x8Inference;
  bool found = true;
  return predictTemporalDirect(blk, direct8x8Inference, allowRefFallback, true, list0, list1, found, colocatedPocs);
}

StatusCode MacroblockNeighbourhood::deriveDirectMotion(int blk, bool allowRefFallback) {
  const bool inference = m_pSlice->direct8x8Inference;
  if (m_pSlice->directSpatialMvPred) {
    predictSpatialDirect(blk, inference, nullptr, nullptr);
    return StatusCode::Ok;
  }
  bool found = true;
  predictTemporalDirect(blk, inference, allowRefFallback, false, nullptr, nullptr, found);
  if (!found) {
    return fail(StatusCode::NotAvailable,
                "temporal direct: the reference picture of the co-located block of macroblock (%d, %d) is not in "
                "list 0",
                m_iMbX, m_iMbY);
  }
  return StatusCode::Ok;
}

void MacroblockNeighbourhood::deriveSpatialDirectPrediction() {
  SpatialDirectPrediction& prediction = m_cSpatialDirect;
  for (int list = 0; list < 2; list++) {
    loadMvNeighbours(list, 0, 3);
    int best = m_aPred[0].refIdx;
    if (rankOf(m_aPred[1].refIdx) < rankOf(best)) {
      best = m_aPred[1].refIdx;
    }
    if (rankOf(m_aPred[2].refIdx) < rankOf(best)) {
      best = m_aPred[2].refIdx;
    }
    prediction.refIdx[list] = best;
    prediction.mvp[list] = MotionVector();
    if (best > 0) {
      predictFromScratch(prediction.mvp[list], best, kPredictFromMedian);
    }
  }
  prediction.scratch = m_aPred;
  prediction.noneFound = prediction.refIdx[0] < 1 && prediction.refIdx[1] < 1;
  if (prediction.noneFound) {
    prediction.refIdx = {1, 1};
  }
  prediction.zeroInRange = isMvInRange(MotionVector());
  for (int list = 0; list < 2; list++) {
    const int ref = prediction.refIdx[list];
    prediction.mvpInRange[list] = isMvInRange(prediction.mvp[list]);
    prediction.hasList[list] = hasReferenceList(list);
    prediction.entry[list] = ref < 1 ? ReferencePictureEntry() : referenceEntry(list, ref);
  }
  // A slice of a layer picture carries no reference views (its lists are frame arrays): layers use short-term
  // references only, so the test holds there.
  prediction.firstShortTerm = true;
  if (prediction.hasList[1]) {
    const ReferencePictureEntry first = referenceEntry(1, 1);
    prediction.firstShortTerm = first.m_pFrame && first.m_pFrame->isUsedForReference();
  }
  prediction.fieldMb = m_pCurr->m_bFieldMb;
  prediction.valid = true;
}

bool MacroblockNeighbourhood::predictSpatialDirect(int blk, bool direct8x8Inference, const ReferenceFrameArray* list0,
                                                   const ReferenceFrameArray* list1) {
  if (!m_cSpatialDirect.valid || m_cSpatialDirect.fieldMb != m_pCurr->m_bFieldMb) {
    deriveSpatialDirectPrediction();
  } else {
    // The scratch as a fresh derivation would leave it, for callers that read the neighbours next.
    m_aPred = m_cSpatialDirect.scratch;
  }
  const SpatialDirectPrediction& prediction = m_cSpatialDirect;
  const bool noneFound = prediction.noneFound;

  // colZeroFlag: the co-located block's own vector and index, without any field/frame scaling. RefPicList1[0] must
  // be a short-term reference; given frame lists, the caller has checked that.
  const bool colocatedTest = !noneFound && ((list0 && list1) || prediction.firstShortTerm);
  std::array<bool, 4> colZero{};
  if (colocatedTest) {
    if (direct8x8Inference) {
      const ColocatedMotion colocated = readColocated(cornerBlock(blk));
      colZero[0] = colocated.refIdx == 1 && isSmallMv(colocated.rawMv);
    } else {
      int i = 0;
      for (const int offset : {0, 1, 4, 5}) {
        const ColocatedMotion colocated = readColocated(blk + offset);
        colZero[i++] = colocated.refIdx == 1 && isSmallMv(colocated.rawMv);
      }
    }
  }

  // Each vector is either zero or the list's prediction, whose ranges are known.
  bool inRange = true;
  for (int list = 0; list < 2; list++) {
    MbMotionRecord& motion = *m_pCurr->m_apMotion[list];
    const int ref = prediction.refIdx[list];
    const MotionVector& mvp = prediction.mvp[list];
    if (direct8x8Inference || !colocatedTest || ref < 1) {
      const bool zero = noneFound || ref < 1 || (ref == 1 && colZero[0]);
      motion.set8x8(zero ? MotionVector() : mvp, blk);
      inRange = inRange && (ref < 1 || (zero ? prediction.zeroInRange : prediction.mvpInRange[list]));
    } else {
      int i = 0;
      for (const int offset : {0, 1, 4, 5}) {
        const bool zero = ref == 1 && colZero[i++];
        motion.setMv(zero ? MotionVector() : mvp, blk + offset);
        inRange = inRange && (zero ? prediction.zeroInRange : prediction.mvpInRange[list]);
      }
    }
    // A list that no neighbour uses is not used by the block: -1, not the "no motion" 0 that prediction skips.
    motion.setRefIdx8x8(ref < 1 ? -1 : ref, blk);
    if (prediction.hasList[list]) {
      motion.setRefPic(prediction.entry[list], blk);
    }
  }
  return inRange;
}

int MacroblockNeighbourhood::findTemporalReference(const ColocatedMotion& colocated, bool allowRefFallback) const {
  if (colocated.refIdx < 1) {
    return 1;
  }
  const int fallback = allowRefFallback ? 1 : 0;
  if (!colocated.refPic.isValid()) {
    return fallback;
  }
  // The picture of the co-located block, as the field of the current parity, the frame, or the field itself. List 0
  // may hold the second views of an entry while the co-located block refers to its primary ones, so the entry and
  // the structure are what must match.
  const DpbPicture& view = *colocated.refPic.m_pFrame;
  const DpbEntry* owner = view.getOwner();
  const PictureStructure wanted =
      m_iPictureStructure == PictureStructure::Frame || view.getStructure() == PictureStructure::Frame
          ? m_iPictureStructure
          : view.getStructure();
  const ReferencePictureList& list = m_pSliceHeader->getRefList(m_iPictureStructure, 0);
  int found = 0;
  for (int index = 1; index <= list.m_iLength; index++) {
    const ReferencePictureEntry& entry = list[index];
    if (entry.m_pFrame && entry.m_pFrame->getOwner() == owner && entry.m_pFrame->getStructure() == wanted &&
        entry.isValid()) {
      found = index;
      break;
    }
  }
  if (found < 1 || found > getNumRefIdxActive(0)) {
    return fallback;
  }
  return found;
}

int MacroblockNeighbourhood::findTemporalReferenceByPoc(const ColocatedMotion& colocated,
                                                        const ReferenceFrameArray& list0,
                                                        const ColocatedReferencePocs& colocatedPocs) const {
  const auto& pocs = colocatedPocs[static_cast<std::size_t>(colocated.list)];
  if (colocated.refIdx < 1 || static_cast<std::size_t>(colocated.refIdx) >= pocs.size() ||
      pocs[static_cast<std::size_t>(colocated.refIdx)] < 0) {
    return 0;
  }
  const int poc = pocs[static_cast<std::size_t>(colocated.refIdx)];
  const int active = std::min(list0.size(), getNumRefIdxActive(0));
  for (int index = 1; index <= active; index++) {
    const Frame* frame = list0.getFrame(index);
    if (frame != nullptr && frame->getPoc() == poc) {
      return index;
    }
  }
  return 0;
}

bool MacroblockNeighbourhood::predictTemporalDirect(int blk, bool direct8x8Inference, bool allowRefFallback,
                                                    bool withLists, const ReferenceFrameArray* list0,
                                                    const ReferenceFrameArray* list1, bool& found,
                                                    const ColocatedReferencePocs* colocatedPocs) {
  std::array<ColocatedMotion, 4> colocated;
  int count = 1;
  if (direct8x8Inference) {
    colocated[0] = readColocated(cornerBlock(blk));
  } else {
    count = 4;
    int i = 0;
    for (const int offset : {0, 1, 4, 5}) {
      colocated[i++] = readColocated(blk + offset);
    }
  }

  // The four blocks of an 8x8 block share the co-located 8x8 block, and so its reference.
  int refIdxL0 = 0;
  if (colocatedPocs != nullptr && list0 != nullptr && colocated[0].refIdx >= 1 && !colocated[0].refPic.isValid()) {
    refIdxL0 = findTemporalReferenceByPoc(colocated[0], *list0, *colocatedPocs);
    if (refIdxL0 < 1 && allowRefFallback) {
      refIdxL0 = 1;
    }
  } else {
    refIdxL0 = findTemporalReference(colocated[0], allowRefFallback);
  }
  const int refIdxL1 = 1;
  if (refIdxL0 < 1) {
    found = false;
    return false;
  }

  const PictureStructure structure = m_iPictureStructure;
  int scale;
  if (direct8x8Inference) {
    if (withLists) {
      scale = list0 && list1
                  ? m_pSliceHeader->getDistScaleFactorInFrameLists(structure, refIdxL0, refIdxL1, *list0, *list1)
                  : 1024;
    } else {
      scale = m_pSliceHeader->getDistScaleFactor(structure, refIdxL0, refIdxL1);
    }
  } else if (hasReferenceList(1)) {
    scale = m_pSliceHeader->getDistScaleFactor(structure, refIdxL0, refIdxL1);
  } else {
    scale = m_pSliceHeader->getDistScaleFactorFromFrameLists(structure, refIdxL0, refIdxL1);
  }

  MbMotionRecord& motion0 = *m_pCurr->m_apMotion[0];
  MbMotionRecord& motion1 = *m_pCurr->m_apMotion[1];
  bool inRange = true;
  for (int i = 0; i < count; i++) {
    const MotionVector mvCol = colocated[i].refIdx >= 0 ? colocated[i].mv : MotionVector();
    MotionVector mvL0 = mvCol;
    MotionVector mvL1;
    if (scale != 1024) {
      mvL0 = mvCol.scaled(scale);
      mvL1 = mvL0 - mvCol;
    }
    if (count == 1) {
      motion0.set8x8(mvL0, blk);
      motion1.set8x8(mvL1, blk);
    } else {
      const int target = blk + (i & 1) + 4 * (i >> 1);
      motion0.setMv(mvL0, target);
      motion1.setMv(mvL1, target);
    }
    inRange = inRange && isMvInRange(mvL0);
  }
  motion0.setRefIdx8x8(refIdxL0, blk);
  motion1.setRefIdx8x8(refIdxL1, blk);
  if (!(withLists && direct8x8Inference)) {
    if (hasReferenceList(0)) {
      motion0.setRefPic(referenceEntry(0, refIdxL0), blk);
    }
    if (hasReferenceList(1)) {
      motion1.setRefPic(referenceEntry(1, refIdxL1), blk);
    }
  }
  return inRange;
}

}  // namespace h264
