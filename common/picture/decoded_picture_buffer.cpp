/*
 * Keeps the decoded pictures that are still references or still wait for output, and hands their
 * buffers back to the caller in POC order. An entry leaves the pool in startPicture, gets its POCs
 * in setCurrentPoc, and finishPicture marks, stores and bumps it. The reference list, the
 * non-reference list and the output queue point at the same entries, so one entry can sit in a
 * marking list and in the queue at once. init must come first, then initFromSliceHeader, then the
 * pictures. Finished buffers gather in two lists that moveOutputTo empties.
 */
#include "common/picture/decoded_picture_buffer.h"

#include <algorithm>
#include <cstdio>

#include "common/picture/pic_buffer_entry.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

constexpr const char* kUnsupportedMmco = "\nERROR: MMCO COMMAND currently not supported in the software\n\n";

/// The frames a level without a row of the level table is given.
constexpr int kFramesWithoutLevel = 16;

bool isPictureStarted(const DpbEntry* entry) {
  return entry != nullptr && entry->getPrimaryBuffer() != nullptr;
}

}  // namespace

DecodedPictureBuffer::DecodedPictureBuffer() = default;

DecodedPictureBuffer::~DecodedPictureBuffer() = default;

// The three frames on top leave room beyond what the level or the SPS asks for. With maxDpbFrames
// 4 and num_ref_frames 2 the size is 7, unless kMaxSize is lower.
int DecodedPictureBuffer::sizeForLevel(int maxDpbFrames, int numRefFrames) {
  return std::min(kMaxSize, std::max(maxDpbFrames, numRefFrames) + 3);
}

StatusCode DecodedPictureBuffer::init(YuvBufferLayout* layout, YuvBufferLayout* halfLayout,
                                      SubPelInterpolator* interpolator) {
  if (m_bInitialised) {
    return fail(StatusCode::Failure, "the decoded picture buffer is set up already");
  }
  if (layout == nullptr) {
    return fail(StatusCode::Failure, "the decoded picture buffer needs a picture layout");
  }
  // A missing half-sample layout is accepted only without an interpolator; m_pHalfLayout then
  // falls back to the full layout, so entries can be built from two valid references in both
  // cases.
  if (interpolator != nullptr && halfLayout == nullptr) {
    return fail(StatusCode::Failure, "half-sample pictures need a half-sample layout");
  }
  m_pInterpolator = interpolator;
  m_pLayout = layout;
  m_pHalfLayout = halfLayout != nullptr ? halfLayout : layout;
  m_pSpareEntry = std::make_unique<DpbEntry>(*m_pLayout, *m_pHalfLayout, true);
  for (auto& frame : m_apWorkFrames) {
    if (!frame) {
      frame = std::make_unique<Frame>(*m_pLayout, *m_pLayout, PictureStructure::Frame);
    }
  }
  m_bInitialised = true;
  return StatusCode::Ok;
}

// Takes the limits of the active SPS. It has to run after init and before the first startPicture,
// which uses m_uiMaxFrameNum == 0 as the sign that no SPS has arrived. The entries are built from
// the layouts given to init, so an SPS with another picture size is refused: 120 by 68
// macroblocks, for instance, needs a layout of 1920x1088.
StatusCode DecodedPictureBuffer::initFromSliceHeader(const SliceHeader& sliceHeader) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the decoded picture buffer is not set up");
  }
  const SequenceParameterSet& sps = sliceHeader.getSps();
  const int width = static_cast<int>(sps.PicWidthInMbs * 16);
  const int height = static_cast<int>(sps.FrameHeightInMbs * 16);
  if (width != m_pLayout->frameWidth() || height != m_pLayout->frameHeight()) {
    return fail(StatusCode::Failure, "SPS %d: pictures of %dx%d where the decoded pictures are %dx%d",
                sps.seq_parameter_set_id, width, height, m_pLayout->frameWidth(), m_pLayout->frameHeight());
  }
  m_uiMaxFrameNum = 1u << sps.log2_max_frame_num;
  m_iNumRefFrames = static_cast<int>(sps.num_ref_frames);
  m_bFrameMbsOnly = sps.frame_mbs_only_flag;
  // A level_idc without a row of the level table (9, 52 and above) leaves the limit open.
  const LevelLimits* row = nullptr;
  const bool hasLevel = !failed(SequenceParameterSet::getLevelLimits(row, static_cast<unsigned>(sps.level_idc))) &&
                        row != nullptr && row->valid;
  const int maxDpbFrames = hasLevel ? static_cast<int>(sps.getMaxDpbFrames()) : kFramesWithoutLevel;
  m_iSize = sizeForLevel(maxDpbFrames, m_iNumRefFrames);
  for (auto& frame : m_apWorkFrames) {
    if (frame) {
      RETURN_IF_FAILED(frame->init());
    }
  }
  return StatusCode::Ok;
}

// Drops everything without handing buffers back: the output and released lists are cleared too. A
// caller who still wants those buffers has to call flush and moveOutputTo beforehand.
StatusCode DecodedPictureBuffer::uninit() {
  for (auto& frame : m_apWorkFrames) {
    frame.reset();
  }
  m_pSpareEntry.reset();
  m_cReferenceList.clear();
  m_cNonReferenceList.clear();
  m_cOutputQueue.clear();
  m_apPool.clear();
  m_apEntries.clear();
  m_cOutputList.clear();
  m_cReleasedList.clear();
  m_pCurrent = nullptr;
  m_bCurrentStored = false;
  m_iStoredCount = 0;
  m_iSize = 0;
  m_iNumRefFrames = 0;
  m_uiMaxFrameNum = 0;
  m_uiPrevRefFrameNum = 0;
  m_pInterpolator = nullptr;
  m_bInitialised = false;
  return StatusCode::Ok;
}

// m_apEntries owns each entry for the life of the buffer, while m_apPool holds plain pointers to
// the free ones. The number of entries grows only when the pool is empty. Because the entries are
// held through unique_ptr, pointers in the lists stay valid when m_apEntries grows. The side
// picture setting is applied on each take, since a reused entry may carry an older one.
DpbEntry* DecodedPictureBuffer::takePoolEntry() {
  DpbEntry* entry = nullptr;
  if (!m_apPool.empty()) {
    entry = m_apPool.back();
    m_apPool.pop_back();
  } else {
    m_apEntries.push_back(std::make_unique<DpbEntry>(*m_pLayout, *m_pHalfLayout, false));
    entry = m_apEntries.back().get();
  }
  entry->setSidePictures(m_bSidePictures, &m_cResidualBlock);
  return entry;
}

void DecodedPictureBuffer::returnToPool(DpbEntry* entry) {
  m_apPool.push_back(entry);
}

StatusCode DecodedPictureBuffer::startPicture(SliceHeader& sliceHeader, PicBufferEntry* buffer) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "a picture started in a decoded picture buffer that is not set up");
  }
  if (m_uiMaxFrameNum == 0) {
    return fail(StatusCode::Failure, "a picture started before the decoded picture buffer knows its SPS");
  }
  // A picture that was started and never stored gives its entry back.
  if (m_pCurrent != nullptr && !m_bCurrentStored && isPictureStarted(m_pCurrent)) {
    RETURN_IF_FAILED(releaseUnstoredCurrent());
  }
  // An IDR picture starts a new frame_num sequence, so a jump in frame_num before it is no gap.
  // The gap is filled before the new entry is taken, while m_pCurrent still names the preceding
  // picture, which can serve as the source of the gap frames.
  if (!sliceHeader.isIdrNalUnit()) {
    RETURN_IF_FAILED(fillFrameNumGap(sliceHeader));
  }
  DpbEntry* entry = takePoolEntry();
  const StatusCode status = entry->initForAccessUnit(sliceHeader, buffer);
  // A failed start must not leak: if the entry already holds the buffer, its reference is dropped
  // before uninit, and the entry goes back to the pool. m_pCurrent is not set to the failed entry.
  if (failed(status)) {
    if (entry->getPrimaryBuffer() != nullptr) {
      releaseBuffer(entry->getPrimaryBuffer());
    }
    (void)entry->uninit();
    returnToPool(entry);
    return status;
  }
  m_pCurrent = entry;
  m_bCurrentStored = false;
  sliceHeader.m_pCurrentDpbEntry = entry;
  return StatusCode::Ok;
}

// Counterpart of releaseEntry for an entry that was never stored. It is in none of the lists and
// was not counted, so m_iStoredCount stays as it is.
StatusCode DecodedPictureBuffer::releaseUnstoredCurrent() {
  DpbEntry* entry = m_pCurrent;
  m_pCurrent = nullptr;
  for (PicBufferEntry* buffer : {entry->getSecondBuffer(), entry->getPrimaryBuffer()}) {
    if (buffer != nullptr) {
      releaseBuffer(buffer);
    }
  }
  const StatusCode status = entry->uninit();
  returnToPool(entry);
  return status;
}

StatusCode DecodedPictureBuffer::setCurrentPoc(SliceHeader& sliceHeader) {
  if (m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "a slice without a picture in the decoded picture buffer");
  }
  sliceHeader.m_pCurrentDpbEntry = m_pCurrent;
  // Only a picture with no field or frame stored yet takes the frame_num here. For a second field
  // the structure sum is no longer zero, and the entry keeps the number of its first field.
  if (m_pCurrent->getStructureSum() == 0) {
    m_pCurrent->setFrameNum(static_cast<int>(sliceHeader.frame_num));
  }
  switch (sliceHeader.getPictureStructure()) {
    case PictureStructure::Frame:
      m_pCurrent->setTopFieldPoc(sliceHeader.m_iTopFieldPoc);
      m_pCurrent->setBottomFieldPoc(sliceHeader.m_iBottomFieldPoc);
      break;
    case PictureStructure::TopField:
      m_pCurrent->setTopFieldPoc(sliceHeader.m_iTopFieldPoc);
      break;
    case PictureStructure::BottomField:
      m_pCurrent->setBottomFieldPoc(sliceHeader.m_iBottomFieldPoc);
      break;
  }
  // Remembered for storeCurrentAsSecondPicture, which gets no slice header and needs to know which
  // field or frame it refines.
  m_eCurrentStructure = sliceHeader.getPictureStructure();
  return StatusCode::Ok;
}

StatusCode DecodedPictureBuffer::getCurrentPicture(PictureBuffer8*& picture, PictureStructure structure) {
  if (m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "no current picture in the decoded picture buffer");
  }
  picture = &m_pCurrent->getPicture(structure).getFullSamplePicture();
  return StatusCode::Ok;
}

StatusCode DecodedPictureBuffer::fillFrameNumGap(SliceHeader& sliceHeader) {
  const unsigned frameNum = sliceHeader.frame_num;
  const unsigned previous = m_uiPrevRefFrameNum;
  // The picture after a reference picture has its frame_num or the next one.
  if (frameNum == previous || frameNum == (previous + 1) % m_uiMaxFrameNum) {
    return StatusCode::Ok;
  }
  // Counts the values strictly between the two numbers. With previous 2 and frame_num 5 two are
  // missing (3 and 4). When frame_num has wrapped, as with previous 14, frame_num 1 and a maximum
  // of 16, 1 + 16 - 1 - 14 again gives two (15 and 0).
  const unsigned missing = previous < frameNum ? frameNum - 1 - previous : frameNum + m_uiMaxFrameNum - 1 - previous;
  if (sliceHeader.getSps().gaps_in_frame_num_value_allowed_flag) {
    // Every reference but the last max(num_ref_frames, 1) gap frames would slide out: skip the frames that would.
    const unsigned kept = static_cast<unsigned>(std::max(m_iNumRefFrames, 1));
    unsigned first = 1;
    if (missing > kept) {
      // With 10 missing frames and 4 kept, first is 7, so only the gap frames 7 to 10 are built.
      // The older references are unmarked at once, as the skipped frames would have pushed them
      // out.
      first = missing - kept + 1;
      while (!m_cReferenceList.empty()) {
        DpbEntry* oldest = m_cReferenceList.back();
        m_cReferenceList.pop_back();
        RETURN_IF_FAILED(unmarkEntry(oldest));
      }
    }
    // The first gap frame is set up from the current picture if there is one, and each later one
    // from the gap frame before it.
    DpbEntry* source = isPictureStarted(m_pCurrent) ? m_pCurrent : nullptr;
    for (unsigned i = first; i <= missing; ++i) {
      // Room is made before each insertion, so the reference list does not grow past its limit
      // while the gap is filled.
      RETURN_IF_FAILED(slidingWindow());
      DpbEntry* gap = takePoolEntry();
      if (const StatusCode status = gap->initAsGapFrame(sliceHeader, source); failed(status)) {
        (void)gap->uninit();
        returnToPool(gap);
        return status;
      }
      gap->setFrameNum(static_cast<int>((previous + i) % m_uiMaxFrameNum));
      // Non-existing frames take part in the sliding window and in the initial lists (clause 8.2.5.2), and are
      // never output.
      gap->markShortTerm(PictureStructure::Frame);
      gap->addStructure(PictureStructure::Frame, false);
      m_cReferenceList.push_front(gap);
      ++m_iStoredCount;
      source = gap;
    }
  } else {
    std::printf("\n  LOST PICTURES: %d\n", static_cast<int>(missing));
  }
  m_uiPrevRefFrameNum = (previous + missing) % m_uiMaxFrameNum;
  return StatusCode::Ok;
}

// Makes room for one more reference, so it has to run before the new entry is pushed. With a limit
// of 4 and 4 references, the one at the back goes and 3 remain. New entries are pushed at the
// front, which makes the back the oldest. A num_ref_frames of 0 counts as 1.
StatusCode DecodedPictureBuffer::slidingWindow() {
  const std::size_t limit = static_cast<std::size_t>(std::max(m_iNumRefFrames, 1));
  while (!m_cReferenceList.empty() && m_cReferenceList.size() >= limit) {
    DpbEntry* oldest = m_cReferenceList.back();
    m_cReferenceList.pop_back();
    RETURN_IF_FAILED(unmarkEntry(oldest));
  }
  return StatusCode::Ok;
}

// The caller must already have taken the entry out of m_cReferenceList. An entry that has been
// output is of no more use and is released. Otherwise it moves to m_cNonReferenceList and stays
// counted in m_iStoredCount until its output.
StatusCode DecodedPictureBuffer::unmarkEntry(DpbEntry* entry) {
  entry->unmarkReference(PictureStructure::Frame);
  if (entry->isOutput()) {
    return releaseEntry(entry);
  }
  m_cNonReferenceList.push_back(entry);
  return StatusCode::Ok;
}

// A buffer may be held more than once, so it reaches m_cReleasedList only when its last reference
// goes.
void DecodedPictureBuffer::releaseBuffer(PicBufferEntry* buffer) {
  if (--buffer->m_iReferenceCount == 0) {
    m_cReleasedList.push_back(buffer);
  }
}

// Expects an entry that is already out of the reference and non-reference lists; only the output
// queue is cleaned here. The second and the primary buffer can be the same one, which then gives
// up two references, matching the extra one taken in storeSecondPictureFromFrame. m_pCurrent is
// cleared so that it does not point at a pooled entry.
StatusCode DecodedPictureBuffer::releaseEntry(DpbEntry* entry) {
  for (PicBufferEntry* buffer : {entry->getSecondBuffer(), entry->getPrimaryBuffer()}) {
    if (buffer != nullptr) {
      releaseBuffer(buffer);
    }
  }
  if (entry == m_pCurrent) {
    m_pCurrent = nullptr;
  }
  removeFrom(m_cOutputQueue, entry);
  const StatusCode status = entry->uninit();
  returnToPool(entry);
  --m_iStoredCount;
  return status;
}

void DecodedPictureBuffer::removeFrom(std::list<DpbEntry*>& list, DpbEntry* entry) {
  list.remove(entry);
}

bool DecodedPictureBuffer::contains(const std::list<DpbEntry*>& list, const DpbEntry* entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// Keeps the queue in rising POC order, which bump and flush rely on when they take from the front.
// The new entry goes before the first larger POC, so equal POCs keep their order of arrival: 4 put
// into 0, 4, 8 lands behind the first 4.
void DecodedPictureBuffer::insertIntoOutputQueue(DpbEntry* entry) {
  auto at = std::find_if(m_cOutputQueue.begin(), m_cOutputQueue.end(),
                         [entry](const DpbEntry* other) { return other->getOutputPoc() > entry->getOutputPoc(); });
  m_cOutputQueue.insert(at, entry);
}

// Prefers the second buffer, if there is one, over the primary one. Output takes no reference of
// its own, so a buffer can be in the output list and, once its entry is released, in the released
// list as well.
void DecodedPictureBuffer::outputEntry(DpbEntry* entry) {
  PicBufferEntry* buffer = entry->getSecondBuffer() != nullptr ? entry->getSecondBuffer() : entry->getPrimaryBuffer();
  if (buffer != nullptr) {
    buffer->m_llPoc = static_cast<int64_t>(entry->getOutputPoc());
    m_cOutputList.push_back(buffer);
  }
  entry->markOutput();
}

StatusCode DecodedPictureBuffer::unmarkByPicNum(SliceHeader& sliceHeader, unsigned differenceOfPicNumsMinus1,
                                                bool& found, PictureStructure& fields, DpbEntry*& chosen) {
  const PictureStructure structure = sliceHeader.getPictureStructure();
  const bool field = isField(structure);
  // Fields are numbered 2 * frame_num + 1 for the parity of the current field and 2 * frame_num
  // for the other. For a frame with frame_num 5 and a coded difference of 1, picNumX is 5 - 2 = 3.
  // With frame_num 1, a coded difference of 2 and a maximum of 16, it is -2 and wraps to 14.
  const int64_t currPicNum = field ? 2 * int64_t{sliceHeader.frame_num} + 1 : int64_t{sliceHeader.frame_num};
  const int64_t maxPicNum = field ? 2 * int64_t{m_uiMaxFrameNum} : int64_t{m_uiMaxFrameNum};
  int64_t picNumX = currPicNum - (int64_t{differenceOfPicNumsMinus1} + 1);
  if (picNumX < 0) {
    picNumX += maxPicNum;
  }
  found = false;
  chosen = nullptr;
  // Still negative after one wrap means that no picture can match. As with an unknown frame_num,
  // this is reported through found and not as an error.
  if (picNumX < 0) {
    return StatusCode::Ok;
  }
  const int64_t frameNum = field ? picNumX >> 1 : picNumX;
  for (DpbEntry* entry : m_cReferenceList) {
    if (entry->getFrameNum() == frameNum) {
      chosen = entry;
      break;
    }
  }
  if (chosen == nullptr) {
    return StatusCode::Ok;
  }
  found = true;
  // In field mode the low bit picks the parity. In a field with frame_num 5, currPicNum is 11: a
  // coded difference of 0 gives 10, the opposite field of frame 5, and a coded difference of 1
  // gives 9, the same parity of frame 4.
  fields = !field ? PictureStructure::Frame : (picNumX & 1) != 0 ? structure : oppositeField(structure);
  return StatusCode::Ok;
}

// Runs the commands in order until the terminating 0 or the end of the table. Commands other than
// 1 and 4 stop decoding with an error, while a command 1 that finds no picture is only reported
// and the next one follows.
StatusCode DecodedPictureBuffer::applyMemoryManagement(SliceHeader& sliceHeader) {
  const MemoryManagementOps& ops = sliceHeader.m_cMmcoOps;
  for (unsigned i = 0; i < MemoryManagementOps::kCapacity; ++i) {
    const MemoryManagementOp& op = ops.get(i);
    switch (op.memory_management_control_operation) {
      case 0:
        return StatusCode::Ok;
      case 1: {
        bool found = false;
        PictureStructure fields = PictureStructure::Frame;
        DpbEntry* chosen = nullptr;
        RETURN_IF_FAILED(unmarkByPicNum(sliceHeader, op.param1, found, fields, chosen));
        if (!found) {
          std::printf("\nMMCO not possible\n");
          break;
        }
        chosen->unmarkReference(fields);
        // Unmarking one field leaves the other in use, so the entry stays in the reference list
        // until neither field is marked.
        if (!chosen->isReference()) {
          removeFrom(m_cReferenceList, chosen);
          RETURN_IF_FAILED(unmarkEntry(chosen));
        }
        break;
      }
      case 4:
        // max_long_term_frame_idx: no long-term picture is ever kept, so none can exceed it.
        break;
      default:
        std::fprintf(stderr, "%s", kUnsupportedMmco);
        return failReported(StatusCode::Failure);
    }
  }
  return StatusCode::Ok;
}

// Runs before storeCurrentPicture, so isReference() of the current entry still tells only whether
// an earlier field was marked. Explicit commands replace the sliding window; the two are not
// combined.
StatusCode DecodedPictureBuffer::markCurrentPicture(SliceHeader& sliceHeader) {
  if (!sliceHeader.isReference()) {
    return StatusCode::Ok;
  }
  if (sliceHeader.adaptive_ref_pic_buffering_mode_flag) {
    return applyMemoryManagement(sliceHeader);
  }
  // The second field of a reference frame takes its first field's place.
  if (m_pCurrent->isReference()) {
    return StatusCode::Ok;
  }
  return slidingWindow();
}

StatusCode DecodedPictureBuffer::storeCurrentPicture(SliceHeader& sliceHeader) {
  DpbEntry& entry = *m_pCurrent;
  const PictureStructure structure = sliceHeader.getPictureStructure();
  const SequenceParameterSet& sps = sliceHeader.getSps();
  entry.addStructure(structure, isField(structure) ? true : sps.mb_adaptive_frame_field_flag);
  // Looked up before anything is changed, and the entry is inserted again further down. Leaving it
  // in place could break the POC order of the queue.
  const bool inQueue = m_bCurrentStored && contains(m_cOutputQueue, &entry);
  if (inQueue) {
    // The second field may move the pair's output POC.
    removeFrom(m_cOutputQueue, &entry);
  }
  if (!sliceHeader.isReference()) {
    if (!contains(m_cNonReferenceList, &entry)) {
      m_cNonReferenceList.push_back(&entry);
      ++m_iStoredCount;
    }
    if (!entry.isOutput()) {
      insertIntoOutputQueue(&entry);
    }
    m_bCurrentStored = true;
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(entry.getPicture(structure).padAndInterpolate(m_pInterpolator, sps.frame_mbs_only_flag, false));
  entry.setFrameNum(static_cast<int>(sliceHeader.frame_num));
  entry.markShortTerm(structure);
  if (!contains(m_cReferenceList, &entry)) {
    m_cReferenceList.push_front(&entry);
    // A current entry can be here if a command of its second field unmarked its first field. It
    // was counted when first stored, so it only changes lists; just an entry stored for the first
    // time raises m_iStoredCount.
    if (contains(m_cNonReferenceList, &entry)) {
      removeFrom(m_cNonReferenceList, &entry);
    } else if (!m_bCurrentStored) {
      ++m_iStoredCount;
    }
  }
  if (!entry.isOutput()) {
    insertIntoOutputQueue(&entry);
  }
  m_bCurrentStored = true;
  return StatusCode::Ok;
}

// Outputs pictures until the stored count fits m_iSize. Only entries that are no longer references
// can free a place, so the smallest POC among them, leaving out the current picture, sets how far
// output must go. Say the size is 3 and the queue holds POCs 2, 4, 6 and 8, with 4 and 8 not
// references: 2 and 4 are output, 4 is released and the count drops to 3. Picture 2 stays as a
// reference and is released when it is unmarked.
StatusCode DecodedPictureBuffer::bump() {
  while (m_iStoredCount > m_iSize) {
    int smallest = 0;
    bool any = false;
    for (const DpbEntry* entry : m_cNonReferenceList) {
      if (entry != m_pCurrent && (!any || entry->getOutputPoc() < smallest)) {
        smallest = entry->getOutputPoc();
        any = true;
      }
    }
    if (!any) {
      return fail(StatusCode::Failure,
                  "the decoded picture buffer holds %d pictures, more than its %d, and none can be output",
                  m_iStoredCount, m_iSize);
    }
    int output = 0;
    while (!m_cOutputQueue.empty() && m_cOutputQueue.front()->getOutputPoc() <= smallest) {
      DpbEntry* entry = m_cOutputQueue.front();
      // This leaves the count above the size for now; the bump after the next finished picture
      // takes it up again.
      if (entry == m_pCurrent && entry->getStructureSum() < 3) {
        // A first field waits for its second.
        return StatusCode::Ok;
      }
      m_cOutputQueue.pop_front();
      outputEntry(entry);
      ++output;
      if (contains(m_cNonReferenceList, entry)) {
        removeFrom(m_cNonReferenceList, entry);
        RETURN_IF_FAILED(releaseEntry(entry));
      }
    }
    // Without any output the count cannot have changed, so another pass would repeat forever.
    if (output == 0) {
      return fail(StatusCode::Failure, "the decoded picture buffer holds %d pictures, more than its %d", m_iStoredCount,
                  m_iSize);
    }
  }
  return StatusCode::Ok;
}

// Completes one decoded field or frame. Marking comes before storing so that the sliding window
// does not count the new picture, and bump comes last because it may release a non-reference
// current entry and clear m_pCurrent.
StatusCode DecodedPictureBuffer::finishPicture(SliceHeader& sliceHeader) {
  if (m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "finishing a picture that the decoded picture buffer does not hold");
  }
  // The stored check keeps the second field of an IDR picture from throwing out its own first
  // field. References are unmarked first: those not yet output move to the non-reference list,
  // where the loop over the queue finds and releases them.
  if (sliceHeader.isIdrNalUnit() && !m_bCurrentStored) {
    while (!m_cReferenceList.empty()) {
      DpbEntry* entry = m_cReferenceList.front();
      m_cReferenceList.pop_front();
      RETURN_IF_FAILED(unmarkEntry(entry));
    }
    while (!m_cOutputQueue.empty()) {
      DpbEntry* entry = m_cOutputQueue.front();
      m_cOutputQueue.pop_front();
      if (sliceHeader.no_output_of_prior_pics_flag) {
        // Marked as output without entering the output list, so the picture is dropped and its
        // entry can still be released.
        entry->markOutput();
      } else {
        outputEntry(entry);
      }
      if (contains(m_cNonReferenceList, entry)) {
        removeFrom(m_cNonReferenceList, entry);
        RETURN_IF_FAILED(releaseEntry(entry));
      }
    }
  }
  RETURN_IF_FAILED(markCurrentPicture(sliceHeader));
  RETURN_IF_FAILED(storeCurrentPicture(sliceHeader));
  if (sliceHeader.isReference()) {
    m_uiPrevRefFrameNum = static_cast<unsigned>(m_pCurrent->getFrameNum());
  }
  return bump();
}

// Needs setCurrentPoc to have run for this picture, as the structure comes from there. A buffer
// pointer that is not null after the attach goes straight to the released list, and the caller's
// pointer is cleared so that it is not used again.
StatusCode DecodedPictureBuffer::storeCurrentAsSecondPicture(PicBufferEntry*& buffer) {
  if (m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "a refined picture without a current picture");
  }
  DpbEntry& entry = *m_pCurrent;
  RETURN_IF_FAILED(entry.attachSecondPicture(buffer));
  if (buffer != nullptr) {
    m_cReleasedList.push_back(buffer);
    buffer = nullptr;
  }
  return entry.getSecondPicture(m_eCurrentStructure).padAndInterpolate(m_pInterpolator, m_bFrameMbsOnly, true);
}

StatusCode DecodedPictureBuffer::storeSecondPictureFromFrame(Frame* frame, PictureStructure structure,
                                                             bool frameMbsOnly) {
  if (frame == nullptr || m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "a refined picture without a frame or a current picture");
  }
  DpbEntry& entry = *m_pCurrent;
  // A frame that does not belong to the current entry, by its marking or its POC, is passed over
  // without an error.
  if ((entry.getMarking() & static_cast<int>(structure)) == 0 || entry.getOutputPoc() != frame->getPoc()) {
    return StatusCode::Ok;
  }
  if (entry.getPrimaryBuffer() == nullptr) {
    return fail(StatusCode::Failure, "a refined picture of an entry without a picture buffer");
  }
  // Done once per entry; a second field finds the second buffer set and only adds its samples. The
  // field pictures are attached to the samples of the second frame, so storing a field also fills
  // the frame.
  if (entry.getSecondBuffer() == nullptr) {
    DpbPicture& secondFrame = entry.getSecondPicture(PictureStructure::Frame);
    RETURN_IF_FAILED(secondFrame.attach(nullptr, &entry));
    secondFrame.setPoc(entry.getPicture(PictureStructure::Frame).getPoc());
    if (!frameMbsOnly) {
      for (PictureStructure parity : kFields) {
        DpbPicture& second = entry.getSecondPicture(parity);
        RETURN_IF_FAILED(second.attach(secondFrame.getFullSamplePicture().samples(), &entry));
        second.setPoc(entry.getPicture(parity).getPoc());
      }
    }
    // The primary buffer serves as the second buffer too, and the extra reference balances the
    // second release in releaseEntry.
    entry.setSecondBuffer(entry.getPrimaryBuffer());
    ++entry.getPrimaryBuffer()->m_iReferenceCount;
  }
  DpbPicture& target = entry.getSecondPicture(structure);
  frame->getFullSamplePicture().storeToPictureBuffer8(target.getFullSamplePicture());
  return target.padAndInterpolate(m_pInterpolator, frameMbsOnly, true);
}

// Checks the base marking commands without changing any marking. Unlike applyMemoryManagement it
// also refuses command 4. The cast only fits the signature of unmarkByPicNum, which assigns
// nothing in the header.
StatusCode DecodedPictureBuffer::executeBaseMarking(const SliceHeader& sliceHeader) {
  const MemoryManagementOps& ops = sliceHeader.m_cBaseMmcoOps;
  for (unsigned i = 0; i < MemoryManagementOps::kCapacity; ++i) {
    const MemoryManagementOp& op = ops.get(i);
    if (op.memory_management_control_operation == 0) {
      return StatusCode::Ok;
    }
    if (op.memory_management_control_operation != 1) {
      std::fprintf(stderr, "%s", kUnsupportedMmco);
      return failReported(StatusCode::Failure);
    }
    bool found = false;
    PictureStructure fields = PictureStructure::Frame;
    DpbEntry* chosen = nullptr;
    RETURN_IF_FAILED(unmarkByPicNum(const_cast<SliceHeader&>(sliceHeader), op.param1, found, fields, chosen));
    // No entry of this buffer holds a base representation, so a found picture keeps its marking.
    if (!found) {
      std::printf("\nMMCO not possible\n");
    }
  }
  return StatusCode::Ok;
}

StatusCode DecodedPictureBuffer::applyBaseSlidingWindow(unsigned) {
  return StatusCode::Ok;
}

// Matches the output POC or the POC of either field, if that field has a valid one. The output
// queue is searched before the reference list, so a picture still waiting for output wins over one
// already output. Returns null if neither list has a match.
DpbEntry* DecodedPictureBuffer::findEntryByPoc(int poc) const {
  auto matches = [poc](const DpbEntry* entry) {
    return entry->getOutputPoc() == poc ||
           (const_cast<DpbEntry*>(entry)->getPicture(PictureStructure::TopField).isPocValid() &&
            const_cast<DpbEntry*>(entry)->getPicture(PictureStructure::TopField).getPoc() == poc) ||
           (const_cast<DpbEntry*>(entry)->getPicture(PictureStructure::BottomField).isPocValid() &&
            const_cast<DpbEntry*>(entry)->getPicture(PictureStructure::BottomField).getPoc() == poc);
  };
  for (const std::list<DpbEntry*>* list : {&m_cOutputQueue, &m_cReferenceList}) {
    if (auto at = std::find_if(list->begin(), list->end(), matches); at != list->end()) {
      return *at;
    }
  }
  return nullptr;
}

// Swaps the pointer in place. The POCs are equal, so the queue stays sorted, and only the first
// match is replaced.
void DecodedPictureBuffer::replaceEntryWithCurrent() {
  if (m_pCurrent == nullptr) {
    return;
  }
  for (DpbEntry*& entry : m_cOutputQueue) {
    if (entry->getOutputPoc() == m_pCurrent->getOutputPoc()) {
      entry = m_pCurrent;
      return;
    }
  }
}

// Splicing moves the nodes behind what the caller's lists already hold and leaves the member lists
// empty, so each queued buffer is handed over once.
void DecodedPictureBuffer::moveOutputTo(std::list<PicBufferEntry*>& outputList,
                                        std::list<PicBufferEntry*>& releasedList) {
  releasedList.splice(releasedList.end(), m_cReleasedList);
  outputList.splice(outputList.end(), m_cOutputList);
}

// Outputs all waiting pictures in POC order before any entry is released, since releaseEntry would
// take an entry out of the queue unseen. A current picture that was never stored is in no list and
// is given back separately, without output.
StatusCode DecodedPictureBuffer::flush() {
  while (!m_cOutputQueue.empty()) {
    DpbEntry* entry = m_cOutputQueue.front();
    m_cOutputQueue.pop_front();
    outputEntry(entry);
  }
  for (std::list<DpbEntry*>* list : {&m_cReferenceList, &m_cNonReferenceList}) {
    while (!list->empty()) {
      DpbEntry* entry = list->front();
      list->pop_front();
      RETURN_IF_FAILED(releaseEntry(entry));
    }
  }
  if (m_pCurrent != nullptr && isPictureStarted(m_pCurrent) && !m_bCurrentStored) {
    RETURN_IF_FAILED(releaseUnstoredCurrent());
  }
  m_pCurrent = nullptr;
  m_bCurrentStored = false;
  return StatusCode::Ok;
}

}  // namespace h264
