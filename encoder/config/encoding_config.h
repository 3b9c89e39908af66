#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/base/status.h"
#include "common/base/types.h"
#include "encoder/config/layer_config.h"

namespace h264 {

/// Per-layer settings of the slice coder that no key changes.
struct SliceCoderLayerSettings {
  /// Exponents: the slice coder uses 2 to this power (luma and chroma log2 weight denominators of the weighted
  /// prediction tables); -1 asks for a value from 0 to 7 drawn at random for each slice.
  int m_iLumaLog2WeightDenom = 5;
  int m_iChromaLog2WeightDenom = 5;
};

/// Every coding parameter of the encoder: the sequence-wide values, eight layer records and values that only some
/// components read. Filled by the configuration files and the command line, completed by the configuration check,
/// then read-only for the encoder library, which reads the fields directly. Fields that a configuration key sets keep
/// the key's spelling. Unsigned fields hold -1 as all bits set (`IntraPeriod`) and are compared unsigned.
struct EncodingConfig {
  static constexpr uint32_t kNone = ~0u;  ///< -1 in an unsigned field.

  EncodingConfig() = default;
  virtual ~EncodingConfig() = default;
  EncodingConfig(const EncodingConfig&) = default;
  EncodingConfig& operator=(const EncodingConfig&) = default;

  LayerConfig& getLayer(unsigned index) { return layers[index]; }
  const LayerConfig& getLayer(unsigned index) const { return layers[index]; }
  ResizeParameters& getResizeParameters(unsigned index) { return layers[index].resize; }
  const ResizeParameters& getResizeParameters(unsigned index) const { return layers[index].resize; }

  /// Clamps to [0, 1]; a negative value gives 0.
  void setRefWeightOption(double weight);
  /// A value below 2 is stored as 0.
  void setZeroBlockWeightOption(uint32_t weight) { zeroBlockWeightOption = weight < 2 ? 0 : weight; }
  void setZeroCoeffWeightOption(uint32_t weight) { zeroCoeffWeightOption = weight < 2 ? 0 : weight; }

  /// The whole-configuration check, after the last command-line option: refuses unsupported values with a
  /// message and computes the derived fields of the sequence and of every layer in use. Defined with the parameter
  /// checks (parameter_checks.cpp).
  StatusCode check();
  /// log2(b / a) when it is an integer (within 0.0001), else -1.
  static int log2Ratio(double a, double b);

  bool isAvcMode() const { return AVCMode != 0; }
  /// The layers the program codes: 1 in AVC mode, else `NumLayers`.
  unsigned getCodedLayerCount() const { return isAvcMode() ? 1u : NumLayers; }

  double FrameRate = 0.0;          ///< Highest frame rate of all layers, frames per second.
  double MaxDelay = 1000000.0;     ///< Milliseconds.
  uint32_t FramesToBeEncoded = 0;  ///< Frames at `FrameRate`.
  uint32_t GOPSize = 0;            ///< Power of two, 1 to 64.
  uint32_t gopStages = 0;          ///< log2(`GOPSize`).
  uint32_t IntraPeriod = 0;        ///< In frames; -1 none.
  uint32_t intraPeriodInGops = 0;  ///< -1 when `IntraPeriod` is -1, else `IntraPeriod` / `GOPSize` - 1.
  uint32_t NumberReferenceFrames = 0;
  uint32_t BaseLayerMode = 0;  ///< 0 to 2.
  int SearchMode = 3;          ///< Integer search method, 0 to 4.
  int SearchFuncFullPel = 0;   ///< Distortion measure of the integer search.
  int SearchFuncSubPel = 0;    ///< Distortion measure of the sub-sample search.
  uint32_t SearchRange = 64;   ///< Full samples.
  uint32_t BiPredIter = 0;
  uint32_t IterSearchRange = 0;
  int directMode = 0;              ///< 0 temporal, 1 spatial.
  uint32_t LoopFilterDisable = 0;  ///< 0 to 2.
  int LoopFilterAlphaC0Offset = 0;
  int LoopFilterBetaOffset = 0;
  uint32_t NumLayers = 0;                      ///< At most 8; 0 in AVC mode.
  std::array<LayerConfig, kMaxLayers> layers;  ///< Index 0 is the lowest layer.
  double refWeightOption = -1.0;               ///< `-ref`; negative = not given.
  uint32_t zeroBlockWeightOption = kNone;      ///< `-ar`; -1 = not given.
  uint32_t zeroCoeffWeightOption = kNone;      ///< `-ar`; -1 = not given.
  int fgsStructureOption = -1;                 ///< `-fs`; -1 = not given.
  int fgsInterpolationMode = 1;
  uint32_t AVCMode = 0;                     ///< Non-zero: one plain H.264 layer, coded as `SequenceFormatString` says.
  uint32_t SourceWidth = 0;                 ///< AVC mode: luma samples.
  uint32_t SourceHeight = 0;                ///< AVC mode.
  uint32_t SymbolMode = 0;                  ///< AVC mode: 0 CAVLC, 1 CABAC.
  uint32_t FRExt = 0;                       ///< AVC mode: high-profile tools, 0 to 2.
  double BasisQP = 0.0;                     ///< AVC mode.
  uint32_t DPBSize = 0;                     ///< AVC mode: frames.
  uint32_t NumRefFrames = 0;                ///< AVC mode: 1 to `DPBSize`.
  uint32_t Log2MaxFrameNum = 0;             ///< AVC mode: 4 to 16.
  uint32_t Log2MaxPocLsb = 0;               ///< AVC mode: 4 to 15.
  std::string SequenceFormatString;         ///< AVC mode: the frame sequence (see FrameSequence).
  std::array<double, 6> DeltaLayerQuant{};  ///< `DeltaLayer0Quant` .. `DeltaLayer5Quant`: QP offset per level.
  uint32_t MaxRefIdxActiveBL0 = 0;          ///< AVC mode: 1 to 15.
  uint32_t MaxRefIdxActiveBL1 = 0;          ///< AVC mode: 1 to 15.
  uint32_t MaxRefIdxActiveP = 0;            ///< AVC mode: 1 to 15.
  uint32_t WeightedPrediction = 0;
  uint32_t WeightedBiprediction = 0;
  std::array<SliceCoderLayerSettings, kMaxLayers> sliceCoderSettings{};  ///< Index = `layerId`.
  int NonRequiredEnable = 0;
  uint32_t LARDO = 0;
  uint32_t SuffixUnitEnable = 0;
  uint32_t MMCOBaseEnable = 0;
  bool cafEnabled = false;  ///< `-pd`: cycle-aligned fragments.
  uint32_t CgsSnrRefinement = 0;
  uint32_t NestingSEI = 0;
  uint32_t SceneInfo = 0;
  uint32_t TLNestingFlag = 1;
  uint32_t TLPicIdxEnable = 0;
  int constrainedIntraUpsampling = 0;
  uint32_t RCDOBlockSizes = 0;  ///< 0 off, 1 enhancement layers only, 2 on.
  uint32_t RCDOMotionCompensationY = 0;
  uint32_t RCDOMotionCompensationC = 0;
  uint32_t RCDODeblocking = 0;
  uint32_t FourTapMotionCompensationY = 0;  ///< Key `4TapMotionCompensationY`.
  uint32_t EncodeKeyPictures = 0;           ///< 0 to 2.
  uint32_t MGSControl = 0;                  ///< 0 to 2.
  uint32_t MGSKeyPicMotRef = 1;             ///< 0 or 1.
};

}  // namespace h264
