#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <span>

#include "common/base/plane.h"
#include "common/base/status.h"

namespace h264 {

/// One written NAL unit of a picture, printed as one line of the picture.
struct PictureStatisticsRecord {
  bool noBase = false;  ///< Printed as "AU".
  int poc = 0;
  std::array<char, 3> label{' ', ' ', 0};  ///< Slice type letter, then 'K' for a base representation; "PR".
  int dependency = 0;
  int quality = 0;
  int level = 0;
  int qp = 0;
  int bits = 0;
  double psnrY = 0.0;
  double psnrU = 0.0;
  double psnrV = 0.0;
};

using PictureStatisticsList = std::list<PictureStatisticsRecord>;

/// Bits per layer, temporal level and quality level.
using LayerBitTable = std::array<std::array<std::array<double, 4>, 8>, 8>;

/// Tables the layers of one run share for the summary: cumulative bits [layer][level][quality] and the minimum bit
/// rate [layer][level]. Zero at start.
struct SummaryTables {
  LayerBitTable cumulativeBits{};
  std::array<std::array<double, 8>, 8> minimumRate{};
};

/// The coding statistics of one layer: a console line per NAL unit, pictures and PSNR per temporal level, bits of the
/// group and of the run per bit-table row, and the layer's rows of the closing summary.
class PictureStatistics {
public:
  static constexpr unsigned kLevels = 7;
  static constexpr unsigned kBitRows = 256;

  struct Settings {
    unsigned layerId = 0;
    uint32_t baseLayerId = ~0u;  ///< -1 none.
    unsigned baseQuality = 3;
    unsigned stages = 0;
    unsigned outputLevelShift = 0;
    double fgsLayers = 0.0;
    unsigned widthInMbs = 0;
    unsigned heightInMbs = 0;
    double frameRateOut = 0.0;
    unsigned levelOffset = 0;  ///< First row of this layer in the bit tables.
  };

  PictureStatistics() = default;
  explicit PictureStatistics(const Settings& settings) : m_cSettings(settings) {}
  Settings& settings() { return m_cSettings; }
  const Settings& getSettings() const { return m_cSettings; }

  /// Clears the counters, sums and bit tables.
  void clear();

  /// Sum of squared differences between an 8-bit input plane and a 16-bit reconstruction.
  static uint64_t sumSquaredErrors(Plane<const uint8_t> input, Plane<const int16_t> reconstruction, int width,
                                   int height);
  static uint64_t sumSquaredErrors(Plane<const int16_t> input, Plane<const int16_t> reconstruction, int width,
                                   int height);
  /// 10 log10(samples * 255^2 / sse); 99.99 for an exact plane.
  static double psnr(uint64_t sse, uint64_t samples);

  /// Adds a picture's PSNR at temporal level t to the sums of levels t and above and stores it into the picture's
  /// last record, which must carry the picture's POC.
  StatusCode addPicturePsnr(unsigned temporalLevel, int poc, double y, double u, double v,
                            PictureStatisticsList& records);
  /// The picture's three PSNR values from its input and reconstruction, `widthInMbs` x `heightInMbs` macroblocks.
  template <typename InputSample>
  void computePsnr(YuvPlanes<const InputSample> input, YuvPlanes<const int16_t> reconstruction, double& y, double& u,
                   double& v) const;

  /// Prints and removes every record.
  void printPictureLines(PictureStatisticsList& records, std::FILE* out = stdout) const;

  void countPicture(unsigned temporalLevel) { ++m_auiLevelPictures[std::min(temporalLevel, kLevels - 1)]; }
  void uncountPicture(unsigned temporalLevel) { --m_auiLevelPictures[std::min(temporalLevel, kLevels - 1)]; }
  unsigned getLevelPictures(unsigned temporalLevel) const { return m_auiLevelPictures[temporalLevel]; }

  /// Group bits: row 0 starts with the extra (parameter-set and SEI) bits, the rest with 0.
  void startGroupBits(unsigned extraBits);
  void addBits(unsigned row, unsigned bits) { m_auiGopBits[row % kBitRows] += bits; }
  unsigned getGroupBits(unsigned row) const { return m_auiGopBits[row]; }
  double getBitSum(unsigned row) const { return m_adBitSums[row]; }
  /// Adds the group's bits to the run's sums and writes the layer's rows of the layer bit table (the accumulated
  /// values).
  void finishGroupBits(LayerBitTable& layerBits) const;
  void accumulateGroupBits();

  /// The layer's rows of the summary; nothing when it coded no picture. `seiFrameRates` and `seiBitrates` are
  /// indexed by bit-table row.
  StatusCode printSummary(unsigned& pictureCount, double& frameRate, std::span<double> seiFrameRates,
                          std::span<double> seiBitrates, const LayerBitTable& layerBits, SummaryTables& tables,
                          std::FILE* out = stdout);
  /// Rates per level and quality; needs the cumulative counts that printSummary leaves.
  void storeLayerRates(const LayerBitTable& layerBits, LayerBitTable& rates) const;

private:
  unsigned codedLevels() const { return m_cSettings.stages - m_cSettings.outputLevelShift; }
  unsigned fgsLayerCount() const { return static_cast<unsigned>(m_cSettings.fgsLayers); }

  Settings m_cSettings;
  std::array<unsigned, kLevels> m_auiLevelPictures{};
  std::array<double, kLevels> m_adPsnrSumY{};
  std::array<double, kLevels> m_adPsnrSumU{};
  std::array<double, kLevels> m_adPsnrSumV{};
  std::array<unsigned, kBitRows> m_auiGopBits{};
  std::array<double, kBitRows> m_adBitSums{};
  bool m_bCountsCumulative = false;
};

}  // namespace h264
