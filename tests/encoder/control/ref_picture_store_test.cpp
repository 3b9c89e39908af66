/*
 * Runs the reference picture store through picture sequences without coding anything, and checks
 * marking, list order and output order. A test builds a slice header with header(); pass() then
 * wraps a new buffer, starts it in the store and stores it. Tests of reference lists stop after
 * initCurrent() and call buildReferenceLists() while the picture is still current. Sample blocks
 * are filled with the picture's POC, so the shared output list, which grows over a test, can be
 * read back as POCs. Two further tests drive RefPictureMarking and PendingPictureQueue directly.
 */
#include "encoder/control/ref_picture_store.h"

#include <list>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/control/pending_picture_queue.h"
#include "encoder/control/ref_picture_marking.h"
#include "encoder/control/ref_picture_store_entry.h"

namespace h264 {
namespace {

/// A QCIF sequence at level 1: a pool of 4 pictures.
class RefPictureStoreTest : public ::testing::Test {
protected:
  void SetUp() override { setUpSequence(/*numRefFrames=*/3, /*log2MaxFrameNum=*/4); }

  // SetUp() has already run this once, so a test that needs another reference count calls uninit()
  // on the store before running it again.
  void setUpSequence(unsigned numRefFrames, unsigned log2MaxFrameNum) {
    ASSERT_EQ(m_cFull.init(144, 176, 64, 32, 0), StatusCode::Ok);
    ASSERT_EQ(m_cHalf.init(144, 176, 64, 32, 1), StatusCode::Ok);
    m_cSps.profile_idc = 100;
    m_cSps.level_idc = 10;
    m_cSps.seq_parameter_set_id = 0;
    m_cSps.PicWidthInMbs = 11;
    m_cSps.FrameHeightInMbs = 9;
    m_cSps.num_ref_frames = numRefFrames;
    m_cSps.log2_max_frame_num = log2MaxFrameNum;
    m_cSps.gaps_in_frame_num_value_allowed_flag = true;
    m_cSps.direct_8x8_inference_flag = true;
    m_cPps.pic_parameter_set_id = 0;
    m_cPps.seq_parameter_set_id = 0;
    m_cPps.num_ref_idx_l0_active = 4;
    m_cPps.num_ref_idx_l1_active = 4;
    ASSERT_EQ(m_cStore.init(&m_cFull, &m_cHalf), StatusCode::Ok);
    ASSERT_EQ(m_cStore.setupFromSps(m_cSps), StatusCode::Ok);
    // Level 1 allows 396 macroblocks of decoded pictures and a 176 by 144 picture has 99, so four
    // fit.
    ASSERT_EQ(m_cStore.getPoolSize(), 4u);
  }

  // Slice types are 0 for P, 1 for B and 2 for I. A nal_ref_idc of 0 makes a picture that is not
  // kept as a reference.
  std::unique_ptr<SliceHeader> header(unsigned sliceType, unsigned nalRefIdc, unsigned frameNum, int poc,
                                      bool idr = false) {
    auto sliceHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    sliceHeader->slice_type = sliceType;
    sliceHeader->nal_ref_idc = nalRefIdc;
    sliceHeader->nal_unit_type = idr ? 5 : 1;
    sliceHeader->frame_num = frameNum;
    sliceHeader->m_iTopFieldPoc = sliceHeader->m_iBottomFieldPoc = poc;
    sliceHeader->num_ref_idx_l0_active = 4;
    sliceHeader->num_ref_idx_l1_active = 4;
    return sliceHeader;
  }

  PicBufferEntry* newPicture(int poc) {
    m_apucBlocks.push_back(std::make_unique<uint8_t[]>(m_cFull.sampleCount()));
    // The POC is narrowed to a byte, so test POCs must lie in 0..255 for outputPocs() to read them
    // back.
    std::fill_n(m_apucBlocks.back().get(), m_cFull.sampleCount(), static_cast<uint8_t>(poc));
    m_apPictures.push_back(std::make_unique<PicBufferEntry>(m_apucBlocks.back().get()));
    return m_apPictures.back().get();
  }

  /// Codes nothing: starts the picture in the store and stores it.
  RefPictureStoreEntry* pass(SliceHeader& sliceHeader, StatusCode expected = StatusCode::Ok) {
    // The expected status applies to store(); initCurrent() has to succeed regardless. If it
    // leaves the entry null, the store step is skipped and null comes back.
    RefPictureStoreEntry* entry = nullptr;
    EXPECT_EQ(
        m_cStore.initCurrent(entry, newPicture(sliceHeader.getPictureOrderCount()), sliceHeader, m_cOutput, m_cRelease),
        StatusCode::Ok);
    if (entry != nullptr) {
      EXPECT_EQ(m_cStore.store(entry, sliceHeader, m_cOutput, m_cRelease), expected);
    }
    return entry;
  }

  RefPictureStoreEntry* pass(unsigned sliceType, unsigned nalRefIdc, unsigned frameNum, int poc, bool idr = false) {
    auto sliceHeader = header(sliceType, nalRefIdc, frameNum, poc, idr);
    return pass(*sliceHeader);
  }

  /// The POCs of a list's frames.
  static std::vector<int> pocs(const ReferenceFrameArray& list) {
    std::vector<int> result;
    // Positions in a reference array run from 1 to size(), not from 0.
    for (int index = 1; index <= list.size(); ++index) {
      result.push_back(list.getFrame(index)->getPoc());
    }
    return result;
  }

  /// The POCs of the pictures output so far (each output picture is filled with its POC).
  std::vector<int> outputPocs() const {
    std::vector<int> result;
    for (const PicBufferEntry* picture : m_cOutput) {
      result.push_back(picture->m_pucBuffer[0]);
    }
    return result;
  }

  std::vector<int> referencePocs() const {
    std::vector<int> result;
    // The result follows storage order, not POC order, and skips stored pictures that are not
    // marked as references.
    for (const RefPictureStoreEntry* entry : m_cStore.getUsedEntries()) {
      if (entry->m_bIsReference) {
        result.push_back(entry->m_iPoc);
      }
    }
    return result;
  }

  YuvBufferLayout m_cFull;
  YuvBufferLayout m_cHalf;
  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  RefPictureStore m_cStore;
  PictureList m_cOutput;
  PictureList m_cRelease;
  std::vector<std::unique_ptr<uint8_t[]>> m_apucBlocks;
  std::vector<std::unique_ptr<PicBufferEntry>> m_apPictures;
};

TEST_F(RefPictureStoreTest, SlidingWindowUnmarksTheOldestReference) {
  ASSERT_EQ(m_cStore.uninit(), StatusCode::Ok);
  setUpSequence(2, 4);
  pass(2, 3, 0, 0, true);
  pass(0, 2, 1, 2);
  // Two references fit, so storing frame_num 2 pushes out frame_num 0 and leaves POCs 2 and 4.
  pass(0, 2, 2, 4);
  EXPECT_EQ(referencePocs(), (std::vector<int>{2, 4}));
}

TEST_F(RefPictureStoreTest, PListOrdersByWrappedFrameNum) {
  // Frame numbers have 4 bits here. Seen from frame_num 1, the larger 14 and 15 count as 14 - 16 =
  // -2 and 15 - 16 = -1. Descending order is then 0, -1, -2, which is POC 4, 2, 0; unwrapped
  // numbers would put POC 2 first.
  pass(2, 3, 14, 0, true);
  pass(0, 2, 15, 2);
  pass(0, 2, 0, 4);
  auto current = header(0, 2, 1, 6);
  RefPictureStoreEntry* entry = nullptr;
  ASSERT_EQ(m_cStore.initCurrent(entry, newPicture(6), *current, m_cOutput, m_cRelease), StatusCode::Ok);
  ReferenceFrameArray list0;
  ReferenceFrameArray list1;
  ASSERT_EQ(m_cStore.buildReferenceLists(list0, list1, *current), StatusCode::Ok);
  EXPECT_EQ(pocs(list0), (std::vector<int>{4, 2, 0}));
  EXPECT_EQ(list1.size(), 0);
  // Three references where the PPS offers four: the slice says so.
  EXPECT_EQ(current->num_ref_idx_l0_active, 3u);
  EXPECT_TRUE(current->num_ref_idx_active_override_flag);
  // The slice's identity lists name the same pictures, and the macroblock data travels with the frames.
  const ReferencePictureList& views = current->getRefList(PictureStructure::Frame, 0);
  ASSERT_EQ(views.m_iLength, 3);
  for (int index = 1; index <= 3; ++index) {
    EXPECT_EQ(views.getPicture(index)->getPoc(), list0.getFrame(index)->getPoc());
    EXPECT_TRUE(views[index].isValid());
    EXPECT_EQ(&views.getPicture(index)->getOwner()->getPictureMbData(), list0.getFrame(index)->getMacroblockData());
  }
  // The header points at the caller's own array, so list0 must live as long as the header's bound
  // list is used.
  EXPECT_EQ(current->getBoundFrameList(PictureStructure::Frame, 0), &list0);
}

TEST_F(RefPictureStoreTest, BListsAroundTheCurrentPicture) {
  struct Row {
    const char* name;
    std::vector<int> referencePocs;
    int currentPoc;
    std::vector<int> list0;
    std::vector<int> list1;
  };
  // List 0 takes the earlier POCs from the nearest backwards, then the later ones going up; list 1
  // starts with the later ones. Around POC 4 that turns 0, 8, 2 into 2, 0, 8 and 8, 2, 0. A single
  // entry has nothing to swap with, so both lists stay equal.
  const Row rows[] = {
      {"BothSides", {0, 8, 2}, 4, {2, 0, 8}, {8, 2, 0}},
      // All references before: list 1 would equal list 0, so its first two swap.
      {"AllBefore", {0, 2}, 4, {2, 0}, {0, 2}},
      {"OneReference", {0}, 4, {0}, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(m_cStore.uninit(), StatusCode::Ok);
    setUpSequence(3, 4);
    unsigned frameNum = 0;
    for (int poc : row.referencePocs) {
      pass(frameNum == 0 ? 2 : 0, 2, frameNum, poc, frameNum == 0);
      ++frameNum;
    }
    auto current = header(1, 0, frameNum, row.currentPoc);
    RefPictureStoreEntry* entry = nullptr;
    ASSERT_EQ(m_cStore.initCurrent(entry, newPicture(row.currentPoc), *current, m_cOutput, m_cRelease), StatusCode::Ok);
    ReferenceFrameArray list0;
    ReferenceFrameArray list1;
    ASSERT_EQ(m_cStore.buildReferenceLists(list0, list1, *current), StatusCode::Ok);
    EXPECT_EQ(pocs(list0), row.list0);
    EXPECT_EQ(pocs(list1), row.list1);
  }
}

TEST_F(RefPictureStoreTest, ReorderingMovesAPictureToTheFront) {
  pass(2, 3, 0, 0, true);
  pass(0, 2, 1, 2);
  pass(0, 2, 2, 4);
  auto current = header(0, 2, 3, 6);
  RefPicListReordering& reordering = current->getReordering(0);
  reordering.ref_pic_list_reordering_flag = true;
  // The last argument is the difference less one, so 2 means 3. The picture named moves to the
  // front and the others keep their order: 4, 2, 0 becomes 0, 4, 2.
  reordering.set(0, 0, 2);  // frame_num 3 - 3 = 0
  RefPictureStoreEntry* entry = nullptr;
  ASSERT_EQ(m_cStore.initCurrent(entry, newPicture(6), *current, m_cOutput, m_cRelease), StatusCode::Ok);
  ReferenceFrameArray list0;
  ReferenceFrameArray list1;
  ASSERT_EQ(m_cStore.buildReferenceLists(list0, list1, *current), StatusCode::Ok);
  EXPECT_EQ(pocs(list0), (std::vector<int>{0, 4, 2}));
}

TEST_F(RefPictureStoreTest, ReorderingToAMissingPictureFails) {
  pass(2, 3, 0, 0, true);
  auto current = header(0, 2, 1, 2);
  current->getReordering(0).ref_pic_list_reordering_flag = true;
  // 4 stands for a difference of 5, and 1 - 5 = -4 matches nothing, since the sole reference has
  // number 0.
  current->getReordering(0).set(0, 0, 4);
  RefPictureStoreEntry* entry = nullptr;
  ASSERT_EQ(m_cStore.initCurrent(entry, newPicture(2), *current, m_cOutput, m_cRelease), StatusCode::Ok);
  ReferenceFrameArray list0;
  ReferenceFrameArray list1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(m_cStore.buildReferenceLists(list0, list1, *current), StatusCode::Failure);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nERROR: MISSING PICTURE for RPLR\n\n");
}

TEST_F(RefPictureStoreTest, MarkingOperationOneUnmarksTheNamedPicture) {
  pass(2, 3, 0, 0, true);
  pass(0, 2, 1, 2);
  auto current = header(0, 2, 2, 4);
  current->adaptive_ref_pic_buffering_mode_flag = true;
  // The last argument is again the difference less one. Three references are allowed and just
  // three exist, so the sliding window would have kept POC 0; its absence shows that the operation
  // ran.
  ASSERT_EQ(current->m_cMmcoOps.set(0, 1, 1), StatusCode::Ok);  // picNum 2 - 2 = 0
  pass(*current);
  EXPECT_EQ(referencePocs(), (std::vector<int>{2, 4}));

  auto wrong = header(0, 2, 3, 6);
  wrong->adaptive_ref_pic_buffering_mode_flag = true;
  ASSERT_EQ(wrong->m_cMmcoOps.set(0, 1, 2), StatusCode::Ok);  // picNum 0, no longer a reference
  // The failure is expected from store(); starting the picture still succeeds.
  pass(*wrong, StatusCode::Failure);
}

// A first field's operation names a frame by its field picture number. A non-reference picture still waiting for
// output has the frame_num of the next reference, and stands before it in storage order: the operation must unmark
// the reference, not pass over it.
TEST_F(RefPictureStoreTest, FirstFieldOperationsUnmarkTheReferenceNotAWaitingPictureOfItsFrameNum) {
  std::vector<std::unique_ptr<RefPictureStoreEntry>> entries;
  std::list<RefPictureStoreEntry*> used;
  for (const auto& [frameNum, reference] : {std::pair{1, true}, std::pair{2, false}, std::pair{2, true}}) {
    entries.push_back(std::make_unique<RefPictureStoreEntry>(m_cFull, m_cHalf));
    ASSERT_EQ(entries.back()->allocate(m_cSps), StatusCode::Ok);
    entries.back()->m_iFrameNum = frameNum;
    entries.back()->m_bValid = true;
    entries.back()->setReference(reference);
    used.push_back(entries.back().get());
  }
  RefPictureStoreEntry current(m_cFull, m_cHalf);
  current.m_iFrameNum = 3;
  current.m_bValid = true;
  used.push_back(&current);
  RefPictureMarking marking(used);
  marking.setSequence(3, 16);
  // CurrPicNum 7: the frame of frame_num 2 has field picture numbers 5 (same parity) and 4.
  auto firstField = header(0, 2, 3, 6);
  firstField->adaptive_ref_pic_buffering_mode_flag = true;
  ASSERT_EQ(firstField->m_cMmcoOps.set(0, 1, 1), StatusCode::Ok);
  // The stored 1 and 2 mean differences of 2 and 3: 7 - 2 = 5 and 7 - 3 = 4. The two operations
  // together name both fields of the frame.
  ASSERT_EQ(firstField->m_cMmcoOps.set(1, 1, 2), StatusCode::Ok);
  ASSERT_EQ(marking.markFirstField(*firstField, current), StatusCode::Ok) << failureReason();
  EXPECT_TRUE(entries[0]->m_bIsReference);
  EXPECT_FALSE(entries[1]->m_bIsReference);
  EXPECT_FALSE(entries[2]->m_bIsReference);
}

TEST_F(RefPictureStoreTest, PicturesLeaveInPictureOrder) {
  // I0 P6 B2 b1 b3 ... in a pool of four: pictures leave when the pool is full, smallest POC first.
  ASSERT_EQ(m_cStore.uninit(), StatusCode::Ok);
  setUpSequence(2, 4);
  pass(2, 3, 0, 0, true);
  pass(0, 2, 1, 8);
  pass(1, 2, 2, 4);
  // A non-reference picture does not advance frame_num, so both b pictures and the P picture after
  // them carry 3, and the last b picture has 4.
  pass(1, 0, 3, 2);
  pass(1, 0, 3, 6);
  pass(0, 2, 3, 16);
  pass(1, 0, 4, 12);
  // The flush hands out what is still waiting; without it the last POCs would be missing from the
  // output.
  ASSERT_EQ(m_cStore.flush(m_cOutput, m_cRelease), StatusCode::Ok);
  EXPECT_EQ(outputPocs(), (std::vector<int>{0, 2, 4, 6, 8, 12, 16}));
  EXPECT_EQ(m_cRelease.size(), 7u);
}

TEST_F(RefPictureStoreTest, AnIdrOutputsEveryWaitingPicture) {
  pass(2, 3, 0, 0, true);
  pass(0, 2, 1, 4);
  pass(1, 0, 2, 2);
  EXPECT_TRUE(m_cOutput.empty());
  // The second IDR restarts the POC at 0, so the three earlier pictures must leave before it or
  // the two periods would mix. Its own picture is still waiting afterwards, hence a single 0 in
  // the list below.
  pass(2, 3, 0, 0, true);
  EXPECT_EQ(outputPocs(), (std::vector<int>{0, 2, 4}));
}

TEST_F(RefPictureStoreTest, AFrameNumGapStoresPlaceholders) {
  pass(2, 3, 0, 0, true);
  pass(0, 2, 3, 6);
  // frame_num 1 and 2 are placeholder references; with three references allowed the IDR picture has left.
  std::vector<int> frameNums;
  for (const RefPictureStoreEntry* entry : m_cStore.getUsedEntries()) {
    if (entry->m_bIsReference) {
      frameNums.push_back(entry->m_iFrameNum);
    }
  }
  EXPECT_EQ(frameNums, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(m_cStore.flush(m_cOutput, m_cRelease), StatusCode::Ok);
  // The placeholders take up reference places but do not show up in the output, so just the two
  // pictures passed in are listed.
  EXPECT_EQ(outputPocs(), (std::vector<int>{0, 6}));
}

// Indexes count insertions from 0 and are not renumbered when something is taken: after index 2
// has gone, 0 and 1 still name the first two pictures. An index not yet reached, or already taken,
// gives null.
TEST(PendingPictureQueueTest, TakesByArrivalIndex) {
  PendingPictureQueue queue;
  PicBufferEntry pictures[3];
  EXPECT_EQ(queue.insert(&pictures[0]), StatusCode::Failure);
  ASSERT_EQ(queue.init(), StatusCode::Ok);
  for (PicBufferEntry& picture : pictures) {
    ASSERT_EQ(queue.insert(&picture), StatusCode::Ok);
  }
  EXPECT_EQ(queue.take(3), nullptr);
  std::unique_ptr<PendingPictureItem> item = queue.take(2);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->m_pPicture, &pictures[2]);
  EXPECT_EQ(queue.take(2), nullptr);
  // Two items still wait, so closing the queue is refused, and they can still be taken afterwards.
  EXPECT_EQ(queue.uninit(), StatusCode::Failure);
  EXPECT_NE(queue.take(0), nullptr);
  EXPECT_NE(queue.take(1), nullptr);
  EXPECT_TRUE(queue.isEmpty());
  EXPECT_EQ(queue.uninit(), StatusCode::Ok);
}

}  // namespace
}  // namespace h264
