/*
 * Holds the macroblock records of one picture and hands out, macroblock by macroblock, a
 * neighbourhood that links the current record to its neighbours, its MBAFF partner and its
 * co-located records. Control runs from init() to prepareSlice() for each slice and then to one of
 * the prepare calls for each macroblock, which share the slice's stride, row offset, QP predictor
 * and access mode. One extra record after the last macroblock stands for whatever is outside the
 * picture, the slice or the slice group, so neighbour links need no null. The remaining code
 * answers completeness and intra queries, and saves, swaps or clears fields across the picture.
 */
#include "common/macroblock/picture_macroblock_data.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "common/macroblock/slice_deblocking_record.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/dpb_picture.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

// Elements of built-in type are left uninitialised, so a caller has to fill such an array before
// reading it.
template <typename Element>
bool allocateArray(std::unique_ptr<Element[]>& array, size_t count) {
  // The new block is allocated before reset() releases the old one, so both exist for a moment. On
  // failure the old block is released all the same and the pointer ends up null.
  array.reset(new (std::nothrow) Element[count]);
  return array != nullptr;
}

}  // namespace

PictureMacroblockData::PictureMacroblockData() = default;
PictureMacroblockData::~PictureMacroblockData() = default;

// Every array gets mbCount + 1 elements, the last one serving the unavailable record. The level
// array shrinks to a single element when the picture does not own its levels.
StatusCode PictureMacroblockData::allocate(uint32_t mbCount, bool ownLevels) {
  // The records point into the sub-record arrays, so they go before those arrays are replaced. The
  // count drops to 0 as well, so that init() cannot take a half-finished allocation for a reusable
  // one.
  m_pMbs.reset();
  m_uiAllocatedCount = 0;
  const size_t count = size_t{mbCount} + 1;
  if (!allocateArray(m_pCoeffs, ownLevels ? count : 1) || !allocateArray(m_apMotion[0], count) ||
      !allocateArray(m_apMotion[1], count) || !allocateArray(m_apAltMotion[0], count) ||
      !allocateArray(m_apAltMotion[1], count) || !allocateArray(m_apMvd[0], count) ||
      !allocateArray(m_apMvd[1], count) || !allocateArray(m_pMbs, count)) {
    return fail(StatusCode::Failure, "macroblock data: out of memory for %u macroblocks", mbCount);
  }
  for (size_t i = 0; i < count; i++) {
    // Without own levels, only the unavailable record gets a coefficient record. For 99
    // macroblocks, records 0 to 98 are bound to null and record 99 to m_pCoeffs[0].
    MbCoefficientRecord* levels = ownLevels ? &m_pCoeffs[i] : i == mbCount ? &m_pCoeffs[0] : nullptr;
    m_pMbs[i].bindSubRecords(levels, &m_apMvd[0][i], &m_apMvd[1][i], &m_apMotion[0][i], &m_apMotion[1][i],
                             &m_apAltMotion[0][i], &m_apAltMotion[1][i]);
  }
  // Slice id -1 can never equal the id of a counted slice, since those start at 1. The coefficient
  // counts are zeroed here because this record is read in place of real neighbours, and reset()
  // stops before it.
  MacroblockData& unavailable = m_pMbs[mbCount];
  unavailable.m_pCoeff->setAllCoeffCounts(0);
  unavailable.m_iSliceId = -1;
  unavailable.m_ucQp = 0;
  m_uiAllocatedCount = mbCount;
  return StatusCode::Ok;
}

// Sizes the picture from the SPS. Record arrays of the right size are kept and only cleared, in
// which case ownLevels has no effect. To initialise again, call uninit() first: it drops the slice
// records and visited flags whose presence is refused below, but keeps the macroblock arrays for
// reuse.
StatusCode PictureMacroblockData::init(const SequenceParameterSet& sps, bool ownLevels) {
  const uint32_t mbCount = sps.PicWidthInMbs * sps.FrameHeightInMbs;
  if (mbCount == 0) {
    return fail(StatusCode::Failure, "macroblock data: a picture of 0 macroblocks");
  }
  if (mbCount == m_uiAllocatedCount && m_pMbs) {
    m_uiMbCount = mbCount;
    RETURN_IF_FAILED(reset());
  } else {
    // The count stays 0 until the allocation has succeeded, so after a failure the loops over the
    // macroblocks do nothing and position checks reject every index.
    m_uiMbCount = 0;
    RETURN_IF_FAILED(allocate(mbCount, ownLevels));
    m_uiMbCount = mbCount;
  }
  m_iWidth = static_cast<int>(sps.PicWidthInMbs);
  m_iFrameHeight = static_cast<int>(sps.FrameHeightInMbs);
  m_iHeight = m_iFrameHeight;
  m_uiStride = sps.PicWidthInMbs;
  if (!m_ppSliceRecords.empty()) {
    return fail(StatusCode::Failure, "macroblock data: initialised twice");
  }
  // Slice ids start at 1, so entry 0 stays empty and a picture of 99 macroblocks has room for
  // slices 1 to 99.
  m_ppSliceRecords.resize(mbCount + 1);
  m_uiSliceRecordCount = mbCount + 1;
  if (m_pucVisited) {
    return fail(StatusCode::Failure, "macroblock data: initialised twice");
  }
  if (!allocateArray(m_pucVisited, mbCount)) {
    return fail(StatusCode::Failure, "macroblock data: out of memory");
  }
  std::fill_n(m_pucVisited.get(), mbCount, uint8_t{0});
  m_uiVisitedSize = mbCount;
  m_bInitialised = 1;
  return StatusCode::Ok;
}

// The macroblock records, their sub-records and the macroblock count survive, which lets a later
// init() of the same size skip the allocation.
StatusCode PictureMacroblockData::uninit() {
  m_ucSliceQp = 0;
  m_uiStride = 0;
  m_uiRowOffset = 0;
  m_iWidth = 0;
  m_iHeight = 0;
  m_iVisitedCount = 0;
  m_iSliceCount = 0;
  m_pColocated = nullptr;
  m_pucVisited.reset();
  m_uiVisitedSize = 0;
  m_ppSliceRecords.clear();
  m_uiSliceRecordCount = 0;
  m_bInitialised = 0;
  m_bNeighbourhoodValid = false;
  return StatusCode::Ok;
}

// Clears each record together with the sub-records it points to. The loop ends at m_uiMbCount, so
// the unavailable record keeps the values allocate() gave it.
StatusCode PictureMacroblockData::reset() {
  for (uint32_t i = 0; i < m_uiMbCount; i++) {
    MacroblockData& mb = m_pMbs[i];
    mb.resetForReuse();
    mb.m_pCoeff->clear();
    mb.m_apMvd[0]->clear();
    mb.m_apMvd[1]->clear();
    mb.m_apMotion[0]->clear();
    mb.m_apMotion[1]->clear();
    mb.m_apAltMotion[0]->clear();
    mb.m_apAltMotion[1]->clear();
  }
  return StatusCode::Ok;
}

// Restarts the counting without touching the records. The next parsed or coded slice becomes
// number 1 again and replaces the deblocking record stored there.
void PictureMacroblockData::resetSliceCounters() {
  m_ucSliceQp = 0;
  m_iVisitedCount = 0;
  m_iSliceCount = 0;
  m_pColocated = nullptr;
}

// Copies the slice-wide values into one context, to which each neighbourhood is given a pointer.
// It has to be rebuilt for each slice before any macroblock of it is prepared.
void PictureMacroblockData::buildSliceContext(const SliceHeader& sliceHeader) {
  const SequenceParameterSet& sps = sliceHeader.getSps();
  MbSliceContext& context = m_cSliceContext;
  context.sliceType = static_cast<SliceType>(sliceHeader.slice_type);
  context.pictureStructure = sliceHeader.getPictureStructure();
  context.mbaff = sliceHeader.isMbaffFrame();
  context.directSpatialMvPred = sliceHeader.direct_spatial_mv_pred_flag;
  context.direct8x8Inference = sps.direct_8x8_inference_flag;
  context.constrainedIntraPred = sliceHeader.getPps().constrained_intra_pred_flag;
  context.numRefIdxActive = {static_cast<int>(sliceHeader.num_ref_idx_l0_active),
                             static_cast<int>(sliceHeader.num_ref_idx_l1_active)};
  context.maxVerticalMv = MacroblockNeighbourhood::getMaxVerticalMv(sps.level_idc, false);
}

// Picks which field of the co-located picture direct prediction uses. m_pColocated must be set
// beforehand, because the offset depends on whether that data was coded as fields.
void PictureMacroblockData::chooseColocatedField(const SliceHeader& sliceHeader, int colocatedTopPoc,
                                                 int colocatedBottomPoc, PictureStructure colocatedStructure) {
  const int poc = sliceHeader.getPictureOrderCount();
  // A tie counts as the bottom field: for POC 8 with field POCs 4 and 12 both distances are 4 and
  // the flag is 0. With 6 and 12 the distances are 2 and 4, and the flag is 1.
  m_bColTopCloser = std::abs(poc - colocatedTopPoc) < std::abs(poc - colocatedBottomPoc);
  const PictureStructure structure = sliceHeader.getPictureStructure();
  // One macroblock row is the distance between the two fields' records, so this offset leads
  // prepare() from the current parity to the opposite one. It is needed only when a field refers
  // to field-coded data of the other parity.
  m_iColOffset =
      isField(structure) && colocatedStructure != structure && m_pColocated != nullptr && m_pColocated->m_bFieldPicture
          ? static_cast<int32_t>(sliceHeader.getSps().PicWidthInMbs)
          : 0;
}

// Sets up all the state that the prepare calls read. The slice header is kept by pointer and must
// outlive the slice's macroblocks. Parse and Code also open a new slice, with its own id and
// deblocking record, whereas the other modes walk over records that already carry their ids.
StatusCode PictureMacroblockData::prepareSlice(SliceHeader& sliceHeader, MbAccessMode mode, bool useColocated,
                                               PictureMacroblockData* colocated) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "macroblock data: a slice on a picture that is not initialised");
  }
  m_iAccessMode = mode;
  m_pColocated = nullptr;
  m_iColOffset = 0;
  m_bColTopCloser = 0;
  // This comes before the co-located choice, which reads the flag back when the second field
  // refers to this same picture.
  m_bFieldPicture = sliceHeader.field_pic_flag;
  const SequenceParameterSet& sps = sliceHeader.getSps();
  const int width = static_cast<int>(sps.PicWidthInMbs);
  const PictureStructure structure = sliceHeader.getPictureStructure();

  if (sliceHeader.slice_type == 1 && !sliceHeader.isScalableNalUnit() && useColocated) {
    const ReferencePictureList& list1 = sliceHeader.getRefList(structure, 1);
    DpbPicture* first = list1.getPicture(1);
    DpbEntry* entry = first ? first->getOwner() : nullptr;
    if (entry) {
      m_pColocated = &entry->getPictureMbData();
      chooseColocatedField(sliceHeader, entry->getPicture(PictureStructure::TopField).getPoc(),
                           entry->getPicture(PictureStructure::BottomField).getPoc(), first->getStructure());
    }
  }
  if (sliceHeader.slice_type == 1 && colocated) {
    // Data passed in by the caller replaces the list entry's, but a field choice already made from
    // the entry's POCs is kept.
    const bool chosenFromEntry = m_pColocated != nullptr;
    m_pColocated = colocated;
    // A layer picture's lists hold frames: its co-located data brings the field POCs it was coded with. Field lists
    // start with the parity of the current field (clause 8.2.4.2.5), so only the own frame's first field differs.
    const PictureStructure colocatedStructure =
        !isField(structure) ? PictureStructure::Frame
        : colocated == this
            ? (structure == PictureStructure::TopField ? PictureStructure::BottomField : PictureStructure::TopField)
            : structure;
    if (!chosenFromEntry) {
      chooseColocatedField(sliceHeader, colocated->m_aiFieldPoc[0], colocated->m_aiFieldPoc[1], colocatedStructure);
    }
  }

  if (mode == MbAccessMode::Parse || mode == MbAccessMode::Code) {
    // With 99 macroblocks there are 100 entries. Slice 99 passes since 98 + 1 is below 100, and
    // slice 100 is refused when parsing.
    if (static_cast<uint32_t>(m_iSliceCount) + 1 >= m_uiSliceRecordCount) {
      // A decoded picture has at most one slice per macroblock. The encoder counts on through its estimation,
      // redundant and final passes over a picture, each within that bound, so its records grow.
      if (mode != MbAccessMode::Code) {
        return fail(StatusCode::InvalidValue, "more slices than macroblocks (%u) in a picture", m_uiMbCount);
      }
      // Growing moves only the owning pointers, so deblocking records already handed out through
      // getSliceRecord() stay where they are.
      m_uiSliceRecordCount += m_uiMbCount + 1;
      m_ppSliceRecords.resize(m_uiSliceRecordCount);
    }
    m_iSliceCount++;
    // A frame stores both field POCs. A field stores just its own, so that the POC of the first
    // field is still there when the second one is prepared.
    if (structure != PictureStructure::BottomField) {
      m_aiFieldPoc[0] =
          structure == PictureStructure::Frame ? sliceHeader.m_iTopFieldPoc : sliceHeader.getPictureOrderCount();
    }
    if (structure != PictureStructure::TopField) {
      m_aiFieldPoc[1] =
          structure == PictureStructure::Frame ? sliceHeader.m_iBottomFieldPoc : sliceHeader.getPictureOrderCount();
    }
    m_ppSliceRecords[m_iSliceCount] =
        std::make_unique<SliceDeblockingRecord>(sliceHeader.m_cDeblocking, sliceHeader.m_cInterLayerDeblocking);
    m_bDirect8x8Inference = sps.direct_8x8_inference_flag;
  }

  m_pSliceHeader = &sliceHeader;
  m_iWidth = width;
  // The two fields' rows alternate in the array. At a width of 11, row 1 of the top field starts
  // at index 22 and row 1 of the bottom field at 11 + 22 = 33. Macroblock rows are then field
  // rows, hence the halved height.
  m_uiRowOffset = structure == PictureStructure::BottomField ? width : 0;
  m_uiStride = m_bFieldPicture ? 2 * width : width;
  m_iHeight = m_bFieldPicture ? static_cast<int>(sps.FrameHeightInMbs) >> 1 : static_cast<int>(sps.FrameHeightInMbs);
  m_ucSliceQp = static_cast<uint8_t>(sliceHeader.getSliceQp());
  m_bMbaff = sliceHeader.isMbaffFrame();
  // With one slice group every macroblock is in it, and the map need not be asked.
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  // A null map also opens the short path for neighbours in prepare().
  m_pSliceGroupMap = map && map->getNumSliceGroups() > 1 ? map : nullptr;
  buildSliceContext(sliceHeader);
  // The first macroblock of the slice must take its QP predictor from the slice header. Were the
  // old neighbourhood still valid, the QP of the last macroblock prepared earlier would overwrite
  // it.
  m_bNeighbourhoodValid = false;
  return StatusCode::Ok;
}

// Returns -1 when there is no map to ask. In an MBAFF frame 11 macroblocks wide, row 3 and column
// 4 give address 2 * (11 * 1 + 4) + 1 = 31, while without MBAFF they give 37.
int PictureMacroblockData::sliceGroupOf(int mbY, int mbX) const {
  if (!m_pSliceGroupMap) {
    return -1;
  }
  // The map is indexed by macroblock address, which in an MBAFF frame runs pair by pair.
  const int address = m_bMbaff ? 2 * (m_iWidth * (mbY >> 1) + mbX) + (mbY & 1) : mbY * m_iWidth + mbX;
  return m_pSliceGroupMap->getSliceGroup(address);
}

// Looks up one neighbour and returns the unavailable record instead of null when it may not be
// used. The position is tested first, because the slice group map and the array may be indexed
// only inside the picture.
[[gnu::always_inline]] inline MacroblockData* PictureMacroblockData::getMb(int sliceId, int sliceGroup, int mbY,
                                                                           int mbX, bool anySlice) {
  MacroblockData* unavailable = &m_pMbs[m_uiMbCount];
  // As unsigned values, negative coordinates become huge, so one comparison covers both edges.
  if (static_cast<unsigned>(mbX) >= static_cast<unsigned>(m_iWidth) ||
      static_cast<unsigned>(mbY) >= static_cast<unsigned>(m_iHeight)) {
    return unavailable;
  }
  if (m_pSliceGroupMap && sliceGroupOf(mbY, mbX) != sliceGroup) {
    return unavailable;
  }
  MacroblockData* record = &m_pMbs[mbY * m_uiStride + m_uiRowOffset + mbX];
  if (!anySlice && record->m_iSliceId != sliceId) {
    return unavailable;
  }
  return record;
}

// Uses the co-located picture chosen by prepareSlice(), not one passed for a single macroblock.
// With no such picture, or an index beyond its end, the caller gets the unavailable record.
const MacroblockData& PictureMacroblockData::getColocatedMb(uint32_t index) const {
  if (!m_pColocated || index >= m_pColocated->m_uiMbCount) {
    return m_pMbs[m_uiMbCount];
  }
  return m_pColocated->m_pMbs[index];
}

// A qpOverride of -1 means none. Any other value matters only in Code mode, for a macroblock that
// has joined a slice already.
StatusCode PictureMacroblockData::prepareMacroblock(MacroblockNeighbourhood*& out, int mbY, int mbX, int qpOverride) {
  return prepare(out, nullptr, mbY, mbX, qpOverride);
}

StatusCode PictureMacroblockData::prepareMacroblockWithColocated(MacroblockNeighbourhood*& out,
                                                                 const PictureMacroblockData* colocated, int mbY,
                                                                 int mbX, int qpOverride) {
  return prepare(out, colocated, mbY, mbX, qpOverride);
}

// The flag is written to the record before prepare() makes its own checks, so the position has to
// be tested here first.
StatusCode PictureMacroblockData::prepareMacroblockWithFieldFlag(MacroblockNeighbourhood*& out, int mbY, int mbX,
                                                                 bool fieldFlag, int qpOverride) {
  const uint64_t pos = uint64_t{m_uiRowOffset} + uint64_t(mbY) * m_uiStride + uint64_t(mbX);
  if (!m_bInitialised || mbY < 0 || mbX < 0 || pos >= m_uiMbCount) {
    return fail(StatusCode::Failure, "macroblock data: macroblock (%d, %d) is outside the picture", mbX, mbY);
  }
  m_pMbs[pos].m_bFieldMb = fieldFlag;
  return prepare(out, nullptr, mbY, mbX, qpOverride);
}

// A cheaper set-up for the Read and Reconstruct modes: the current record and its pair are real,
// while all neighbours and co-located records are the unavailable one. It suits callers that look
// at nothing beyond the macroblock itself.
StatusCode PictureMacroblockData::prepareRecordOnly(MacroblockNeighbourhood*& out, int mbY, int mbX) {
  if (!m_bInitialised || !m_pSliceHeader) {
    return fail(StatusCode::Failure, "macroblock data: no slice prepared");
  }
  if (m_iAccessMode != MbAccessMode::Read && m_iAccessMode != MbAccessMode::Reconstruct) {
    return prepare(out, nullptr, mbY, mbX, -1);  // a record that may join the slice: the whole set-up
  }
  // In MBAFF frames rows pair up as 0 and 1, 2 and 3, so row 4 has partner 5 and row 5 has partner
  // 4. Otherwise a macroblock is its own partner.
  const int partnerRow = m_bMbaff ? ((mbY & 1) ? mbY - 1 : mbY + 1) : mbY;
  const int64_t pos = int64_t{m_uiRowOffset} + int64_t{mbY} * m_uiStride + mbX;
  const int64_t partner = int64_t{m_uiRowOffset} + int64_t{partnerRow} * m_uiStride + mbX;
  if (mbY < 0 || mbX < 0 || mbX >= m_iWidth || mbY >= m_iHeight || pos >= m_uiMbCount || partner < 0 ||
      partner >= m_uiMbCount) {
    return fail(StatusCode::Failure, "macroblock data: macroblock (%d, %d) is outside the picture", mbX, mbY);
  }
  // The QP predictor follows the records as prepare() leaves it.
  if (m_bNeighbourhoodValid) {
    m_ucSliceQp = m_cNeighbourhood.m_pCurr->m_ucQp;
  }
  MacroblockData& current = m_pMbs[pos];
  MacroblockData* const unavailable = &m_pMbs[m_uiMbCount];
  const MacroblockNeighbourhood::Records records{
      .current = &current,
      .pair = &m_pMbs[partner],
      .left = unavailable,
      .above = unavailable,
      .aboveLeft = unavailable,
      .aboveRight = unavailable,
      .above2 = unavailable,
      .aboveLeft2 = unavailable,
      .aboveRight2 = unavailable,
      .belowLeft = unavailable,
      .unavailable = unavailable,
      .colFirst = unavailable,
      .colSecond = unavailable,
      .sliceHeader = m_pSliceHeader,
      .sliceRecord = getSliceRecord(current.m_iSliceId),
      .slice = &m_cSliceContext,
      .mbX = mbX,
      .mbY = mbY,
      .top = !m_bMbaff || (mbY & 1) == 0,
      .colTopCloser = m_bColTopCloser != 0,
      .colFieldPicture = true,
      .qpPred = m_ucSliceQp,
  };
  m_cNeighbourhood.setup(records);
  m_bNeighbourhoodValid = true;
  out = &m_cNeighbourhood;
  return StatusCode::Ok;
}

// Checks the position, finds the co-located pair, lets a new record join the slice, and then
// gathers the neighbours. The order matters: the neighbours are filtered by the current record's
// slice id, which may have been assigned only just before.
StatusCode PictureMacroblockData::prepare(MacroblockNeighbourhood*& out, const PictureMacroblockData* colocated,
                                          int mbY, int mbX, int qpOverride) {
  if (!m_bInitialised || !m_pSliceHeader) {
    return fail(StatusCode::Failure, "macroblock data: no slice prepared");
  }
  const uint32_t stride = m_uiStride;
  const int partnerRow = m_bMbaff ? ((mbY & 1) ? mbY - 1 : mbY + 1) : mbY;
  const bool top = !m_bMbaff || (mbY & 1) == 0;
  const int64_t pos = int64_t{m_uiRowOffset} + int64_t{mbY} * stride + mbX;
  const int64_t partner = int64_t{m_uiRowOffset} + int64_t{partnerRow} * stride + mbX;
  if (mbY < 0 || mbX < 0 || mbX >= m_iWidth || mbY >= m_iHeight || pos >= m_uiMbCount || partner < 0 ||
      partner >= m_uiMbCount) {
    return fail(StatusCode::Failure, "macroblock data: macroblock (%d, %d) is outside the picture", mbX, mbY);
  }

  // The co-located pair of direct prediction.
  uint32_t first;
  uint32_t second;
  const uint32_t width = static_cast<uint32_t>(m_iWidth);
  // In a frame the pair is the two rows holding the macroblock: at width 11, row 3 and column 4
  // give 26 and 37. If there is no second row, both are the first. In a field, first belongs to
  // the top field and second to the bottom field, unless m_iColOffset makes both the opposite
  // parity.
  if (!m_bFieldPicture) {
    first = m_uiRowOffset + stride * static_cast<uint32_t>(mbY & ~1) + static_cast<uint32_t>(mbX);
    second = first + stride < m_uiMbCount ? first + stride : first;
  } else if (m_uiRowOffset == 0) {
    first = static_cast<uint32_t>(pos) + static_cast<uint32_t>(m_iColOffset);
    second = static_cast<uint32_t>(pos) + width;
  } else {
    first = static_cast<uint32_t>(pos) - width;
    second = static_cast<uint32_t>(pos) - static_cast<uint32_t>(m_iColOffset);
  }

  // The predictor is the QP of the macroblock prepared before this one, read only now so that a
  // value its coder wrote in the meantime is included.
  if (m_bNeighbourhoodValid) {
    m_ucSliceQp = m_cNeighbourhood.m_pCurr->m_ucQp;
  }
  MacroblockData& current = m_pMbs[pos];
  if (m_iAccessMode == MbAccessMode::Parse || m_iAccessMode == MbAccessMode::Code) {
    // Id 0 marks a record that no slice has taken yet. Joining happens once, so preparing the same
    // macroblock again neither wipes its data nor counts it twice.
    if (current.m_iSliceId == 0) {
      current.m_iSliceId = m_iSliceCount;
      current.m_ucQp = m_ucSliceQp;
      // The decoder's parser zeroes the levels of every macroblock it reads (and its concealment those it makes up):
      // clearing them here as well would only repeat that.
      if (m_iAccessMode == MbAccessMode::Code) {
        current.m_pCoeff->clear();
      }
      // The inter-layer set-up marked the macroblocks inside the base layer's window before the slice is parsed.
      const uint8_t baseLayerAvailable = current.m_bBaseLayerAvailable;
      current.clearModeData();
      current.m_bBaseLayerAvailable = baseLayerAvailable;
      m_iVisitedCount++;
      m_pucVisited[pos] = 1;
    } else if (m_iAccessMode == MbAccessMode::Code && qpOverride != -1) {
      // This must follow the update from the previous record, which would otherwise replace the
      // override. It changes the predictor and leaves the record's own QP alone.
      m_ucSliceQp = static_cast<uint8_t>(qpOverride);
    }
  }

  const int sliceId = current.m_iSliceId;
  // Filtering reaches across slice borders, so neighbours of other slices stay visible in that
  // mode.
  const bool anySlice = m_iAccessMode == MbAccessMode::Filter;
  MacroblockData* const unavailable = &m_pMbs[m_uiMbCount];
  // The neighbours (x-1, y), (x, y-1), (x-1, y-1), (x+1, y-1), (x, y-2), (x-1, y-2), (x+1, y-2), (x-1, y+1).
  std::array<MacroblockData*, 8> neighbours;
  // Columns x-1 and x+1 and rows y-2 to y+1 must all exist, because the pointers below are formed
  // without further checks.
  if (!m_pSliceGroupMap && mbX > 0 && mbX + 1 < m_iWidth && mbY >= 2 && mbY + 1 < m_iHeight) {
    // All eight lie inside the picture and in the one slice group: only the slice can take one away.
    MacroblockData* const above = &current - stride;
    MacroblockData* const above2 = above - stride;
    MacroblockData* const below = &current + stride;
    neighbours = {&current - 1, above, above - 1, above + 1, above2, above2 - 1, above2 + 1, below - 1};
    if (!anySlice) {
      for (MacroblockData*& record : neighbours) {
        record = record->m_iSliceId == sliceId ? record : unavailable;
      }
    }
  } else {
    const int sliceGroup = sliceGroupOf(mbY, mbX);
    neighbours = {
        getMb(sliceId, sliceGroup, mbY, mbX - 1, anySlice),     getMb(sliceId, sliceGroup, mbY - 1, mbX, anySlice),
        getMb(sliceId, sliceGroup, mbY - 1, mbX - 1, anySlice), getMb(sliceId, sliceGroup, mbY - 1, mbX + 1, anySlice),
        getMb(sliceId, sliceGroup, mbY - 2, mbX, anySlice),     getMb(sliceId, sliceGroup, mbY - 2, mbX - 1, anySlice),
        getMb(sliceId, sliceGroup, mbY - 2, mbX + 1, anySlice), getMb(sliceId, sliceGroup, mbY + 1, mbX - 1, anySlice)};
  }
  // Every field is given here, in one initialiser, so that the record is built without first being cleared.
  const PictureMacroblockData* source = colocated ? colocated : m_pColocated;
  // A co-located picture passed for this macroblock goes before the slice's own, though the field
  // choice made by prepareSlice() still applies. The bottom macroblock of an MBAFF pair gets no
  // above-right neighbour, since that one belongs to the next pair, which comes later in coding
  // order.
  const MacroblockNeighbourhood::Records records{
      .current = &current,
      .pair = &m_pMbs[partner],
      .left = neighbours[0],
      .above = neighbours[1],
      .aboveLeft = neighbours[2],
      .aboveRight = m_bMbaff && !top ? unavailable : neighbours[3],
      .above2 = neighbours[4],
      .aboveLeft2 = neighbours[5],
      .aboveRight2 = neighbours[6],
      .belowLeft = neighbours[7],
      .unavailable = unavailable,
      .colFirst = source && first < source->m_uiMbCount ? &source->m_pMbs[first] : unavailable,
      .colSecond = source && second < source->m_uiMbCount ? &source->m_pMbs[second] : unavailable,
      .sliceHeader = m_pSliceHeader,
      .sliceRecord = getSliceRecord(sliceId),
      .slice = &m_cSliceContext,
      .mbX = mbX,
      .mbY = mbY,
      .top = top,
      .colTopCloser = m_bColTopCloser != 0,
      .colFieldPicture = source ? source->m_bFieldPicture != 0 : true,
      .qpPred = m_ucSliceQp,
  };
  // There is a single neighbourhood object, so the pointer handed out describes this macroblock
  // only until the next prepare call.
  m_cNeighbourhood.setup(records);
  m_bNeighbourhoodValid = true;
  out = &m_cNeighbourhood;
  return StatusCode::Ok;
}

// Null for the unavailable record's -1, for a macroblock that has joined no slice, and for an id
// past the end.
const SliceDeblockingRecord* PictureMacroblockData::getSliceRecord(int sliceId) const {
  if (sliceId <= 0 || static_cast<size_t>(sliceId) >= m_ppSliceRecords.size()) {
    return nullptr;
  }
  return m_ppSliceRecords[sliceId].get();
}

bool PictureMacroblockData::isFrameComplete(const SliceHeader& sliceHeader) const {
  return static_cast<uint32_t>(m_iVisitedCount) == sliceHeader.getSps().getMbCount();
}

// A field picture is also complete at half the frame: out of 396 macroblocks, 198 finish the first
// field and 396 finish both.
bool PictureMacroblockData::isPictureComplete(const SliceHeader& sliceHeader) const {
  const uint32_t frame = sliceHeader.getSps().getMbCount();
  const uint32_t visited = static_cast<uint32_t>(m_iVisitedCount);
  return visited == frame || (sliceHeader.field_pic_flag && visited == frame / 2);
}

// The bits run clockwise from the macroblock above, so intra neighbours above and to the left give
// 0x01 | 0x40 = 0x41. A negative sliceId accepts every slice. An intra macroblock that qualifies
// itself returns Ok with mask 0, so an empty mask does not prove that its neighbours are inter.
StatusCode PictureMacroblockData::getIntraNeighbourMaskInSlice(int mbY, int mbX, int& mask, int sliceId) const {
  static constexpr int kOffsets[8][3] = {{0, -1, 0x01}, {1, -1, 0x02}, {1, 0, 0x04},  {1, 1, 0x08},
                                         {0, 1, 0x10},  {-1, 1, 0x20}, {-1, 0, 0x40}, {-1, -1, 0x80}};
  mask = 0;
  if (!m_bInitialised || mbX < 0 || mbY < 0 || mbX >= m_iWidth || mbY >= m_iHeight) {
    return fail(StatusCode::Failure, "macroblock data: macroblock (%d, %d) is outside the picture", mbX, mbY);
  }
  const MacroblockData& self = m_pMbs[m_uiRowOffset + mbY * m_uiStride + mbX];
  const bool anySlice = sliceId < 0;
  if (self.isIntra() && (anySlice || self.m_iSliceId == sliceId)) {
    return StatusCode::Ok;
  }
  for (const auto& [dx, dy, bit] : kOffsets) {
    const int x = mbX + dx;
    const int y = mbY + dy;
    if (x < 0 || y < 0 || x >= m_iWidth || y >= m_iHeight) {
      continue;
    }
    const MacroblockData& neighbour = m_pMbs[m_uiRowOffset + y * m_uiStride + x];
    if (neighbour.isIntra() && (anySlice || neighbour.m_iSliceId == sliceId)) {
      mask |= bit;
    }
  }
  return StatusCode::Ok;
}

StatusCode PictureMacroblockData::getIntraNeighbourMask(int mbY, int mbX, int& mask) const {
  return getIntraNeighbourMaskInSlice(mbY, mbX, mask, -1);
}

// Both pictures must have the same number of macroblocks. A failing record ends the copy, and
// those before it keep what they received.
StatusCode PictureMacroblockData::copyModeAndMotion(const PictureMacroblockData& source) {
  if (source.m_uiMbCount != m_uiMbCount) {
    return fail(StatusCode::Failure, "macroblock data: copying between pictures of %u and %u macroblocks",
                source.m_uiMbCount, m_uiMbCount);
  }
  for (uint32_t i = 0; i < m_uiMbCount; i++) {
    RETURN_IF_FAILED(m_pMbs[i].copyModeAndMotion(source.m_pMbs[i], m_iSliceCount));
  }
  return StatusCode::Ok;
}

// The window is given in luma samples and divided down to whole macroblocks. Position (32, 16)
// with size 176 x 144 covers columns 2 to 12 and rows 1 to 9. Indices run in frame order, without
// the row offset of a bottom field.
void PictureMacroblockData::clearCbpInCropWindow(int widthInMbs, const ResizeParameters& resize) {
  const int x0 = resize.m_iPosX / 16;
  const int y0 = resize.m_iPosY / 16;
  for (int y = y0; y < y0 + resize.m_iOutHeight / 16; y++) {
    for (int x = x0; x < x0 + resize.m_iOutWidth / 16; x++) {
      const int64_t index = int64_t{y} * widthInMbs + x;
      if (index >= 0 && index < m_uiMbCount) {
        m_pMbs[index].clearCbp();
      }
    }
  }
}

StatusCode PictureMacroblockData::swapAlternativeMotion() {
  for (uint32_t i = 0; i < m_uiMbCount; i++) {
    m_pMbs[i].swapAlternative();
  }
  return StatusCode::Ok;
}

// Existing arrays must be freed first. That also holds after a failed call, since the arrays
// allocated before the failure remain. Their contents are undefined until saveResidualFields() has
// run.
StatusCode PictureMacroblockData::allocateResidualSaveArrays(uint32_t count) {
  if (m_pucSavedQp || m_puiSavedCbp || m_puiSavedCbf || m_pucSavedTransform8x8) {
    return fail(StatusCode::Failure, "macroblock data: residual save arrays exist already");
  }
  if (!allocateArray(m_pucSavedQp, count) || !allocateArray(m_puiSavedCbp, count) ||
      !allocateArray(m_puiSavedCbf, count) || !allocateArray(m_pucSavedTransform8x8, count)) {
    return fail(StatusCode::Failure, "macroblock data: out of memory");
  }
  m_uiSavedCount = count;
  return StatusCode::Ok;
}

void PictureMacroblockData::freeResidualSaveArrays() {
  m_pucSavedQp.reset();
  m_puiSavedCbp.reset();
  m_puiSavedCbf.reset();
  m_pucSavedTransform8x8.reset();
  m_uiSavedCount = 0;
}

StatusCode PictureMacroblockData::saveResidualFields() {
  if (!m_pucSavedQp || !m_puiSavedCbp || !m_puiSavedCbf || !m_pucSavedTransform8x8) {
    return fail(StatusCode::Failure, "macroblock data: no residual save arrays");
  }
  // The arrays may have been sized for a different number of macroblocks, so only the part both
  // sides have is saved.
  const uint32_t count = std::min(m_uiSavedCount, m_uiMbCount);
  for (uint32_t i = 0; i < count; i++) {
    m_pucSavedQp[i] = m_pMbs[i].m_ucQp;
    m_puiSavedCbp[i] = m_pMbs[i].m_uiCbp;
    m_puiSavedCbf[i] = m_pMbs[i].m_uiCodedBlockFlags;
    m_pucSavedTransform8x8[i] = m_pMbs[i].m_bTransform8x8;
  }
  return StatusCode::Ok;
}

// Exchanges instead of copying, so a second call brings the earlier state back and neither set is
// lost.
StatusCode PictureMacroblockData::swapResidualFields() {
  if (!m_pucSavedQp || !m_puiSavedCbp || !m_puiSavedCbf || !m_pucSavedTransform8x8) {
    return fail(StatusCode::Failure, "macroblock data: no residual save arrays");
  }
  const uint32_t count = std::min(m_uiSavedCount, m_uiMbCount);
  for (uint32_t i = 0; i < count; i++) {
    swapResidualFieldsOf(i);
  }
  return StatusCode::Ok;
}

// Swaps just the listed macroblocks. An index listed twice is swapped back and ends up unchanged.
StatusCode PictureMacroblockData::swapResidualFields(std::span<const uint32_t> indices) {
  if (!m_pucSavedQp || !m_puiSavedCbp || !m_puiSavedCbf || !m_pucSavedTransform8x8) {
    return fail(StatusCode::Failure, "macroblock data: no residual save arrays");
  }
  const uint32_t count = std::min(m_uiSavedCount, m_uiMbCount);
  for (const uint32_t i : indices) {
    // Entries ahead of a bad index have been swapped by now and stay swapped when the call fails.
    if (i >= count) {
      return fail(StatusCode::Failure, "macroblock data: macroblock %u has no saved residual fields", i);
    }
    swapResidualFieldsOf(i);
  }
  return StatusCode::Ok;
}

// Does no checks of its own: the callers make sure that the arrays exist and that i lies within
// both of them.
void PictureMacroblockData::swapResidualFieldsOf(uint32_t i) {
  std::swap(m_pucSavedQp[i], m_pMbs[i].m_ucQp);
  std::swap(m_puiSavedCbp[i], m_pMbs[i].m_uiCbp);
  std::swap(m_puiSavedCbf[i], m_pMbs[i].m_uiCodedBlockFlags);
  std::swap(m_pucSavedTransform8x8[i], m_pMbs[i].m_bTransform8x8);
}

}  // namespace h264
