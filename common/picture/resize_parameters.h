#pragma once

#include <array>
#include <cstdio>

#include "common/base/status.h"

namespace h264 {

/// How a layer's pictures relate to its base layer's for inter-layer prediction: both sizes, the window that the
/// up-sampled base picture covers, the chroma phases of both layers, the extended spatial scalability mode and the
/// field/frame structure of both pictures. With picture-level extended spatial scalability the window changes from
/// picture to picture; a table of 128 windows holds them.
class ResizeParameters {
public:
  struct PictureWindow {
    int m_iPosX = -1;
    int m_iPosY = -1;
    int m_iOutWidth = -1;
    int m_iOutHeight = -1;
    int m_iBaseChromaPhaseX = -1;
    int m_iBaseChromaPhaseY = 0;
  };
  static constexpr int kPictureTableSize = 128;
  static constexpr int kReferencePocs = 32;

  ResizeParameters() { resetPictureTables(); }
  virtual ~ResizeParameters() = default;

  void resetPictureTables();
  void resetLayerArrays();
  /// The window is taken only with picture-level extended spatial scalability; the base phases always. The current
  /// values then go to table entry picIdx mod 128.
  void setPictureParameters(int picIdx, int posX, int posY, int outWidth, int outHeight, int baseChromaPhaseX,
                            int baseChromaPhaseY);
  /// Offsets in units of two luma samples.
  void setCropFromOffsets(int picIdx, int left, int right, int top, int bottom, int baseChromaPhaseX,
                          int baseChromaPhaseY);
  void selectPictureParameters(int picIdx);
  /// One line "x,y,width,height" of the picture-parameter file.
  StatusCode readPictureParameters(int picIdx);
  /// Turns entry picIdx into the window that a slice header of a layer coded with fields carries: such a header
  /// gives the top and bottom offsets in units of four luma rows, so the window grows to the nearest rows it can
  /// name. The encoder then predicts from the window the decoder will derive.
  void roundWindowToFieldRows(int picIdx);
  void deriveResamplingMode();

  int m_iExtendedSpatialScalability = 0;  ///< 0 none, 1 sequence level, 2 picture level.
  int m_iSpatialScalabilityType = 0;
  int m_bCrop = 0;
  int m_iInWidth = 0;
  int m_iInHeight = 0;
  int m_iGlobWidth = 0;
  int m_iGlobHeight = 0;
  int m_iChromaPhaseX = -1;
  int m_iChromaPhaseY = 0;
  int m_iPosX = 0;
  int m_iPosY = 0;
  int m_iOutWidth = 0;
  int m_iOutHeight = 0;
  int m_iBaseChromaPhaseX = -1;
  int m_iBaseChromaPhaseY = 0;
  int m_iIntraUpsamplingType = 2;
  /// 0 frame to frame, 1 interlaced frame to interlaced frame, 2 and 3 a progressive base for an interlaced layer,
  /// 4 to 7 an interlaced base.
  int m_iResamplingMode = 0;

  bool m_bBaseFrameFromBotFieldCoincided = false;
  bool m_bBaseBotFieldCoincided = false;
  bool m_bBaseFrameMbsOnly = true;
  bool m_bBaseFieldPicture = false;
  bool m_bBaseBottomField = false;
  bool m_bBaseMbaffFrame = false;
  bool m_bFrameMbsOnly = true;
  bool m_bFieldPicture = false;
  bool m_bMbaffFrame = false;
  bool m_bBottomField = false;
  bool m_bSpareFlag = false;
  /// Some layer of the stream codes fields (MBAFF or field pictures): picture order counts then step by 2.
  bool m_bInterlaced = false;

  int m_iCurrentPictureIndex = 0;                ///< The POC of the picture whose window is current.
  std::FILE* m_pPictureParameterFile = nullptr;  ///< Opened and closed by the encoder's configuration.
  std::array<std::array<int, kReferencePocs>, 2> m_aiReferencePocs{};
  std::array<PictureWindow, kPictureTableSize> m_aPictureWindows{};
};

}  // namespace h264
