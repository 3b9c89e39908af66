/*
 * Runs the reduced-complexity deblocking over hand-built two-macroblock pictures and compares
 * exact sample values around the edges. Most cases build neighbour records themselves and call
 * `filterMacroblockReducedComplexity` for one macroblock at a time; the last goes through
 * `DeblockingFilter`, which fetches its macroblocks by callback from a small control object.
 * Filtering is in place, so each case builds a fresh picture and sets modes, QPs and samples
 * before the call. The usual input is a step from 60 to 66 at QP 30, small enough for every
 * expected value to be worked out by hand.
 */
#include "common/macroblock/deblocking/reduced_complexity_deblocking.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "common/interlayer/inter_layer_setup.h"
#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/slice_deblocking_record.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/deblocking_parameters.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

// A macroblock with the storage its data points into. The defaults, QP 30 and slice 1, make two
// records look like neighbours in one slice.
struct Record {
  MacroblockData data;
  MbCoefficientRecord coefficients;
  std::array<MbMvArray, 2> differences;
  std::array<MbMotionRecord, 2> motion;
  std::array<MbMotionRecord, 2> alternative;

  Record() {
    data.bindSubRecords(&coefficients, &differences[0], &differences[1], &motion[0], &motion[1], &alternative[0],
                        &alternative[1]);
    data.m_iSliceId = 1;
    data.m_ucQp = 30;
  }
  // `data` holds pointers to this object's own members, so a copy would still point into the
  // source record.
  Record(const Record&) = delete;
};

/// Two macroblocks side by side in a frame, the left one of value 60, the right one 66, in every plane.
template <typename Sample>
struct TwoMacroblocks {
  // Luma rows are 32 samples apart and chroma rows 16, both macroblocks sharing each row; the
  // strides in `planesOf` must match these sizes.
  std::vector<Sample> luma = std::vector<Sample>(32 * 16);
  std::vector<Sample> cb = std::vector<Sample>(16 * 8);
  std::vector<Sample> cr = std::vector<Sample>(16 * 8);
  std::array<Record, 2> macroblocks;
  Record unavailable;
  MbSliceContext slice;
  DeblockingParameters parameters;

  TwoMacroblocks() {
    // Slice id -1 marks a neighbour that does not exist, which keeps the filter off the picture's
    // outer edges, where samples beyond the edge would lie outside the vectors.
    unavailable.data.m_iSliceId = -1;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) {
        luma[y * 32 + x] = static_cast<Sample>(x < 16 ? 60 : 66);
        if (x < 16 && y < 8) {
          cb[y * 16 + x] = cr[y * 16 + x] = static_cast<Sample>(x < 8 ? 60 : 66);
        }
      }
    }
  }

  // The pointers for macroblock 1 start inside the rows, so the filter can reach the left
  // macroblock's samples at negative offsets.
  YuvPlanes<Sample> planesOf(int mbX) {
    return {{luma.data() + 16 * mbX, 32}, {cb.data() + 8 * mbX, 16}, {cr.data() + 8 * mbX, 16}};
  }

  /// Filters the left, then the right macroblock.
  void filter() {
    const ReducedComplexitySettings settings{.parameters = &parameters};
    for (int mbX = 0; mbX < 2; ++mbX) {
      MacroblockNeighbourhood::Records records;
      records.current = records.pair = &macroblocks[mbX].data;
      // Only the right macroblock has a left neighbour, so the shared edge is filtered once,
      // during the second pass, and that pass also changes samples of the left macroblock.
      records.left = mbX == 1 ? &macroblocks[0].data : &unavailable.data;
      records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 =
          records.aboveRight2 = records.belowLeft = records.unavailable = &unavailable.data;
      records.slice = &slice;
      records.mbX = mbX;
      const MacroblockNeighbourhood neighbourhood(records);
      filterMacroblockReducedComplexity(neighbourhood, settings, planesOf(mbX));
    }
  }

  /// Columns 12..19 of a luma row, across the macroblock edge.
  std::array<int, 8> lumaAcross(int row) const {
    std::array<int, 8> out{};
    // Index 3 is p0, the last sample of the left macroblock, and index 4 is q0, the first of the
    // right one.
    for (int i = 0; i < 8; ++i) {
      out[i] = luma[row * 32 + 12 + i];
    }
    return out;
  }
  std::array<int, 8> cbAcross(int row) const {
    std::array<int, 8> out{};
    for (int i = 0; i < 8; ++i) {
      out[i] = cb[row * 16 + 4 + i];
    }
    return out;
  }
};

using Row = std::array<int, 8>;
constexpr Row kUnfiltered = {60, 60, 60, 60, 66, 66, 66, 66};

TEST(ReducedComplexityDeblocking, Tables) {
  EXPECT_EQ(reduced_complexity::clippingBound(15), 0);
  EXPECT_EQ(reduced_complexity::clippingBound(16), 1);
  EXPECT_EQ(reduced_complexity::clippingBound(38), 5);
  EXPECT_EQ(reduced_complexity::clippingBound(50), 16);
  EXPECT_EQ(reduced_complexity::clippingBound(51), 18);
  EXPECT_EQ(reduced_complexity::activityThreshold(15), 0);
  // The threshold values checked here fit steps of 1 up to QP 28 and of 2 from there: 6 + 12 = 18
  // at 28, 20 at 29, 20 + 2 * 22 = 64 at 51.
  EXPECT_EQ(reduced_complexity::activityThreshold(16), 6);
  EXPECT_EQ(reduced_complexity::activityThreshold(28), 18);
  EXPECT_EQ(reduced_complexity::activityThreshold(29), 20);
  EXPECT_EQ(reduced_complexity::activityThreshold(51), 64);
}

TEST(ReducedComplexityDeblocking, TheHalfStepTruncatesTowardZero) {
  // Macroblock-edge form: ((4 + 0) >> 1) - ((10 + (0 >> 1)) >> 1) = -3, so D = -3 and h = -1.
  std::array<int16_t, 6> line = {10, 10, 4, 0, 0, 0};  // p1 p0 | q0 q1 q2 and one more
  // The pointer is to q0, with the p samples below it. D goes onto p0 and off q0 (10 - 3 = 7, 4 +
  // 3 = 7), h likewise onto p1 and off q1 (9 and 1). An arithmetic shift would round -3 / 2 to -2
  // and give 8 and 2 instead. The bound of 18 leaves D unclipped.
  reduced_complexity::filterLumaLine(line.data() + 2, 1, 18, true);
  EXPECT_EQ(line, (std::array<int16_t, 6>{9, 7, 7, 1, 0, 0}));
}

TEST(ReducedComplexityDeblocking, IntraEdgesAreFilteredAndQuietInterEdgesAreNot) {
  {
    // Left intra: the flat macroblock edge takes the macroblock-edge form, d = 49 - 46, clipped to 2 at QP 30.
    TwoMacroblocks<int16_t> picture;
    picture.macroblocks[0].data.m_iMbMode = kMbIntra16x16;
    picture.filter();
    // With D = 2 and h = 1, p0 = 62, q0 = 64, p1 = 61 and q1 = 65. Rows 3 and 12 stand for the
    // upper and lower halves of the edge.
    EXPECT_EQ(picture.lumaAcross(3), (Row{60, 60, 61, 62, 64, 65, 66, 66}));
    EXPECT_EQ(picture.lumaAcross(12), (Row{60, 60, 61, 62, 64, 65, 66, 66}));
    // Chroma QP 29: (24 - 6 + 4) >> 3 = 2.
    EXPECT_EQ(picture.cbAcross(5), (Row{60, 60, 60, 62, 64, 66, 66, 66}));
  }
  {
    // Inter, uncoded, the same (no) motion: nothing is filtered, chroma neither.
    TwoMacroblocks<int16_t> picture;
    picture.filter();
    EXPECT_EQ(picture.lumaAcross(3), kUnfiltered);
    EXPECT_EQ(picture.cbAcross(5), kUnfiltered);
  }
  {
    // A coded block among the upper segment's q blocks: only that segment, and never inter chroma. (The coded
    // block opens internal edges too, so only the samples that those leave alone are compared.)
    TwoMacroblocks<int16_t> picture;
    picture.macroblocks[1].data.m_uiCbp = 1u << 4;
    picture.filter();
    // Columns 18 and 19 are dropped, being the p1 and p0 of the internal edge at column 20.
    const auto edgeSamples = [&](int row) {
      const Row across = picture.lumaAcross(row);
      return std::array<int, 6>{across[0], across[1], across[2], across[3], across[4], across[5]};
    };
    // The coded block covers rows 4 to 7, yet row 1 is filtered too: the decision is taken for a
    // whole segment, not for each 4x4 block. Row 14 belongs to the other segment.
    EXPECT_EQ(edgeSamples(1), (std::array<int, 6>{60, 60, 61, 62, 64, 65}));
    EXPECT_EQ(edgeSamples(14), (std::array<int, 6>{60, 60, 60, 60, 66, 66}));
    EXPECT_EQ(picture.cbAcross(1), kUnfiltered);
  }
  {
    // QP 10: the clipping bound is 0.
    TwoMacroblocks<int16_t> picture;
    // Both macroblocks need the low QP because the edge uses their average: 10 beside 30 would
    // give 20, where the bound is 1.
    for (Record& record : picture.macroblocks) {
      record.data.m_iMbMode = kMbIntra16x16;
      record.data.m_ucQp = 10;
    }
    picture.filter();
    EXPECT_EQ(picture.lumaAcross(3), kUnfiltered);
    EXPECT_EQ(picture.cbAcross(3), kUnfiltered);
  }
  {
    // An active edge (activity 2 * (6 + 6) against a threshold of 22) stays, even next to intra.
    TwoMacroblocks<int16_t> picture;
    picture.macroblocks[0].data.m_iMbMode = kMbIntra16x16;
    // The ramps sit right at the edge: |p1 - p0| = 60 - 54 = 6 and |q1 - q0| = 72 - 66 = 6, giving
    // 24, which is not below 22.
    for (int y = 0; y < 16; ++y) {
      picture.luma[y * 32 + 15] = 54;
      picture.luma[y * 32 + 17] = 72;
    }
    picture.filter();
    EXPECT_EQ(picture.lumaAcross(2), (Row{60, 60, 60, 54, 66, 72, 66, 66}));
  }
}

TEST(ReducedComplexityDeblocking, TheEightByEightTransformKeepsOnlyTheMiddleEdges) {
  TwoMacroblocks<int16_t> picture;
  Record& mb = picture.macroblocks[0];
  mb.data.m_iMbMode = kMbIntraNxN;
  // The steps at x = 4 and x = 8 are equally high, so the transform size alone explains why only
  // the second is smoothed.
  mb.data.m_bTransform8x8 = 1;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      picture.luma[y * 32 + x] = static_cast<int16_t>(x < 4 ? 50 : x < 8 ? 54 : 58);
    }
  }
  picture.macroblocks[1].data.m_iSliceId = -1;  // no right macroblock to filter against
  const ReducedComplexitySettings settings{.parameters = &picture.parameters};
  MacroblockNeighbourhood::Records records;
  records.current = records.pair = &mb.data;
  records.left = records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 =
      records.aboveRight2 = records.belowLeft = records.unavailable = &picture.unavailable.data;
  records.slice = &picture.slice;
  // A direct call, as `filter()` would go on to the right macroblock as well.
  filterMacroblockReducedComplexity(MacroblockNeighbourhood(records), settings, picture.planesOf(0));
  const int16_t* row = &picture.luma[5 * 32];
  EXPECT_EQ((std::array<int, 4>{row[2], row[3], row[4], row[5]}), (std::array<int, 4>{50, 50, 54, 54})) << "x = 4";
  // x = 8: d = 57 - 55 = 2, h = 1.
  EXPECT_EQ((std::array<int, 4>{row[6], row[7], row[8], row[9]}), (std::array<int, 4>{55, 56, 56, 57})) << "x = 8";
}

TEST(ReducedComplexityDeblocking, EightAndSixteenBitSamplesAgree) {
  TwoMacroblocks<int16_t> wide;
  TwoMacroblocks<uint8_t> narrow;
  for (int i = 0; i < 32 * 16; ++i) {
    // The values run from 100 to 122, so the narrowing to 8 bits loses nothing and both pictures
    // start out equal.
    wide.luma[i] = static_cast<int16_t>((i * 37) % 23 + 100);
    narrow.luma[i] = static_cast<uint8_t>(wide.luma[i]);
  }
  // Intra on one side is enough to have the shared edge considered in luma and chroma; chroma
  // keeps the constructor's 60 to 66 step.
  wide.macroblocks[1].data.m_iMbMode = narrow.macroblocks[1].data.m_iMbMode = kMbIntra16x16;
  wide.filter();
  narrow.filter();
  for (int i = 0; i < 32 * 16; ++i) {
    ASSERT_EQ(wide.luma[i], narrow.luma[i]) << i;
  }
  for (int i = 0; i < 16 * 8; ++i) {
    ASSERT_EQ(wide.cb[i], narrow.cb[i]) << i;
  }
}

TEST(ReducedComplexityDeblocking, AMixedMbaffLeftEdgeTakesEachPartnersQp) {
  // A frame macroblock beside a field pair: even rows meet the top field macroblock (QP 30, bound 2), odd rows the
  // bottom one (QP 10: average 20, bound 1). No activity test, no motion test.
  TwoMacroblocks<int16_t> picture;
  picture.slice.mbaff = true;
  Record leftBottom;
  for (MacroblockData* left : {&picture.macroblocks[0].data, &leftBottom.data}) {
    left->m_iMbMode = kMbIntra16x16;
    left->m_bFieldMb = 1;
  }
  leftBottom.data.m_ucQp = 10;
  const ReducedComplexitySettings settings{.parameters = &picture.parameters};
  MacroblockNeighbourhood::Records records;
  records.current = records.pair = &picture.macroblocks[1].data;
  records.left = &picture.macroblocks[0].data;
  // In this mixed case `left` and `belowLeft` are the top and bottom field macroblocks of the left
  // pair. `TwoMacroblocks::filter()` sets `belowLeft` to the unavailable record, hence the records
  // built here.
  records.belowLeft = &leftBottom.data;
  records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 = records.aboveRight2 =
      records.unavailable = &picture.unavailable.data;
  records.slice = &picture.slice;
  records.mbX = 1;
  filterMacroblockReducedComplexity(MacroblockNeighbourhood(records), settings, picture.planesOf(1));
  EXPECT_EQ(picture.lumaAcross(4), (Row{60, 60, 61, 62, 64, 65, 66, 66}));
  // Bound 1 clips d = 3 to 1, and h = 1 / 2 truncates to 0, so p1 and q1 keep their values.
  EXPECT_EQ(picture.lumaAcross(7), (Row{60, 60, 60, 61, 65, 66, 66, 66}));
}

/// The deblocking filter's own walk over a two-macroblock frame: left intra, right inter and uncoded.
class FilteredFrame : public ControlMngInterface {
public:
  // Failures are reported with EXPECT because ASSERT macros return from the function, which a
  // constructor does not allow; `filter` below returns a value and has the same limit.
  FilteredFrame() : m_cFrame(m_cLayout, m_cLayout, PictureStructure::Frame) {
    for (SequenceParameterSet* sps : {&m_cSps, &m_cLayerSps}) {
      sps->PicWidthInMbs = 2;
      sps->FrameHeightInMbs = 1;
    }
    m_cLayerSps.rdco_deblocking = true;
    m_cUnavailable.data.m_iSliceId = -1;
    m_acMacroblocks[0].data.m_iMbMode = kMbIntra16x16;
    EXPECT_FALSE(failed(m_cLayout.init(16, 32, 64, 32, 0)));
    EXPECT_FALSE(failed(m_cFrame.init()));
    const YuvPlanes<int16_t> planes = m_cFrame.getFullSamplePicture().planes();
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) {
        planes.luma.at(x, y) = static_cast<int16_t>(x < 16 ? 60 : 66);
      }
    }
    // No slice is decoded here, so slice group 0 is marked as coded by hand.
    m_cPictureData.getCodedSliceGroups().mark(0);
  }

  /// Filters with the slice's own sequence parameter set, or with `layerHeader`'s deciding when it is given.
  std::array<int, 8> filter(bool rdco, bool throughLayerHeader) {
    // The flag is set before the headers are built on the parameter sets. The frame is filtered in
    // place, so a second call on the same object would start from smoothed samples.
    m_cSps.rdco_deblocking = rdco;
    SliceHeader header(m_cSps, m_cPps);
    SliceHeader layerHeader(m_cLayerSps, m_cPps);
    EXPECT_FALSE(failed(header.prepareSliceGroupMap()));
    DeblockingFilter filter;
    EXPECT_FALSE(failed(filter.init(this, nullptr)));
    if (throughLayerHeader) {
      // The scope has to be a named object: a temporary would be destroyed at the end of this
      // statement, before `filterPicture` runs.
      const inter_layer::BaseDeblockingScope scope(filter, layerHeader);
      EXPECT_FALSE(failed(filter.filterPicture(header, &m_cFrame, false)));
    } else {
      EXPECT_FALSE(failed(filter.filterPicture(header, &m_cFrame, false)));
    }
    const Plane<int16_t> luma = m_cFrame.getFullSamplePicture().planes().luma;
    std::array<int, 8> row{};
    for (int i = 0; i < 8; ++i) {
      row[i] = luma.at(12 + i, 3);
    }
    return row;
  }

  PictureMacroblockData* getPictureMbData() override { return &m_cPictureData; }
  // Nothing to prepare, as the constructor has already filled the macroblock records.
  StatusCode prepareSlice(SliceHeader&, MbAccessMode) override { return StatusCode::Ok; }
  // Serves `mbX` 0 and 1 without a range check. Every call reuses the one neighbourhood object, so
  // the pointer handed out describes this macroblock only until the next call.
  StatusCode getMbForFiltering(MacroblockNeighbourhood*& out, int mbY, int mbX, bool) override {
    MacroblockNeighbourhood::Records records;
    records.current = records.pair = &m_acMacroblocks[mbX].data;
    records.left = mbX == 1 ? &m_acMacroblocks[0].data : &m_cUnavailable.data;
    records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 = records.aboveRight2 =
        records.belowLeft = records.unavailable = &m_cUnavailable.data;
    records.slice = &m_cSlice;
    records.sliceRecord = &m_cRecord;
    records.mbX = mbX;
    records.mbY = mbY;
    m_cNeighbourhood.setup(records);
    out = &m_cNeighbourhood;
    return StatusCode::Ok;
  }

private:
  // Declared before the frame, whose constructor takes it; members are initialised in declaration
  // order.
  YuvBufferLayout m_cLayout;
  Frame m_cFrame;
  SequenceParameterSet m_cSps;
  SequenceParameterSet m_cLayerSps;
  PictureParameterSet m_cPps;
  std::array<Record, 2> m_acMacroblocks;
  Record m_cUnavailable;
  MbSliceContext m_cSlice;
  SliceDeblockingRecord m_cRecord;
  MacroblockNeighbourhood m_cNeighbourhood;
  PictureMacroblockData m_cPictureData;
};

TEST(ReducedComplexityDeblocking, TheSequenceFlagOrTheLayerHeaderChoosesTheFilter) {
  // The same row as the direct call gives for a left intra macroblock, so the walk is shown to
  // reach the same filter.
  const Row reduced = {60, 60, 61, 62, 64, 65, 66, 66};
  EXPECT_EQ(FilteredFrame().filter(true, false), reduced) << "rdco_deblocking";
  // The standard filter changes three samples on each side, which tells the two apart: p2 becomes
  // 61 here and stays 60 above. For p0: (60 + 2 * 60 + 2 * 60 + 2 * 66 + 66 + 4) >> 3 = 62.
  EXPECT_EQ(FilteredFrame().filter(false, false), (Row{60, 61, 62, 62, 64, 65, 65, 66})) << "standard";
  // The slice's own flag is off, so the reduced result can come only from the layer's parameter
  // set.
  EXPECT_EQ(FilteredFrame().filter(false, true), reduced) << "base deblocked for a layer with rdco_deblocking";
}

}  // namespace
}  // namespace h264
