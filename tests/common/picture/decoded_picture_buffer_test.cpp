/*
 * Drives the decoded picture buffer the way a decoder does and checks reference lists, output
 * order, frame number gaps and field pairs. A test describes a picture, begin() starts it and
 * builds its lists, and finish() stores it and collects what the buffer gives back. Output POCs
 * gather in m_aiOutput in the order they arrive, and released buffers return to m_apFree for later
 * pictures. Changes to the sequence parameters that affect the buffer's size or rules must be made
 * before start(), which sets the buffer up from a slice header.
 */
#include "common/picture/decoded_picture_buffer.h"

#include <list>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/pic_buffer_entry.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

/// One picture as the decoder hands it to the buffer.
struct Picture {
  // The defaults describe a P reference frame, so a test names just the fields that differ.
  unsigned frameNum = 0;
  int poc = 0;  ///< Of the frame or of the field.
  SliceType type = SliceType::P;
  bool reference = true;
  bool idr = false;
  PictureStructure structure = PictureStructure::Frame;
  bool noOutputOfPriorPics = false;
};

/// A decoded picture buffer over QCIF pictures, with the program's picture buffers and the slice headers.
class DpbTest : public ::testing::Test {
protected:
  // 11 by 9 macroblocks are the 176 by 144 samples that the layout is made for. With
  // log2_max_frame_num 4, frame_num wraps at 16, and num_ref_frames 3 makes the sliding window
  // short enough to see pictures drop out.
  void SetUp() override {
    m_cSps.PicWidthInMbs = 11;
    m_cSps.FrameHeightInMbs = 9;
    m_cSps.level_idc = 30;
    m_cSps.log2_max_frame_num = 4;
    m_cSps.num_ref_frames = 3;
    m_cSps.seq_parameter_set_id = 0;
    m_cPps.num_ref_idx_l0_active = 4;
    m_cPps.num_ref_idx_l1_active = 4;
  }

  // The order matters: the flag must be set before header() builds a header from the parameter
  // set, and the layout must be ready before the buffer receives its address. A failing ASSERT
  // returns from this helper alone and the test body goes on.
  void start(bool fieldCoding = false) {
    m_cSps.frame_mbs_only_flag = !fieldCoding;
    ASSERT_EQ(m_cLayout.init(144, 176, 64, 32, 0), StatusCode::Ok);
    ASSERT_EQ(m_cDpb.init(&m_cLayout, nullptr, nullptr), StatusCode::Ok);
    ASSERT_EQ(m_cDpb.initFromSliceHeader(*header({.idr = true})), StatusCode::Ok);
  }

  std::unique_ptr<SliceHeader> header(const Picture& picture) {
    auto sh = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    // NAL unit type 5 marks a slice of an IDR picture and 1 a slice of any other.
    sh->nal_unit_type = picture.idr ? 5 : 1;
    sh->nal_ref_idc = picture.reference ? 1 : 0;
    sh->slice_type = static_cast<unsigned>(picture.type);
    sh->frame_num = picture.frameNum;
    sh->field_pic_flag = isField(picture.structure);
    sh->bottom_field_flag = picture.structure == PictureStructure::BottomField;
    sh->no_output_of_prior_pics_flag = picture.noOutputOfPriorPics;
    // Both POCs get the same value, so the one that belongs to the picture's structure is right
    // for a frame and for either field.
    sh->m_iTopFieldPoc = picture.poc;
    sh->m_iBottomFieldPoc = picture.poc;
    return sh;
  }

  // Takes a released buffer if there is one and allocates otherwise. m_apBuffers thus counts the
  // buffers ever made, and the tests compare it with m_apFree to find one that never came back.
  PicBufferEntry* takeBuffer() {
    if (m_apFree.empty()) {
      // The entry keeps a raw pointer to these samples, so the memory is held in m_acMemory for
      // the life of the fixture.
      m_acMemory.emplace_back(m_cLayout.sampleCount());
      m_apBuffers.push_back(std::make_unique<PicBufferEntry>(m_acMemory.back().data()));
      return m_apBuffers.back().get();
    }
    PicBufferEntry* buffer = m_apFree.back();
    m_apFree.pop_back();
    return buffer;
  }

  /// Starts the picture (not for a second field), sets its POC and lists; the header stays for finish().
  StatusCode begin(const Picture& picture, bool secondField = false) {
    m_pHeader = header(picture);
    // A second field joins the entry its first field opened, so it needs neither a new buffer nor
    // another startPicture.
    if (!secondField) {
      RETURN_IF_FAILED(m_cDpb.startPicture(*m_pHeader, takeBuffer()));
    }
    // The POC has to be known before the lists are built, as B lists are ordered by distance from
    // it.
    RETURN_IF_FAILED(m_cDpb.setCurrentPoc(*m_pHeader));
    return m_cDpb.prepareSliceReferenceLists(*m_pHeader, false);
  }

  StatusCode finish() {
    RETURN_IF_FAILED(m_cDpb.finishPicture(*m_pHeader));
    // Collecting after every picture makes released buffers available to the next takeBuffer.
    collect();
    return StatusCode::Ok;
  }

  StatusCode decode(const Picture& picture, bool secondField = false) {
    RETURN_IF_FAILED(begin(picture, secondField));
    return finish();
  }

  // Output and release are separate events: a picture can be shown while it still serves as a
  // reference. The POC is therefore noted on output, but the buffer is reused only once it is in
  // the released list.
  void collect() {
    std::list<PicBufferEntry*> output;
    std::list<PicBufferEntry*> released;
    m_cDpb.moveOutputTo(output, released);
    for (PicBufferEntry* buffer : output) {
      m_aiOutput.push_back(static_cast<int>(buffer->m_llPoc));
    }
    for (PicBufferEntry* buffer : released) {
      // A buffer that is still referenced must not be released, or the next picture would be
      // decoded over it.
      EXPECT_EQ(buffer->m_iReferenceCount, 0);
      m_apFree.push_back(buffer);
    }
  }

  /// The POCs of list `list` of the current slice's structure, from 1 to its length.
  std::vector<int> listPocs(int list, PictureStructure structure) const {
    std::vector<int> pocs;
    const ReferencePictureList& references = m_pHeader->getRefList(structure, list);
    for (int i = 1; i <= references.m_iLength; ++i) {
      pocs.push_back(references[i].m_pFrame->getPoc());
    }
    return pocs;
  }
  std::vector<int> listPocs(int list) const { return listPocs(list, m_pHeader->getPictureStructure()); }

  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  // Declared before m_cDpb, which holds its address, so that it is destroyed after it.
  YuvBufferLayout m_cLayout;
  DecodedPictureBuffer m_cDpb;
  std::unique_ptr<SliceHeader> m_pHeader;
  std::list<std::vector<uint8_t>> m_acMemory;
  std::vector<std::unique_ptr<PicBufferEntry>> m_apBuffers;
  std::vector<PicBufferEntry*> m_apFree;
  std::vector<int> m_aiOutput;
};

TEST_F(DpbTest, SizeFromTheLevel) {
  // The results fit the larger argument plus 3, held at 64: 4 + 3 = 7, 5 + 3 = 8, and 500 ends at
  // the limit.
  EXPECT_EQ(DecodedPictureBuffer::sizeForLevel(4, 2), 7);
  EXPECT_EQ(DecodedPictureBuffer::sizeForLevel(0, 5), 8) << "never fewer than num_ref_frames + 3";
  EXPECT_EQ(DecodedPictureBuffer::sizeForLevel(500, 1), 64);
  // These levels allow more small pictures than the 16 frames that may be counted, so the size is
  // 16 + 3 = 19. A new buffer is set up for each level because the size is taken at
  // initialisation.
  for (int level : {9, 52, 60}) {
    m_cSps.level_idc = level;
    YuvBufferLayout layout;
    ASSERT_EQ(layout.init(144, 176, 64, 32, 0), StatusCode::Ok);
    DecodedPictureBuffer dpb;
    ASSERT_EQ(dpb.init(&layout, nullptr, nullptr), StatusCode::Ok);
    ASSERT_EQ(dpb.initFromSliceHeader(*header({})), StatusCode::Ok);
    EXPECT_EQ(dpb.getSize(), 19) << "level_idc " << level << " counts 16 frames";
  }
}

TEST_F(DpbTest, AnotherPictureSizeIsRefused) {
  start();
  // 22 macroblocks are 352 samples, twice the width of the layout the buffer was set up with.
  m_cSps.PicWidthInMbs = 22;
  EXPECT_EQ(m_cDpb.initFromSliceHeader(*header({})), StatusCode::Failure);
  EXPECT_EQ(m_cDpb.startPicture(*header({}), takeBuffer()), StatusCode::Failure);
}

TEST_F(DpbTest, PFrameListsByDescendingFrameNum) {
  start();
  ASSERT_EQ(decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  // The POCs do not follow frame_num, so a list sorted by POC would differ from the expected one.
  ASSERT_EQ(decode({.frameNum = 1, .poc = 20}), StatusCode::Ok);
  ASSERT_EQ(decode({.frameNum = 2, .poc = 8}), StatusCode::Ok);
  ASSERT_EQ(decode({.frameNum = 3, .poc = 12}), StatusCode::Ok);
  ASSERT_EQ(begin({.frameNum = 4, .poc = 16}), StatusCode::Ok);
  // num_ref_frames 3: the sliding window dropped frame_num 0.
  EXPECT_EQ(listPocs(0), (std::vector{12, 8, 20}));
  // A P slice has no list 1, hence the capacity of 0.
  EXPECT_EQ(m_pHeader->getRefList(PictureStructure::Frame, 1).m_iCapacity, 0);
}

TEST_F(DpbTest, BFrameListsAroundTheCurrentPoc) {
  start();
  ASSERT_EQ(decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  ASSERT_EQ(decode({.frameNum = 1, .poc = 4}), StatusCode::Ok);
  ASSERT_EQ(begin({.frameNum = 2, .poc = 6, .type = SliceType::B, .reference = false}), StatusCode::Ok);
  // Only pictures before: list 1 equals list 0 and has its first two swapped.
  EXPECT_EQ(listPocs(0), (std::vector{4, 0}));
  EXPECT_EQ(listPocs(1), (std::vector{0, 4}));
  ASSERT_EQ(finish(), StatusCode::Ok);
  // frame_num 2 is used again because the B picture before it was not a reference.
  ASSERT_EQ(decode({.frameNum = 2, .poc = 16}), StatusCode::Ok);
  ASSERT_EQ(begin({.frameNum = 3, .poc = 8, .type = SliceType::B, .reference = false}), StatusCode::Ok);
  // Around POC 8, list 0 takes the earlier pictures from the nearest on and then the later one;
  // list 1 starts with the later one.
  EXPECT_EQ(listPocs(0), (std::vector{4, 0, 16}));
  EXPECT_EQ(listPocs(1), (std::vector{16, 4, 0}));
}

TEST_F(DpbTest, ReorderingCommands) {
  start();
  ASSERT_EQ(decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  for (unsigned frameNum = 1; frameNum <= 2; ++frameNum) {
    ASSERT_EQ(decode({.frameNum = frameNum, .poc = 2 * static_cast<int>(frameNum)}), StatusCode::Ok);
  }
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> commands;
    StatusCode status;
    std::vector<int> list0;
  };
  // A command is an operation and a value; operation 0 goes back from the predicted picture number
  // by value + 1 and operation 1 goes forward. From 3, {0, 2} reaches 0 and {1, 0} then reaches 1,
  // with POCs 0 and 2. {0, 15} gives 3 - 16 = -13, which wraps to 3, the current picture and no
  // reference. No picture is marked long-term, so {2, 0} finds nothing.
  const std::vector<Case> cases = {
      {"previous picture first", {{0, 0}}, StatusCode::Ok, {4, 2, 0}},
      {"oldest first, then the next older", {{0, 2}, {1, 0}}, StatusCode::Ok, {0, 2, 4}},
      {"wrapping below frame_num 0", {{0, 15}}, StatusCode::NotAvailable, {}},
      {"a long-term picture", {{2, 0}}, StatusCode::NotAvailable, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows use a new header and start no picture, so the stored references are the same for
    // each of them.
    m_pHeader = header({.frameNum = 3, .poc = 6});
    RefPicListReordering& reordering = m_pHeader->getReordering(0);
    reordering.ref_pic_list_reordering_flag = true;
    for (unsigned i = 0; i < c.commands.size(); ++i) {
      reordering.set(i, c.commands[i].first, c.commands[i].second);
    }
    // Keeps messages of the failing rows out of the test log; the text is not checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_cDpb.prepareSliceReferenceLists(*m_pHeader, false), c.status);
    testing::internal::GetCapturedStdout();
    if (!failed(c.status)) {
      EXPECT_EQ(listPocs(0), c.list0);
    }
  }
}

TEST_F(DpbTest, OutputInPocOrderByBumping) {
  // A low level gives a small buffer, so that pictures must be output before the end of the
  // stream.
  m_cSps.level_idc = 10;
  start();
  EXPECT_EQ(m_cDpb.getSize(), DecodedPictureBuffer::sizeForLevel(static_cast<int>(m_cSps.getMaxDpbFrames()), 3));
  EXPECT_LT(m_cDpb.getSize(), 10);
  // I0 P6 B2 B4 P12 B8 B10 ... in decoding order; the buffer holds `size` pictures at most.
  ASSERT_EQ(decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  unsigned frameNum = 1;
  for (int group = 0; group < 12; ++group) {
    const int base = 6 * group;
    ASSERT_EQ(decode({.frameNum = frameNum++, .poc = base + 6}), StatusCode::Ok);
    // The increment above may leave 16 in frameNum, so it is reduced before use. Both B pictures
    // carry the number that the next P picture will have, since they are not references.
    ASSERT_EQ(decode({.frameNum = frameNum % 16, .poc = base + 2, .type = SliceType::B, .reference = false}),
              StatusCode::Ok);
    ASSERT_EQ(decode({.frameNum = frameNum % 16, .poc = base + 4, .type = SliceType::B, .reference = false}),
              StatusCode::Ok);
    frameNum %= 16;
    EXPECT_LE(m_cDpb.getStoredCount(), m_cDpb.getSize());
  }
  EXPECT_FALSE(m_aiOutput.empty()) << "bumping outputs before the end";
  // Flushing does not go through finish(), so collect() must be called here to receive the
  // remaining pictures.
  ASSERT_EQ(m_cDpb.flush(), StatusCode::Ok);
  collect();
  std::vector<int> expected;
  for (int poc = 0; poc <= 72; poc += 2) {
    expected.push_back(poc);
  }
  EXPECT_EQ(m_aiOutput, expected);
  EXPECT_EQ(m_apFree.size(), m_apBuffers.size()) << "every buffer comes back";
}

TEST_F(DpbTest, IdrWithoutOutputOfPriorPicturesReleasesThem) {
  start();
  ASSERT_EQ(decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  ASSERT_EQ(decode({.frameNum = 1, .poc = 4}), StatusCode::Ok);
  ASSERT_EQ(decode({.frameNum = 2, .poc = 2, .type = SliceType::B, .reference = false}), StatusCode::Ok);
  // The new IDR discards the three pictures that are still waiting, so their POCs must not appear
  // later.
  ASSERT_EQ(decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true, .noOutputOfPriorPics = true}),
            StatusCode::Ok);
  ASSERT_EQ(m_cDpb.flush(), StatusCode::Ok);
  collect();
  // This 0 belongs to the second IDR picture; had the first one been output too, there would be
  // two.
  EXPECT_EQ(m_aiOutput, (std::vector{0}));
  // The pictures that were never shown must give their buffers back as well.
  EXPECT_EQ(m_apFree.size(), m_apBuffers.size());
}

TEST_F(DpbTest, FrameNumGaps) {
  m_cSps.gaps_in_frame_num_value_allowed_flag = true;
  start();
  ASSERT_EQ(decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  for (unsigned frameNum = 1; frameNum <= 14; ++frameNum) {
    ASSERT_EQ(decode({.frameNum = frameNum, .poc = 2 * static_cast<int>(frameNum)}), StatusCode::Ok);
  }
  // A non-reference picture has the frame_num after the last reference; the next reference the same: no gap.
  ASSERT_EQ(decode({.frameNum = 15, .poc = 29, .type = SliceType::B, .reference = false}), StatusCode::Ok);
  // The B picture does not move the reference count on, so the next expected frame_num is still
  // 15.
  EXPECT_EQ(m_cDpb.getPrevRefFrameNum(), 14u);
  // frame_num 1 after 14: frames 15 and 0 are missing and fill the window with frame 14.
  ASSERT_EQ(begin({.frameNum = 1, .poc = 40}), StatusCode::Ok);
  EXPECT_EQ(m_cDpb.getPrevRefFrameNum(), 0u);
  const ReferencePictureList& list0 = m_pHeader->getRefList(PictureStructure::Frame, 0);
  ASSERT_EQ(list0.m_iLength, 3);
  // The order is by descending picture number. Seen from frame_num 1, frame 0 counts as 0, frame
  // 15 as 15 - 16 = -1 and frame 14 as -2.
  EXPECT_EQ(list0[1].m_pFrame->getOwner()->getFrameNum(), 0);
  EXPECT_EQ(list0[2].m_pFrame->getOwner()->getFrameNum(), 15);
  EXPECT_EQ(list0[3].m_pFrame->getOwner()->getFrameNum(), 14);
  ASSERT_EQ(finish(), StatusCode::Ok);
  ASSERT_EQ(m_cDpb.flush(), StatusCode::Ok);
  collect();
  // The IDR, 14 P pictures, one B picture and the last P picture make 17.
  EXPECT_EQ(m_aiOutput.size(), 17u) << "gap frames are never output";
}

TEST_F(DpbTest, FrameNumGapsNotAllowed) {
  start();
  ASSERT_EQ(decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  testing::internal::CaptureStdout();
  // After frame_num 0 the next would be 1, so 1 and 2 are missing. Without permission for gaps the
  // loss is reported, yet decoding goes on.
  ASSERT_EQ(decode({.frameNum = 3, .poc = 6}), StatusCode::Ok);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n  LOST PICTURES: 2\n");
  EXPECT_EQ(m_cDpb.getPrevRefFrameNum(), 3u);
}

TEST_F(DpbTest, MemoryManagement) {
  start();
  ASSERT_EQ(decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  ASSERT_EQ(decode({.frameNum = 1, .poc = 2}), StatusCode::Ok);
  // Operation 1 with difference_of_pic_nums_minus1 1 in frame_num 2 unmarks frame_num 0.
  m_pHeader = header({.frameNum = 2, .poc = 4});
  // The command must be in the header before the picture is finished, and begin() makes its own
  // header, so the steps are written out here.
  m_pHeader->adaptive_ref_pic_buffering_mode_flag = true;
  ASSERT_EQ(m_pHeader->m_cMmcoOps.set(0, 1, 1), StatusCode::Ok);
  ASSERT_EQ(m_cDpb.startPicture(*m_pHeader, takeBuffer()), StatusCode::Ok);
  ASSERT_EQ(m_cDpb.setCurrentPoc(*m_pHeader), StatusCode::Ok);
  ASSERT_EQ(finish(), StatusCode::Ok);
  ASSERT_EQ(begin({.frameNum = 3, .poc = 6}), StatusCode::Ok);
  // The window of 3 would still hold frame_num 0 and give 4, 2, 0; its absence comes from the
  // command alone, which names picture 2 - (1 + 1) = 0.
  EXPECT_EQ(listPocs(0), (std::vector{4, 2}));
  ASSERT_EQ(finish(), StatusCode::Ok);

  for (unsigned operation : {2u, 3u, 5u, 6u}) {
    SCOPED_TRACE(operation);
    m_pHeader = header({.frameNum = 4, .poc = 8});
    m_pHeader->adaptive_ref_pic_buffering_mode_flag = true;
    ASSERT_EQ(m_pHeader->m_cMmcoOps.set(0, operation, 0), StatusCode::Ok);
    ASSERT_EQ(m_cDpb.startPicture(*m_pHeader, takeBuffer()), StatusCode::Ok);
    ASSERT_EQ(m_cDpb.setCurrentPoc(*m_pHeader), StatusCode::Ok);
    testing::internal::CaptureStderr();
    // Called directly and not through finish(), to see the status and leave out the collecting.
    EXPECT_EQ(m_cDpb.finishPicture(*m_pHeader), StatusCode::Failure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nERROR: MMCO COMMAND currently not supported in the software\n\n");
  }
}

TEST_F(DpbTest, FieldPairsAndFieldLists) {
  start(true);
  const Picture top = {
      .frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true, .structure = PictureStructure::TopField};
  ASSERT_EQ(decode(top), StatusCode::Ok);
  ASSERT_EQ(
      decode({.frameNum = 0, .poc = 1, .type = SliceType::I, .idr = true, .structure = PictureStructure::BottomField},
             true),
      StatusCode::Ok);
  ASSERT_EQ(decode({.frameNum = 1, .poc = 4, .structure = PictureStructure::TopField}), StatusCode::Ok);
  // The second field predicts from its own first field and the older pair, the same parity first.
  ASSERT_EQ(begin({.frameNum = 1, .poc = 5, .structure = PictureStructure::BottomField}, true), StatusCode::Ok);
  // No bottom field of frame 1 is stored yet, so the first bottom field found is POC 1 of the
  // older pair. Then comes the top field POC 4, and the remaining top field POC 0 closes the list.
  EXPECT_EQ(listPocs(0), (std::vector{1, 4, 0}));
  ASSERT_EQ(finish(), StatusCode::Ok);

  // A top field over two complete pairs: top of the newest, bottom of the newest, and so on.
  ASSERT_EQ(begin({.frameNum = 2, .poc = 8, .structure = PictureStructure::TopField}), StatusCode::Ok);
  ASSERT_EQ(listPocs(0), (std::vector{4, 5, 0, 1}));
  DpbEntry* pair = m_pHeader->getRefList(PictureStructure::TopField, 0)[1].m_pFrame->getOwner();
  EXPECT_EQ(m_cDpb.findEntryByPoc(5), pair) << "either field's POC finds the entry";

  // A frame predicting from a stored field pair sees both fields, with frame padding that field padding did not
  // overwrite.
  const PictureBuffer8& frame = pair->getPicture(PictureStructure::Frame).getFullSamplePicture();
  const PictureBuffer8& bottom = pair->getPicture(PictureStructure::BottomField).getFullSamplePicture();
  EXPECT_NE(frame.samples(), bottom.samples());
  bottom.planes().luma.at(0, 0) = 0;
  const YuvPlanes<uint8_t> planes = frame.planes();
  // Frame padding repeats the outer rows of the 144-row picture: row -1 copies row 0 and row 144
  // copies row 143.
  EXPECT_EQ(planes.luma.at(5, -1), planes.luma.at(5, 0));
  EXPECT_EQ(planes.luma.at(5, 144), planes.luma.at(5, 143));
}

}  // namespace
}  // namespace h264
