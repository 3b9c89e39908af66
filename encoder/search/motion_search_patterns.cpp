#include <algorithm>
#include <array>

#include "common/picture/frame.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/motion_search.h"
#include "encoder/search/pattern_point_scan.h"
#include "encoder/search/window_sad.h"

namespace h264 {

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

void MotionSearch::buildPattern(int range) {
  m_aPatternPoints.clear();
  m_aPatternRings.clear();
  const auto add = [this](int dx, int dy, int type, int distance) {
    m_aPatternPoints.push_back({static_cast<int16_t>(dx), static_cast<int16_t>(dy), static_cast<int16_t>(type),
                                static_cast<int16_t>(distance)});
  };
  for (int g = 1; g <= range; g *= 2) {
    if (g == 1) {
      add(0, -1, 2, 1);
      add(-1, 0, 4, 1);
      add(1, 0, 5, 1);
      add(0, 1, 7, 1);
    } else if (g <= 8) {
      const int m = g / 2;
      add(0, -g, 2, g);
      add(-m, -m, 1, m);
      add(m, -m, 3, m);
      add(-g, 0, 4, g);
      add(g, 0, 5, g);
      add(-m, m, 6, m);
      add(m, m, 8, m);
      add(0, g, 7, g);
    } else {
      const int q = g / 4;
      add(0, -g, 0, g);
      add(-g, 0, 0, g);
      add(g, 0, 0, g);
      add(0, g, 0, g);
      for (int k = 1; k <= 3; ++k) {
        add(-k * q, -g + k * q, 0, g);
        add(k * q, -g + k * q, 0, g);
        add(-k * q, g - k * q, 0, g);
        add(k * q, g - k * q, 0, g);
      }
    }
    m_aPatternRings.push_back({g, static_cast<int>(m_aPatternPoints.size())});
  }
  m_aiPatternDx.clear();
  m_aiPatternDy.clear();
  m_aiPatternPointOf.clear();
  int first = 0;
  for (const auto& [g, ringEnd] : m_aPatternRings) {
    for (int k = first; k < ringEnd; ++k) {
      m_aiPatternDx.push_back(m_aPatternPoints[k].dx);
      m_aiPatternDy.push_back(m_aPatternPoints[k].dy);
      m_aiPatternPointOf.push_back(static_cast<int16_t>(k));
    }
    while (m_aiPatternDx.size() % kPointGroup != 0) {
      m_aiPatternDx.push_back(kPointPadding);
      m_aiPatternDy.push_back(kPointPadding);
      m_aiPatternPointOf.push_back(-1);
    }
    first = ringEnd;
  }
  const auto isPatternPointOrCentre = [this](int dx, int dy) {
    return (dx == 0 && dy == 0) || std::any_of(m_aPatternPoints.begin(), m_aPatternPoints.end(),
                                               [=](const PatternPoint& p) { return p.dx == dx && p.dy == dy; });
  };
  m_aiFollowDx.clear();
  m_aiFollowDy.clear();
  m_aiFollowPointOf.clear();
  m_aiFollowStart.assign(1, 0);
  for (const PatternPoint& winner : m_aPatternPoints) {
    for (size_t k = 0; k < m_aPatternPoints.size(); ++k) {
      const PatternPoint& point = m_aPatternPoints[k];
      if (!isPatternPointOrCentre(winner.dx + point.dx, winner.dy + point.dy)) {
        m_aiFollowDx.push_back(point.dx);
        m_aiFollowDy.push_back(point.dy);
        m_aiFollowPointOf.push_back(static_cast<int16_t>(k));
      }
    }
    while (m_aiFollowDx.size() % kPointGroup != 0) {
      m_aiFollowDx.push_back(kPointPadding);
      m_aiFollowDy.push_back(kPointPadding);
      m_aiFollowPointOf.push_back(-1);
    }
    m_aiFollowStart.push_back(static_cast<int32_t>(m_aiFollowDx.size()));
  }
  m_iPatternRange = range;
}

MotionSearch::ByteView MotionSearch::pictureBytesFor(const Reference& reference, int needLeft, int needTop,
                                                     int needRight, int needBottom) {
  const std::ptrdiff_t stride = reference.luma.stride;
  const int16_t* origin =
      reference.luma.data - (m_iMacroblockLumaY + m_iBlockOffsetY) * stride - (m_iMacroblockLumaX + m_iBlockOffsetX);
  const int fromX = m_iMacroblockLumaX + needLeft;
  const int fromY = m_iMacroblockLumaY + needTop;
  const int toX = m_iMacroblockLumaX + needRight;
  const int toY = m_iMacroblockLumaY + needBottom;
  const Frame* frame = m_pSearchedPlanes->frame;
  const uint64_t stamp = frame->sampleStamp();
  const auto ofThisPicture = [&](const PictureBytes& held) {
    return held.frame == frame && held.stamp == stamp && held.origin == origin && held.stride == stride;
  };
  PictureBytes* copy = nullptr;
  for (PictureBytes& held : m_acPictureBytes) {
    if (ofThisPicture(held)) {
      copy = &held;
      break;
    }
  }
  if (copy == nullptr) {
    // Every sample that the limits let a block of the macroblock reach, from the picture's top-left: the limits
    // keep such blocks inside the padded picture, and the rectangle is the same for every macroblock of it (a later
    // one outside it takes the copy around the macroblock).
    const int left = m_iMacroblockLumaX + (m_cMvMin.x >> 2);
    const int top = m_iMacroblockLumaY + (m_cMvMin.y >> 2);
    const int columns = m_iMacroblockLumaX + (m_cMvMax.x >> 2) + 16 - left;
    const int rows = m_iMacroblockLumaY + (m_cMvMax.y >> 2) + 16 - top;
    if (columns < 16 || rows <= 0 || static_cast<size_t>(columns) * static_cast<size_t>(rows) > kPictureBytesMax) {
      return {};
    }
    copy = &*std::min_element(m_acPictureBytes.begin(), m_acPictureBytes.end(),
                              [](const PictureBytes& a, const PictureBytes& b) { return a.lastUse < b.lastUse; });
    for (ReferencePlanes& planes : m_acReferencePlanes) {
      if (planes.pictureBytes == copy) {
        planes.pictureBytes = nullptr;
      }
    }
    // The window scan reads its rows past the window's last column, up to a group and a slack more: past the last
    // row, into zeros.
    const size_t area = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    const size_t size = area + kWindowSideMax + kWindowSadGroup + kWindowSadSlack;
    if (copy->capacity < size) {
      copy->bytes.reset(new uint8_t[size]);  // left unwritten until a band is copied: untouched pages stay free
      copy->capacity = size;
    }
    std::fill(copy->bytes.get() + area, copy->bytes.get() + size, uint8_t{0});
    copy->frame = frame;
    copy->stamp = stamp;
    copy->origin = origin;
    copy->stride = stride;
    copy->left = left;
    copy->top = top;
    copy->columns = columns;
    copy->rows = rows;
    copy->bands.assign(static_cast<size_t>((rows + kBandRows - 1) / kBandRows), kBandUncopied);
    copy->readyTop = copy->readyBottom = 0;
  }
  copy->lastUse = ++m_uiPictureBytesUse;
  m_pSearchedPlanes->pictureBytes = copy;
  if (fromX < copy->left || fromY < copy->top || toX > copy->left + copy->columns || toY > copy->top + copy->rows) {
    return {};
  }
  static const WindowCopyKernel copyRows = windowCopyKernel();
  const int firstBand = (fromY - copy->top) / kBandRows;
  const int lastBand = (toY - 1 - copy->top) / kBandRows;
  for (int band = firstBand; band <= lastBand; ++band) {
    uint8_t& state = copy->bands[static_cast<size_t>(band)];
    if (state == kBandUncopied) {
      const int y = copy->top + band * kBandRows;
      const int bandRows = std::min(kBandRows, copy->top + copy->rows - y);
      state = copyRows(origin + y * stride + copy->left, stride, copy->columns, bandRows,
                       copy->bytes.get() + static_cast<std::ptrdiff_t>(band) * kBandRows * copy->columns, copy->columns)
                  ? kBandEightBit
                  : kBandWide;
    }
    if (state != kBandEightBit) {
      return {};
    }
  }
  // The run of 8-bit rows: joined with the bands just read where they meet it, else those bands.
  const int readTop = copy->top + firstBand * kBandRows;
  const int readBottom = std::min(copy->top + (lastBand + 1) * kBandRows, copy->top + copy->rows);
  if (readTop <= copy->readyBottom && readBottom >= copy->readyTop && copy->readyBottom > copy->readyTop) {
    copy->readyTop = std::min(copy->readyTop, readTop);
    copy->readyBottom = std::max(copy->readyBottom, readBottom);
  } else {
    copy->readyTop = readTop;
    copy->readyBottom = readBottom;
  }
  return pictureView(*copy);
}

MotionSearch::ByteView MotionSearch::byteAreaFor(const Reference& reference, const Window& window, int range) {
  const int width = m_pDistortion->width(m_iBlockMode);
  const int height = m_pDistortion->height(m_iBlockMode);
  // The samples that the window's candidates read, from the macroblock's top-left.
  const int needLeft = m_iBlockOffsetX + window.minX;
  const int needTop = m_iBlockOffsetY + window.minY;
  const int needRight = m_iBlockOffsetX + window.maxX + width;
  const int needBottom = m_iBlockOffsetY + window.maxY + height;
  // Most searches read the copy of the whole picture that their reference found first in the macroblock (the
  // samples stay while a macroblock is coded), within its rows copied so far.
  if (const PictureBytes* held = m_pSearchedPlanes->pictureBytes;
      held != nullptr && held->holds(m_iMacroblockLumaX + needLeft, m_iMacroblockLumaY + needTop,
                                     m_iMacroblockLumaX + needRight, m_iMacroblockLumaY + needBottom)) [[likely]] {
    return pictureView(*held);
  }
  if (const ByteView whole = pictureBytesFor(reference, needLeft, needTop, needRight, needBottom)) {
    return whole;
  }
  const std::ptrdiff_t stride = reference.luma.stride;
  const int16_t* origin = reference.luma.data - m_iBlockOffsetY * stride - m_iBlockOffsetX;
  const auto ofThisReference = [this, origin, stride](const ByteArea& area) {
    return area.isOf(m_uiMacroblockGeneration, origin, stride);
  };
  const auto covers = [=](const ByteArea& held) { return held.reaches(needLeft, needTop, needRight, needBottom); };
  const auto viewOf = [](const ByteArea& held) {
    return ByteView{held.bytes.data() - held.top * kByteAreaSide - held.left, kByteAreaSide};
  };
  // Most searches find the copy they need as the last one made.
  ByteArea& last = m_acByteAreas[static_cast<size_t>(m_iLastByteArea)];
  if (ofThisReference(last) && last.eightBit && covers(last)) {
    return viewOf(last);
  }
  const int index = ofThisReference(last) ? m_iLastByteArea : 1 - m_iLastByteArea;
  ByteArea& area = m_acByteAreas[static_cast<size_t>(index)];
  // A copy that misses a later window of its macroblock is made again around that one: a copy costs less than
  // testing the window's candidates on the 16-bit samples.
  if (!ofThisReference(area) || (area.eightBit && !covers(area))) {
    // The samples of every block of the macroblock at vectors up to the range and a margin from the centre of the
    // window that asks, within the limits (which keep every such block inside the padded picture): the searches of
    // one macroblock mostly start near each other, wherever its motion goes. The margin keeps the window inside
    // where the limits cut it.
    const int reach = range + 16;
    const int centreX = (window.minX + window.maxX) / 2;
    const int centreY = (window.minY + window.maxY) / 2;
    area.left = std::max(centreX - reach, m_cMvMin.x >> 2);
    area.top = std::max(centreY - reach, m_cMvMin.y >> 2);
    area.columns = std::min(centreX + 16 + reach, (m_cMvMax.x >> 2) + 16) - area.left;
    area.rows = std::min(centreY + 16 + reach, (m_cMvMax.y >> 2) + 16) - area.top;
    area.generation = m_uiMacroblockGeneration;
    area.origin = origin;
    area.stride = stride;
    area.eightBit = false;
    m_iLastByteArea = index;
    if (area.columns > 0 && area.rows > 0 && area.columns <= kByteAreaSide && area.rows <= kByteAreaSide) {
      // The window scan reads its rows past the window's last column, up to a group and a slack more.
      area.bytes.resize(static_cast<size_t>(kByteAreaSide) * kByteAreaSide + kWindowSideMax);
      static const WindowCopyKernel copy = windowCopyKernel();
      area.eightBit = copy(origin + area.top * stride + area.left, stride, area.columns, area.rows, area.bytes.data(),
                           kByteAreaSide);
    }
  }
  return area.eightBit && covers(area) ? viewOf(area) : ByteView{};
}

void MotionSearch::fastSearch(const Reference& reference, MotionVector& mv, uint32_t& cost, int range) {
  if (m_pBoundedKernel == nullptr) {
    fastSearchOf<true>(reference, mv, cost, range);
  } else {
    fastSearchOf<false>(reference, mv, cost, range);
  }
}

template <bool Plain>
void MotionSearch::fastSearchOf(const Reference& reference, MotionVector& mv, uint32_t& cost, int range) {
  const int r = range != 0 ? range : m_cSettings.searchRange;
  if (r != m_iPatternRange) {
    buildPattern(r);
  }
  const Window window = windowAround(mv, r);
  Best best;
  int bestDistance = 0;
  int bestType = 0;
  // Only a strictly lower cost replaces the best, so a candidate whose rate alone reaches the best cost is left
  // untested: its bits reach `bitLimit`. The plain search tests every candidate with the whole kernel.
  constexpr bool plain = Plain;
  const BoundedDistortionKernel bounded = m_pBoundedKernel;
  // For SAD the candidates are read from 8-bit copies where the reference allows: a target sample outside 0..255
  // adds its distance to the clipped value to every candidate's SAD, and the exact sum passes the bound as the
  // early-ending kernel's does.
  const ByteView area = !plain && m_iSearchFuncFullPel == kSad ? byteAreaFor(reference, window, r) : ByteView{};
  const std::ptrdiff_t areaStride = area.stride;
  ByteSadKernel byteSad = nullptr;
  uint32_t clippedDistance = 0;
  const uint8_t* areaAtBlock = nullptr;
  if (area) {
    const int width = m_pDistortion->width(m_iBlockMode);
    const int height = m_pDistortion->height(m_iBlockMode);
    ByteSadKernel& ofShape = m_apfByteSad[static_cast<size_t>(m_iBlockMode)];
    if (ofShape == nullptr) {
      ofShape = byteSadKernel(width, height);
      m_apfPointScan[static_cast<size_t>(m_iBlockMode)] = pointScanKernel(width, height);
    }
    byteSad = ofShape;
    static const TargetClipKernel clip = targetClipKernel();
    clippedDistance =
        clip(m_tDistParams.source, DistortionParams::kSourceStride, width, height, m_aucPackedTarget.data(), width);
    areaAtBlock = area.atMacroblock + m_iBlockOffsetY * areaStride + m_iBlockOffsetX;
  }
  const FullSampleBits bitsOf = fullSampleBits();
  const bool tableHoldsWindow = bitsOf.holds(window.minX, window.maxX, window.minY, window.maxY);
  const uint32_t factor = getCostFactor();
  uint32_t bitLimit = UINT32_MAX;
  const auto test = [&](int x, int y, int type, int distance, bool windowed = true) [[gnu::always_inline]] {
    uint32_t c;
    if constexpr (plain) {
      c = costAt(reference, x, y);
    } else {
      const uint32_t bits = windowed && tableHoldsWindow ? bitsOf.held(x, y) : bitsOf.column(x) + bitsOf.row(y);
      if (bits >= bitLimit) {
        return;
      }
      const uint32_t rate = weigh(bits, factor);
      // The copy holds the window; the candidates of the neighbours may lie outside it.
      if (areaAtBlock != nullptr &&
          (windowed || (x >= window.minX && x <= window.maxX && y >= window.minY && y <= window.maxY))) {
        c = byteSad(m_aucPackedTarget.data(), areaAtBlock + y * areaStride + x, areaStride) + clippedDistance + rate;
      } else {
        m_tDistParams.prediction = reference.luma.row(y) + x;
        c = bounded(m_tDistParams, best.cost - rate) + rate;
      }
    }
    if (c < best.cost) {
      best = {x, y, c};
      bestType = type;
      bestDistance = distance;
      bitLimit = plain ? UINT32_MAX : bitsReaching(c);
    }
  };
  const auto testInWindow = [&](int x, int y, int type, int distance) [[gnu::always_inline]] {
    if (x >= window.minX && x <= window.maxX && y >= window.minY && y <= window.maxY) {
      test(x, y, type, distance);
    }
  };
  // With the copy and the bit table holding the window, a list of points takes one call of the point scan, which
  // tests them as `test` does, in the same order.
  const PointScanKernel scanPoints = !plain && areaAtBlock != nullptr && tableHoldsWindow
                                         ? m_apfPointScan[static_cast<size_t>(m_iBlockMode)]
                                         : nullptr;
  PointScan scan;
  scan.target = m_aucPackedTarget.data();
  scan.areaStride = areaStride;
  scan.clippedDistance = clippedDistance;
  scan.factor = factor;
  const auto scanAround = [&](int cx, int cy, const int32_t* dx, const int32_t* dy, int count) {
    scan.area = areaAtBlock + cy * areaStride + cx;
    scan.columnBits = bitsOf.centre + (4 * cx - bitsOf.predX);
    scan.rowBits = bitsOf.centre + (4 * cy - bitsOf.predY);
    scan.minDx = window.minX - cx;
    scan.maxDx = window.maxX - cx;
    scan.minDy = window.minY - cy;
    scan.maxDy = window.maxY - cy;
    scan.bestCost = best.cost;
    scan.bitLimit = bitLimit;
    const int winner = scanPoints(scan, dx, dy, count);
    if (winner >= 0) {
      best = {cx + dx[winner], cy + dy[winner], scan.bestCost};
      bitLimit = scan.bitLimit;
    }
    return winner;
  };
  // Where the best is still the point that won the last pattern (nothing has replaced it since: the best never
  // returns to a point it left), the next pattern tests only the points that the last one did not.
  int lastWinner = -1;
  int lastWinnerX = 0;
  int lastWinnerY = 0;
  const auto patterns = [&]() {
    if (scanPoints != nullptr) {
      const bool follows = lastWinner >= 0 && best.x == lastWinnerX && best.y == lastWinnerY;
      const size_t first = follows ? static_cast<size_t>(m_aiFollowStart[static_cast<size_t>(lastWinner)]) : 0;
      const int count = follows ? m_aiFollowStart[static_cast<size_t>(lastWinner) + 1] - static_cast<int>(first)
                                : static_cast<int>(m_aiPatternDx.size());
      const int32_t* dx = follows ? m_aiFollowDx.data() + first : m_aiPatternDx.data();
      const int32_t* dy = follows ? m_aiFollowDy.data() + first : m_aiPatternDy.data();
      const int16_t* pointOf = follows ? m_aiFollowPointOf.data() + first : m_aiPatternPointOf.data();
      const int winner = scanAround(best.x, best.y, dx, dy, count);
      if (winner >= 0) {
        lastWinner = pointOf[winner];
        lastWinnerX = best.x;
        lastWinnerY = best.y;
        const PatternPoint& point = m_aPatternPoints[static_cast<size_t>(lastWinner)];
        bestType = point.type;
        bestDistance = point.distance;
      }
      return;
    }
    const int cx = best.x;
    const int cy = best.y;
    // The points of a ring within the window need no test of their own.
    int first = 0;
    for (const auto& [g, ringEnd] : m_aPatternRings) {
      const bool inside =
          cx - g >= window.minX && cx + g <= window.maxX && cy - g >= window.minY && cy + g <= window.maxY;
      for (int k = first; k < ringEnd; ++k) {
        const PatternPoint& point = m_aPatternPoints[k];
        if (inside) {
          test(cx + point.dx, cy + point.dy, point.type, point.distance);
        } else {
          testInWindow(cx + point.dx, cy + point.dy, point.type, point.distance);
        }
      }
      first = ringEnd;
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

  // The start, the neighbours' vectors and zero, clipped to the limits; in one scan where all lie in the window
  // (the scan and `test` then read the same bits and samples), else one after the other.
  const std::array<MotionVector, 5> starts = {mv, m_aCandidates[0], m_aCandidates[1], m_aCandidates[2], MotionVector()};
  bool startsInWindow = scanPoints != nullptr;
  alignas(32) int32_t startX[kPointGroup];
  alignas(32) int32_t startY[kPointGroup];
  std::fill_n(startX, kPointGroup, kPointPadding);
  std::fill_n(startY, kPointGroup, kPointPadding);
  // A start equal to an earlier one is left: its cost is that of the earlier test, never below the best since.
  std::array<bool, 5> repeated{};
  for (size_t k = 0; k < starts.size(); ++k) {
    const MotionVector clipped = clipToLimits(starts[k]);
    startX[k] = clipped.x >> 2;
    startY[k] = clipped.y >> 2;
    startsInWindow = startsInWindow && startX[k] >= window.minX && startX[k] <= window.maxX &&
                     startY[k] >= window.minY && startY[k] <= window.maxY;
    for (size_t j = 0; j < k; ++j) {
      repeated[k] = repeated[k] || (startX[j] == startX[k] && startY[j] == startY[k]);
    }
  }
  if (startsInWindow) {
    for (size_t k = 1; k < starts.size(); ++k) {
      if (repeated[k]) {
        startX[k] = startY[k] = kPointPadding;  // outside every window: the scan passes over it
      }
    }
    scanAround(0, 0, startX, startY, kPointGroup);
  } else {
    for (size_t k = 0; k < starts.size(); ++k) {
      if (!repeated[k]) {
        test(startX[k], startY[k], 0, 0, false);
      }
    }
  }
  patterns();
  if (bestDistance == 1) {
    bestDistance = 0;
    directional();
  }
  if (bestDistance > 3) {
    bestDistance = 3;
    // A row whose fewest column bits (those of the column nearest the predictor's) plus its own reach the limit
    // has no candidate to test.
    const int nearest = std::clamp(getPredictor().x >> 2, window.minX, window.maxX);
    uint32_t fewestColumnBits = UINT32_MAX;
    for (const int x : {nearest - (nearest - window.minX) % 3, nearest - (nearest - window.minX) % 3 + 3}) {
      if (x <= window.maxX) {
        fewestColumnBits = std::min(fewestColumnBits, bitsOf.column(x));
      }
    }
    // Every row tests the same columns, as offsets from the window's left column: they depend on its width alone,
    // so the lists last from one search to the next of that width. The rows' only point offset is 0.
    if (scanPoints != nullptr && window.maxX - window.minX != m_iRasterWidth) {
      m_iRasterWidth = window.maxX - window.minX;
      m_aiRasterDx.clear();
      for (int dx = 0; dx <= m_iRasterWidth; dx += 3) {
        m_aiRasterDx.push_back(dx);
      }
      while (m_aiRasterDx.size() % kPointGroup != 0) {
        m_aiRasterDx.push_back(kPointPadding);
      }
      m_aiRasterDy.assign(m_aiRasterDx.size(), 0);
    }
    for (int y = window.minY; y <= window.maxY; y += 3) {
      if (!plain && fewestColumnBits + bitsOf.row(y) >= bitLimit) {
        continue;
      }
      if (scanPoints != nullptr) {
        if (scanAround(window.minX, y, m_aiRasterDx.data(), m_aiRasterDy.data(),
                       static_cast<int>(m_aiRasterDx.size())) >= 0) {
          bestType = 0;
          bestDistance = 3;
        }
        continue;
      }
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

}  // namespace h264
