/*
 * Drives a layer picture buffer through short sequences of tiny pictures and checks which pictures
 * it stores, lists as references, unmarks and outputs. The fixture turns a few picture parameters
 * into a slice header, start() opens a unit and builds its lists, and finish() stores the unit;
 * decode() does both. Tests that inspect lists or units stop between the two steps, because the
 * lists belong to the unit being decoded. The output list, the release list and the application
 * buffers live in the fixture and collect across all pictures of a test.
 */
#include "decoder/layer/layer_picture_buffer.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/frame.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

/// What differs between the pictures of a test.
struct PictureParams {
  // Tests fill these with designated initializers, which must follow the order of declaration, so
  // moving a field breaks the calls below.
  int frameNum = 0;
  int poc = 0;
  SliceType type = SliceType::P;
  bool reference = true;
  bool idr = false;
  bool useBase = false;
  bool storeBase = false;
  PictureStructure structure = PictureStructure::Frame;
};

/// A layer buffer of one-macroblock pictures, with application buffers to output into.
class LayerBufferFixture {
public:
  // With fields the frame is two macroblocks (32 rows) high, so that each field is still one
  // macroblock. Checks here are EXPECT, since a failing ASSERT returns from the function and
  // cannot be used in a constructor.
  explicit LayerBufferFixture(bool gapsAllowed = false, unsigned numRefFrames = 4, bool fields = false) {
    sps.PicWidthInMbs = 1;
    sps.FrameHeightInMbs = fields ? 2 : 1;
    sps.frame_mbs_only_flag = !fields;
    sps.level_idc = 30;
    sps.num_ref_frames = numRefFrames;
    // frame_num therefore counts modulo 16; the tests stay below that and never wrap.
    sps.log2_max_frame_num = 4;
    sps.gaps_in_frame_num_value_allowed_flag = gapsAllowed;
    pps.num_ref_idx_l0_active = 8;
    pps.num_ref_idx_l1_active = 8;
    // The layout comes first because the buffer and the base frame are both built from it.
    EXPECT_EQ(layout.init(fields ? 32 : 16, 16, 64, 32, 0), StatusCode::Ok);
    EXPECT_EQ(buffer.init(&layout, &layout, nullptr, 1), StatusCode::Ok);
    EXPECT_EQ(buffer.initFromSps(sps), StatusCode::Ok);
    baseFrame = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
    EXPECT_EQ(baseFrame->init(), StatusCode::Ok);
  }

  // Both fields get the same POC, so a field picture carries its value whichever parity it has.
  // Type 21 goes with IDR pictures and 20 with the rest.
  std::unique_ptr<SliceHeader> header(const PictureParams& picture) {
    auto sh = std::make_unique<SliceHeader>(sps, pps);
    sh->frame_num = static_cast<unsigned>(picture.frameNum);
    sh->m_iTopFieldPoc = sh->m_iBottomFieldPoc = picture.poc;
    sh->slice_type = static_cast<unsigned>(picture.type);
    sh->nal_ref_idc = picture.reference ? 1 : 0;
    sh->nal_unit_type = picture.idr ? 21 : 20;
    sh->use_base_prediction_flag = picture.useBase;
    sh->store_base_rep_flag = picture.storeBase;
    // Eight entries are more than any test has stored, so the length of a list shows how many
    // references were found.
    sh->num_ref_idx_l0_active = 8;
    sh->num_ref_idx_l1_active = 8;
    sh->field_pic_flag = picture.structure != PictureStructure::Frame;
    sh->bottom_field_flag = picture.structure == PictureStructure::BottomField;
    return sh;
  }

  /// Starts the picture and builds its lists; the unit then owns the header.
  StatusCode start(std::unique_ptr<SliceHeader> sh) {
    // Without an entry the second argument of setPictureBuffer turns true, which lets a picture be
    // decoded with no application buffer queued for it.
    PicBufferEntry* entry = queueBuffers ? newEntry() : nullptr;
    RETURN_IF_FAILED(buffer.setPictureBuffer(entry, !queueBuffers));
    // startPicture chooses the unit and still needs the header, so ownership moves only
    // afterwards; the lists are then built from the header that the unit holds.
    RETURN_IF_FAILED(buffer.startPicture(unit, *sh, output, release, false));
    unit->adoptSliceHeader(std::move(sh));
    return buffer.buildReferenceLists(*unit);
  }
  StatusCode finish() {
    // The header was moved into the unit by start(), so the flag is read back from there. The base
    // frame is handed over only for a picture that stores its base representation.
    const bool storeBase = unit->getSliceHeader()->store_base_rep_flag;
    return buffer.finishPicture(unit, output, release, storeBase ? baseFrame.get() : nullptr, false);
  }
  StatusCode decode(const PictureParams& picture) {
    RETURN_IF_FAILED(start(header(picture)));
    return finish();
  }

  // Both containers are deques because appending to a deque leaves existing elements in place: the
  // buffer keeps entry pointers, and each entry points into its own sample vector.
  PicBufferEntry* newEntry() {
    memory.emplace_back(layout.sampleCount());
    entries.emplace_back(memory.back().data());
    return &entries.back();
  }
  std::vector<int64_t> outputPocs() const {
    std::vector<int64_t> pocs;
    for (const PicBufferEntry* entry : output) {
      pocs.push_back(entry->m_llPoc);
    }
    return pocs;
  }
  // Reference lists are indexed from 1, hence the loop up to and including size(). Valid only
  // after start(), which sets the unit.
  std::vector<int> listPocs(int list) {
    std::vector<int> pocs;
    const ReferenceFrameArray& frames = unit->getControlData().getRefFrameList(list);
    for (int i = 1; i <= frames.size(); i++) {
      pocs.push_back(frames.getFrame(i)->getPoc());
    }
    return pocs;
  }

  SequenceParameterSet sps;
  PictureParameterSet pps;
  // Declared before the buffer that is given its address, so it is destroyed after it.
  YuvBufferLayout layout;
  LayerPictureBuffer buffer;
  std::unique_ptr<Frame> baseFrame;
  LayerPictureBufferUnit* unit = nullptr;
  /// Each picture offers an application buffer for its output.
  bool queueBuffers = true;
  PicBufferList output;
  PicBufferList release;
  std::deque<std::vector<uint8_t>> memory;
  std::deque<PicBufferEntry> entries;
};

// The pictures arrive with POC 0, 4, 2 and must leave as 0, 2, 4. Output is checked after start()
// alone: the second IDR empties the buffer before it is decoded, and it is not in the used list
// until it is finished.
TEST(LayerPictureBuffer, AnIdrPictureOutputsEverythingBeforeIt) {
  LayerBufferFixture f;
  ASSERT_EQ(f.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  ASSERT_EQ(f.decode({.frameNum = 1, .poc = 4}), StatusCode::Ok);
  ASSERT_EQ(f.decode({.frameNum = 2, .poc = 2, .reference = false}), StatusCode::Ok);
  EXPECT_TRUE(f.output.empty());
  ASSERT_EQ(f.start(f.header({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true})), StatusCode::Ok);
  EXPECT_EQ(f.outputPocs(), (std::vector<int64_t>{0, 2, 4}));
  EXPECT_TRUE(f.buffer.getUsedList().empty());
}

TEST(LayerPictureBuffer, TheLastStoredPictureKeepsItsLevelsWhileTheNextIsDecoded) {
  // The layer above reads the levels of the base picture of its access unit after that picture is stored; the
  // units share two level arrays.
  LayerBufferFixture f;
  // Returns a reference, so the same helper writes a level and reads it back. Position 5 of the
  // first macroblock serves as a marker.
  const auto level = [](LayerPictureBufferUnit* unit) -> int16_t& {
    return unit->getMbData().getMbAt(0).coeffs().m_asCoeff[5];
  };
  ASSERT_EQ(f.start(f.header({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true})), StatusCode::Ok);
  // The next start() overwrites f.unit, so the pointer is kept to look at the stored picture
  // later.
  LayerPictureBufferUnit* first = f.unit;
  level(first) = 9;
  ASSERT_EQ(f.finish(), StatusCode::Ok);
  ASSERT_EQ(f.start(f.header({.frameNum = 1, .poc = 2})), StatusCode::Ok);
  LayerPictureBufferUnit* second = f.unit;
  EXPECT_EQ(level(first), 9);
  EXPECT_EQ(level(second), 0);
  level(second) = 3;
  ASSERT_EQ(f.finish(), StatusCode::Ok);
  // With two arrays, the third picture has to take the one that held the 9. Reading 0 there shows
  // that it was cleared, while the second picture's 3 is untouched.
  ASSERT_EQ(f.start(f.header({.frameNum = 2, .poc = 4})), StatusCode::Ok);
  EXPECT_EQ(level(second), 3);
  EXPECT_EQ(level(f.unit), 0);
}

TEST(LayerPictureBuffer, FrameNumGaps) {
  {
    // Going from frame_num 0 to 3 leaves 1 and 2 out; with gaps allowed, the buffer inserts a unit
    // for each before it stores the new picture.
    LayerBufferFixture f(true);
    ASSERT_EQ(f.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
    ASSERT_EQ(f.decode({.frameNum = 3, .poc = 6}), StatusCode::Ok);
    std::vector<int> frameNums;
    std::vector<int> pocs;
    for (const LayerPictureBufferUnit* unit : f.buffer.getUsedList()) {
      frameNums.push_back(unit->m_iFrameNum);
      pocs.push_back(unit->getPoc());
    }
    EXPECT_EQ(frameNums, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(pocs, (std::vector<int>{0, 0, 0, 6})) << "gap frames take the last stored picture's POC";
  }
  {
    // The same jump without permission makes start() fail, and the message counts the skipped
    // values: 3 - 0 - 1 = 2.
    LayerBufferFixture f(false);
    ASSERT_EQ(f.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
    testing::internal::CaptureStdout();
    EXPECT_NE(f.start(f.header({.frameNum = 3, .poc = 6})), StatusCode::Ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nLOST PICTURES = 2\n");
  }
}

// A key picture stores its base representation (same frame_num) just before itself; a P list holds one of the two.
TEST(LayerPictureBuffer, PListTakesTheBaseRepresentationOnlyWithBasePrediction) {
  LayerBufferFixture f;
  ASSERT_EQ(f.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true, .useBase = true, .storeBase = true}),
            StatusCode::Ok);
  ASSERT_EQ(f.buffer.getUsedList().size(), 2u);
  EXPECT_TRUE(f.buffer.getUsedList().front()->m_bBaseRepresentation);
  // Both units have the same frame_num and POC, so only the addresses of their frames can tell
  // them apart.
  const Frame* baseRepresentation = &f.buffer.getUsedList().front()->getFrame();
  const Frame* picture = &f.buffer.getUsedList().back()->getFrame();

  // Two units are stored, yet the list has one entry: the base representation takes the place of
  // its picture instead of joining it.
  ASSERT_EQ(f.start(f.header({.frameNum = 1, .poc = 8, .useBase = true})), StatusCode::Ok);
  ASSERT_EQ(f.unit->getControlData().getRefFrameList(0).size(), 1);
  EXPECT_EQ(f.unit->getControlData().getRefFrameList(0).getFrame(1), baseRepresentation);
  ASSERT_EQ(f.finish(), StatusCode::Ok);

  // This header does not ask for base prediction. The list runs by falling frame_num, so frame 1
  // is entry 1 and the key picture itself, not its base representation, is entry 2.
  ASSERT_EQ(f.start(f.header({.frameNum = 2, .poc = 4, .reference = false})), StatusCode::Ok);
  const ReferenceFrameArray& list = f.unit->getControlData().getRefFrameList(0);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list.getFrame(2), picture);
}

// The second field of a frame joins its first field's unit; its P list alternates parities, starting with its own,
// and takes the first field of its own frame.
TEST(LayerPictureBuffer, FieldsShareTheirFrameAndAlternateInTheirLists) {
  LayerBufferFixture f(false, 4, true);
  const PictureStructure top = PictureStructure::TopField;
  const PictureStructure bottom = PictureStructure::BottomField;
  ASSERT_EQ(f.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true, .structure = top}), StatusCode::Ok);
  ASSERT_EQ(f.decode({.frameNum = 0, .poc = 1, .type = SliceType::I, .idr = true, .structure = bottom}),
            StatusCode::Ok);
  EXPECT_EQ(f.buffer.getUsedList().size(), 1u);
  // A top field starts with the top field of frame 0 (POC 0), then takes its bottom field (POC 1).
  ASSERT_EQ(f.start(f.header({.frameNum = 1, .poc = 4, .structure = top})), StatusCode::Ok);
  EXPECT_EQ(f.listPocs(0), (std::vector<int>{0, 1}));
  ASSERT_EQ(f.finish(), StatusCode::Ok);
  ASSERT_EQ(f.start(f.header({.frameNum = 1, .poc = 5, .structure = bottom})), StatusCode::Ok);
  // A bottom field looks for bottom fields first. Frame 1 has none yet, so POC 1 of frame 0 leads;
  // the top field of frame 1 (POC 4) follows, and with the bottom fields used up the remaining top
  // field (POC 0) ends the list.
  EXPECT_EQ(f.listPocs(0), (std::vector<int>{1, 4, 0}));
  ASSERT_EQ(f.finish(), StatusCode::Ok);
  EXPECT_EQ(f.buffer.getUsedList().size(), 2u);
}

TEST(LayerPictureBuffer, BListsInPocOrderSwapWhenEqual) {
  LayerBufferFixture f;
  ASSERT_EQ(f.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  ASSERT_EQ(f.decode({.frameNum = 1, .poc = 8}), StatusCode::Ok);
  ASSERT_EQ(f.decode({.frameNum = 2, .poc = 16}), StatusCode::Ok);
  // At POC 4, list 0 takes earlier pictures first (0) and then later ones (8, 16); list 1 starts
  // with the later ones and ends with 0. The lists differ, so no swap happens.
  ASSERT_EQ(f.start(f.header({.frameNum = 3, .poc = 4, .type = SliceType::B, .reference = false})), StatusCode::Ok);
  EXPECT_EQ(f.listPocs(0), (std::vector<int>{0, 8, 16}));
  EXPECT_EQ(f.listPocs(1), (std::vector<int>{8, 16, 0}));
  ASSERT_EQ(f.finish(), StatusCode::Ok);

  LayerBufferFixture g;
  ASSERT_EQ(g.decode({.frameNum = 0, .poc = 8, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  ASSERT_EQ(g.decode({.frameNum = 1, .poc = 16}), StatusCode::Ok);
  ASSERT_EQ(g.start(g.header({.frameNum = 2, .poc = 4, .type = SliceType::B, .reference = false})), StatusCode::Ok);
  EXPECT_EQ(g.listPocs(0), (std::vector<int>{8, 16}));
  EXPECT_EQ(g.listPocs(1), (std::vector<int>{16, 8})) << "only later pictures: list 1 equals list 0, first two swap";
}

TEST(LayerPictureBuffer, ReorderingMovesAPictureToTheFront) {
  LayerBufferFixture f;
  // Without commands the list of the fourth picture would be POC 4, 2, 0, by falling frame_num.
  // The command moves POC 0 to the front and the others keep their order behind it.
  ASSERT_EQ(f.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  ASSERT_EQ(f.decode({.frameNum = 1, .poc = 2}), StatusCode::Ok);
  ASSERT_EQ(f.decode({.frameNum = 2, .poc = 4}), StatusCode::Ok);
  auto sh = f.header({.frameNum = 3, .poc = 6});
  RefPicListReordering& reordering = sh->getReordering(0);
  reordering.ref_pic_list_reordering_flag = true;
  reordering.set(0, 0, 2);  // frame_num 3 - 3 = 0
  // Operation 3 ends the command list.
  reordering.set(1, 3, 0);
  ASSERT_EQ(f.start(std::move(sh)), StatusCode::Ok);
  EXPECT_EQ(f.listPocs(0), (std::vector<int>{0, 4, 2}));

  LayerBufferFixture g;
  ASSERT_EQ(g.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  auto missing = g.header({.frameNum = 1, .poc = 2});
  missing->getReordering(0).ref_pic_list_reordering_flag = true;
  // Operation 1 adds: 1 + (4 + 1) = 6, while only frame_num 0 is stored. The picture cannot be
  // found, so building the lists has to fail.
  missing->getReordering(0).set(0, 1, 4);
  missing->getReordering(0).set(1, 3, 0);
  testing::internal::CaptureStderr();
  EXPECT_NE(g.start(std::move(missing)), StatusCode::Ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nERROR: MISSING PICTURE !!!!\n\n");
}

TEST(LayerPictureBuffer, MarkingOperationOne) {
  struct Row {
    const char* name;
    unsigned operation;
    // The target is the current frame_num minus this value plus one: 2 - (1 + 1) = 0 hits the key
    // picture, and 2 - (5 + 1) = -4 hits nothing.
    unsigned difference;  ///< difference_of_pic_nums_minus1
    bool ok;
    // Counts marked units other than the current picture; not looked at in a row that is refused.
    size_t referencesLeft;
  };
  // Stored: the IDR key picture (frame_num 0) with its base representation, then frame_num 1. The current picture
  // has frame_num 2.
  const Row rows[] = {
      {"unmarks the picture and its base representation", 1, 1, true, 1},
      {"without a match nothing happens", 1, 5, true, 3},
      {"other operations are refused", 2, 0, false, 3},
  };
  for (const Row& row : rows) {
    LayerBufferFixture f;
    ASSERT_EQ(
        f.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true, .useBase = true, .storeBase = true}),
        StatusCode::Ok);
    ASSERT_EQ(f.decode({.frameNum = 1, .poc = 2}), StatusCode::Ok);
    auto sh = f.header({.frameNum = 2, .poc = 4});
    sh->adaptive_ref_pic_buffering_mode_flag = true;
    ASSERT_EQ(sh->m_cMmcoOps.set(0, row.operation, row.difference), StatusCode::Ok);
    // Starting succeeds even for the refused operation, because marking is carried out only when
    // the picture is finished.
    ASSERT_EQ(f.start(std::move(sh)), StatusCode::Ok);
    testing::internal::CaptureStderr();
    const StatusCode status = f.finish();
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status == StatusCode::Ok, row.ok) << row.name;
    if (!row.ok) {
      EXPECT_EQ(messages, "\nERROR: MMCO COMMAND currently not supported in the software\n\n");
      continue;
    }
    size_t references = 0;
    for (const LayerPictureBufferUnit* unit : f.buffer.getUsedList()) {
      // The current picture is stored as a reference too, so frame_num 2 is left out of the count.
      references += unit->m_bReference && unit->m_iFrameNum != 2 ? 1 : 0;
    }
    EXPECT_EQ(references, row.referencesLeft) << row.name;
  }
}

TEST(LayerPictureBuffer, OutputBumpsInPocOrderAndNeedsABufferPerPicture) {
  LayerBufferFixture f(false, 1);
  // Read before the first picture, while every unit is still free, so it is the size of the whole
  // pool.
  const size_t pool = f.buffer.getFreeCount();
  ASSERT_EQ(f.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  // POCs fall while decoding goes on, the reverse of output order. With a pool of 4 the loop
  // stores 8, 6 and 4 after the IDR's 0. They are non-reference pictures and share frame_num 1, so
  // no gap arises.
  int poc = 2 * static_cast<int>(pool);
  for (size_t i = 0; i + 1 < pool; i++) {
    ASSERT_EQ(f.decode({.frameNum = 1, .poc = poc, .reference = false}), StatusCode::Ok);
    poc -= 2;
  }
  // The pool is full: each picture now makes room by sending out the smallest POCs first.
  ASSERT_EQ(f.decode({.frameNum = 1, .poc = 1, .reference = false}), StatusCode::Ok);
  ASSERT_FALSE(f.output.empty());
  // The fixture never empties the list, so the order is checked over everything output so far.
  const std::vector<int64_t> pocs = f.outputPocs();
  EXPECT_TRUE(std::is_sorted(pocs.begin(), pocs.end()));
  EXPECT_EQ(pocs.front(), 0);

  // One queued buffer for the three pictures that a flush must output: the second one finds none.
  LayerBufferFixture g(false, 1);
  ASSERT_EQ(g.decode({.frameNum = 0, .poc = 0, .type = SliceType::I, .idr = true}), StatusCode::Ok);
  // The IDR picture has already queued its buffer; the two pictures after it bring none.
  g.queueBuffers = false;
  ASSERT_EQ(g.decode({.frameNum = 1, .poc = 4, .reference = false}), StatusCode::Ok);
  ASSERT_EQ(g.decode({.frameNum = 1, .poc = 2, .reference = false}), StatusCode::Ok);
  int64_t lastPoc = -1;
  // The flush outputs POC 0 with the single buffer and fails at POC 2. What was output before the
  // failure stays in the list.
  EXPECT_NE(g.buffer.flushAll(g.output, g.release, lastPoc), StatusCode::Ok);
  EXPECT_EQ(g.outputPocs(), (std::vector<int64_t>{0}));
}

}  // namespace
}  // namespace h264
