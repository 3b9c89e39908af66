// The refinement coder keeps the picture's coefficients dequantised; its residual must equal the ordinary
// reconstruction of the same levels, so that a picture whose refinement slices are all lost comes out unchanged.

#include "common/refinement/fgs_coder_base.h"

#include <array>
#include <cstring>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "common/kernels/inverse_transform.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

/// Gives the tests the base's protected picture set-up.
class OpenCoder : public FgsCoderBase {
public:
  // Only plain pointers are kept, so the header and the picture data must outlive the coder's work
  // on them. The test calls this after init() and before checkIntra16x16DcAll() and
  // reconstructMbResidual().
  void open(SliceHeader& sliceHeader, PictureMacroblockData& data) {
    m_pSliceHeader = &sliceHeader;
    m_pCurrMbData = &data;
    m_uiWidthMbs = sliceHeader.getSps().PicWidthInMbs;
    m_uiHeightMbs = sliceHeader.getSps().FrameHeightInMbs;
    m_bPictureReady = 1;
  }
};

/// The ordinary reconstruction of a macroblock's levels (flat weights): dequantisation, DC transforms, inverse
/// transforms without clipping.
void reference(const MacroblockData& mb, const SliceHeader& sh, MbBuffer16& out) {
  // The inverse transforms add to what the planes hold, so the buffer has to start from zero.
  out.clear();
  // A copy of 256 luma and twice 64 chroma levels: the steps below work in place, and the coder
  // under test still needs the record's own levels.
  int16_t c[384];
  std::memcpy(c, mb.m_pCoeff->m_asCoeff.data(), sizeof(c));
  const int qp = mb.m_ucQp;
  const Plane<int16_t> luma = out.luma();
  if (mb.isIntra16x16()) {
    // The last argument is 1 here, not 0: position 0 of each block is a DC level and is left to
    // dequantiseLumaDc(), which finds the sixteen of them 16 values apart.
    for (int blk = 0; blk < 16; ++blk) {
      TransformQuantizer::dequantise4x4(c + 16 * blk, qp, nullptr, 1);
    }
    TransformQuantizer::dequantiseLumaDc(c, qp, 16);
  } else if (mb.m_bTransform8x8) {
    for (int q = 0; q < 4; ++q) {
      TransformQuantizer::dequantise8x8(c + 64 * q, qp, nullptr);
    }
  } else {
    for (int blk = 0; blk < 16; ++blk) {
      TransformQuantizer::dequantise4x4(c + 16 * blk, qp, nullptr, 0);
    }
  }
  // The same choice as above: Intra16x16 wins over the 8x8 flag, so each block is transformed at
  // the size it was dequantised at.
  if (mb.m_bTransform8x8 && !mb.isIntra16x16()) {
    for (int q = 0; q < 4; ++q) {
      addInverse8x8<int16_t>(luma.offset(8 * (q & 1), 8 * (q >> 1)), c + 64 * q, false);
    }
  } else {
    for (int blk = 0; blk < 16; ++blk) {
      // Blocks lie in raster order: block 6 goes to x = 4 * (6 & 3) = 8 and y = 4 * (6 >> 2) = 4.
      addInverse4x4<int16_t>(luma.offset(4 * (blk & 3), 4 * (blk >> 2)), c + 16 * blk, false);
    }
  }
  for (int component = 0; component < 2; ++component) {
    // Each component derives its own QP from the luma QP. The test sets the offsets 2 and -1, so
    // that exchanging Cb and Cr would show.
    const int qpc = sh.getChromaQp(qp, component);
    // Cb starts at 256, Cr at 256 + 64 = 320.
    int16_t* group = c + 256 + 64 * component;
    for (int b = 0; b < 4; ++b) {
      TransformQuantizer::dequantise4x4(group + 16 * b, qpc, nullptr, 1);
    }
    TransformQuantizer::dequantiseChromaDc(group, qpc, 16);
    const Plane<int16_t> plane = component == 0 ? out.cb() : out.cr();
    for (int b = 0; b < 4; ++b) {
      addInverse4x4<int16_t>(plane.offset(4 * (b & 1), 4 * (b >> 1)), group + 16 * b, false);
    }
  }
}

TEST(FgsCoderBase, DequantisedCoefficientsReconstructAsTheLevelsDo) {
  SequenceParameterSet sps;
  sps.PicWidthInMbs = 4;
  sps.FrameHeightInMbs = 1;
  PictureParameterSet pps;
  pps.chroma_qp_index_offset = 2;
  pps.second_chroma_qp_index_offset = -1;
  SliceHeader sh(sps, pps);
  sh.slice_type = 2;
  ASSERT_EQ(sh.prepareSliceGroupMap(), StatusCode::Ok);
  PictureMacroblockData data;
  ASSERT_EQ(data.init(sps), StatusCode::Ok);
  ASSERT_EQ(data.prepareSlice(sh, MbAccessMode::Parse), StatusCode::Ok);
  std::mt19937 random(5);
  // Intra16x16, Intra4x4 and Intra8x8 at low and high QP (per above 5 and below).
  const std::array<std::array<int, 3>, 4> kinds = {
      {{kMbIntra16x16 + 20, 0, 12}, {kMbIntraNxN, 0, 40}, {kMbIntraNxN, 1, 27}, {kMbIntra16x16 + 22, 0, 45}}};
  for (int x = 0; x < 4; ++x) {
    MacroblockNeighbourhood* nb = nullptr;
    ASSERT_EQ(data.prepareMacroblock(nb, 0, x), StatusCode::Ok);
    MacroblockData& mb = nb->current();
    mb.m_iMbMode = kinds[x][0];
    mb.m_bTransform8x8 = static_cast<uint8_t>(kinds[x][1]);
    mb.m_ucQp = static_cast<uint8_t>(kinds[x][2]);
    for (int16_t& level : mb.m_pCoeff->m_asCoeff) {
      // About one level in four is drawn from -4 to 4; the others stay zero, so blocks have both
      // zero and non-zero positions.
      level = static_cast<int16_t>(random() % 4 == 0 ? static_cast<int>(random() % 9) - 4 : 0);
    }
  }
  // This must come before the coder runs: reference() needs levels, while the coder keeps the
  // coefficients of the same records dequantised.
  std::array<MbBuffer16, 4> expected;
  ASSERT_EQ(data.prepareSlice(sh, MbAccessMode::Read), StatusCode::Ok);
  for (int x = 0; x < 4; ++x) {
    reference(data.getMbAt(static_cast<uint32_t>(x)), sh, expected[x]);
  }
  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(16, 64, 64, 32, 0), StatusCode::Ok);
  std::array<YuvBufferLayout*, 8> layouts{};
  layouts.fill(&layout);
  TransformQuantizer transform;
  OpenCoder coder;
  ASSERT_EQ(coder.init(layouts.data(), &transform), StatusCode::Ok);
  coder.open(sh, data);
  ASSERT_EQ(coder.checkIntra16x16DcAll(), StatusCode::Ok);
  // Prepared again to start a new walk over the picture, this time for the neighbourhoods that
  // reconstructMbResidual() takes.
  ASSERT_EQ(data.prepareSlice(sh, MbAccessMode::Read), StatusCode::Ok);
  for (int x = 0; x < 4; ++x) {
    MacroblockNeighbourhood* nb = nullptr;
    ASSERT_EQ(data.prepareMacroblock(nb, 0, x), StatusCode::Ok);
    MbBuffer16 residual;
    ASSERT_EQ(coder.reconstructMbResidual(*nb, residual), StatusCode::Ok);
    for (int y = 0; y < 16; ++y) {
      for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(residual.luma().at(i, y), expected[x].luma().at(i, y))
            << "macroblock " << x << " luma " << i << ", " << y;
      }
    }
    for (int y = 0; y < 8; ++y) {
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(residual.cb().at(i, y), expected[x].cb().at(i, y)) << "macroblock " << x << " Cb " << i << ", " << y;
        ASSERT_EQ(residual.cr().at(i, y), expected[x].cr().at(i, y)) << "macroblock " << x << " Cr " << i << ", " << y;
      }
    }
  }
}

TEST(FgsCoderBase, ScanCyclesSpreadChromaOverTheLumaCycles) {
  // Grouping size 4 with the parameter 3 of P and I slices: DC positions follow luma 0, 3, 5, 7; AC positions
  // from luma 3 on, one per three; the last cycle takes what is left.
  const int ends[4] = {3, 7, 11, 15};
  // The test leaves these unset, so only as many entries as the returned number of cycles may be
  // compared.
  int luma[16];
  int ac[16];
  int dc[16];
  ASSERT_EQ(FgsCoderBase::buildScanCycleTables(ends, luma, ac, dc, 3), 4);
  EXPECT_EQ((std::array<int, 4>{luma[0], luma[1], luma[2], luma[3]}), (std::array<int, 4>{3, 7, 11, 15}));
  // Each entry is the last position its cycle covers. With DC positions at luma 0, 3, 5 and 7, the
  // first cycle (luma up to 3) ends at DC 1 and the second (up to 7) at DC 3; the later cycles
  // have no DC left and repeat 3.
  EXPECT_EQ((std::array<int, 4>{dc[0], dc[1], dc[2], dc[3]}), (std::array<int, 4>{1, 3, 3, 3}));
  EXPECT_EQ((std::array<int, 4>{ac[0], ac[1], ac[2], ac[3]}), (std::array<int, 4>{1, 3, 4, 15}));
}

}  // namespace
}  // namespace h264
