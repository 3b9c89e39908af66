// Motion up-sampling: the base's mode and motion carried onto the layer's macroblocks, once per picture. The
// steps are in files of their own: the frame/field conversion of the base, the same-resolution copy, the resampling
// and the windows.

#include "common/interlayer/motion_upsampling.h"

#include <memory>

#include "common/interlayer/motion_upsampling_internal.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

using interlayer::BaseRecords;
using interlayer::ConvertedBase;
using interlayer::Organisation;

/// A reference index the layer's lists cannot hold (a base field macroblock of an MBAFF frame names up to twice as
/// many fields as a layer field picture has references) wraps onto the layer's list: 2 becomes 1 over one reference,
/// the same frame's field of the other parity. Both programs take the same index.
void limitReferenceIndices(PictureMacroblockData& target) {
  const SliceHeader* header = target.getSliceHeader();
  if (header == nullptr) {
    return;
  }
  const bool fieldRecords = header->isMbaffFrame() && target.getBaseConversionMode() != 0;
  const int limits[2] = {static_cast<int>(header->num_ref_idx_l0_active) * (fieldRecords ? 2 : 1),
                         static_cast<int>(header->num_ref_idx_l1_active) * (fieldRecords ? 2 : 1)};
  for (uint32_t i = 0; i < target.getMbCount(); i++) {
    MacroblockData& record = target.getMbAt(i);
    if (!record.m_bBaseLayerAvailable || record.isIntra()) {
      continue;
    }
    for (int list = 0; list < 2; list++) {
      MbMotionRecord& motion = record.motion(list);
      for (int q = 0; q < 4; q++) {
        const int r = motion.m_acRefIdx[q];
        if (r > limits[list] && limits[list] > 0) {
          motion.m_acRefIdx[q] = static_cast<int8_t>((r - 1) % limits[list] + 1);
        }
      }
    }
  }
}

StatusCode upsampleRecords(PictureMacroblockData& target, const PictureMacroblockData& base,
                           const ResizeParameters* resizeParameters) {
  if (!target.isInitialised() || base.getMbCount() == 0 || base.getWidthInMbs() <= 0) {
    return fail(StatusCode::Failure, "motion up-sampling: the layer or its base has no macroblock data");
  }
  const uint32_t count = target.getMbCount();
  if (resizeParameters == nullptr) {
    RETURN_IF_FAILED(target.copyModeAndMotion(base));
    for (uint32_t i = 0; i < count; i++) {
      target.getMbAt(i).m_bBaseLayerAvailable = 1;
    }
    return StatusCode::Ok;
  }

  // The window and heights change during the call; the caller's parameters stay as they were.
  ResizeParameters resize = *resizeParameters;
  const bool enhancementField = target.getBaseConversionMode() != 0;
  if (resize.m_iSpatialScalabilityType != 0 && resize.m_iExtendedSpatialScalability == 2) {
    // The window of the picture the caller named: each program keys its table by its own picture count (the
    // encoder's runs on through IDR pictures, the decoder's is the stream's), and reference windows go by the same.
    resize.selectPictureParameters(resize.m_iCurrentPictureIndex);
  }
  if (resize.m_iInWidth <= 0 || resize.m_iInHeight <= 0 || resize.m_iOutWidth <= 0 || resize.m_iOutHeight <= 0) {
    return fail(StatusCode::InvalidValue, "motion up-sampling: a window of %dx%d over a base of %dx%d",
                resize.m_iOutWidth, resize.m_iOutHeight, resize.m_iInWidth, resize.m_iInHeight);
  }

  const Organisation organisation{enhancementField, resize.m_bBaseFieldPicture, resize.m_bBaseMbaffFrame,
                                  resize.m_bMbaffFrame};
  BaseRecords records{&base.getMbAt(0), base.getWidthInMbs(), static_cast<int>(base.getMbCount()),
                      base.isDirect8x8Inference()};
  std::unique_ptr<ConvertedBase> converted;
  if (interlayer::needsConversion(resize)) {
    converted = std::make_unique<ConvertedBase>(records.count);
    interlayer::convertBase(*converted, records, organisation, resize);
    records.records = converted->data();
  }

  if (resize.m_iSpatialScalabilityType == 0) {
    return interlayer::copySameResolution(target, records, resize);
  }

  return interlayer::resampleRecords(target, records, resize, organisation);
}

}  // namespace

StatusCode upsampleBaseMotion(PictureMacroblockData& target, const PictureMacroblockData& base,
                              const ResizeParameters* resizeParameters) {
  RETURN_IF_FAILED(upsampleRecords(target, base, resizeParameters));
  limitReferenceIndices(target);
  return StatusCode::Ok;
}

}  // namespace h264
