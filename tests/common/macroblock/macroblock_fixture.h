/*
 * Builds a small picture with its parameter sets and slice header, so that tests can prepare
 * macroblocks and inspect their neighbourhoods. The constructor turns a Shape into syntax
 * elements, start() initialises the records and the slice, and at() then prepares single
 * macroblocks. start() therefore has to succeed before at() is used. record() reaches the same
 * storage by position without preparing anything, which lets a test alter a neighbour afterwards.
 */
#pragma once

#include <memory>

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264::test {

/// A picture of W x H macroblocks with one slice being parsed, for the neighbourhood and context tests.
struct PictureFixture {
  // Tests name the members they change in designated initialisers, which must follow the order of
  // declaration here.
  struct Shape {
    int width = 3;
    int height = 3;
    SliceType sliceType = SliceType::P;
    PictureStructure structure = PictureStructure::Frame;
    bool mbaff = false;
    int levelIdc = 30;
    bool direct8x8Inference = true;
    bool directSpatial = true;
    bool constrainedIntraPred = false;
  };

  explicit PictureFixture(const Shape& shape) {
    sps.PicWidthInMbs = static_cast<unsigned>(shape.width);
    sps.FrameHeightInMbs = static_cast<unsigned>(shape.height);
    sps.level_idc = shape.levelIdc;
    sps.direct_8x8_inference_flag = shape.direct8x8Inference;
    // Field pictures and macroblock-adaptive coding both need a sequence that is not limited to
    // frame macroblocks.
    sps.frame_mbs_only_flag = !shape.mbaff && shape.structure == PictureStructure::Frame;
    sps.mb_adaptive_frame_field_flag = shape.mbaff;
    pps.constrained_intra_pred_flag = shape.constrainedIntraPred;
    pps.num_ref_idx_l0_active = 4;
    pps.num_ref_idx_l1_active = 4;
    // Created after both parameter sets are filled, since its constructor receives them.
    header = std::make_unique<SliceHeader>(sps, pps);
    header->slice_type = static_cast<unsigned>(shape.sliceType);
    header->field_pic_flag = shape.structure != PictureStructure::Frame;
    header->bottom_field_flag = shape.structure == PictureStructure::BottomField;
    header->direct_spatial_mv_pred_flag = shape.directSpatial;
    header->num_ref_idx_l0_active = 4;
    header->num_ref_idx_l1_active = 4;
  }

  StatusCode start(MbAccessMode mode = MbAccessMode::Parse) {
    RETURN_IF_FAILED(data.init(sps));
    return data.prepareSlice(*header, mode);
  }

  /// Prepares the macroblock, failing the test when that fails.
  MacroblockNeighbourhood& at(int mbY, int mbX, int qpOverride = -1) {
    MacroblockNeighbourhood* neighbourhood = nullptr;
    if (failed(data.prepareMacroblock(neighbourhood, mbY, mbX, qpOverride))) {
      // The function returns a reference and has no status to hand back, so an exception ends the
      // test.
      throw failureReason();
    }
    return *neighbourhood;
  }

  MacroblockData& record(int mbY, int mbX) {
    // Records lie in raster order: (1, 2) in a picture three macroblocks wide is record 5.
    return data.getMbAt(static_cast<uint32_t>(mbY) * sps.PicWidthInMbs + mbX);
  }

  SequenceParameterSet sps;
  PictureParameterSet pps;
  std::unique_ptr<SliceHeader> header;
  PictureMacroblockData data;
};

/// Gives a record inter motion: every block of `list` the vector and reference index.
inline void setMotion(MacroblockData& mb, int list, MotionVector mv, int refIdx) {
  // Replaces any earlier mode, so a caller that wants a skipped, 8x8 or intra macroblock sets the
  // mode after this call.
  mb.m_iMbMode = kMb16x16;
  mb.motion(list).setAll(mv);
  mb.motion(list).setRefIdxAll(refIdx);
}

}  // namespace h264::test
