#include <algorithm>
#include <bit>

#include "encoder/search/block_distortion.h"
#include "encoder/search/motion_search.h"
#include "encoder/search/window_sad.h"

namespace h264 {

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
      window.maxX - window.minX < 64 * kMaxRowWords &&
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
      return candidate.isOf(m_uiMacroblockGeneration, origin, stride);
    };
    // The reference's table, else the one built longest ago.
    const int tables = static_cast<int>(m_acWindowSums.size());
    int index = (m_iLastWindowSums + 1) % tables;
    for (int i = 0; i < tables; ++i) {
      if (ofThisReference(m_acWindowSums[static_cast<size_t>(i)])) {
        index = i;
        break;
      }
    }
    WindowSums& table = m_acWindowSums[static_cast<size_t>(index)];
    // The scan reads the sums of samples up to column left + columns - 1 and row top + rows - 1 (the block of the
    // window's last candidate), which a table of the macroblock's window holds even at the vector limits.
    const bool covered = ofThisReference(table) && table.reaches(left, top, left + columns - 1, top + rows - 1);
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
      static const PrefixRowKernel prefixRow = prefixRowKernel();
      for (int y = 0; y < table.rows; ++y) {
        int32_t* out = sums + (y + 1) * tableStride;
        prefixRow(origin + (table.top + y) * stride + table.left, table.columns, out - tableStride, out);
      }
    }
    sumStride = table.columns + 1;
    sums += (top - table.top) * sumStride + (left - table.left);
  }
  if (!eliminate && m_iSearchFuncFullPel == kSad) {
    // The byte scan passes over the candidates that cost as much as the start: it lies in the window, so the best
    // costs less (and the whole scan follows if the byte scan finds none, which the two costs' agreement rules out).
    Best belowStart{sx, sy, bound};
    if (scanBytes(reference, window, belowStart) && belowStart.cost < bound) {
      best = belowStart;
      return;
    }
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
  if (columns > kWindowSideMax || rows > kWindowSideMax) {
    return false;
  }
  // The window's samples, all of them 8-bit or none used: from the copy that the pattern search made of the
  // macroblock's surroundings where it holds them, else copied here.
  const uint8_t* windowBytes = nullptr;
  std::ptrdiff_t windowStride = kByteStride;
  if (const ByteView area = byteAreaFor(reference, window, m_cSettings.searchRange)) {
    windowBytes = area.atMacroblock + (m_iBlockOffsetY + window.minY) * area.stride + (m_iBlockOffsetX + window.minX);
    windowStride = area.stride;
  } else {
    if (m_aucWindowBytes.empty()) {
      m_aucWindowBytes.assign(static_cast<size_t>((kWindowSideMax + 16) * kByteStride), 0);
    }
    static const WindowCopyKernel copy = windowCopyKernel();
    if (!copy(reference.luma.row(window.minY) + window.minX, reference.luma.stride, columns + width - 1,
              rows + height - 1, m_aucWindowBytes.data(), kByteStride)) {
      return false;
    }
    windowBytes = m_aucWindowBytes.data();
  }
  static const TargetClipKernel clip = targetClipKernel();
  const uint32_t clipped = clip(m_tDistParams.source, DistortionParams::kSourceStride, width, height,
                                m_aucTargetBytes.data(), kWindowTargetStride);
  // The rate of a candidate is that of its column's vector component plus that of its row's. The first candidate
  // in raster order of the least cost, as the scan of the whole kernel finds it; the clipped target's distance is
  // the same for all.
  // Where the bit table holds the whole window, its entries are read without a check each. The kernel reads the
  // column bits up to a whole group: those past the window are 0.
  std::array<uint32_t, kWindowSideMax> columnBits;
  std::array<uint32_t, kWindowSideMax> rowBits;
  const FullSampleBits bitsOf = fullSampleBits();
  if (m_iShift == 2 && bitsOf.holds(window.minX, window.maxX, window.minY, window.maxY)) {
    const int32_t* columnEntries = bitsOf.centre + 4 * window.minX - bitsOf.predX;
    for (int rx = 0; rx < columns; ++rx) {
      columnBits[rx] = static_cast<uint32_t>(columnEntries[4 * rx]);
    }
    const int32_t* rowEntries = bitsOf.centre + 4 * window.minY - bitsOf.predY;
    for (int ry = 0; ry < rows; ++ry) {
      rowBits[ry] = static_cast<uint32_t>(rowEntries[4 * ry]);
    }
  } else {
    for (int rx = 0; rx < columns; ++rx) {
      columnBits[rx] = getColumnBits(window.minX + rx);
    }
    for (int ry = 0; ry < rows; ++ry) {
      rowBits[ry] = getRowBits(window.minY + ry);
    }
  }
  std::fill(columnBits.begin() + columns,
            columnBits.begin() +
                std::min((columns + kWindowSadGroup - 1) / kWindowSadGroup * kWindowSadGroup, kWindowSideMax),
            0u);
  static const WindowBestKernel scan = windowBestKernel();
  // Only a candidate below `best` matters: the kernel may pass over the others.
  if (best.cost <= clipped) {
    return true;
  }
  const WindowBest least = scan(m_aucTargetBytes.data(), width, height, windowBytes, windowStride, columns, rows,
                                columnBits.data(), rowBits.data(), getCostFactor(), best.cost - clipped);
  if (least.cost + clipped < best.cost) {
    best = {window.minX + least.column, window.minY + least.row, least.cost + clipped};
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
  const int nearestX = std::clamp(getPredictor().x >> 2, window.minX, window.maxX);
  const int nextX = std::min(nearestX + 1, window.maxX);
  const int windowColumns = window.maxX - window.minX + 1;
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
  uint64_t openColumns[kMaxRowWords];
  // The least column bits of the window, at the predictor's column or the next. The row bits fall up to the
  // predictor's row and rise past it while the limit only falls: past that row, the first row whose least rate
  // reaches the limit ends the scan.
  const uint32_t nearestBits = std::min(columnBits[nearestX - window.minX], columnBits[nextX - window.minX]);
  const int nearestY = std::clamp(getPredictor().y >> 2, window.minY, window.maxY);
  // The run of columns below the limit, kept while rows of the same bits and limit follow.
  uint32_t runBits = ~0u;
  uint32_t runLimit = 0;
  int first = 0;
  int end = 0;
  for (int y = window.minY; y <= window.maxY; ++y) {
    const uint32_t rowLimit = std::min(bound, best.cost);
    const uint32_t rowBits = getRowBits(y);
    if (weigh(nearestBits + rowBits, factor) >= rowLimit) {
      if (y > nearestY) {
        break;
      }
      continue;
    }
    const int16_t* row = reference.luma.row(y);
    const int ry = y - window.minY;
    // A lower bound of every candidate's cost in the row at once, in plain loops over contiguous arrays: its rate,
    // plus for SAD the difference of the whole block's sums.
    uint32_t* rates = m_auiRowRates.data() + std::min(rowBits, kRateRows) * paddedColumns;
    if (rowBits >= kRateRows || !weighed[rowBits]) {
      static const RowRatesKernel weighRow = rowRatesKernel();
      weighRow(columnBits, rowBits, factor, windowColumns, rates);
      std::fill(rates + windowColumns, rates + paddedColumns, ~0u);
      if (rowBits < kRateRows) {
        weighed[rowBits] = true;
      }
    }
    uint32_t limit = rowLimit;
    const auto visit = [&](int rx, const uint32_t* rowLower) [[gnu::always_inline]] {
      if (rowLower[rx] >= limit) {
        return;
      }
      const uint32_t rate = rates[rx];
      const int x = window.minX + rx;
      m_tDistParams.prediction = row + x;
      const uint32_t candidate = bounded(m_tDistParams, limit - rate) + rate;
      if (candidate < limit) {
        best = {x, y, candidate};
        limit = candidate;
      }
    };
    if constexpr (Eliminate) {
      // The bounds of the row at once, and the columns below the row's limit: the limit only falls along the row,
      // so the others never pass, and the open ones are visited in order, each against the limit of its turn.
      // A code length grows with the size of the difference, so the rates fall up to the predictor's column and
      // rise past it: the columns whose rate is below the row's limit are one run, found by two binary searches, and
      // only its bounds are worth weighing.
      if (rowBits != runBits || rowLimit != runLimit) {
        const int split = nearestX - window.minX + 1;
        const auto below = [rowLimit](uint32_t rate) { return rate < rowLimit; };
        first = static_cast<int>(
            std::partition_point(rates, rates + split, [&below](uint32_t rate) { return !below(rate); }) - rates);
        end = static_cast<int>(std::partition_point(rates + split, rates + windowColumns, below) - rates);
        runBits = rowBits;
        runLimit = rowLimit;
      }
      if (first >= end) {
        continue;
      }
      // The bounds from the quadrants' sums: each candidate's SAD is at least the sum of their differences.
      const int32_t* top = sums + ry * sumStride + first;
      const int32_t* middle = top + halfHeight * sumStride;
      const int32_t* bottom = top + height * sumStride;
      static const RowBoundKernel rowBound = rowBoundKernel();
      rowBound(top, middle, bottom, halfWidth, targetSums, rates + first, end - first, rowLimit, lowerBounds + first,
               openColumns);
      for (int word = 0; word * 64 < end - first; ++word) {
        for (uint64_t bits = openColumns[word]; bits != 0; bits &= bits - 1) {
          visit(first + word * 64 + std::countr_zero(bits), lowerBounds);
        }
      }
    } else {
      // Without the sums the rate is the bound.
      for (int group = 0; group < windowColumns; group += kGroup) {
        bool open = false;
        for (int k = 0; k < kGroup; ++k) {
          open |= rates[group + k] < limit;
        }
        if (!open) {
          continue;
        }
        for (int rx = group; rx < group + kGroup; ++rx) {
          visit(rx, rates);
        }
      }
    }
  }
}

}  // namespace h264
