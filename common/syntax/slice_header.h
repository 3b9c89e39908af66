#pragma once

#include <array>
#include <cstdint>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/syntax/rd_cost_record.h"
#include "common/syntax/reference_picture_list.h"
#include "common/syntax/slice_header_syntax.h"

namespace h264 {

class DpbEntry;
class DpbPicture;
class Frame;
class ReferenceFrameArray;
class ScalingMatrix;

/// What every component gets when it codes or decodes a slice: the slice's syntax and its working data, namely the
/// reference lists of the three picture structures, the picture's order counts, the chosen scaling lists and the
/// decoded-picture-buffer entry of the picture.
class SliceHeader : public SliceHeaderSyntax, public RdCostRecord {
public:
  SliceHeader(const SequenceParameterSet& sps, const PictureParameterSet& pps);
  /// The syntax copy, fresh empty lists, the source's POCs, last macroblock and DPB entry.
  SliceHeader(const SliceHeader& other);
  ~SliceHeader() override;

  PictureStructure getPictureStructure() const {
    return !field_pic_flag ? PictureStructure::Frame
                           : (bottom_field_flag ? PictureStructure::BottomField : PictureStructure::TopField);
  }
  bool isMbaffFrame() const { return isMbaffFrameSyntax(); }
  /// A field's own POC, or min(top, bottom) for a frame.
  int getPictureOrderCount() const;
  /// The POC of the picture or field of `structure` (frame: min(top, bottom)).
  int getPictureOrderCount(PictureStructure structure) const;
  bool isReference() const { return nal_ref_idc != 0; }
  /// QPc of H.264 Table 8-15 for `qp` with the PPS offset of Cb (component 0) or Cr (component 1).
  int getChromaQp(int qp, int chromaComponent = 0) const;
  /// Macroblocks of the picture (of a field for a field picture).
  unsigned getPicSizeInMbs() const;
  int getRefListLength(int list) const { return getRefList(getPictureStructure(), list).m_iLength; }
  /// Row and column of a macroblock address (macroblock-pair addressing in an MBAFF frame).
  void getMbPosition(unsigned& row, unsigned& column, unsigned mbAddress) const;
  void getMbPosition(unsigned& row, unsigned& column, unsigned& rasterAddress, unsigned mbAddress) const;
  unsigned getRasterMbAddress(unsigned mbAddress) const;

  /// Chooses the eight weighting lists by the fall-back rules of H.264 Table 7-2; null lists mean flat weights.
  void selectScalingLists();
  /// The encoder: the slice refers to other parameter sets from now on (its pic_parameter_set_id and weighting
  /// lists follow).
  void useParameterSets(const SequenceParameterSet& sps, const PictureParameterSet& pps);
  /// The weights of list 0..7 (six 4x4, two 8x8) in raster order; null for flat.
  const uint8_t* getScalingList(int index) const { return m_apScalingList[index]; }

  void normaliseFgsVectorLengths();
  void setFgsVectorLength(unsigned index, unsigned length);

  /// Whether this slice starts a new picture and a new frame after `previous` (null: the first slice).
  StatusCode detectNewPicture(const SliceHeader* previous, bool& newPicture, bool& newFrame) const;
  bool isSecondFieldOf(unsigned frameNum, PictureStructure structure, bool isReferencePicture) const;
  /// Whether `other` (null allowed) belongs to another access unit or picture: IDR-ness, idr_pic_id, frame_num,
  /// dependency_id, quality_level, first_mb_in_slice, pic_order_cnt_lsb, the POC deltas, field_pic_flag,
  /// bottom_field_flag or reference-ness differ.
  StatusCode compareAccessUnitKey(const SliceHeader* other, bool& differs) const;
  /// Copies those fields into `other`.
  StatusCode copyAccessUnitKey(SliceHeader& other) const;

  /// Temporal-direct scale factor of clause 8.4.1.2.3 between entries `index0` and `index1` (from 1) of this header's
  /// lists of `structure`.
  int getDistScaleFactor(PictureStructure structure, int index0, int index1) const;
  int getDistScaleFactorOfViews(const DpbPicture& picture0, const DpbPicture& picture1) const;
  /// Over the bound frame lists of `structure`; indices from 1 must lie within them (else 1024).
  int getDistScaleFactorFromFrameLists(PictureStructure structure, int index0, int index1) const;
  /// Over two given frame lists, with tx = (16384 + (td >> 1)) / td.
  int getDistScaleFactorInFrameLists(PictureStructure structure, int index0, int index1,
                                     const ReferenceFrameArray& list0, const ReferenceFrameArray& list1) const;
  int getDistScaleFactorOfFrames(const Frame& frame0, const Frame& frame1) const;
  /// The arithmetic of clause 8.4.1.2.3; `frameListRounding` takes (16384 + (td >> 1)) / td instead.
  static int computeDistScaleFactor(int currentPoc, int poc0, int poc1, bool frameListRounding = false);

  ReferencePictureList& getRefList(PictureStructure structure, int list) {
    return m_acRefList[(static_cast<int>(structure) - 1) * 2 + list];
  }
  const ReferencePictureList& getRefList(PictureStructure structure, int list) const {
    return m_acRefList[(static_cast<int>(structure) - 1) * 2 + list];
  }
  void bindFrameList(PictureStructure structure, int list, ReferenceFrameArray* frames) {
    m_apRefFrameList[static_cast<int>(structure) - 1][list] = frames;
  }
  ReferenceFrameArray* getBoundFrameList(PictureStructure structure, int list) const {
    return m_apRefFrameList[static_cast<int>(structure) - 1][list];
  }

  /// Set by the picture-order-count derivation or the encoder.
  int m_iTopFieldPoc = 0;
  int m_iBottomFieldPoc = 0;
  /// Set by the slice reader.
  unsigned m_uiLastMbInSlice = 0;
  /// Set by the decoded picture buffer when the picture starts.
  DpbEntry* m_pCurrentDpbEntry = nullptr;
  /// False for a header the decoder made up for a lost picture: it has no slice data to read.
  bool m_bReadFromStream = true;
  /// The decoder's concealment of the slice: 100 none, 101 base-layer mode and motion, 102 picture copy, 103
  /// macroblock mode 0 (100 + the "-ec" value).
  int m_iConcealMode = 100;

private:
  /// By (structure - 1) x 2 + list.
  std::array<ReferencePictureList, 6> m_acRefList{};
  std::array<std::array<ReferenceFrameArray*, 2>, 3> m_apRefFrameList{};
  std::array<const uint8_t*, 8> m_apScalingList{};
};

}  // namespace h264
