/*
 * Codes five flat pictures through the front end and checks when access units appear and in which
 * order the pictures return. The fixture owns the sample blocks and the picture entries, because
 * the front end is handed raw pointers that must stay valid until finish() has run. The test
 * fetches the parameter sets, feeds one picture a call, drains the rest with finish() and then
 * reads the brightness of the output pictures.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/pic_buffer_entry.h"
#include "common/picture/yuv_buffer_layout.h"
#include "encoder/config/encoding_config.h"
#include "encoder/control/avc_mode_encoder.h"
#include "encoder/control/encoder_front_end.h"

namespace h264 {
namespace {

/// The single-layer encoder through the front end: pictures wait until the frame sequence names them, and come back
/// in picture order.
class AvcModePipelineTest : public ::testing::Test {
protected:
  static constexpr int kSize = 32;

  void SetUp() override {
    m_cConfig.AVCMode = 1;
    m_cConfig.SourceWidth = m_cConfig.SourceHeight = kSize;
    m_cConfig.FrameRate = 30;
    m_cConfig.SearchMode = 4;
    m_cConfig.SearchRange = 8;
    m_cConfig.DPBSize = 3;
    m_cConfig.NumRefFrames = 2;
    m_cConfig.Log2MaxFrameNum = 4;
    m_cConfig.Log2MaxPocLsb = 6;
    m_cConfig.BasisQP = 20;
    m_cConfig.MaxRefIdxActiveP = 2;
    m_cConfig.MaxRefIdxActiveBL0 = 1;
    m_cConfig.MaxRefIdxActiveBL1 = 1;
    ASSERT_EQ(m_cLayout.init(kSize, kSize, 64, 32, 0), StatusCode::Ok);
  }

  /// A flat picture of luma `value`, chroma 128.
  PicBufferEntry* picture(int value) {
    m_apucBlocks.push_back(std::make_unique<uint8_t[]>(m_cLayout.sampleCount()));
    uint8_t* base = m_apucBlocks.back().get();
    // This fill covers the margins and the chroma too; the loop then overwrites just the 32 by 32
    // visible luma, one row at a time, stepping by the stride.
    std::fill_n(base, m_cLayout.sampleCount(), static_cast<uint8_t>(128));
    uint8_t* luma = base + m_cLayout.getLumaOrigin(PictureStructure::Frame);
    for (int y = 0; y < kSize; ++y) {
      std::fill_n(luma + y * m_cLayout.frameStride(), kSize, static_cast<uint8_t>(value));
    }
    m_apPictures.push_back(std::make_unique<PicBufferEntry>(base));
    return m_apPictures.back().get();
  }

  int lumaOf(const PicBufferEntry* entry) const {
    // One sample, column 7 of row 5, stands for the whole picture because its luma is flat.
    return entry->m_pucBuffer[m_cLayout.getLumaOrigin(PictureStructure::Frame) + 5 * m_cLayout.frameStride() + 7];
  }

  static void freeUnits(AccessUnitList& units) {
    for (TaggedPayloadView* view : units) {
      // The caller owns both the bytes and the view around them. The bytes go first, while the
      // view can still name them.
      delete[] view->getData();
      delete view;
    }
    units.clear();
  }

  EncodingConfig m_cConfig;
  YuvBufferLayout m_cLayout;
  std::vector<std::unique_ptr<uint8_t[]>> m_apucBlocks;
  std::vector<std::unique_ptr<PicBufferEntry>> m_apPictures;
};

TEST_F(AvcModePipelineTest, BPicturesWaitForTheirLaterReference) {
  // After the A picture, each group of two codes its second picture as P and then its first as b,
  // so pictures 0 1 2 3 4 are coded in the order 0 2 1 4 3.
  m_cConfig.SequenceFormatString = "A0*n{P1b0}";
  m_cConfig.FramesToBeEncoded = 5;
  std::unique_ptr<EncoderFrontEnd> frontEnd;
  ASSERT_EQ(EncoderFrontEnd::create(frontEnd), StatusCode::Ok);
  ASSERT_EQ(frontEnd->init(&m_cConfig), StatusCode::Ok);
  std::vector<uint8_t> block(1000);
  for (bool more = true; more;) {
    PayloadBuffer buffer;
    buffer.assign(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_EQ(frontEnd->emitParameterSets(buffer, more), StatusCode::Ok);
    uint8_t* data = nullptr;
    uint8_t* owner = nullptr;
    uint32_t size = 0;
    uint32_t ownerSize = 0;
    ASSERT_EQ(buffer.detach(data, size, owner, ownerSize), StatusCode::Ok);
  }

  std::vector<std::size_t> unitsPerFrame;
  std::vector<int> output;
  EncoderFrontEnd::PictureLists outputLists;
  EncoderFrontEnd::PictureLists releaseLists;
  testing::internal::CaptureStdout();
  for (int frame = 0; frame < 5; ++frame) {
    EncoderFrontEnd::PictureArray inputs{};
    EncoderFrontEnd::PictureArray reconstructions{};
    // Luma runs 20, 60, 100, 140, 180. Steps of 40 keep the pictures apart under the coding loss
    // of up to 2 tolerated below, so a wrong order shows.
    inputs[0] = picture(20 + 40 * frame);
    AccessUnitList units;
    // The same output and release lists go into each call and into finish(), so the counts checked
    // at the end are for the whole run.
    ASSERT_EQ(frontEnd->process(units, inputs, reconstructions, outputLists, releaseLists), StatusCode::Ok);
    unitsPerFrame.push_back(units.size());
    freeUnits(units);
  }
  AccessUnitList units;
  int pictureCount = 0;
  double frameRate = 0;
  ASSERT_EQ(frontEnd->finish(units, outputLists, releaseLists, pictureCount, frameRate), StatusCode::Ok);
  freeUnits(units);
  testing::internal::GetCapturedStdout();

  // Frame 1 is a b picture that follows frame 2; frame 3 follows frame 4.
  EXPECT_EQ(unitsPerFrame, (std::vector<std::size_t>{1, 0, 2, 0, 2}));
  for (const PicBufferEntry* entry : outputLists[0]) {
    output.push_back(lumaOf(entry));
  }
  ASSERT_EQ(output.size(), 5u);
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_NEAR(output[frame], 20 + 40 * frame, 2) << "picture " << frame;
  }
  EXPECT_EQ(releaseLists[0].size(), 5u);
  EXPECT_EQ(frontEnd->getAvcModeEncoder().getCodedPictures(), 5u);
  EXPECT_EQ(frontEnd->uninit(), StatusCode::Ok);
}

}  // namespace
}  // namespace h264
