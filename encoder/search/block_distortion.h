#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/base/status.h"
#include "common/macroblock/mb_buffer16.h"
#include "encoder/search/distortion_kernels.h"

namespace h264 {

class PictureBuffer16;

/// How far a prediction is from the source macroblock: what the macroblock encoder asks of the distortion module.
class DistortionMetric {
public:
  virtual ~DistortionMetric() = default;

  /// Loads the macroblock that the picture's layout last selected as the source and hands out the buffer.
  virtual StatusCode loadSourceMacroblock(const PictureBuffer16& picture, MbBuffer16*& source) = 0;
  /// The 8x8 chroma source blocks against a prediction of the given stride, by measure 0..3.
  virtual int getCbDistortion(const int16_t* prediction, std::ptrdiff_t stride, int measure) = 0;
  virtual int getCrDistortion(const int16_t* prediction, std::ptrdiff_t stride, int measure) = 0;
  virtual int getLumaDistortion16x16(const int16_t* prediction, std::ptrdiff_t stride, int measure) = 0;
  /// From the source buffer's current block position (luma, and for measure 3 its chroma).
  virtual int getLumaDistortion8x8(const int16_t* prediction, std::ptrdiff_t stride, int measure) = 0;
  virtual int getLumaDistortion4x4(const int16_t* prediction, std::ptrdiff_t stride, int measure) = 0;
};

/// The plain (scalar) kernel of a measure and a block size of 4, 8 or 16 samples a side; the vector twins are held
/// to these.
DistortionKernel plainDistortionKernel(int measure, int width, int height);
/// The plain bounded kernel of kSad or kSse and a block size.
BoundedDistortionKernel plainBoundedDistortionKernel(int measure, int width, int height);

/// The distortion module of the encoder: the source macroblock, the kernel table by measure and partition shape, and
/// the estimation of explicit prediction weights from sample sums. One instance serves the macroblock encoder and
/// the motion search, which reads the tables and calls the kernels itself.
class BlockDistortion : public DistortionMetric {
public:
  /// Partition shapes of the tables: 1 16x16, 2 16x8, 3 8x16, 4 8x8, 8 8x8 sub-macroblock, 9 8x4, 10 4x8, 11 4x4.
  static constexpr int kNumModes = 12;

  BlockDistortion();
  ~BlockDistortion() override = default;

  /// Fills the kernel, height and width tables (the constructor does so too).
  StatusCode init();
  StatusCode uninit() { return StatusCode::Ok; }

  StatusCode loadSourceMacroblock(const PictureBuffer16& picture, MbBuffer16*& source) override;
  int getCbDistortion(const int16_t* prediction, std::ptrdiff_t stride, int measure) override;
  int getCrDistortion(const int16_t* prediction, std::ptrdiff_t stride, int measure) override;
  int getLumaDistortion16x16(const int16_t* prediction, std::ptrdiff_t stride, int measure) override;
  int getLumaDistortion8x8(const int16_t* prediction, std::ptrdiff_t stride, int measure) override;
  int getLumaDistortion4x4(const int16_t* prediction, std::ptrdiff_t stride, int measure) override;

  /// Adds every sample of two rows x columns areas to the two sums.
  static void sumSamples(const int16_t* first, const int16_t* second, std::ptrdiff_t stride, int rows, int columns,
                         double& sumOfSecond, double& sumOfFirst);
  /// The explicit luma weight that matches the reference's mean to the source's: weight (coming in as the default
  /// 2^log2Denominator) times their ratio, rounded; the default again when it leaves -64..127.
  StatusCode estimateWeight(const PictureBuffer16* source, const PictureBuffer16* reference, double& weight,
                            int log2Denominator);
  /// The difference of the means, rounded toward zero after adding 0.5, clamped to -128..127.
  StatusCode estimateOffset(const PictureBuffer16* source, const PictureBuffer16* reference, double& offset);
  StatusCode setDefaultWeight(const PictureBuffer16* source, const PictureBuffer16* reference, double& weight,
                              int log2Denominator);
  StatusCode setDefaultOffset(const PictureBuffer16* source, const PictureBuffer16* reference, double& offset);

  MbBuffer16& source() { return m_cSource; }
  DistortionKernel kernel(int measure, int mode) const { return m_aapfKernels[measure][mode]; }
  /// The early-ending kernels of SAD and SSE; null for the other measures.
  BoundedDistortionKernel boundedKernel(int measure, int mode) const {
    return measure <= kSse ? m_aapfBoundedKernels[measure][mode] : nullptr;
  }
  int height(int mode) const { return m_aiHeights[mode]; }
  int width(int mode) const { return m_aiWidths[mode]; }

  MbBuffer16 m_cSource;
  std::array<std::array<DistortionKernel, kNumModes>, kNumDistortionMeasures> m_aapfKernels{};
  std::array<std::array<BoundedDistortionKernel, kNumModes>, 2> m_aapfBoundedKernels{};
  std::array<int, kNumModes> m_aiHeights{};
  std::array<int, kNumModes> m_aiWidths{};

private:
  int measure(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride, int measure, int mode);
};

}  // namespace h264
