/*
 * Gives a slice header its working values on top of the parsed syntax: picture order counts,
 * macroblock positions, scaling lists, picture-boundary decisions and temporal scale factors. The
 * header keeps pointers to its sequence and picture parameter sets, and much of what it computes
 * is read through them, so both sets must outlive it. The scaling lists are chosen once, at
 * construction or when the sets are exchanged, and must be selected again if a matrix changes. The
 * scale-factor methods differ in where they find the two reference pictures and then share one
 * calculation.
 */
#include "common/syntax/slice_header.h"

#include <algorithm>
#include <cstdlib>

#include "common/macroblock/transform/transform_tables.h"
#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"

namespace h264 {

SliceHeader::SliceHeader(const SequenceParameterSet& sps, const PictureParameterSet& pps)
    : SliceHeaderSyntax(sps, pps), RdCostRecord(0, 0, 0) {
  // The picture parameter set supplies the starting reference counts.
  num_ref_idx_l0_active = pps.num_ref_idx_l0_active;
  num_ref_idx_l1_active = pps.num_ref_idx_l1_active;
  selectScalingLists();
}

SliceHeader::SliceHeader(const SliceHeader& other)
    : SliceHeaderSyntax(other),
      RdCostRecord(0, 0, 0),
      m_iTopFieldPoc(other.m_iTopFieldPoc),
      m_iBottomFieldPoc(other.m_iBottomFieldPoc),
      m_uiLastMbInSlice(other.m_uiLastMbInSlice),
      m_pCurrentDpbEntry(other.m_pCurrentDpbEntry),
      m_bReadFromStream(other.m_bReadFromStream),
      m_iConcealMode(other.m_iConcealMode) {
  // The id is read again from the picture parameter set in use, so id and pointer agree in the
  // copy. The scaling lists are not copied either and are derived again from the same sets.
  pic_parameter_set_id = static_cast<unsigned>(m_pPps->pic_parameter_set_id);
  selectScalingLists();
}

SliceHeader::~SliceHeader() = default;

int SliceHeader::getPictureOrderCount() const {
  return getPictureOrderCount(getPictureStructure());
}

int SliceHeader::getPictureOrderCount(PictureStructure structure) const {
  switch (structure) {
    case PictureStructure::TopField:
      return m_iTopFieldPoc;
    case PictureStructure::BottomField:
      return m_iBottomFieldPoc;
    case PictureStructure::Frame:
      break;
  }
  // A frame takes the earlier of its two fields: top 8 and bottom 9 give 8.
  return std::min(m_iTopFieldPoc, m_iBottomFieldPoc);
}

int SliceHeader::getChromaQp(int qp, int chromaComponent) const {
  return chromaQp(qp, m_pPps->getChromaQpIndexOffset(chromaComponent));
}

unsigned SliceHeader::getPicSizeInMbs() const {
  return m_pSps->getMbCount() >> (field_pic_flag ? 1 : 0);
}

void SliceHeader::getMbPosition(unsigned& row, unsigned& column, unsigned mbAddress) const {
  const unsigned width = m_pSps->PicWidthInMbs;
  // MBAFF addresses run through vertical pairs, the low bit choosing the lower macroblock. With a
  // width of 4, address 11 lies in pair row 1, so row = 1 * 2 + 1 = 3 and column = 5 % 4 = 1,
  // which is raster address 13.
  if (isMbaffFrame()) {
    row = (mbAddress / (2 * width)) * 2 + (mbAddress & 1);
    column = (mbAddress / 2) % width;
  } else {
    row = mbAddress / width;
    column = mbAddress % width;
  }
}

void SliceHeader::getMbPosition(unsigned& row, unsigned& column, unsigned& rasterAddress, unsigned mbAddress) const {
  getMbPosition(row, column, mbAddress);
  rasterAddress = row * m_pSps->PicWidthInMbs + column;
}

unsigned SliceHeader::getRasterMbAddress(unsigned mbAddress) const {
  // Outside MBAFF frames addresses already run in raster order, in a field picture within that
  // field.
  if (!isMbaffFrame()) {
    return mbAddress;
  }
  unsigned row = 0;
  unsigned column = 0;
  getMbPosition(row, column, mbAddress);
  return row * m_pSps->PicWidthInMbs + column;
}

// H.264 Table 7-2. A list that is not coded falls back: in the SPS (rule A) to the default list (0, 3, 6, 7) or to
// the previous list; in the PPS to the SPS's list (0, 3, 6, 7; rule B, when the SPS has a matrix, else the default)
// or to the previous list. A list coded with its use-default signal is the default list.
void SliceHeader::useParameterSets(const SequenceParameterSet& sps, const PictureParameterSet& pps) {
  // Both pointers must be replaced before the lists are selected, because the selection reads the
  // matrices through them.
  m_pSps = &sps;
  m_pPps = &pps;
  pic_parameter_set_id = static_cast<unsigned>(pps.pic_parameter_set_id);
  selectScalingLists();
}

void SliceHeader::selectScalingLists() {
  const SequenceParameterSet& sps = *m_pSps;
  const PictureParameterSet& pps = *m_pPps;
  const bool spsMatrix = sps.seq_scaling_matrix_present_flag;
  const bool ppsMatrix = pps.pic_scaling_matrix_present_flag;
  // Null entries stand for flat weights, so a user of the lists must test for null before reading
  // weights.
  if (!spsMatrix && !ppsMatrix) {
    m_apScalingList.fill(nullptr);
    return;
  }
  auto isFirstOfKind = [](int index) { return index == 0 || index == 3 || index == 6 || index == 7; };

  std::array<const uint8_t*, 8> spsLists{};
  if (spsMatrix) {
    const ScalingMatrix& matrix = sps.scalingMatrix;
    // Ascending order matters, because a list that is not coded may take the one before it,
    // already resolved. If only list 1 is coded, list 2 repeats it, lists 0 and 3 are defaults, 4
    // and 5 repeat list 3, and 6 and 7 are defaults.
    for (int i = 0; i < ScalingMatrix::kListCount; ++i) {
      if (matrix.isCoded(i)) {
        spsLists[i] = matrix.isUseDefault(i) ? defaultScalingList(i) : matrix.getWeights(i);
      } else {
        spsLists[i] = isFirstOfKind(i) ? defaultScalingList(i) : spsLists[i - 1];
      }
    }
  }
  if (!ppsMatrix) {
    m_apScalingList = spsLists;
    return;
  }
  const ScalingMatrix& matrix = pps.scalingMatrix;
  for (int i = 0; i < ScalingMatrix::kListCount; ++i) {
    // Without transform_8x8_mode_flag the PPS codes no 8x8 lists; they fall back like absent ones.
    const bool coded = matrix.isCoded(i) && (i < 6 || pps.transform_8x8_mode_flag);
    if (coded) {
      m_apScalingList[i] = matrix.isUseDefault(i) ? defaultScalingList(i) : matrix.getWeights(i);
    } else if (isFirstOfKind(i)) {
      // Only the first list of each kind falls back to the sequence level. The others repeat the
      // list before them in this picture-level set, even where the sequence set codes its own.
      m_apScalingList[i] = spsMatrix ? spsLists[i] : defaultScalingList(i);
    } else {
      m_apScalingList[i] = m_apScalingList[i - 1];
    }
  }
}

void SliceHeader::normaliseFgsVectorLengths() {
  FgsVectorModeCopy& mode = m_cFgsVectorMode;
  unsigned sum = 0;
  unsigned count = 0;
  // Lengths are taken until they fill the 16 scan positions, and the one that overshoots is cut:
  // 6, 6, 6 becomes 6, 6, 4 with a count of 3. Entries after the count keep their old values.
  while (sum < 16 && count < 16) {
    unsigned& length = mode.PosVect[count];
    // A zero length before the sum reaches 16 would leave positions uncovered, so the whole split
    // is replaced by sixteen vectors of length 1.
    if (length == 0) {
      mode.PosVect.fill(1);
      mode.NumPosVectors = 16;
      return;
    }
    length = std::min(length, 16 - sum);
    sum += length;
    ++count;
  }
  mode.NumPosVectors = count;
}

void SliceHeader::setFgsVectorLength(unsigned index, unsigned length) {
  // A frozen mode or an index outside the array is ignored without a report. The vector count is
  // not updated here; normaliseFgsVectorLengths recounts it once the lengths are set.
  if (!m_cFgsVectorMode.frozen && index < 16) {
    m_cFgsVectorMode.PosVect[index] = length;
  }
}

// The first slice of a picture by H.264 clause 7.4.1.2.4 (without MMCO 5, which is not decoded).
StatusCode SliceHeader::detectNewPicture(const SliceHeader* previous, bool& newPicture, bool& newFrame) const {
  // Both answers start as true, so an early return reports a new picture in a new frame unless
  // newFrame has been changed by then.
  newPicture = true;
  newFrame = true;
  if (!previous) {
    return StatusCode::Ok;
  }
  if (isIdrNalUnit() != previous->isIdrNalUnit() || (isIdrNalUnit() && idr_pic_id != previous->idr_pic_id)) {
    return StatusCode::Ok;
  }
  // For nal_ref_idc only zero against non-zero counts; a change from 1 to 2 does not start a
  // picture.
  if ((nal_ref_idc == 0) != (previous->nal_ref_idc == 0) || frame_num != previous->frame_num ||
      field_pic_flag != previous->field_pic_flag || pic_parameter_set_id != previous->pic_parameter_set_id) {
    return StatusCode::Ok;
  }
  const bool sameParity = !field_pic_flag || bottom_field_flag == previous->bottom_field_flag;
  // From here on, a field of opposite parity counts as the other half of the same frame, even when
  // the order-count comparison below finds a difference.
  newFrame = sameParity;
  const unsigned pocType = m_pSps->pic_order_cnt_type;
  if (pocType == 0) {
    if (pic_order_cnt_lsb != previous->pic_order_cnt_lsb ||
        (!field_pic_flag && delta_pic_order_cnt_bottom != previous->delta_pic_order_cnt_bottom)) {
      return StatusCode::Ok;
    }
  } else if (pocType == 1) {
    if (delta_pic_order_cnt[0] != previous->delta_pic_order_cnt[0] ||
        (!field_pic_flag && (delta_pic_order_cnt[1] != previous->delta_pic_order_cnt[1] ||
                             delta_pic_order_cnt_bottom != previous->delta_pic_order_cnt_bottom))) {
      return StatusCode::Ok;
    }
  }
  newFrame = false;
  // With all compared fields equal, a slice of the same parity continues the picture. A bottom
  // field after its top field is a new picture but not a new frame.
  if (sameParity) {
    newPicture = false;
  }
  return StatusCode::Ok;
}

// Either field may come first.
bool SliceHeader::isSecondFieldOf(unsigned frameNum, PictureStructure structure, bool isReferencePicture) const {
  // The arguments describe the field already held. Both fields must agree in frame_num and in
  // being reference or not, and a held frame does not qualify.
  return field_pic_flag && frame_num == frameNum && isReference() == isReferencePicture && isField(structure) &&
         structure == oppositeField(getPictureStructure());
}

StatusCode SliceHeader::compareAccessUnitKey(const SliceHeader* other, bool& differs) const {
  // A null header counts as different, so the first slice needs no special case.
  differs = true;
  if (other && isIdrNalUnit() == other->isIdrNalUnit() && idr_pic_id == other->idr_pic_id &&
      frame_num == other->frame_num && dependency_id == other->dependency_id && quality_level == other->quality_level &&
      first_mb_in_slice == other->first_mb_in_slice && pic_order_cnt_lsb == other->pic_order_cnt_lsb &&
      delta_pic_order_cnt_bottom == other->delta_pic_order_cnt_bottom &&
      delta_pic_order_cnt == other->delta_pic_order_cnt && field_pic_flag == other->field_pic_flag &&
      bottom_field_flag == other->bottom_field_flag && (nal_ref_idc == 0) == (other->nal_ref_idc == 0)) {
    differs = false;
  }
  return StatusCode::Ok;
}

StatusCode SliceHeader::copyAccessUnitKey(SliceHeader& other) const {
  // These fields must stay in step with the comparison in compareAccessUnitKey: a field added to
  // one belongs in the other too. The parameter sets and derived order counts of the target are
  // left alone.
  other.nal_unit_type = nal_unit_type;
  other.idr_pic_id = idr_pic_id;
  other.frame_num = frame_num;
  other.dependency_id = dependency_id;
  other.quality_level = quality_level;
  other.first_mb_in_slice = first_mb_in_slice;
  other.nal_ref_idc = nal_ref_idc;
  other.pic_order_cnt_lsb = pic_order_cnt_lsb;
  other.delta_pic_order_cnt_bottom = delta_pic_order_cnt_bottom;
  other.delta_pic_order_cnt = delta_pic_order_cnt;
  other.field_pic_flag = field_pic_flag;
  other.bottom_field_flag = bottom_field_flag;
  return StatusCode::Ok;
}

int SliceHeader::computeDistScaleFactor(int currentPoc, int poc0, int poc1, bool frameListRounding) {
  // Equal order counts would make the divisor td zero. The value 1024 lies just above the clamped
  // range of the result, so it cannot be confused with a computed factor.
  if (poc0 == poc1) {
    return 1024;
  }
  const int tb = std::clamp(currentPoc - poc0, -128, 127);
  const int td = std::clamp(poc1 - poc0, -128, 127);
  // The two roundings differ only for negative td: for td = -8 the frame-list form gives 16380 /
  // -8 = -2047, the other 16388 / -8 = -2048.
  const int tx = frameListRounding ? (16384 + (td >> 1)) / td : (16384 + std::abs(td / 2)) / td;
  // The factor is in units of 1/256. With current 4, poc0 0 and poc1 8, tb = 4, td = 8 and tx =
  // 2048, so (8192 + 32) >> 6 = 128, one half.
  return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

int SliceHeader::getDistScaleFactor(PictureStructure structure, int index0, int index1) const {
  const DpbPicture* picture0 = getRefList(structure, 0).getPicture(index0);
  const DpbPicture* picture1 = getRefList(structure, 1).getPicture(index1);
  // An entry without a picture gives the same 1024 as equal order counts, so callers cannot tell
  // the two cases apart.
  if (!picture0 || !picture1) {
    return 1024;
  }
  // The current order count follows the structure passed in, not the header's own, so a field
  // structure can be used within a frame picture.
  return computeDistScaleFactor(getPictureOrderCount(structure), picture0->getPoc(), picture1->getPoc());
}

int SliceHeader::getDistScaleFactorOfViews(const DpbPicture& picture0, const DpbPicture& picture1) const {
  return computeDistScaleFactor(getPictureOrderCount(), picture0.getPoc(), picture1.getPoc());
}

int SliceHeader::getDistScaleFactorFromFrameLists(PictureStructure structure, int index0, int index1) const {
  const ReferenceFrameArray* list0 = getBoundFrameList(structure, 0);
  const ReferenceFrameArray* list1 = getBoundFrameList(structure, 1);
  // A list that was never bound is null and is treated like a missing frame.
  const Frame* frame0 = list0 ? list0->getFrame(index0) : nullptr;
  const Frame* frame1 = list1 ? list1->getFrame(index1) : nullptr;
  if (!frame0 || !frame1) {
    return 1024;
  }
  return computeDistScaleFactor(getPictureOrderCount(structure), frame0->getPoc(), frame1->getPoc());
}

int SliceHeader::getDistScaleFactorInFrameLists(PictureStructure structure, int index0, int index1,
                                                const ReferenceFrameArray& list0,
                                                const ReferenceFrameArray& list1) const {
  const Frame* frame0 = list0.getFrame(index0);
  const Frame* frame1 = list1.getFrame(index1);
  if (!frame0 || !frame1) {
    return 1024;
  }
  // This is the one caller that asks for the frame-list rounding, so its factors can differ from
  // the other variants when the second frame precedes the first.
  return computeDistScaleFactor(getPictureOrderCount(structure), frame0->getPoc(), frame1->getPoc(), true);
}

int SliceHeader::getDistScaleFactorOfFrames(const Frame& frame0, const Frame& frame1) const {
  return computeDistScaleFactor(getPictureOrderCount(), frame0.getPoc(), frame1.getPoc());
}

}  // namespace h264
