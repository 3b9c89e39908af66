#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/motion_vector.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "encoder/search/distortion_kernels.h"
#include "encoder/search/mv_bit_cost_table.h"
#include "encoder/search/pattern_point_scan.h"
#include "encoder/search/window_sad.h"

namespace h264 {

class BlockDistortion;
class Frame;
class MacroblockNeighbourhood;
class RdCostModelIf;
class SubPelInterpolator;
class TransformQuantizer;
class WeightedPredictor;
struct PredictionWeightEntry;

/// The settings of the motion search, as the coding parameters give them.
struct MotionSearchSettings {
  int searchMode = 3;         ///< SearchMode: 0 full, 1 spiral, 2 logarithmic, 3 with candidates, 4 pattern
  int searchFuncFullPel = 0;  ///< SearchFuncFullPel: 0 SAD, 1 SSE, 2 Hadamard, 3 SAD of luma and chroma
  int searchFuncSubPel = 0;   ///< SearchFuncSubPel: 0 SAD, 1 SSE, 2 Hadamard
  int searchRange = 64;       ///< SearchRange, full samples
  int biPredIter = 0;         ///< BiPredIter
  int iterSearchRange = 0;    ///< IterSearchRange
  int directMode = 0;         ///< the direct mode type; kept, not used by the search
};

/// What a bi-predictive search holds fixed: the other list's prediction of the macroblock and its reference.
struct BiPredSearchRecord {
  MbBuffer16* otherPrediction = nullptr;
  int searchedList = 0;
  Frame* otherReference = nullptr;
  const PredictionWeightEntry* weight0 = nullptr;  ///< of the list-0 reference
  const PredictionWeightEntry* weight1 = nullptr;  ///< of the list-1 reference
};

/// Partition shapes of the search: 1 16x16, 2 16x8, 3 8x16, 8 8x8, 9 8x4, 10 4x8, 11 4x4 (width x height).
enum SearchShape : int {
  kShape16x16 = 1,
  kShape16x8 = 2,
  kShape8x16 = 3,
  kShape8x8 = 8,
  kShape8x4 = 9,
  kShape4x8 = 10,
  kShape4x4 = 11,
};

/// Finds, for one block of the current macroblock and one reference picture, the vector of least distortion plus
/// lambda-weighted vector rate: an integer search of the configured kind, then a sub-sample refinement of the
/// subclass. Weighted and bi-predictive searches compare the reference with an inverted target instead of the
/// source. It is the encoder's motion compensator as well, and holds the vector limits of the current macroblock.
/// Its members live by job: set-up and the entry in motion_search.cpp, the window scans (full search) in
/// motion_search_window_scan.cpp, the spiral, logarithmic and pattern searches in motion_search_patterns.cpp.
class MotionSearch : public MotionCompensator, public MvBitCostTable {
public:
  ~MotionSearch() override = default;

  virtual StatusCode uninit();
  /// Failure without distortion module or interpolator, or when the compensator or the cost table fails.
  virtual StatusCode init(BlockDistortion* distortion, const MotionSearchSettings& settings, RdCostModelIf* model,
                          SubPelInterpolator* interpolator, TransformQuantizer* transformQuantizer,
                          WeightedPredictor* weightedPredictor);

  /// The sub-sample refinement around an integer result `mv` (quarter samples, a multiple of 4) of the block at
  /// `halfPlane`, the reference's 2x plane at the block's position; returns the refined vector and its cost.
  virtual StatusCode refineSubPel(SourcePlane<int16_t> halfPlane, MotionVector& mv, uint32_t& cost, int blk,
                                  int mode) = 0;
  /// The luma of the last refinement's winner for the partition into `dst`, averaged with `other` when given.
  virtual StatusCode compensateSubPel(MbBuffer16& dst, int blk, int mode, const MbBuffer16* other) = 0;

  /// The vector limits of the macroblock.
  StatusCode prepareMacroblock(int mbY, int mbX, const MacroblockNeighbourhood& neighbourhood) {
    ++m_uiMacroblockGeneration;  // the window sums of the last macroblock are stale
    return setMvLimits(mbY, mbX, neighbourhood);
  }

  /// Searches the block of shape `mode` whose first 4x4 block is `blk` in `reference`. `mv`: in, the start (quarter
  /// samples); out, the result. `bits`: in, the bits already counted; out, plus the vector-difference bits against
  /// `pred`. `cost`: the block's cost. A non-zero `rangeOverride` runs a full search of that range. A single-list
  /// search needs the reference's explicit weight entry; a bi-predictive one its record instead.
  StatusCode estimateBlock(MacroblockNeighbourhood& neighbourhood, Frame& reference, MotionVector& mv,
                           const MotionVector& pred, uint32_t& bits, uint32_t& cost, int blk, int mode,
                           int rangeOverride, const PredictionWeightEntry* weight, const BiPredSearchRecord* bi);

  const MotionSearchSettings& settings() const { return m_cSettings; }
  /// The integer searches test every candidate with the whole kernel: the plain form that the faster one (which
  /// leaves a candidate once its rate, a lower bound of its SAD or its partial distortion already loses) must equal.
  void setPlainSearch(bool plain) { m_bPlainSearch = plain; }
  int getStep() const { return m_iStep; }
  /// Spiral offsets in full samples, centre first, ring by ring.
  const std::vector<std::array<int16_t, 2>>& getSpiral() const { return m_pSpiral; }

  /// A search window in full samples, bounds included.
  struct Window {
    int minX;
    int maxX;
    int minY;
    int maxY;
  };

protected:
  MotionSearch() = default;

  BlockDistortion* m_pDistortion = nullptr;
  MotionSearchSettings m_cSettings;
  int m_iSearchFuncFullPel = 0;  ///< the integer measure of the current search (SAD instead of YUV-SAD at times)
  int m_iStep = 0;
  std::vector<std::array<int16_t, 2>> m_pSpiral;
  /// The 64-bit words of a row's open columns in the full search with the sums: rows of up to 1024 candidates.
  static constexpr int kMaxRowWords = 16;
  /// Where a remembered area of reference samples lies: the reference plane at the macroblock of its generation,
  /// and the rectangle [left, left + columns) x [top, top + rows) from the macroblock's top-left.
  struct HeldArea {
    uint64_t generation = 0;
    const int16_t* origin = nullptr;
    std::ptrdiff_t stride = 0;
    int left = 0;
    int top = 0;
    int columns = 0;
    int rows = 0;
    bool isOf(uint64_t macroblockGeneration, const int16_t* plane, std::ptrdiff_t planeStride) const {
      return generation == macroblockGeneration && origin == plane && stride == planeStride;
    }
    /// Holds the columns fromX..toX and rows fromY..toY, the last ones at most at the area's end.
    bool reaches(int fromX, int fromY, int toX, int toY) const {
      return fromX >= left && fromY >= top && toX <= left + columns && toY <= top + rows;
    }
  };
  /// Prefix sums of a reference over the full search's window, for the lower bounds of its SAD (successive
  /// elimination), and where they were taken: the reference plane at the macroblock, and the rectangle of samples
  /// (vector units from the macroblock) that they cover. They hold for the one macroblock of their generation.
  struct WindowSums : HeldArea {
    std::vector<int32_t> sums;
  };
  /// How far the window sums reach past the window of the search that builds them, in full samples.
  static constexpr int kSumsMargin = 16;
  /// The sums of the last two references searched: a B picture's searches alternate between its lists.
  std::array<WindowSums, 2> m_acWindowSums;
  int m_iLastWindowSums = 0;  ///< the table built last
  uint64_t m_uiMacroblockGeneration = 1;
  int m_iBlockOffsetX = 0;  ///< the searched block's position in its macroblock
  int m_iBlockOffsetY = 0;
  std::vector<uint32_t> m_auiColumnBits;      ///< the rate bits of each column's vector component in a window
  std::vector<uint32_t> m_auiRowRates;        ///< the rate of each candidate of one row
  std::vector<uint32_t> m_auiRowLowerBounds;  ///< a lower bound of each candidate's cost in one row
  uint32_t m_uiSpiralCount = 0;
  std::array<MotionVector, 3> m_aCandidates{};
  DistortionParams m_tDistParams;
  int m_iBlockMode = 0;  ///< the partition shape of the current search
  bool m_bPlainSearch = false;
  /// The early-ending kernel of the current search; null for the plain search and for measures without one.
  BoundedDistortionKernel m_pBoundedKernel = nullptr;

private:
  /// The reference's full-sample planes at the block.
  struct Reference {
    Plane<const int16_t> luma;
    Plane<const int16_t> cb;
    Plane<const int16_t> cr;
  };
  /// The best candidate of an integer search.
  struct Best {
    int x = 0;
    int y = 0;
    uint32_t cost = UINT32_MAX;
  };

  void buildSpiral();
  // Inline: every search clips its start and its neighbours' vectors.
  Window windowAround(MotionVector start, int range) const {
    const MotionVector clipped = clipToLimits(start);
    const int cx = clipped.x >> 2;
    const int cy = clipped.y >> 2;
    return {std::max(cx - range, m_cMvMin.x >> 2), std::min(cx + range, m_cMvMax.x >> 2),
            std::max(cy - range, m_cMvMin.y >> 2), std::min(cy + range, m_cMvMax.y >> 2)};
  }
  MotionVector clipToLimits(MotionVector mv) const {
    // The maximum wins when the limits cross.
    return {std::min<int>(std::max<int>(mv.x, m_cMvMin.x), m_cMvMax.x),
            std::min<int>(std::max<int>(mv.y, m_cMvMin.y), m_cMvMax.y)};
  }
  uint32_t costAt(const Reference& reference, int x, int y);
  /// costAt where it is below `limit`; else any value of at least `limit` (the rate or a partial sum reached it).
  /// Searches that keep only a strictly lower cost lose nothing by it.
  uint32_t costBelow(const Reference& reference, int x, int y, uint32_t limit);

  void fullSearch(const Reference& reference, MotionVector& mv, uint32_t& cost, int range);
  /// The fast form of the full search's scan; the same result.
  void scanWindow(const Reference& reference, const Window& window, MotionVector start, BoundedDistortionKernel bounded,
                  Best& best);
  /// What the successive elimination of a scan reads: the reference's prefix sums at the window's top-left
  /// candidate, their row stride, and the sums of the target's four quadrants.
  struct Elimination {
    const int32_t* sums;
    std::ptrdiff_t stride;
    int32_t targetSums[4];
  };
  /// The rows of the scan, from the start's cost as the bound.
  /// The scan of a window too narrow for the sums, by the SAD of 8-bit copies of the target and the window: a target
  /// sample outside 0..255 adds the same distance to every candidate's SAD as its clipped value does not. False,
  /// with nothing found, where the window is too large for the copies or a reference sample is not 8-bit.
  bool scanBytes(const Reference& reference, const Window& window, Best& best);
  template <bool Eliminate>
  void scanRows(const Reference& reference, const Window& window, uint32_t bound, BoundedDistortionKernel bounded,
                const Elimination& elimination, Best& best);
  void spiralSearch(const Reference& reference, MotionVector& mv, uint32_t& cost, int range);
  void logSearch(const Reference& reference, MotionVector& mv, uint32_t& cost, int range, bool useCandidates,
                 int firstStep);
  void fastSearch(const Reference& reference, MotionVector& mv, uint32_t& cost, int range);
  /// One point of the pattern search's rings around the best: its offset, the direction of the move it makes (0
  /// for the farthest rings) and the distance it counts as.
  struct PatternPoint {
    int16_t dx;
    int16_t dy;
    int16_t type;
    int16_t distance;
  };
  /// The rings of every spacing 1, 2, 4, .. up to the range, in the order the search tests them, and where each
  /// ring's points end.
  std::vector<PatternPoint> m_aPatternPoints;
  std::vector<std::array<int, 2>> m_aPatternRings;  ///< (spacing, end) of each ring
  /// The same points as lists of the point scan: each ring padded to whole groups, and the point each entry is.
  std::vector<int32_t> m_aiPatternDx;
  std::vector<int32_t> m_aiPatternDy;
  std::vector<int16_t> m_aiPatternPointOf;
  /// For each point k, the list of the points that a pattern around it tests after a pattern whose point k won: the
  /// others, the previous centre and that pattern's points, were tested already and cannot replace the best.
  /// [m_aiFollowStart[k], m_aiFollowStart[k + 1]) in the same kind of lists, padded as a whole.
  std::vector<int32_t> m_aiFollowDx;
  std::vector<int32_t> m_aiFollowDy;
  std::vector<int16_t> m_aiFollowPointOf;
  std::vector<int32_t> m_aiFollowStart;
  /// The columns of the raster of the pattern search (every third of the window from its left column, padded), a
  /// row of zeros, and the window width (maxX - minX) they were made for.
  std::vector<int32_t> m_aiRasterDx;
  std::vector<int32_t> m_aiRasterDy;
  int m_iRasterWidth = -1;
  int m_iPatternRange = -1;
  /// The point-scan and byte-SAD kernels of each partition shape (index: the shape), looked up at a shape's first
  /// pattern search rather than at each.
  std::array<PointScanKernel, kShape4x4 + 1> m_apfPointScan{};
  std::array<ByteSadKernel, kShape4x4 + 1> m_apfByteSad{};
  void buildPattern(int range);
  template <bool Plain>
  void fastSearchOf(const Reference& reference, MotionVector& mv, uint32_t& cost, int range);
  /// 8-bit copies of the references around the macroblock, for the SAD of the pattern search (the last two
  /// references searched, as the window sums): samples [left, left + columns) x [top, top + rows) from the
  /// macroblock's top-left, within the vector limits. `eightBit` is false where a sample leaves 0..255. They serve
  /// where no copy of the whole picture does.
  struct ByteArea : HeldArea {
    std::vector<uint8_t> bytes;
    bool eightBit = false;
  };
  static constexpr int kByteAreaSide = 176;
  std::array<ByteArea, 2> m_acByteAreas;
  int m_iLastByteArea = 0;
  /// An 8-bit copy of a reference's luma over every sample that the vector limits let a block reach, kept from one
  /// macroblock to the next while the picture's sample stamp stays (Frame::sampleStamp): [left, left + columns) x
  /// [top, top + rows) from the picture's top-left, copied by bands of kBandRows rows as searches first need them.
  struct PictureBytes {
    const Frame* frame = nullptr;
    uint64_t stamp = 0;
    const int16_t* origin = nullptr;  ///< the plane at the picture's top-left
    std::ptrdiff_t stride = 0;
    int left = 0;
    int top = 0;
    int columns = 0;
    int rows = 0;
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    std::vector<uint8_t> bands;  ///< kBandUncopied, kBandEightBit or kBandWide for each band
    /// A run of rows copied, all 8-bit, [readyTop, readyBottom) from the picture's top: most searches read within it.
    int readyTop = 0;
    int readyBottom = 0;
    uint64_t lastUse = 0;
    /// Holds the samples [fromX, toX) x [fromY, toY) from the picture's top-left, copied.
    bool holds(int fromX, int fromY, int toX, int toY) const {
      return fromX >= left && toX <= left + columns && fromY >= readyTop && toY <= readyBottom;
    }
  };
  static constexpr int kBandRows = 16;
  static constexpr uint8_t kBandUncopied = 0;
  static constexpr uint8_t kBandEightBit = 1;
  static constexpr uint8_t kBandWide = 2;  ///< a sample outside 0..255
  /// Copies of more pictures than a macroblock searches (both lists of a B picture), so that none is made twice in
  /// a picture; larger pictures than kPictureBytesMax take the copies around the macroblock instead.
  static constexpr size_t kPictureCopies = 6;
  static constexpr size_t kPictureBytesMax = size_t{1} << 22;
  std::array<PictureBytes, kPictureCopies> m_acPictureBytes;
  uint64_t m_uiPictureBytesUse = 0;
  int m_iMacroblockLumaX = 0;  ///< the current macroblock's top-left in the reference's plane
  int m_iMacroblockLumaY = 0;
  std::array<uint8_t, 256> m_aucPackedTarget{};
  /// Where a search reads the 8-bit samples of its reference: the one at the macroblock's top-left, and the rows'
  /// stride. False where there are none.
  struct ByteView {
    const uint8_t* atMacroblock = nullptr;
    std::ptrdiff_t stride = 0;
    explicit operator bool() const { return atMacroblock != nullptr; }
  };
  /// The copy of the reference that holds every candidate of `window` for the current block: of the whole picture
  /// where it can, else around the macroblock, made for it where it is not yet; none where a sample is not 8-bit.
  ByteView byteAreaFor(const Reference& reference, const Window& window, int range);
  /// The same from the copy of the whole picture, found or made for the reference and copied as far as the block
  /// needs; none where it cannot serve.
  ByteView pictureBytesFor(const Reference& reference, int needLeft, int needTop, int needRight, int needBottom);
  ByteView pictureView(const PictureBytes& held) const {
    return {held.bytes.get() + (m_iMacroblockLumaY - held.top) * held.columns + (m_iMacroblockLumaX - held.left),
            held.columns};
  }

  /// The 8-bit copies of scanBytes.
  static constexpr std::ptrdiff_t kByteStride = 128;
  std::vector<uint8_t> m_aucWindowBytes;
  std::array<uint8_t, 256> m_aucTargetBytes{};
  /// What an integer search of the current macroblock read, and the vector it found. The bi-predictive iterations
  /// and the second pass over the 8x8 partitions (with the 8x8 transform) repeat searches whose inputs are all
  /// equal; such a search takes the remembered result.
  struct RememberedSearch {
    uint64_t generation = 0;
    const int16_t* reference = nullptr;  ///< the reference's luma at the block
    MotionVector start;
    MotionVector pred;
    MotionVector mvMin;
    MotionVector mvMax;
    std::array<MotionVector, 3> candidates{};
    uint32_t factor = 0;
    int16_t blk = 0;
    int16_t mode = 0;
    int16_t range = 0;
    int8_t measure = 0;
    bool bi = false;
    MotionVector result;
    bool sameKey(const RememberedSearch& other) const;
  };
  /// Slots of remembered searches, each with the target it searched for (luma, then both chroma blocks for the
  /// measure that reads them): a search replaces the one in its slot.
  static constexpr size_t kRememberedSlots = 512;
  static constexpr size_t kTargetSamples = 256 + 2 * 64;
  std::vector<RememberedSearch> m_acRemembered;
  std::vector<int16_t> m_aiRememberedTargets;
  /// The integer search of the block from `mv` by the configured kind, or by a full search of `rangeOverride`.
  void integerSearch(MacroblockNeighbourhood& neighbourhood, const Reference& block, MotionVector& mv,
                     int rangeOverride, bool bi);
  /// The packed target of the current search (luma, and chroma for the measure that reads it) into `out`; its
  /// length.
  size_t packTarget(int16_t* out) const;
  /// Whether `held` is the packed target of the current search (as packTarget would write it).
  bool holdsTarget(const int16_t* held) const;

  /// The full-sample planes and the half-sample luma of the last two references searched, for the macroblock of
  /// their generation: a reference's buffers stay while a macroblock is coded.
  struct ReferencePlanes {
    const Frame* frame = nullptr;
    uint64_t generation = 0;
    YuvPlanes<int16_t> full;
    Plane<int16_t> half;
    /// The copy of the whole picture that served this reference in the macroblock, found once for it (a copy
    /// taken for another picture forgets it).
    PictureBytes* pictureBytes = nullptr;
  };
  std::array<ReferencePlanes, 2> m_acReferencePlanes;
  int m_iLastReferencePlanes = 0;
  /// The planes of `reference`; null where it lacks its full- or half-sample picture.
  ReferencePlanes* planesOf(Frame& reference);
  ReferencePlanes* m_pSearchedPlanes = nullptr;  ///< those of the current search's reference

  MbBuffer16 m_cTarget;
};

}  // namespace h264
