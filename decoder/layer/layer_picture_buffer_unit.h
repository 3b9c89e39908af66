#pragma once

#include <array>
#include <memory>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"

namespace h264 {

class Frame;
struct MbCoefficientRecord;
class SequenceParameterSet;
class SliceHeader;
class YuvBufferLayout;

/// One stored picture of a scalable layer: its samples, macroblock data, last slice header and marking.
class LayerPictureBufferUnit {
public:
  LayerPictureBufferUnit() = default;
  virtual ~LayerPictureBufferUnit();
  LayerPictureBufferUnit(const LayerPictureBufferUnit&) = delete;
  LayerPictureBufferUnit& operator=(const LayerPictureBufferUnit&) = delete;

  /// A unit with a zeroed frame on `layout` and macroblock data for `sps`, whose macroblocks take their levels from
  /// `levels` (one record per macroblock of the picture, owned by the caller).
  static StatusCode create(std::unique_ptr<LayerPictureBufferUnit>& out, YuvBufferLayout& layout,
                           YuvBufferLayout& halfLayout, const SequenceParameterSet& sps, MbCoefficientRecord* levels);
  /// Macroblock n takes its levels from `levels[n]` from now on.
  void bindLevels(MbCoefficientRecord* levels);
  /// The level records that the unit's macroblocks use.
  const MbCoefficientRecord* levels() const { return m_pcMbData->getMbAt(0).m_pCoeff; }
  /// A free unit: no frame_num, no temporal level, every flag clear.
  void reset();
  /// The unit owns the slice header of its latest slice from now on (the earlier one is deleted).
  void adoptSliceHeader(std::unique_ptr<SliceHeader> sliceHeader);
  void deleteSliceHeader();
  SliceHeader* getSliceHeader() const { return m_cControlData.getSliceHeader(); }
  PictureMacroblockData& getMbData() { return *m_pcMbData; }
  PictureControlData& getControlData() { return m_cControlData; }
  Frame& getFrame() { return *m_pcFrame; }
  int getPoc() const;
  PictureStructure getStructure() const { return static_cast<PictureStructure>(m_iPictureStructure); }
  /// Keeps the POCs of the pictures in the unit's two lists (entries 1..32; -1 past their ends), which outlive the
  /// frames the lists point to: concealment finds a picture's references again by them.
  void noteListPocs();
  const std::array<std::array<int, 33>, 2>& getListPocs() const { return m_aaiListPocs; }

  int m_iFrameNum = -1;
  int m_iTemporalLevel = -1;
  bool m_bUseBasePrediction = false;
  bool m_bNeededForOutput = false;
  bool m_bReference = false;
  bool m_bOutput = false;
  bool m_bBaseRepresentation = false;
  std::unique_ptr<Frame> m_pcFrame;
  PictureControlData m_cControlData;
  bool m_bConstrainedIntraPred = false;
  int m_iQualityLevel = 0;
  int m_iNalRefIdc = 0;
  int m_iPictureStructure = 3;
  /// The unit holds the first field of a pair and waits for its second.
  bool m_bSingleField = false;

private:
  std::array<std::array<int, 33>, 2> m_aaiListPocs = noListPocs();
  static std::array<std::array<int, 33>, 2> noListPocs();
  std::unique_ptr<PictureMacroblockData> m_pcMbData;
  std::unique_ptr<SliceHeader> m_pcSliceHeader;
};

}  // namespace h264
