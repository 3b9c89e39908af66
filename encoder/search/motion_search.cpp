#include "encoder/search/motion_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/picture/frame.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/prediction_weight_table.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/window_sad.h"

namespace h264 {
namespace {

/// How far the window sums reach past the window of the search that builds them, in full samples.
constexpr int kSumsMargin = 16;

}  // namespace

StatusCode MotionSearch::init(BlockDistortion* distortion, const MotionSearchSettings& settings, RdCostModelIf* model,
                              SubPelInterpolator* interpolator, TransformQuantizer* transformQuantizer,
                              WeightedPredictor* weightedPredictor) {
  RETURN_IF_FAILED(MotionCompensator::init(interpolator, transformQuantizer, weightedPredictor));
  if (distortion == nullptr || interpolator == nullptr) {
    return fail(StatusCode::Failure, "motion search: no distortion module or interpolator");
  }
  if (settings.searchRange < 0 || settings.searchRange > 2048) {
    return fail(StatusCode::InvalidValue, "SearchRange is %d; 0..2048", settings.searchRange);
  }
  if (settings.searchFuncFullPel < 0 || settings.searchFuncFullPel > kSadYuv || settings.searchFuncSubPel < 0 ||
      settings.searchFuncSubPel > kHadamard) {
    return fail(StatusCode::InvalidValue, "search measures %d and %d; integer 0..3, sub-sample 0..2",
                settings.searchFuncFullPel, settings.searchFuncSubPel);
  }
  m_pDistortion = distortion;
  m_cSettings = settings;
  ++m_uiMacroblockGeneration;  // nothing remembered holds for other settings
  const int coarse = settings.searchRange >> 4;
  m_iStep = coarse == 0 ? 1 : 1 << std::bit_width(static_cast<unsigned>(coarse));
  RETURN_IF_FAILED(MvBitCostTable::init(4 * settings.searchRange, model));
  // The window sums of the full search, for ranges up to 256 samples (wider windows are scanned without them).
  const size_t side =
      2 * static_cast<size_t>(std::min(std::max(settings.searchRange, settings.iterSearchRange), 256) + kSumsMargin) +
      18;
  for (WindowSums& table : m_acWindowSums) {
    table = {};
    table.sums.assign(side * side, 0);
  }
  m_aiRowBounds.assign(side, 0);
  if (m_uiSpiralCount != static_cast<uint32_t>((2 * settings.searchRange + 1) * (2 * settings.searchRange + 1))) {
    buildSpiral();
  }
  return StatusCode::Ok;
}

StatusCode MotionSearch::uninit() {
  (void)MotionCompensator::uninit();
  RETURN_IF_FAILED(MvBitCostTable::uninit());
  m_pSpiral.clear();
  m_uiSpiralCount = 0;
  m_acWindowSums = {};
  m_aiRowBounds = {};
  m_auiColumnBits = {};
  m_auiRowRates = {};
  m_auiRowLowerBounds = {};
  return StatusCode::Ok;
}

void MotionSearch::buildSpiral() {
  const int range = m_cSettings.searchRange;
  const int n = 2 * range + 1;
  m_pSpiral.clear();
  m_pSpiral.reserve(static_cast<size_t>(n) * n);
  const auto add = [this](int x, int y) { m_pSpiral.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)}); };
  add(0, 0);
  for (int j = 1; j <= range; ++j) {
    for (int k = -(j - 1); k <= j - 1; ++k) {
      add(k, -j);
      add(k, j);
    }
    for (int k = -j; k <= j; ++k) {
      add(-j, k);
      add(j, k);
    }
  }
  m_uiSpiralCount = static_cast<uint32_t>(m_pSpiral.size());
}

MotionVector MotionSearch::clipToLimits(MotionVector mv) const {
  // The maximum wins when the limits cross.
  return {std::min<int>(std::max<int>(mv.x, m_cMvMin.x), m_cMvMax.x),
          std::min<int>(std::max<int>(mv.y, m_cMvMin.y), m_cMvMax.y)};
}

MotionSearch::Window MotionSearch::windowAround(MotionVector start, int range) const {
  const MotionVector clipped = clipToLimits(start);
  const int cx = clipped.x >> 2;
  const int cy = clipped.y >> 2;
  return {std::max(cx - range, m_cMvMin.x >> 2), std::min(cx + range, m_cMvMax.x >> 2),
          std::max(cy - range, m_cMvMin.y >> 2), std::min(cy + range, m_cMvMax.y >> 2)};
}

uint32_t MotionSearch::costAt(const Reference& reference, int x, int y) {
  m_tDistParams.prediction = reference.luma.row(y) + x;
  m_tDistParams.predictionCb = reference.cb.row(y >> 1) + (x >> 1);
  m_tDistParams.predictionCr = reference.cr.row(y >> 1) + (x >> 1);
  return m_tDistParams() + getCost(x, y);
}

[[gnu::always_inline]] inline uint32_t MotionSearch::costBelow(const Reference& reference, int x, int y,
                                                               uint32_t limit) {
  if (m_pBoundedKernel == nullptr) {
    return costAt(reference, x, y);
  }
  const uint32_t rate = getCost(x, y);
  if (rate >= limit) {
    return rate;
  }
  m_tDistParams.prediction = reference.luma.row(y) + x;
  return m_pBoundedKernel(m_tDistParams, limit - rate) + rate;
}

void MotionSearch::fullSearch(const Reference& reference, MotionVector& mv, uint32_t& cost, int range) {
  const Window window = windowAround(mv, range != 0 ? range : m_cSettings.searchRange);
  Best best;
  if (m_pBoundedKernel == nullptr) {
    for (int y = window.minY; y <= window.maxY; ++y) {
      for (int x = window.minX; x <= window.maxX; ++x) {
        const uint32_t candidate = costAt(reference, x, y);
        if (candidate < best.cost) {
          best = {x, y, candidate};
        }
      }
    }
  } else {
    scanWindow(reference, window, mv, m_pBoundedKernel, best);
  }
  mv = MotionVector(best.x, best.y);
  cost = best.cost - getCost(best.x, best.y);
}

void MotionSearch::scanWindow(const Reference& reference, const Window& window, MotionVector start,
                              BoundedDistortionKernel bounded, Best& best) {
  // The result is the first candidate in raster order of the least cost. A candidate that costs more than some
  // candidate of the window cannot be it, and one that costs as much as an earlier one cannot either; so the cost of
  // the start bounds the scan from its first row, and a candidate can be left as soon as a lower bound of its cost
  // reaches the bound: its rate alone, the rate plus the partial sums of the kernel, or for SAD the rate plus the
  // differences of the block's quadrant sums (|sum of source - sum of prediction| never exceeds their SAD).
  const MotionVector clipped = clipToLimits(start);
  const int sx = std::clamp(clipped.x >> 2, window.minX, window.maxX);
  const int sy = std::clamp(clipped.y >> 2, window.minY, window.maxY);
  const uint32_t bound = costAt(reference, sx, sy) + 1;

  const int width = m_pDistortion->width(m_iBlockMode);
  const int height = m_pDistortion->height(m_iBlockMode);
  const int columns = window.maxX - window.minX + 1 + width;
  const int rows = window.maxY - window.minY + 1 + height;
  // The sums pay where the window is wide enough to repay their table: the narrow windows of the bi-predictive
  // iterations go without.
  constexpr int kSumsMinimumSide = 32;
  const bool eliminate =
      m_iSearchFuncFullPel == kSad &&
      std::min(window.maxX - window.minX, window.maxY - window.minY) >= kSumsMinimumSide &&
      static_cast<size_t>(columns) <= m_aiRowBounds.size() &&
      static_cast<size_t>(columns + 1) * static_cast<size_t>(rows + 1) <= m_acWindowSums[0].sums.size();
  // Quadrant sums of the target, and prefix sums of the reference: one table serves every block of the macroblock
  // whose window it covers, from the top-left sample of the macroblock's own window.
  const int halfWidth = width / 2;
  const int halfHeight = height / 2;
  int32_t targetSums[4] = {};
  std::ptrdiff_t sumStride = columns + 1;
  int32_t* sums = nullptr;
  if (eliminate) {
    for (int y = 0; y < height; ++y) {
      const int16_t* line = m_tDistParams.source + y * DistortionParams::kSourceStride;
      for (int x = 0; x < width; ++x) {
        targetSums[(y >= halfHeight) * 2 + (x >= halfWidth)] += line[x];
      }
    }
    const std::ptrdiff_t stride = reference.luma.stride;
    const int16_t* origin = reference.luma.data - m_iBlockOffsetY * stride - m_iBlockOffsetX;
    const int left = m_iBlockOffsetX + window.minX;
    const int top = m_iBlockOffsetY + window.minY;
    const auto ofThisReference = [this, origin, stride](const WindowSums& candidate) {
      return candidate.generation == m_uiMacroblockGeneration && candidate.origin == origin &&
             candidate.stride == stride;
    };
    // The reference's table, else the one built before the last.
    const int index = ofThisReference(m_acWindowSums[static_cast<size_t>(m_iLastWindowSums)]) ? m_iLastWindowSums
                                                                                              : 1 - m_iLastWindowSums;
    WindowSums& table = m_acWindowSums[static_cast<size_t>(index)];
    const bool covered = ofThisReference(table) && left >= table.left && top >= table.top &&
                         left + columns <= table.left + table.columns && top + rows <= table.top + table.rows;
    sums = table.sums.data();
    if (!covered) {
      m_iLastWindowSums = index;
      // The macroblock's window, widened by a margin within the vector limits: the windows of its other blocks lie
      // around other starts.
      const int tableLeft = std::max(window.minX - kSumsMargin, m_cMvMin.x >> 2);
      const int tableTop = std::max(window.minY - kSumsMargin, m_cMvMin.y >> 2);
      const int macroblockColumns = std::min(window.maxX + kSumsMargin, m_cMvMax.x >> 2) - tableLeft + 16;
      const int macroblockRows = std::min(window.maxY + kSumsMargin, m_cMvMax.y >> 2) - tableTop + 16;
      const bool whole =
          static_cast<size_t>(macroblockColumns + 1) * static_cast<size_t>(macroblockRows + 1) <= table.sums.size();
      table.generation = m_uiMacroblockGeneration;
      table.origin = origin;
      table.stride = stride;
      table.left = whole ? tableLeft : left;
      table.top = whole ? tableTop : top;
      table.columns = whole ? macroblockColumns : columns;
      table.rows = whole ? macroblockRows : rows;
      const std::ptrdiff_t tableStride = table.columns + 1;
      std::fill(sums, sums + tableStride, 0);
      for (int y = 0; y < table.rows; ++y) {
        const int16_t* line = origin + (table.top + y) * stride + table.left;
        int32_t* out = sums + (y + 1) * tableStride;
        const int32_t* above = out - tableStride;
        int32_t running = 0;
        out[0] = 0;
        for (int x = 0; x < table.columns; ++x) {
          running += line[x];
          out[x + 1] = above[x + 1] + running;
        }
      }
    }
    sumStride = table.columns + 1;
    sums += (top - table.top) * sumStride + (left - table.left);
  }
  if (!eliminate && m_iSearchFuncFullPel == kSad && scanBytes(reference, window, best)) {
    return;
  }
  const Elimination elimination{sums, sumStride, {targetSums[0], targetSums[1], targetSums[2], targetSums[3]}};
  if (eliminate) {
    scanRows<true>(reference, window, bound, bounded, elimination, best);
  } else {
    scanRows<false>(reference, window, bound, bounded, elimination, best);
  }
}

bool MotionSearch::scanBytes(const Reference& reference, const Window& window, Best& best) {
  const int width = m_pDistortion->width(m_iBlockMode);
  const int height = m_pDistortion->height(m_iBlockMode);
  const int columns = window.maxX - window.minX + 1;
  const int rows = window.maxY - window.minY + 1;
  if (columns > kByteWindowSide || rows > kByteWindowSide) {
    return false;
  }
  if (m_aucWindowBytes.empty()) {
    m_aucWindowBytes.assign(static_cast<size_t>((kByteWindowSide + 16) * kByteStride), 0);
    m_ausWindowSads.assign(static_cast<size_t>(kByteWindowSide * kByteWindowSide), 0);
    m_auiByteRates.assign((kByteRateRows + 1) * static_cast<size_t>(kByteWindowSide), 0);
  }
  // The window's samples, all of them 8-bit or none copied.
  const int copiedColumns = columns + width - 1;
  // In 16-bit lanes throughout, so that the loops vectorise.
  uint16_t outside = 0;
  for (int y = 0; y < rows + height - 1; ++y) {
    const int16_t* line = reference.luma.row(window.minY + y) + window.minX;
    uint8_t* out = m_aucWindowBytes.data() + y * kByteStride;
    for (int x = 0; x < copiedColumns; ++x) {
      outside = static_cast<uint16_t>(outside | (static_cast<uint16_t>(line[x]) & 0xff00u));
      out[x] = static_cast<uint8_t>(line[x]);
    }
  }
  if (outside != 0) {
    return false;
  }
  uint32_t clipped = 0;
  for (int y = 0; y < height; ++y) {
    const int16_t* line = m_tDistParams.source + y * DistortionParams::kSourceStride;
    uint8_t* out = m_aucTargetBytes.data() + y * kWindowTargetStride;
    for (int x = 0; x < width; ++x) {
      const int16_t inside = std::min<int16_t>(std::max<int16_t>(line[x], 0), 255);
      clipped += static_cast<uint32_t>(std::abs(line[x] - inside));
      out[x] = static_cast<uint8_t>(inside);
    }
  }
  static const WindowSadKernel kernel = windowSadKernel();
  kernel(m_aucTargetBytes.data(), width, height, m_aucWindowBytes.data(), kByteStride, columns, rows,
         m_ausWindowSads.data(), kByteWindowSide);

  // The first candidate in raster order of the least cost, as the scan of the whole kernel finds it. Rows whose
  // vector components take as many bits have the same rates: each length's rates are weighed once.
  const size_t stride = kByteWindowSide;
  const uint32_t factor = getCostFactor();
  std::array<uint32_t, kByteWindowSide> columnBits;
  for (int rx = 0; rx < columns; ++rx) {
    columnBits[rx] = getColumnBits(window.minX + rx);
  }
  std::array<bool, kByteRateRows> weighed{};
  std::array<uint32_t, kByteWindowSide> costs;
  for (int ry = 0; ry < rows; ++ry) {
    const int y = window.minY + ry;
    const uint32_t rowBits = getRowBits(y);
    uint32_t* rates = m_auiByteRates.data() + std::min(rowBits, kByteRateRows) * stride;
    if (rowBits >= kByteRateRows || !weighed[rowBits]) {
      for (int rx = 0; rx < columns; ++rx) {
        rates[rx] = weigh(columnBits[rx] + rowBits, factor);
      }
      if (rowBits < kByteRateRows) {
        weighed[rowBits] = true;
      }
    }
    const uint16_t* sads = m_ausWindowSads.data() + ry * kByteWindowSide;
    uint32_t least = ~0u;
    for (int rx = 0; rx < columns; ++rx) {
      costs[rx] = sads[rx] + rates[rx];
      least = std::min(least, costs[rx]);
    }
    if (least + clipped < best.cost) {
      const int rx = static_cast<int>(std::find(costs.begin(), costs.begin() + columns, least) - costs.begin());
      best = {window.minX + rx, y, least + clipped};
    }
  }
  return true;
}

template <bool Eliminate>
void MotionSearch::scanRows(const Reference& reference, const Window& window, uint32_t bound,
                            BoundedDistortionKernel bounded, const Elimination& elimination, Best& best) {
  const int width = m_pDistortion->width(m_iBlockMode);
  const int height = m_pDistortion->height(m_iBlockMode);
  const int halfWidth = width / 2;
  const int halfHeight = height / 2;
  const int32_t* sums = elimination.sums;
  const std::ptrdiff_t sumStride = elimination.stride;
  const int32_t* targetSums = elimination.targetSums;
  const auto area = [sums, sumStride](int x, int y, int w, int h) {
    const int32_t* top = sums + y * sumStride + x;
    const int32_t* bottom = top + h * sumStride;
    return bottom[w] - bottom[0] - top[w] + top[0];
  };
  const int nearestX = std::clamp(getPredictor().x >> 2, window.minX, window.maxX);
  const int nextX = std::min(nearestX + 1, window.maxX);
  const int windowColumns = window.maxX - window.minX + 1;
  const int32_t targetSum = targetSums[0] + targetSums[1] + targetSums[2] + targetSums[3];
  // The quadrants' bound pays where a block has more samples than its reads of the sums.
  const bool quadrants = width * height >= 64;
  // The row's bounds are looked at eight at a time; the columns past the window never pass.
  constexpr int kGroup = 8;
  const size_t paddedColumns = static_cast<size_t>((windowColumns + kGroup - 1) / kGroup * kGroup);
  // Rows whose vector components take as many bits have the same rates, and a window has few such lengths: the
  // rates of each length are weighed once, the last row of the table serving longer ones (never met in practice).
  constexpr uint32_t kRateRows = 64;
  if (m_auiRowLowerBounds.size() < paddedColumns) {
    m_auiColumnBits.resize(paddedColumns);
    m_auiRowRates.resize((kRateRows + 1) * paddedColumns);
    m_auiRowLowerBounds.resize(paddedColumns);
  }
  std::array<bool, kRateRows> weighed{};
  std::fill(m_auiRowLowerBounds.begin() + windowColumns,
            m_auiRowLowerBounds.begin() + static_cast<std::ptrdiff_t>(paddedColumns), ~0u);
  // The rate of a candidate is that of its column's vector component plus that of its row's.
  uint32_t* columnBits = m_auiColumnBits.data();
  for (int rx = 0; rx < windowColumns; ++rx) {
    columnBits[rx] = getColumnBits(window.minX + rx);
  }
  uint32_t* lowerBounds = m_auiRowLowerBounds.data();
  const uint32_t factor = getCostFactor();
  int32_t* rowBounds = m_aiRowBounds.data();
  for (int y = window.minY; y <= window.maxY; ++y) {
    const uint32_t rowLimit = std::min(bound, best.cost);
    if (getCost(nearestX, y) >= rowLimit && getCost(nextX, y) >= rowLimit) {
      continue;
    }
    const int16_t* row = reference.luma.row(y);
    const int ry = y - window.minY;
    // A lower bound of every candidate's cost in the row at once, in plain loops over contiguous arrays: its rate,
    // plus for SAD the difference of the whole block's sums.
    const uint32_t rowBits = getRowBits(y);
    uint32_t* rates = m_auiRowRates.data() + std::min(rowBits, kRateRows) * paddedColumns;
    if (rowBits >= kRateRows || !weighed[rowBits]) {
      for (int rx = 0; rx < windowColumns; ++rx) {
        rates[rx] = weigh(columnBits[rx] + rowBits, factor);
      }
      std::fill(rates + windowColumns, rates + paddedColumns, ~0u);
      if (rowBits < kRateRows) {
        weighed[rowBits] = true;
      }
    }
    if constexpr (Eliminate) {
      const int32_t* top = sums + ry * sumStride;
      const int32_t* bottom = top + height * sumStride;
      for (int rx = 0; rx < windowColumns; ++rx) {
        rowBounds[rx] = std::abs(targetSum - (bottom[rx + width] - bottom[rx] - top[rx + width] + top[rx]));
      }
      for (int rx = 0; rx < windowColumns; ++rx) {
        const uint32_t sum = rates[rx] + static_cast<uint32_t>(rowBounds[rx]);
        lowerBounds[rx] = sum < rates[rx] ? ~0u : sum;
      }
    }
    // Without the sums the rate is the bound.
    const uint32_t* rowLower = Eliminate ? lowerBounds : rates;
    uint32_t limit = rowLimit;
    for (int group = 0; group < windowColumns; group += kGroup) {
      bool open = false;
      for (int k = 0; k < kGroup; ++k) {
        open |= rowLower[group + k] < limit;
      }
      if (!open) {
        continue;
      }
      for (int rx = group; rx < group + kGroup; ++rx) {
        if (rowLower[rx] >= limit) {
          continue;
        }
        const uint32_t rate = rates[rx];
        if (Eliminate && quadrants) {
          const uint32_t lower = static_cast<uint32_t>(
              std::abs(targetSums[0] - area(rx, ry, halfWidth, halfHeight)) +
              std::abs(targetSums[1] - area(rx + halfWidth, ry, halfWidth, halfHeight)) +
              std::abs(targetSums[2] - area(rx, ry + halfHeight, halfWidth, halfHeight)) +
              std::abs(targetSums[3] - area(rx + halfWidth, ry + halfHeight, halfWidth, halfHeight)));
          if (lower + rate >= limit) {
            continue;
          }
        }
        const int x = window.minX + rx;
        m_tDistParams.prediction = row + x;
        const uint32_t candidate = bounded(m_tDistParams, limit - rate) + rate;
        if (candidate < limit) {
          best = {x, y, candidate};
          limit = candidate;
        }
      }
    }
  }
}

void MotionSearch::spiralSearch(const Reference& reference, MotionVector& mv, uint32_t& cost, int range) {
  const int r = range != 0 ? range : m_cSettings.searchRange;
  // Shrunk by the range, the limits keep the whole spiral inside them where the picture is large enough.
  const int cx = std::min<int>(std::max<int>(mv.x, m_cMvMin.x + 4 * r), m_cMvMax.x - 4 * r) >> 2;
  const int cy = std::min<int>(std::max<int>(mv.y, m_cMvMin.y + 4 * r), m_cMvMax.y - 4 * r) >> 2;
  const int minX = m_cMvMin.x >> 2;
  const int maxX = m_cMvMax.x >> 2;
  const int minY = m_cMvMin.y >> 2;
  const int maxY = m_cMvMax.y >> 2;
  Best best;
  bool tested = false;
  for (uint32_t i = 0; i < m_uiSpiralCount; ++i) {
    const int x = cx + m_pSpiral[i][0];
    const int y = cy + m_pSpiral[i][1];
    if (x < minX || x > maxX || y < minY || y > maxY) {
      continue;  // smaller pictures than the spiral: no sample outside the limits is read
    }
    tested = true;
    const uint32_t candidate = costBelow(reference, x, y, best.cost);
    if (candidate < best.cost) {
      best = {x, y, candidate};
    }
  }
  if (!tested) {
    const MotionVector clipped = clipToLimits(MotionVector(4 * cx, 4 * cy));
    best = {clipped.x >> 2, clipped.y >> 2, costAt(reference, clipped.x >> 2, clipped.y >> 2)};
  }
  mv = MotionVector(best.x, best.y);
  cost = best.cost - getCost(best.x, best.y);
}

void MotionSearch::logSearch(const Reference& reference, MotionVector& mv, uint32_t& cost, int range,
                             bool useCandidates, int firstStep) {
  const Window window = windowAround(mv, range != 0 ? range : m_cSettings.searchRange);
  const MotionVector start = clipToLimits(mv);
  int px = start.x >> 2;
  int py = start.y >> 2;
  uint32_t best = costAt(reference, px, py);
  if (useCandidates) {
    for (const MotionVector& candidate : m_aCandidates) {
      const MotionVector clipped = clipToLimits(candidate);
      const uint32_t c = costBelow(reference, clipped.x >> 2, clipped.y >> 2, best);
      if (c < best) {
        best = c;
        px = clipped.x >> 2;
        py = clipped.y >> 2;
      }
    }
  }
  int dx = 0;
  int dy = 0;
  for (int step = firstStep; step >= 1; step >>= 1) {
    dx = dy = 0;
    for (;;) {
      int bx = px;
      int by = py;
      int mx = 0;
      int my = 0;
      const auto test = [&](int x, int y, int moveX, int moveY) {
        const uint32_t c = costBelow(reference, x, y, best);
        if (c < best) {
          best = c;
          bx = x;
          by = y;
          mx = moveX;
          my = moveY;
        }
      };
      // The upper bounds are strict: a move never reaches the window's highest x or y.
      if (dx <= 0 && px - step >= window.minX) {
        test(px - step, py, -1, 0);
      }
      if (dx >= 0 && px + step < window.maxX) {
        test(px + step, py, 1, 0);
      }
      if (dy <= 0 && py - step >= window.minY) {
        test(px, py - step, 0, -1);
      }
      if (dy >= 0 && py + step < window.maxY) {
        test(px, py + step, 0, 1);
      }
      if (mx == 0 && my == 0) {
        break;
      }
      px = bx;
      py = by;
      dx = mx;
      dy = my;
    }
  }
  int bx = px;
  int by = py;
  const auto test = [&](int x, int y) {
    const uint32_t c = costBelow(reference, x, y, best);
    if (c < best) {
      best = c;
      bx = x;
      by = y;
    }
  };
  if (dx != 1 && px - 1 >= window.minX) {
    if (dy != 1 && py - 1 >= window.minY) {
      test(px - 1, py - 1);
    }
    if (dy != -1 && py + 1 < window.maxY) {
      test(px - 1, py + 1);
    }
  }
  if (dx != -1 && px + 1 < window.maxX) {
    if (dy != 1 && py - 1 >= window.minY) {
      test(px + 1, py - 1);
    }
    if (dy != -1 && py + 1 < window.maxY) {
      test(px + 1, py + 1);
    }
  }
  mv = MotionVector(bx, by);
  cost = best - getCost(bx, by);
}

void MotionSearch::fastSearch(const Reference& reference, MotionVector& mv, uint32_t& cost, int range) {
  const int r = range != 0 ? range : m_cSettings.searchRange;
  const Window window = windowAround(mv, r);
  Best best;
  int bestDistance = 0;
  int bestType = 0;
  const auto test = [&](int x, int y, int type, int distance) {
    const uint32_t c = costBelow(reference, x, y, best.cost);
    if (c < best.cost) {
      best = {x, y, c};
      bestType = type;
      bestDistance = distance;
    }
  };
  const auto testInWindow = [&](int x, int y, int type, int distance) {
    if (x >= window.minX && x <= window.maxX && y >= window.minY && y <= window.maxY) {
      test(x, y, type, distance);
    }
  };
  const auto testClipped = [&](MotionVector v) {
    const MotionVector clipped = clipToLimits(v);
    test(clipped.x >> 2, clipped.y >> 2, 0, 0);
  };
  const auto pattern = [&](int cx, int cy, int g) {
    if (g == 1) {
      testInWindow(cx, cy - 1, 2, 1);
      testInWindow(cx - 1, cy, 4, 1);
      testInWindow(cx + 1, cy, 5, 1);
      testInWindow(cx, cy + 1, 7, 1);
    } else if (g <= 8) {
      const int m = g / 2;
      testInWindow(cx, cy - g, 2, g);
      testInWindow(cx - m, cy - m, 1, m);
      testInWindow(cx + m, cy - m, 3, m);
      testInWindow(cx - g, cy, 4, g);
      testInWindow(cx + g, cy, 5, g);
      testInWindow(cx - m, cy + m, 6, m);
      testInWindow(cx + m, cy + m, 8, m);
      testInWindow(cx, cy + g, 7, g);
    } else {
      const int q = g / 4;
      testInWindow(cx, cy - g, 0, g);
      testInWindow(cx - g, cy, 0, g);
      testInWindow(cx + g, cy, 0, g);
      testInWindow(cx, cy + g, 0, g);
      for (int k = 1; k <= 3; ++k) {
        testInWindow(cx - k * q, cy - g + k * q, 0, g);
        testInWindow(cx + k * q, cy - g + k * q, 0, g);
        testInWindow(cx - k * q, cy + g - k * q, 0, g);
        testInWindow(cx + k * q, cy + g - k * q, 0, g);
      }
    }
  };
  const auto patterns = [&]() {
    const int cx = best.x;
    const int cy = best.y;
    for (int g = 1; g <= r; g *= 2) {
      pattern(cx, cy, g);
    }
  };
  // Two points beside the best, in the direction of the test that found it.
  static constexpr int kDirectional[9][2][2] = {
      {{0, 0}, {0, 0}},  {{-1, 0}, {0, -1}}, {{-1, -1}, {1, -1}}, {{0, -1}, {1, 0}}, {{-1, 1}, {-1, -1}},
      {{1, -1}, {1, 1}}, {{-1, 0}, {0, 1}},  {{-1, 1}, {1, 1}},   {{1, 0}, {0, 1}},
  };
  const auto directional = [&]() {
    if (bestType == 0) {
      return;
    }
    const int bx = best.x;
    const int by = best.y;
    const auto& points = kDirectional[bestType];
    testInWindow(bx + points[0][0], by + points[0][1], 0, 2);
    testInWindow(bx + points[1][0], by + points[1][1], 0, 2);
  };

  testClipped(mv);
  for (const MotionVector& candidate : m_aCandidates) {
    testClipped(candidate);
  }
  testClipped(MotionVector());
  patterns();
  if (bestDistance == 1) {
    bestDistance = 0;
    directional();
  }
  if (bestDistance > 3) {
    bestDistance = 3;
    for (int y = window.minY; y <= window.maxY; y += 3) {
      for (int x = window.minX; x <= window.maxX; x += 3) {
        test(x, y, 0, 3);
      }
    }
  }
  while (bestDistance != 0) {
    bestDistance = 0;
    bestType = 0;
    patterns();
    if (bestDistance == 1) {
      bestDistance = 0;
      directional();
    }
  }
  mv = MotionVector(best.x, best.y);
  cost = best.cost - getCost(best.x, best.y);
}

bool MotionSearch::RememberedSearch::sameKey(const RememberedSearch& other) const {
  return generation == other.generation && reference == other.reference && start == other.start && pred == other.pred &&
         mvMin == other.mvMin && mvMax == other.mvMax && candidates == other.candidates && factor == other.factor &&
         blk == other.blk && mode == other.mode && range == other.range && measure == other.measure && bi == other.bi;
}

size_t MotionSearch::packTarget(int16_t* out) const {
  const int width = m_pDistortion->width(m_iBlockMode);
  const int height = m_pDistortion->height(m_iBlockMode);
  int16_t* o = out;
  for (int y = 0; y < height; ++y, o += width) {
    std::copy_n(m_tDistParams.source + y * DistortionParams::kSourceStride, width, o);
  }
  if (m_iSearchFuncFullPel == kSadYuv) {
    for (const int16_t* plane : {m_tDistParams.sourceCb, m_tDistParams.sourceCr}) {
      for (int y = 0; y < height / 2; ++y, o += width / 2) {
        std::copy_n(plane + y * DistortionParams::kSourceStride, width / 2, o);
      }
    }
  }
  return static_cast<size_t>(o - out);
}

void MotionSearch::integerSearch(MacroblockNeighbourhood& neighbourhood, const Reference& block, MotionVector& mv,
                                 int rangeOverride, bool bi) {
  const bool candidates = rangeOverride == 0 && m_cSettings.searchMode >= 3;
  if (candidates) {
    neighbourhood.getNeighbourMvs(m_aCandidates);
  }
  // The plain search stays as it is written: it is the oracle of the fast one.
  RememberedSearch key;
  int16_t target[kTargetSamples];
  size_t targetLength = 0;
  RememberedSearch* slot = nullptr;
  if (!m_bPlainSearch) {
    key = {.generation = m_uiMacroblockGeneration,
           .reference = block.luma.data,
           .start = mv,
           .pred = getPredictor(),
           .mvMin = m_cMvMin,
           .mvMax = m_cMvMax,
           .candidates = candidates ? m_aCandidates : std::array<MotionVector, 3>{},
           .factor = getCostFactor(),
           .blk = static_cast<int16_t>((m_iBlockOffsetY / 4) * 4 + m_iBlockOffsetX / 4),
           .mode = static_cast<int16_t>(m_iBlockMode),
           .range = static_cast<int16_t>(rangeOverride),
           .measure = static_cast<int8_t>(m_iSearchFuncFullPel),
           .bi = bi,
           .result = {}};
    targetLength = packTarget(target);
    if (m_acRemembered.empty()) {
      m_acRemembered.resize(kRememberedSlots);
      m_aiRememberedTargets.resize(kRememberedSlots * kTargetSamples);
    }
    const uint64_t hash =
        (reinterpret_cast<uintptr_t>(key.reference) >> 1) * 0x9E3779B97F4A7C15ull ^
        (static_cast<uint64_t>(static_cast<uint16_t>(mv.x)) << 40 |
         static_cast<uint64_t>(static_cast<uint16_t>(mv.y)) << 24 | static_cast<uint64_t>(key.blk) << 16 |
         static_cast<uint64_t>(key.mode) << 8 | static_cast<uint64_t>(key.range)) *
            0xC2B2AE3D27D4EB4Full;
    const size_t index = static_cast<size_t>(hash >> 55) % kRememberedSlots;
    slot = &m_acRemembered[index];
    int16_t* held = m_aiRememberedTargets.data() + index * kTargetSamples;
    if (slot->sameKey(key) && std::equal(target, target + targetLength, held)) {
      mv = slot->result;
      return;
    }
    std::copy_n(target, targetLength, held);
  }

  uint32_t integerCost = 0;
  if (rangeOverride != 0) {
    fullSearch(block, mv, integerCost, rangeOverride);
  } else {
    switch (m_cSettings.searchMode) {
      case 0:
        fullSearch(block, mv, integerCost, 0);
        break;
      case 1:
        spiralSearch(block, mv, integerCost, 0);
        break;
      case 2:
        logSearch(block, mv, integerCost, 0, false, bi ? m_iStep : 2 * m_iStep);
        break;
      case 3:
        logSearch(block, mv, integerCost, 0, true, bi ? 1 : 2);
        break;
      default:
        fastSearch(block, mv, integerCost, 0);
        break;
    }
  }
  if (slot != nullptr) {
    *slot = key;
    slot->result = mv;
  }
}

StatusCode MotionSearch::estimateBlock(MacroblockNeighbourhood& neighbourhood, Frame& reference, MotionVector& mv,
                                       const MotionVector& pred, uint32_t& bits, uint32_t& cost, int blk, int mode,
                                       int rangeOverride, const PredictionWeightEntry* weight,
                                       const BiPredSearchRecord* bi) {
  if (mode < 0 || mode >= BlockDistortion::kNumModes || m_pDistortion->width(mode) == 0) {
    return fail(StatusCode::InvalidValue, "motion search: partition shape %d", mode);
  }
  if (rangeOverride == 0 && (m_cSettings.searchMode < 0 || m_cSettings.searchMode > 4)) {
    return fail(StatusCode::InvalidValue, "SearchMode is %d; 0..4", m_cSettings.searchMode);
  }
  if (!reference.getFullSamplePicture().hasMemory() || !reference.getHalfSamplePicture().hasMemory()) {
    return fail(StatusCode::Failure, "motion search: a reference picture without its half-sample picture");
  }
  const int width = m_pDistortion->width(mode);
  const int height = m_pDistortion->height(mode);

  // The block in the source and in both pictures of the reference.
  MbBuffer16& source = m_pDistortion->source();
  source.setBlockPosition(blk);
  m_cTarget.setBlockPosition(blk);
  const bool mbaffField = neighbourhood.isMbaff() && neighbourhood.isFieldMb();
  const int lumaX = 16 * neighbourhood.mbX() + 4 * (blk & 3);
  const int lumaY = 16 * (mbaffField ? neighbourhood.mbY() / 2 : neighbourhood.mbY()) + 4 * (blk >> 2);
  const YuvPlanes<int16_t> full = reference.getFullSamplePicture().planes();
  m_iBlockOffsetX = 4 * (blk & 3);
  m_iBlockOffsetY = 4 * (blk >> 2);
  const Reference block{full.luma.offset(lumaX, lumaY), full.cb.offset(lumaX / 2, lumaY / 2),
                        full.cr.offset(lumaX / 2, lumaY / 2)};
  const Plane<const int16_t> half = reference.getHalfSamplePicture().planes().luma.offset(2 * lumaX, 2 * lumaY);

  // The target that a prediction from this reference alone should match, and the scale of its distortion.
  double scale = 1.0;
  double chromaScale[2] = {1.0, 1.0};
  const int16_t* targetLuma = source.m_pLumaPos;
  const int16_t* targetCb = source.m_pCbPos;
  const int16_t* targetCr = source.m_pCrPos;
  if (bi != nullptr) {
    if (bi->weight0 == nullptr || bi->weight1 == nullptr || bi->otherPrediction == nullptr ||
        bi->otherReference == nullptr) {
      return fail(StatusCode::Failure, "bi-predictive search: incomplete record");
    }
    MbBuffer16& other = *bi->otherPrediction;
    other.setBlockPosition(blk);
    const SliceHeader& sliceHeader = neighbourhood.sliceHeader();
    const PredictionWeightEntry& searchedEntry = bi->searchedList == 0 ? *bi->weight0 : *bi->weight1;
    const PredictionWeightEntry& otherEntry = bi->searchedList == 0 ? *bi->weight1 : *bi->weight0;
    bool defaultInversion = true;
    PredictionWeights searched;
    PredictionWeights held;
    if (sliceHeader.getPps().weighted_bipred_idc == 2) {
      const Frame& reference0 = bi->searchedList == 0 ? reference : *bi->otherReference;
      const Frame& reference1 = bi->searchedList == 0 ? *bi->otherReference : reference;
      const int scaleFactor = sliceHeader.getDistScaleFactorOfFrames(reference0, reference1);
      if (scaleFactor != 128) {
        const int w1 = scaleFactor >= -256 && scaleFactor <= 515 ? scaleFactor >> 2 : 32;
        const int w0 = 64 - w1;
        searched = PredictionWeights::implicit(bi->searchedList == 0 ? w0 : w1);
        held = PredictionWeights::implicit(bi->searchedList == 0 ? w1 : w0);
        defaultInversion = false;
      }
    } else if (searchedEntry.luma_weight_flag || otherEntry.luma_weight_flag) {
      searched = PredictionWeights::of(searchedEntry);
      held = PredictionWeights::of(otherEntry);
      defaultInversion = false;
    }
    if (defaultInversion) {
      m_pWeightedPredictor->invertDefaultBiPred(m_cTarget.m_pLumaPos, source.m_pLumaPos, other.m_pLumaPos, height,
                                                width);
      scale = 0.5;
    } else {
      m_pWeightedPredictor->invertExplicitBiPredLuma(m_cTarget.m_pLumaPos, source.m_pLumaPos, other.m_pLumaPos,
                                                     searched, held, scale, height, width);
    }
    targetLuma = m_cTarget.m_pLumaPos;
  } else {
    if (weight == nullptr) {
      return fail(StatusCode::Failure, "motion search: no weight entry for a single-list search");
    }
    const bool yuv = m_cSettings.searchFuncFullPel == kSadYuv;
    if (weight->luma_weight_flag || (yuv && weight->chroma_weight_flag)) {
      const PredictionWeights weights = PredictionWeights::of(*weight);
      m_pWeightedPredictor->invertExplicitPredLuma(m_cTarget.m_pLumaPos, source.m_pLumaPos, weights, scale, height,
                                                   width);
      targetLuma = m_cTarget.m_pLumaPos;
      if (yuv) {
        m_pWeightedPredictor->invertExplicitPredChroma(m_cTarget.m_pCbPos, source.m_pCbPos, weights, chromaScale,
                                                       height, width);
        targetCb = m_cTarget.m_pCbPos;
        targetCr = m_cTarget.m_pCrPos;
      }
    }
  }

  // Chroma cannot share a scale that differs from luma's, nor a bi-predictive target.
  int integerMeasure = m_cSettings.searchFuncFullPel;
  if (integerMeasure == kSadYuv && (bi != nullptr || scale != chromaScale[0] || scale != chromaScale[1])) {
    integerMeasure = kSad;
  }
  m_iSearchFuncFullPel = integerMeasure;
  m_iBlockMode = mode;
  m_pBoundedKernel = m_bPlainSearch ? nullptr : m_pDistortion->boundedKernel(integerMeasure, mode);

  setCostFactor(m_pRdCostModel->getMotionCostFactor(integerMeasure != kSse));
  m_tDistParams.kernel = m_pDistortion->kernel(integerMeasure, mode);
  m_tDistParams.height = height;
  m_tDistParams.source = targetLuma;
  m_tDistParams.sourceCb = targetCb;
  m_tDistParams.sourceCr = targetCr;
  m_tDistParams.predictionStride = block.luma.stride;
  m_tDistParams.predictionChromaStride = block.cb.stride;
  setPredictor(pred);
  setShift(2);

  integerSearch(neighbourhood, block, mv, rangeOverride, bi != nullptr);
  mv = MotionVector(4 * mv.x, 4 * mv.y);

  const int subMeasure = m_cSettings.searchFuncSubPel;
  const uint32_t factor = m_pRdCostModel->getMotionCostFactor(subMeasure != kSse);
  setCostFactor(factor);
  m_tDistParams.kernel = m_pDistortion->kernel(subMeasure, mode);
  m_tDistParams.source = targetLuma;
  setShift(0);
  uint32_t refined = 0;
  RETURN_IF_FAILED(refineSubPel(half, mv, refined, blk, mode));

  const uint32_t vectorBits = getBits(mv.x, mv.y);
  bits += vectorBits;
  const uint32_t distortion = refined - weigh(vectorBits, factor);
  cost = static_cast<uint32_t>(std::floor(scale * distortion)) + weigh(bits, factor);
  return StatusCode::Ok;
}

}  // namespace h264
