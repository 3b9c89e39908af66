#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/base/status.h"
#include "common/macroblock/mb_motion_record.h"
#include "common/picture/reference_frame_array.h"

namespace h264 {

class Frame;
class PictureMacroblockData;
class SliceHeader;

/// The per-picture control record that the layer coders keep next to a picture's macroblock data: its slice headers,
/// lambda, the layer coder's own slots, save areas for mode, motion and residual fields, and two frame lists.
class PictureControlData {
public:
  PictureControlData() = default;
  PictureControlData(const PictureControlData&) = delete;
  PictureControlData& operator=(const PictureControlData&) = delete;

  void reset();
  /// Failure when either pointer is null.
  StatusCode init(SliceHeader* sliceHeader, PictureMacroblockData* mbData, double lambda);
  /// Failure when null or no macroblock data is bound.
  StatusCode setSliceHeader(SliceHeader* sliceHeader);

  StatusCode allocateModeSaveArrays(uint32_t count);
  void freeModeSaveArrays();
  /// QP, CBP, transform flag, mode, directions and both motion records of every macroblock into the arrays.
  StatusCode saveModeAndMotion();
  StatusCode swapModeAndMotion();
  StatusCode allocateResidualSaveArrays(uint32_t count);
  void freeResidualSaveArrays();
  StatusCode saveResidualFields();
  StatusCode swapResidualFields();

  PictureMacroblockData* getMbData() const { return m_pMbData; }
  SliceHeader* getSliceHeader() const { return m_pSliceHeader; }
  SliceHeader* getSliceHeaderBottom() const { return m_pSliceHeaderBottom; }
  void setSliceHeaderBottom(SliceHeader* sliceHeader) { m_pSliceHeaderBottom = sliceHeader; }
  double getLambda() const { return m_dLambda; }
  ReferenceFrameArray& getRefFrameList(int list) { return m_aRefFrameList[list]; }

  PictureMacroblockData* m_pMbData = nullptr;
  SliceHeader* m_pSliceHeader = nullptr;
  SliceHeader* m_pSliceHeaderBottom = nullptr;
  double m_dLambda = 0;
  /// Inter-layer data of the picture, filled by the layer encoder's base-layer fetch (null: no base layer): the
  /// up-sampled base reconstruction and residual, and the up-sampled base motion of frame macroblocks and of the
  /// field macroblocks of MBAFF frames. Borrowed.
  Frame* m_pBaseReconFrame = nullptr;
  Frame* m_pBaseResidualFrame = nullptr;
  PictureMacroblockData* m_pBaseMotionFrameMbs = nullptr;
  PictureMacroblockData* m_pBaseMotionFieldMbs = nullptr;
  /// Base layer of full inter-layer prediction and of motion and residual prediction (-1 none), spatial
  /// scalability type and whether it is above 0.
  int m_iBaseLayerId = -1;
  int m_iMotionBaseLayerId = -1;
  int m_iSpatialScalabilityType = 0;
  uint8_t m_bSpatialResampling = 0;
  /// The layer coder's own slots (frames and macroblock data).
  std::array<void*, 4> m_apSlots{};
  std::array<int, 2> m_aiSlots{};
  double m_dWeight = 1.0;
  std::array<int, 2> m_aiCounters{};
  std::unique_ptr<uint8_t[]> m_pucResQp;
  std::unique_ptr<uint32_t[]> m_puiResCbp;
  std::unique_ptr<uint8_t[]> m_pucResTransform8x8;
  uint8_t m_bStateToggle = 1;
  std::unique_ptr<uint8_t[]> m_pucQp;
  std::unique_ptr<uint32_t[]> m_puiCbp;
  std::unique_ptr<uint8_t[]> m_pucTransform8x8;
  std::unique_ptr<int32_t[]> m_piMbMode;
  std::unique_ptr<uint16_t[]> m_pusDirections;
  std::array<std::unique_ptr<MbMotionRecord[]>, 2> m_apMotion;
  std::array<ReferenceFrameArray, 2> m_aRefFrameList{};

private:
  uint32_t m_uiModeCount = 0;
  uint32_t m_uiResidualCount = 0;
};

}  // namespace h264
