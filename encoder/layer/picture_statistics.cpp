/*
 * Collects picture counts, PSNR sums and bits for one layer and turns them into per-picture lines,
 * a summary table and bit rates. PSNR sums are added per picture and bits per group; at the end
 * finishGroupBits spreads the bit sums into a table by layer, temporal level and quality, which
 * printSummary and storeLayerRates read. printSummary also converts the counts to running totals
 * and the PSNR sums to averages, so it belongs after the last picture. Layers are summarised from
 * the base upwards, since each one reads the table entries of its base layer.
 */
#include "encoder/layer/picture_statistics.h"

#include <algorithm>
#include <cmath>

namespace h264 {

void PictureStatistics::clear() {
  m_auiLevelPictures.fill(0);
  m_adPsnrSumY.fill(0.0);
  m_adPsnrSumU.fill(0.0);
  m_adPsnrSumV.fill(0.0);
  m_auiGopBits.fill(0);
  m_adBitSums.fill(0.0);
  // Reset together with the counts: the flag tells whether they are already running totals, and
  // new per-level counts need the conversion again.
  m_bCountsCumulative = false;
}

namespace {

template <typename InputSample>
uint64_t squaredErrors(Plane<const InputSample> input, Plane<const int16_t> reconstruction, int width, int height) {
  uint64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    const InputSample* in = input.row(y);
    const int16_t* rec = reconstruction.row(y);
    uint64_t rowSum = 0;
    for (int x = 0; x < width; ++x) {
      const int difference = static_cast<int>(in[x]) - rec[x];
      // The product is formed in 64 bits, because the square of a difference of two 16-bit samples
      // can exceed the range of int.
      rowSum += static_cast<uint64_t>(static_cast<int64_t>(difference) * difference);
    }
    sum += rowSum;
  }
  return sum;
}

}  // namespace

uint64_t PictureStatistics::sumSquaredErrors(Plane<const uint8_t> input, Plane<const int16_t> reconstruction, int width,
                                             int height) {
  return squaredErrors(input, reconstruction, width, height);
}

uint64_t PictureStatistics::sumSquaredErrors(Plane<const int16_t> input, Plane<const int16_t> reconstruction, int width,
                                             int height) {
  return squaredErrors(input, reconstruction, width, height);
}

double PictureStatistics::psnr(uint64_t sse, uint64_t samples) {
  // Identical planes would divide by zero below, so they get a fixed high value.
  if (sse == 0) {
    return 99.99;
  }
  // The peak value is 255, so an average squared error of 1 gives about 48.13 dB.
  return 10.0 * std::log10(static_cast<double>(samples) * 255.0 * 255.0 / static_cast<double>(sse));
}

template <typename InputSample>
void PictureStatistics::computePsnr(YuvPlanes<const InputSample> input, YuvPlanes<const int16_t> reconstruction,
                                    double& y, double& u, double& v) const {
  // The size is that of whole macroblocks: 22 by 18 gives 352 by 288. Chroma planes have half the
  // width and height, hence a quarter of the samples.
  const int width = 16 * static_cast<int>(m_cSettings.widthInMbs);
  const int height = 16 * static_cast<int>(m_cSettings.heightInMbs);
  const uint64_t samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  y = psnr(sumSquaredErrors(input.luma, reconstruction.luma, width, height), samples);
  u = psnr(sumSquaredErrors(input.cb, reconstruction.cb, width / 2, height / 2), samples / 4);
  v = psnr(sumSquaredErrors(input.cr, reconstruction.cr, width / 2, height / 2), samples / 4);
}

template void PictureStatistics::computePsnr(YuvPlanes<const uint8_t>, YuvPlanes<const int16_t>, double&, double&,
                                             double&) const;
template void PictureStatistics::computePsnr(YuvPlanes<const int16_t>, YuvPlanes<const int16_t>, double&, double&,
                                             double&) const;

StatusCode PictureStatistics::addPicturePsnr(unsigned temporalLevel, int poc, double y, double u, double v,
                                             PictureStatisticsList& records) {
  // The record must already be at the end of the list. The check precedes the sums, so a failure
  // changes nothing.
  if (records.empty() || records.back().poc != poc) {
    return fail(StatusCode::Failure, "no statistics record of the picture with POC %d", poc);
  }
  // A picture counts for its own temporal level and each higher one, as a stream at level t
  // contains the levels below it. This matches the running totals by which printSummary divides. A
  // level outside the range adds to no sum.
  for (unsigned t = std::min(temporalLevel, kLevels); t < kLevels; ++t) {
    m_adPsnrSumY[t] += y;
    m_adPsnrSumU[t] += u;
    m_adPsnrSumV[t] += v;
  }
  PictureStatisticsRecord& last = records.back();
  last.psnrY = y;
  last.psnrU = u;
  last.psnrV = v;
  return StatusCode::Ok;
}

void PictureStatistics::printPictureLines(PictureStatisticsList& records, std::FILE* out) const {
  // Empties the list while printing, so each record appears once.
  while (!records.empty()) {
    const PictureStatisticsRecord& r = records.front();
    const char* base = r.noBase ? "AU" : "  ";
    // A luma PSNR of exactly 0 marks a picture without measurement; its columns stay blank but
    // keep their width.
    if (r.psnrY != 0.0) {
      std::fprintf(out, "%2s %5d: %2s   T%1d L%1d Q%1d   QP%3d   Y%8.4lf  U%8.4lf  V%8.4lf  %8d bit\n", base, r.poc,
                   r.label.data(), r.level, r.dependency, r.quality, r.qp, r.psnrY, r.psnrU, r.psnrV, r.bits);
    } else {
      std::fprintf(out, "%2s %5d: %2s   T%1d L%1d Q%1d   QP%3d                                    %8d bit\n", base,
                   r.poc, r.label.data(), r.level, r.dependency, r.quality, r.qp, r.bits);
    }
    records.pop_front();
  }
}

void PictureStatistics::startGroupBits(unsigned extraBits) {
  m_auiGopBits.fill(0);
  // The extra bits are booked in the first row, which makes them part of the lowest entry.
  m_auiGopBits[0] = extraBits;
}

void PictureStatistics::accumulateGroupBits() {
  for (unsigned r = 0; r < kBitRows; ++r) {
    m_adBitSums[r] += m_auiGopBits[r];
  }
}

void PictureStatistics::finishGroupBits(LayerBitTable& layerBits) const {
  const unsigned qualities = fgsLayerCount() + 1;
  for (unsigned u = 0; u <= codedLevels() && u < 8; ++u) {
    for (unsigned q = 0; q < qualities && q < 4; ++q) {
      // Rows run through the qualities first, then the levels: with offset 0 and two qualities,
      // level 3 quality 1 is row 7. Rows beyond the sums yield 0.
      const unsigned row = m_cSettings.levelOffset + u * qualities + q;
      layerBits[m_cSettings.layerId][u][q] = row < kBitRows ? m_adBitSums[row] : 0.0;
    }
  }
}

StatusCode PictureStatistics::printSummary(unsigned& pictureCount, double& frameRate, std::span<double> seiFrameRates,
                                           std::span<double> seiBitrates, const LayerBitTable& layerBits,
                                           SummaryTables& tables, std::FILE* out) {
  // With no picture at level 0 nothing is printed, and the output arguments keep their values.
  if (m_auiLevelPictures[0] == 0) {
    return StatusCode::Ok;
  }
  const unsigned layer = m_cSettings.layerId;
  const unsigned levels = std::min(codedLevels(), 7u);
  const unsigned fgs = fgsLayerCount();
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", 16 * static_cast<int>(m_cSettings.widthInMbs),
                16 * static_cast<int>(m_cSettings.heightInMbs));

  // Runs once per set of counts; a second pass would add and divide again. Counts of 1, 1, 2, 4
  // become 1, 2, 4, 8.
  if (!m_bCountsCumulative) {
    for (unsigned t = 1; t < kLevels; ++t) {
      m_auiLevelPictures[t] += m_auiLevelPictures[t - 1];
    }
    for (unsigned t = 0; t < kLevels; ++t) {
      if (m_auiLevelPictures[t] != 0) {
        m_adPsnrSumY[t] /= m_auiLevelPictures[t];
        m_adPsnrSumU[t] /= m_auiLevelPictures[t];
        m_adPsnrSumV[t] /= m_auiLevelPictures[t];
      }
    }
    m_bCountsCumulative = true;
  }
  const auto count = [&](unsigned u) { return static_cast<double>(m_auiLevelPictures[std::min(u, kLevels - 1)]); };

  const uint32_t base = m_cSettings.baseLayerId;
  auto& cumulative = tables.cumulativeBits;
  for (unsigned u = 0; u < 8; ++u) {
    for (unsigned q = 0; q < 4; ++q) {
      // Starts from the base layer's total at the same temporal level and the quality it is
      // predicted from. A base id of 8 or more means no base. The base layer must have been
      // summarised earlier into the same tables.
      double sum = base < 8 ? cumulative[base][u][m_cSettings.baseQuality & 3] : 0.0;
      for (unsigned uu = 0; uu <= u; ++uu) {
        for (unsigned qq = 0; qq <= q; ++qq) {
          sum += layerBits[layer][uu][qq];
        }
      }
      cumulative[layer][u][q] = sum;
    }
  }

  if (layer == 0) {
    std::fprintf(out, " \n\n\nSUMMARY:\n");
    std::fprintf(out, "                        SNR Lv  bitrate    Min-bitr   Y-PSNR   U-PSNR   V-PSNR\n");
    std::fprintf(out, "                       ------- --------- ---------- -------- -------- --------\n");
  }
  auto& minimum = tables.minimumRate;
  for (unsigned u = 0; u <= levels; ++u) {
    // The frame rate halves with each level below the highest: with levels = 3 and 30 Hz, level 1
    // runs at 7.5 Hz.
    const double rate = m_cSettings.frameRateOut / std::ldexp(1.0, static_cast<int>(levels - u));
    // Converts a bit total to kbit/s. At 30 Hz and 300 pictures the factor is 0.0001, so 5,000,000
    // bits give 500 kbit/s.
    const double perBit = count(u) != 0.0 ? rate / 1000.0 / count(u) : 0.0;
    for (unsigned q = 0; q < 4 && q <= m_cSettings.fgsLayers; ++q) {
      const double bitrate = perBit * cumulative[layer][u][q];
      // The same row order as in finishGroupBits; rows that do not fit the spans are left out.
      const std::size_t row = m_cSettings.levelOffset + u * (fgs + 1) + q;
      if (row < seiFrameRates.size() && row < seiBitrates.size()) {
        seiFrameRates[row] = rate;
        seiBitrates[row] = bitrate;
      }
      if (q > 0) {
        // Only the highest quality has PSNR columns, since one PSNR sum is kept per temporal
        // level.
        if (q == m_cSettings.fgsLayers) {
          std::fprintf(out, " %9s @ %7.4lf %8.2lf %10.4lf            %8.4lf %8.4lf %8.4lf\n", size, rate,
                       static_cast<double>(q), bitrate, m_adPsnrSumY[u], m_adPsnrSumU[u], m_adPsnrSumV[u]);
        } else {
          std::fprintf(out, " %9s @ %7.4lf %8.2lf %10.4lf\n", size, rate, static_cast<double>(q), bitrate);
        }
        continue;
      }
      double& m = minimum[layer][u];
      if (layer == 0) {
        m = perBit * cumulative[0][u][0];
      } else if (base < 8 && minimum[base][u] != 0.0) {
        double sum = 0.0;
        for (unsigned uu = 0; uu <= u; ++uu) {
          sum += perBit * layerBits[layer][uu][0];
        }
        m = minimum[base][u] + sum;
      } else if (u > 0 && minimum[layer][0] != 0.0) {
        // With no base entry at this level, the minimum of the level below is rescaled: the frame
        // rate doubles and the count changes from count(u - 1) to count(u). Counts of 4 and 8
        // leave it unchanged before the new bits are added.
        m = 2.0 * count(u - 1) * minimum[layer][u - 1] / count(u) + perBit * layerBits[layer][u][0];
      } else if (base == 0 && minimum[0][0] == 0.0) {
        for (unsigned i = 0; i < 8; ++i) {
          // Takes the lowest level at which layer 0 has a minimum and rescales it to the picture
          // count and frame rate of level u.
          if (minimum[0][i] != 0.0) {
            m = (count(i) * minimum[0][i] / count(u)) / std::ldexp(1.0, static_cast<int>(i) - static_cast<int>(u)) +
                perBit * layerBits[layer][u][0];
            break;
          }
        }
      }
      if (m_cSettings.fgsLayers == 0.0) {
        std::fprintf(out, " %9s @ %7.4lf %8.2lf %10.4lf %10.4lf %8.4lf %8.4lf %8.4lf\n", size, rate, 0.0, bitrate, m,
                     m_adPsnrSumY[u], m_adPsnrSumU[u], m_adPsnrSumV[u]);
      } else {
        std::fprintf(out, " %9s @ %7.4lf %8.2lf %10.4lf %10.4lf\n", size, rate, 0.0, bitrate, m);
      }
    }
  }
  pictureCount = m_auiLevelPictures[levels];
  frameRate = m_cSettings.frameRateOut;
  return StatusCode::Ok;
}

void PictureStatistics::storeLayerRates(const LayerBitTable& layerBits, LayerBitTable& rates) const {
  // The counts are expected as running totals, so this is called after printSummary. Without
  // pictures the table stays untouched.
  if (m_auiLevelPictures[0] == 0) {
    return;
  }
  const unsigned layer = m_cSettings.layerId;
  const unsigned levels = std::min(codedLevels(), 7u);
  for (unsigned u = 0; u <= levels; ++u) {
    const double count = m_auiLevelPictures[u];
    for (unsigned q = 0; q < 4 && q <= m_cSettings.fgsLayers; ++q) {
      rates[layer][u][q] = count == 0.0 ? 0.0
                                        : m_cSettings.frameRateOut / std::ldexp(1.0, static_cast<int>(levels - u)) /
                                              1000.0 / count * layerBits[layer][u][q];
    }
  }
}

}  // namespace h264
