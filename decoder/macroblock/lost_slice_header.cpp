// The slice header of a picture that never arrived, made up from its place in a hierarchical group of pictures.

#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/macroblock/slice_syntax_reader.h"

namespace h264 {

StatusCode SliceSyntaxReader::createLostSliceHeader(const SliceHeader& base, const LostPicture& lost,
                                                    std::unique_ptr<SliceHeader>& sliceHeader) {
  if (lost.layerLevels > lost.topLevels || lost.topLevels > 10 || lost.topGopSize == 0 || lost.layerGopSize == 0) {
    return fail(StatusCode::InvalidValue, "a lost picture of a layer with %u of %u temporal levels", lost.layerLevels,
                lost.topLevels);
  }
  const SequenceParameterSet& sps = base.getSps();
  const PictureParameterSet& pps = base.getPps();
  sliceHeader = std::make_unique<SliceHeader>(sps, pps);
  SliceHeader& sh = *sliceHeader;
  sh.m_bReadFromStream = false;
  sh.nal_unit_type = lost.nalUnitType;
  sh.dependency_id = lost.nalUnitType == 20 && lost.layerIndex > 0 ? 1 : 0;
  sh.m_iBaseLayerDependencyId = -1;
  sh.m_uiBaseQualityLevel = 0;
  sh.temporal_level = lost.temporalLevel;
  sh.frame_num = lost.frameNum;
  sh.quality_level = 0;
  sh.first_mb_in_slice = 0;
  sh.fgs_frag_flag = false;
  sh.pic_order_cnt_lsb = lost.pocPosition & ((1u << sps.log2_max_pic_order_cnt_lsb) - 1);
  sh.m_iTopFieldPoc = static_cast<int>(lost.pocPosition);
  sh.m_iBottomFieldPoc = static_cast<int>(lost.pocPosition);
  sh.adaptive_prediction_flag = true;
  sh.num_ref_idx_l0_active = pps.num_ref_idx_l0_active;
  sh.num_ref_idx_l1_active = pps.num_ref_idx_l1_active;
  sh.direct_spatial_mv_pred_flag = base.direct_spatial_mv_pred_flag;
  sh.m_cMmcoOps.clear();
  sh.getReordering(0).clear();
  sh.getReordering(1).clear();
  sh.getReordering(0).ref_pic_list_reordering_flag = false;
  sh.getReordering(1).ref_pic_list_reordering_flag = false;

  // A picture with a later reference in its group is a B picture; the others (key pictures, and pictures at the
  // end of a group cut short) are P pictures.
  const unsigned levelShift = lost.topLevels - lost.layerLevels;
  const unsigned lsb = sh.pic_order_cnt_lsb;
  const unsigned inGroup = lsb % lost.topGopSize;
  const bool reference = lsb % (2u << levelShift) == 0;
  const unsigned span = lost.temporalLevel <= lost.layerLevels ? 1u << (lost.layerLevels - lost.temporalLevel) : 1u;
  const bool bPicture = inGroup != 0 && lost.layerGopSize >= (inGroup >> levelShift) + span;
  if (bPicture) {
    sh.slice_type = 1;
    sh.nal_ref_idc = reference ? 1 : 0;
  } else {
    sh.slice_type = 0;
    // A key picture keeps only the key pictures before it, and predicts from the latest one.
    const unsigned group = lost.pocPosition / lost.topGopSize;
    const unsigned gop = 1u << lost.layerLevels;
    sh.nal_ref_idc = 3;
    sh.adaptive_ref_pic_buffering_mode_flag = group > 0;
    if (group > 1) {
      unsigned op = 0;
      if (gop == 1) {
        RETURN_IF_FAILED(sh.m_cMmcoOps.set(op++, 1, 1));
      } else {
        for (int n = static_cast<int>(gop / 2) - 2; n >= 0; --n) {
          RETURN_IF_FAILED(sh.m_cMmcoOps.set(op++, 1, static_cast<unsigned>(n)));
        }
        RETURN_IF_FAILED(sh.m_cMmcoOps.set(op++, 1, group > 2 ? gop - 1 : gop / 2));
      }
      RETURN_IF_FAILED(sh.m_cMmcoOps.set(op, 0, 0));
      RefPicListReordering& reordering = sh.getReordering(0);
      reordering.ref_pic_list_reordering_flag = true;
      reordering.set(0, 0, lost.layerGopSize == 1 ? 0 : gop / 2 - 1);
      reordering.set(1, 3, 0);
    } else {
      sh.adaptive_ref_pic_buffering_mode_flag = false;
    }
  }
  return sh.prepareSliceGroupMap();
}

}  // namespace h264
