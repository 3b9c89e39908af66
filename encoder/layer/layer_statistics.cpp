// The PSNR of each coded picture of a layer against its input, and the layer's summary.

#include <algorithm>
#include <memory>
#include <vector>

#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/slice_header.h"
#include "encoder/layer/layer_encoder_internal.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {

// Measures one picture of the group once its samples are decoded: the full-quality frames are
// compared when the layer has them, otherwise `m_apSourceFrame`, in which the reconstruction has
// replaced the input by then. `outputFrames` chooses in the same way.
StatusCode ScalableLayerEncoder::calculatePsnr(unsigned level, unsigned index, const LayerPictureQueue& input,
                                               PictureStatisticsList& statistics) {
  (void)m_cCollaborators.lumaLayout->setMacroblock(0, 0, false);
  const unsigned position = index << level;
  const std::vector<std::unique_ptr<Frame>>& frames =
      m_apFullQualityFrame.empty() ? m_apSourceFrame : m_apFullQualityFrame;
  const SliceHeader* header = getHeader(position, kFrame);
  if (position >= frames.size() || header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no picture at position %u", m_uiLayerId, position);
  }
  // A frame is known by the smaller of its two field POCs, so 8 and 9 give 8; a field header gives
  // the POC of its own parity.
  const int poc = header->field_pic_flag
                      ? header->getPictureOrderCount(header->bottom_field_flag ? PictureStructure::BottomField
                                                                               : PictureStructure::TopField)
                      : std::min(header->m_iTopFieldPoc, header->m_iBottomFieldPoc);
  // A later group's position 0 is the previous group's last key picture and has no input here, so
  // position 4 reads entry 4 in the first group and entry 3 afterwards. Position 0 of a later
  // group wraps to the largest unsigned value, which the size check rejects.
  const unsigned entry = position - (m_cGroup.isFirstGroup() ? 0 : 1);
  if (entry >= input.size() || input[entry] == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no input picture for position %u", m_uiLayerId, position);
  }
  // The lent 8-bit input is widened into a work frame first.
  Frame& original = *m_pPsnrInput;
  RETURN_IF_FAILED(original.loadFrom8Bit(input[entry]));
  double y = 0.0;
  double u = 0.0;
  double v = 0.0;
  const YuvPlanes<const int16_t> inputPlanes = original.getFullSamplePicture().planes();
  const YuvPlanes<const int16_t> reconstruction = frames[position]->getFullSamplePicture().planes();
  m_cStatistics.computePsnr(inputPlanes, reconstruction, y, u, v);
  // Decomposition levels count down to the finest pictures: with three stages, level 3 (key
  // pictures) is reported as 0 and level 0 as 3.
  return m_cStatistics.addPicturePsnr(m_uiStages - level, poc, y, u, v, statistics);
}

StatusCode ScalableLayerEncoder::printSummary(unsigned& pictureCount, double& frameRate,
                                              std::span<double> seiFrameRates, std::span<double> seiBitrates,
                                              const LayerBitTable& layerBits, SummaryTables& tables) {
  RETURN_IF_FAILED(m_cStatistics.printSummary(pictureCount, frameRate, seiFrameRates, seiBitrates, layerBits, tables));
  if (m_uiSipAnalysisMode != 0) {
    m_cSip.writeAnalysisFile(m_cSipAnalysisFile);
  }
  return StatusCode::Ok;
}

}  // namespace h264
