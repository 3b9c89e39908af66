#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/base/status.h"
#include "common/picture/resize_parameters.h"

namespace h264 {

/// The coding parameters of one layer: filled by the layer configuration file, the command line and the
/// configuration check, then read-only for the encoder. Fields that a configuration key sets keep the key's spelling.
/// Unsigned fields hold -1 as all bits set (`BaseLayerId`) and are compared unsigned.
struct LayerConfig {
  static constexpr uint32_t kNone = ~0u;  ///< -1 in an unsigned field.

  LayerConfig() = default;
  virtual ~LayerConfig() = default;
  LayerConfig(const LayerConfig&) = default;
  LayerConfig& operator=(const LayerConfig&) = default;

  /// The check of one layer in use; also builds the interleaved-ROI slice division. Defined with the parameter
  /// checks (layer_checks.cpp).
  StatusCode check();

  /// Takes the per-picture crop-window file (`UseESS` 2) into the layer: it is kept open for the layer encoder,
  /// shared by copies of this record, and closed with the last of them.
  void setPictureParameterFile(std::FILE* file);

  uint32_t layerId = 0;  ///< Index of the record, 0 to 7.
  uint32_t SourceWidth = 352;
  uint32_t SourceHeight = 288;
  double FrameRateIn = 7.5;
  double FrameRateOut = 7.5;
  std::string InputFile = "none";
  std::string ReconFile = "none";
  uint32_t ClosedLoop = 0;  ///< 0 to 2.
  uint32_t SymbolMode = 1;  ///< 0 CAVLC, 1 CABAC.
  uint32_t FRExt = 0;       ///< High-profile tools, 0 to 2.
  uint32_t MaxDeltaQP = 1;  ///< 0 to 7.
  double QP = 26.0;
  double NumFGSLayers = 0.0;     ///< Progressive-refinement layers, 0 to 3; fractions allowed.
  std::array<double, 6> MeQP{};  ///< `MeQP0` .. `MeQP5`: motion-estimation QP per decomposition stage.
  double MeQPLP = 0.0;           ///< Motion-estimation QP of the low-pass stage; -1 stands for `QP`.
  uint32_t InterLayerPred = 0;   ///< 0 to 2.
  bool constrainedIntraForBase = false;
  uint32_t ForceReOrdering = 0;
  uint32_t BaseLayerId = kNone;  ///< Index of the base layer; -1 none.
  uint32_t BaseQuality = 3;      ///< Quality level of the base used for prediction, 0 to 3.
  uint32_t MotionInfoMode = 0;   ///< 0 none, 1 read, 2 write.
  std::string MotionInfoFile = "none";
  uint32_t fgsRateFileMode = 0;  ///< 0 none, 1 analyse and write, 2 read and code to `fgsTargetRate`.
  std::string fgsRateFile = "none";
  double fgsTargetRate = 0.0;     ///< kbit/s.
  uint32_t temporalStages = 0;    ///< `gopStages` - `frameRateShift`.
  uint32_t outputLevelShift = 0;  ///< log2(`FrameRateIn` / `FrameRateOut`).
  uint32_t frameRateShift = 0;    ///< log2(`FrameRate` / `FrameRateIn`).
  uint32_t maxDelayFrames = 0;
  int spatialRatioShift = 0;  ///< log2 of the width ratio to the base; -1 when not a power of two.
  int rateRatioShift = 0;     ///< log2(`FrameRateIn` / base `FrameRateIn`).
  ResizeParameters resize;    ///< Geometry between this layer and its base layer.
  double EnhRefME = 0.0;      ///< Clamped to [0, 1].
  uint32_t WeightZeroBlock = 0;
  uint32_t WeightZeroCoeff = 0;
  uint32_t FgsEncStructure = 1;  ///< 0 optimised, 1 standard.
  uint32_t MbAff = 0;
  uint32_t Paff = 0;
  uint32_t NumSlicGrpMns1 = 0;  ///< Slice groups minus 1, 0 to 7.
  uint32_t SlcGrpMapType = 0;
  std::array<uint32_t, 8> runLengthMinus1{};  ///< Map type 0, per slice group.
  std::array<uint32_t, 8> topLeft{};          ///< Map type 2, per slice group.
  std::array<uint32_t, 8> bottomRight{};      ///< Map type 2, per slice group.
  bool SlcGrpChgDrFlag = false;
  uint32_t SlcGrpChgRtMus1 = 0;
  uint32_t numSliceGroupMapUnitsMinus1 = 0;  ///< Map type 6.
  std::vector<uint32_t> sliceGroupIds;       ///< Map type 6: slice group of every macroblock in raster order.
  uint32_t SliceMode = 0;
  uint32_t SliceArgument = 0;
  std::string SlcGrpCfgFileNm;
  std::string ROICfgFileNm;
  uint32_t NumROI = 0;  ///< 0 to 8.
  std::array<int, 8> roiFirst{};
  std::array<int, 8> roiSecond{};
  std::array<int, 8> roiThird{};
  uint32_t UseRedundantSlc = 0;
  bool iroiEnabled = false;  ///< Interleaved ROI slice division in force.
  uint32_t iroiSliceCountMinus1 = 0;
  uint32_t iroiDivisionType = 0;  ///< 0 equal column widths, 1 not.
  std::vector<uint32_t> iroiSliceWidthMinus1;
  std::vector<uint32_t> iroiSliceHeightMinus1;
  std::vector<uint32_t> iroiFirstMb;
  std::vector<uint32_t> iroiLastMb;
  std::vector<uint32_t> iroiMbSliceMap;
  bool dsEnabled = false;
  double dsRate = 0.0;
  uint32_t FGSMotion = 0;  ///< 0 no, 1 high-pass pictures only, 2 all.
  int IDRPeriod = 0;
  bool sameIdrPeriodAsBelow = false;
  uint32_t PLR = 0;  ///< Packet-loss rate in percent, for `LARDO`.
  uint32_t FGSVectorMode = 0;
  uint32_t FGSGroupingSize = 1;
  std::array<uint32_t, 16> FGSVector{};  ///< `FGSVector0` .. `FGSVector15`.
  std::string sipAnalysisFile = "none";
  std::string sipFile = "none";  ///< Key `EncSIPFile`.
  uint32_t sipAnalysisMode = 0;  ///< 0 none, 1 analysis mode 0, 2 analysis mode 1.
  bool sipEnabled = false;
  uint32_t dependencyId = 0;
  uint32_t qualityLevel = 0;
  int baseDependencyId = 0;  ///< -1 none.
  uint32_t baseQualityLevel = 0;
  uint32_t ExplicitQPCascading = 0;
  std::array<double, 8> DQP4TLevel{};  ///< `DQP4TLevel0` .. `DQP4TLevel6`, and entry 7.

private:
  std::shared_ptr<std::FILE> m_pPictureParameterFile;
};

}  // namespace h264
