/*
 * Sets up the block motion search and runs it for one partition against one reference picture.
 * estimateBlock resolves the planes, builds the target that the reference samples should match,
 * and loads kernel, strides, predictor and rate factor into members. integerSearch and the scans
 * it calls read these members instead of parameters, so they must be set first. Its full-sample
 * result is then scaled to quarter samples and handed to refineSubPel, whose cost is split into
 * distortion and rate again. Reference planes and finished integer searches are cached under a
 * generation counter that init advances, so entries from an earlier generation no longer match.
 */
#include "encoder/search/motion_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/picture/frame.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/prediction_weight_table.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"

namespace h264 {

StatusCode MotionSearch::init(BlockDistortion* distortion, const MotionSearchSettings& settings, RdCostModelIf* model,
                              SubPelInterpolator* interpolator, TransformQuantizer* transformQuantizer,
                              WeightedPredictor* weightedPredictor) {
  RETURN_IF_FAILED(MotionCompensator::init(interpolator, transformQuantizer, weightedPredictor));
  if (distortion == nullptr || interpolator == nullptr) {
    return fail(StatusCode::Failure, "motion search: no distortion module or interpolator");
  }
  // The bound also keeps the spiral's offsets, at most 2048 either way, within int16_t.
  if (settings.searchRange < 0 || settings.searchRange > 2048) {
    return fail(StatusCode::InvalidValue, "SearchRange is %d; 0..2048", settings.searchRange);
  }
  // The luma-and-chroma measure is accepted for the integer search alone, because the sub-sample
  // refinement is handed just the half-sample luma plane.
  if (settings.searchFuncFullPel < 0 || settings.searchFuncFullPel > kSadYuv || settings.searchFuncSubPel < 0 ||
      settings.searchFuncSubPel > kHadamard) {
    return fail(StatusCode::InvalidValue, "search measures %d and %d; integer 0..3, sub-sample 0..2",
                settings.searchFuncFullPel, settings.searchFuncSubPel);
  }
  m_pDistortion = distortion;
  m_cSettings = settings;
  m_apfPointScan = {};  // looked up again for this distortion module's shapes
  m_apfByteSad = {};
  ++m_uiMacroblockGeneration;  // nothing remembered holds for other settings
  // The step is the smallest power of two above a sixteenth of the range: range 64 gives coarse 4,
  // bit width 3 and step 8; range 16 gives 2; ranges below 16 give 1.
  const int coarse = settings.searchRange >> 4;
  m_iStep = coarse == 0 ? 1 : 1 << std::bit_width(static_cast<unsigned>(coarse));
  // Vector components are in quarter samples, hence four times the full-sample range.
  RETURN_IF_FAILED(MvBitCostTable::init(4 * settings.searchRange, model));
  // The window sums of the full search, for ranges up to 256 samples (wider windows are scanned without them).
  const size_t side =
      2 * static_cast<size_t>(std::min(std::max(settings.searchRange, settings.iterSearchRange), 256) + kSumsMargin) +
      18;
  // Resetting a table puts its generation back to 0, which matches no macroblock since the counter
  // starts at 1. With a range of 64 and no larger iteration range, side is 2 * (64 + 16) + 18 =
  // 178.
  for (WindowSums& table : m_acWindowSums) {
    table = {};
    table.sums.assign(side * side, 0);
  }
  // The offsets depend on the range alone, so an unchanged count (129 * 129 for range 64) means
  // the list can be kept.
  if (m_uiSpiralCount != static_cast<uint32_t>((2 * settings.searchRange + 1) * (2 * settings.searchRange + 1))) {
    buildSpiral();
  }
  return StatusCode::Ok;
}

// A failure of the compensator is ignored, but one of the cost table returns early and leaves the
// buffers below as they are.
StatusCode MotionSearch::uninit() {
  (void)MotionCompensator::uninit();
  RETURN_IF_FAILED(MvBitCostTable::uninit());
  m_pSpiral.clear();
  // No range has zero spiral points, so the next init is bound to rebuild the list.
  m_uiSpiralCount = 0;
  m_acWindowSums = {};
  m_auiColumnBits = {};
  m_auiRowRates = {};
  m_auiRowLowerBounds = {};
  return StatusCode::Ok;
}

// Ring j adds the top and bottom rows without their corners, then the left and right columns with
// them: 2 * (2j - 1) + 2 * (2j + 1) = 8j points, none twice. Range 2 therefore gives 1 + 8 + 16 =
// 25 = 5 * 5, the count that init compares. The order matters to a search that keeps the first of
// equal costs, as nearer rings come first.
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

// Takes x and y in full samples relative to the block and leaves the prediction pointers in
// m_tDistParams set to this candidate. The rate comes from the predictor, factor and shift that
// estimateBlock set before.
uint32_t MotionSearch::costAt(const Reference& reference, int x, int y) {
  m_tDistParams.prediction = reference.luma.row(y) + x;
  // Chroma has half the resolution both ways; the shift rounds odd negative offsets down, so x =
  // -3 reads from chroma column -2.
  m_tDistParams.predictionCb = reference.cb.row(y >> 1) + (x >> 1);
  m_tDistParams.predictionCr = reference.cr.row(y >> 1) + (x >> 1);
  return m_tDistParams() + getCost(x, y);
}

// Compares the inputs other than the target samples, which holdsTarget checks separately; result
// is an output and stays out. Any new input that can change an integer search's result has to be
// added here and where the key is filled.
bool MotionSearch::RememberedSearch::sameKey(const RememberedSearch& other) const {
  return generation == other.generation && reference == other.reference && start == other.start && pred == other.pred &&
         mvMin == other.mvMin && mvMax == other.mvMax && candidates == other.candidates && factor == other.factor &&
         blk == other.blk && mode == other.mode && range == other.range && measure == other.measure && bi == other.bi;
}

namespace {

/// Rows of a fixed width: a copy of known size per row becomes a few moves (an element loop stays element by
/// element, as the compiler cannot rule out that source and rows overlap).
template <int Width>
int16_t* packRows(const int16_t* source, int height, int16_t* out) {
  for (int y = 0; y < height; ++y, out += Width) {
    std::memcpy(out, source + y * DistortionParams::kSourceStride, Width * sizeof(int16_t));
  }
  return out;
}

// Removes the source stride, so that rows lie end to end, and returns the position after the last
// sample for the next block to follow on. Width 2 arises for the chroma of partitions 4 wide.
int16_t* packBlock(const int16_t* source, int width, int height, int16_t* out) {
  switch (width) {
    case 2:
      return packRows<2>(source, height, out);
    case 4:
      return packRows<4>(source, height, out);
    case 8:
      return packRows<8>(source, height, out);
    case 16:
      return packRows<16>(source, height, out);
    default:
      for (int y = 0; y < height; ++y, out += width) {
        std::copy_n(source + y * DistortionParams::kSourceStride, width, out);
      }
      return out;
  }
}

}  // namespace

// Needs the measure, the shape and the source pointers of the current search in place. The largest
// case, 16x16 with chroma, writes 256 + 64 + 64 = 384 samples, exactly kTargetSamples.
size_t MotionSearch::packTarget(int16_t* out) const {
  const int width = m_pDistortion->width(m_iBlockMode);
  const int height = m_pDistortion->height(m_iBlockMode);
  int16_t* o = packBlock(m_tDistParams.source, width, height, out);
  if (m_iSearchFuncFullPel == kSadYuv) {
    o = packBlock(m_tDistParams.sourceCb, width / 2, height / 2, o);
    o = packBlock(m_tDistParams.sourceCr, width / 2, height / 2, o);
  }
  return static_cast<size_t>(o - out);
}

// Must walk the planes in the order in which packTarget writes them: luma, Cb, Cr.
bool MotionSearch::holdsTarget(const int16_t* held) const {
  const int width = m_pDistortion->width(m_iBlockMode);
  const int height = m_pDistortion->height(m_iBlockMode);
  // The held pointer is captured by reference and advances with the rows, so each call continues
  // where the one before ended. The left-to-right evaluation of the && chain below is what keeps
  // Cb ahead of Cr.
  const auto sameBlock = [&held](const int16_t* source, int w, int h) {
    for (int y = 0; y < h; ++y, held += w) {
      if (!std::equal(held, held + w, source + y * DistortionParams::kSourceStride)) {
        return false;
      }
    }
    return true;
  };
  return sameBlock(m_tDistParams.source, width, height) &&
         (m_iSearchFuncFullPel != kSadYuv || (sameBlock(m_tDistParams.sourceCb, width / 2, height / 2) &&
                                              sameBlock(m_tDistParams.sourceCr, width / 2, height / 2)));
}

// Takes mv as a start in quarter samples and returns it in full samples; the caller multiplies by
// 4. Weights are not part of the key because they act on this search through the target, whose
// samples are compared.
void MotionSearch::integerSearch(MacroblockNeighbourhood& neighbourhood, const Reference& block, MotionVector& mv,
                                 int rangeOverride, bool bi) {
  // An override runs a full search, which takes no neighbour vectors; the key then holds zeros, so
  // leftovers in m_aCandidates cannot cause a false mismatch.
  const bool candidates = rangeOverride == 0 && m_cSettings.searchMode >= 3;
  if (candidates) {
    neighbourhood.getNeighbourMvs(m_aCandidates);
  }
  // The plain search stays as it is written: it is the oracle of the fast one.
  RememberedSearch key;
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
    // The tables are allocated at the first search that remembers, so a purely plain search never
    // pays for them.
    if (m_acRemembered.empty()) {
      m_acRemembered.resize(kRememberedSlots);
      m_aiRememberedTargets.resize(kRememberedSlots * kTargetSamples);
    }
    // The hash only picks a slot; predictor, limits and the other key fields are left to sameKey.
    // Searches that differ just in those share a slot and replace one another.
    const uint64_t hash =
        (reinterpret_cast<uintptr_t>(key.reference) >> 1) * 0x9E3779B97F4A7C15ull ^
        (static_cast<uint64_t>(static_cast<uint16_t>(mv.x)) << 40 |
         static_cast<uint64_t>(static_cast<uint16_t>(mv.y)) << 24 | static_cast<uint64_t>(key.blk) << 16 |
         static_cast<uint64_t>(key.mode) << 8 | static_cast<uint64_t>(key.range)) *
            0xC2B2AE3D27D4EB4Full;
    // The top bits are the best mixed after the multiplications. A shift by 55 leaves 9 bits,
    // 0..511, which matches the 512 slots; the remainder keeps the index in range if that number
    // is lowered.
    const size_t index = static_cast<size_t>(hash >> 55) % kRememberedSlots;
    slot = &m_acRemembered[index];
    int16_t* held = m_aiRememberedTargets.data() + index * kTargetSamples;
    // A slot of another key is replaced: the target goes straight into it, and only a slot of the same key is
    // compared with the target, where it lies.
    if (slot->sameKey(key) && holdsTarget(held)) {
      mv = slot->result;
      return;
    }
    packTarget(held);
  }

  uint32_t integerCost = 0;
  // An override takes precedence over the configured mode.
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
        // The bi-predictive search starts with half the step of a single-list one: with range 64,
        // 8 instead of 16.
        logSearch(block, mv, integerCost, 0, false, bi ? m_iStep : 2 * m_iStep);
        break;
      case 3:
        logSearch(block, mv, integerCost, 0, true, bi ? 1 : 2);
        break;
      // Mode 4 arrives here; estimateBlock has refused values outside 0..4.
      default:
        fastSearch(block, mv, integerCost, 0);
        break;
    }
  }
  // The key was filled before the search overwrote mv, so it still holds the start vector. The
  // target samples were already packed into the slot above.
  if (slot != nullptr) {
    *slot = key;
    slot->result = mv;
  }
}

// Keeps two entries and an index to the one used last. A miss on that one flips the index, so a
// search alternating between two references finds both, and a third reference replaces the one
// used less recently.
MotionSearch::ReferencePlanes* MotionSearch::planesOf(Frame& reference) {
  const auto ofThisReference = [this, &reference](const ReferencePlanes& held) {
    return held.frame == &reference && held.generation == m_uiMacroblockGeneration;
  };
  if (ofThisReference(m_acReferencePlanes[static_cast<size_t>(m_iLastReferencePlanes)])) {
    return &m_acReferencePlanes[static_cast<size_t>(m_iLastReferencePlanes)];
  }
  m_iLastReferencePlanes = 1 - m_iLastReferencePlanes;
  ReferencePlanes& held = m_acReferencePlanes[static_cast<size_t>(m_iLastReferencePlanes)];
  if (ofThisReference(held)) {
    return &held;
  }
  // The entry is emptied on failure, so that the index does not point at planes of another
  // reference under a matching key.
  if (!reference.getFullSamplePicture().hasMemory() || !reference.getHalfSamplePicture().hasMemory()) {
    held = {};
    return nullptr;
  }
  held = {&reference, m_uiMacroblockGeneration, reference.getFullSamplePicture().planes(),
          reference.getHalfSamplePicture().planes().luma, nullptr};
  return &held;
}

// On a failure before the integer search, mv, bits and cost are unchanged; if the refinement
// fails, mv already holds the integer result while bits and cost are untouched.
StatusCode MotionSearch::estimateBlock(MacroblockNeighbourhood& neighbourhood, Frame& reference, MotionVector& mv,
                                       const MotionVector& pred, uint32_t& bits, uint32_t& cost, int blk, int mode,
                                       int rangeOverride, const PredictionWeightEntry* weight,
                                       const BiPredSearchRecord* bi) {
  // A width of zero marks a mode number that has no partition shape.
  if (mode < 0 || mode >= BlockDistortion::kNumModes || m_pDistortion->width(mode) == 0) {
    return fail(StatusCode::InvalidValue, "motion search: partition shape %d", mode);
  }
  if (rangeOverride == 0 && (m_cSettings.searchMode < 0 || m_cSettings.searchMode > 4)) {
    return fail(StatusCode::InvalidValue, "SearchMode is %d; 0..4", m_cSettings.searchMode);
  }
  ReferencePlanes* planes = planesOf(reference);
  if (planes == nullptr) {
    return fail(StatusCode::Failure, "motion search: a reference picture without its half-sample picture");
  }
  const int width = m_pDistortion->width(mode);
  const int height = m_pDistortion->height(mode);

  // The block in the source and in both pictures of the reference.
  MbBuffer16& source = m_pDistortion->source();
  source.setBlockPosition(blk);
  m_cTarget.setBlockPosition(blk);
  // In a field macroblock of an MBAFF pair the rows are counted within one field, so both
  // macroblocks of the pair start at the same row: mbY 4 and 5 both give 2, luma row 32. For blk 6
  // the block lies 8 right of and 4 below that start.
  const bool mbaffField = neighbourhood.isMbaff() && neighbourhood.isFieldMb();
  const int lumaX = 16 * neighbourhood.mbX() + 4 * (blk & 3);
  const int lumaY = 16 * (mbaffField ? neighbourhood.mbY() / 2 : neighbourhood.mbY()) + 4 * (blk >> 2);
  const YuvPlanes<int16_t>& full = planes->full;
  m_iBlockOffsetX = 4 * (blk & 3);
  m_iBlockOffsetY = 4 * (blk >> 2);
  m_pSearchedPlanes = planes;
  m_iMacroblockLumaX = lumaX - m_iBlockOffsetX;
  m_iMacroblockLumaY = lumaY - m_iBlockOffsetY;
  const Reference block{full.luma.offset(lumaX, lumaY), full.cb.offset(lumaX / 2, lumaY / 2),
                        full.cr.offset(lumaX / 2, lumaY / 2)};
  const Plane<const int16_t> half = planes->half.offset(2 * lumaX, 2 * lumaY);

  // The target that a prediction from this reference alone should match, and the scale of its distortion.
  double scale = 1.0;
  double chromaScale[2] = {1.0, 1.0};
  const int16_t* targetLuma = source.m_pLumaPos;
  const int16_t* targetCb = source.m_pCbPos;
  const int16_t* targetCr = source.m_pCrPos;
  // With the other list's prediction fixed, the bi-prediction formula is solved for the searched
  // reference, so the kernels can compare one block with one target. By default, source 100 and
  // other prediction 90 give target 110; a reference sample of 108 misses it by 2, while the
  // average (90 + 108 + 1) >> 1 = 99 misses the source by 1. Hence the scale of 0.5.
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
      // The scale factor depends on which picture is list 0 and which list 1, so the two are put
      // back in list order whichever list is searched.
      const Frame& reference0 = bi->searchedList == 0 ? reference : *bi->otherReference;
      const Frame& reference1 = bi->searchedList == 0 ? *bi->otherReference : reference;
      const int scaleFactor = sliceHeader.getDistScaleFactorOfFrames(reference0, reference1);
      // A factor of 128 gives 128 >> 2 = 32 for both weights, the plain average, which the default
      // inversion covers.
      if (scaleFactor != 128) {
        // Outside -256..515 the weight would leave -64..128, and both weights become 32. Inside, a
        // factor of 64 gives w1 = 16 and w0 = 48.
        const int w1 = scaleFactor >= -256 && scaleFactor <= 515 ? scaleFactor >> 2 : 32;
        const int w0 = 64 - w1;
        searched = PredictionWeights::implicit(bi->searchedList == 0 ? w0 : w1);
        held = PredictionWeights::implicit(bi->searchedList == 0 ? w1 : w0);
        defaultInversion = false;
      }
    } else if (searchedEntry.luma_weight_flag || otherEntry.luma_weight_flag) {
      // One flagged entry is enough to weight both predictions, so both entries are read.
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
    // Chroma weights matter only if the measure reads chroma. With that measure, either flag
    // inverts all three planes, and the scales can then be compared below.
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
  // One sum of luma and chroma differences can be corrected by one scale only, and the
  // bi-predictive branch leaves the chroma targets at the plain source.
  if (integerMeasure == kSadYuv && (bi != nullptr || scale != chromaScale[0] || scale != chromaScale[1])) {
    integerMeasure = kSad;
  }
  m_iSearchFuncFullPel = integerMeasure;
  m_iBlockMode = mode;
  m_pBoundedKernel = m_bPlainSearch ? nullptr : m_pDistortion->boundedKernel(integerMeasure, mode);

  // The factor follows the measure really used, after the fallback above, because squared errors
  // are weighed against rate differently from absolute ones.
  setCostFactor(m_pRdCostModel->getMotionCostFactor(integerMeasure != kSse));
  m_tDistParams.kernel = m_pDistortion->kernel(integerMeasure, mode);
  m_tDistParams.height = height;
  m_tDistParams.source = targetLuma;
  m_tDistParams.sourceCb = targetCb;
  m_tDistParams.sourceCr = targetCr;
  m_tDistParams.predictionStride = block.luma.stride;
  m_tDistParams.predictionChromaStride = block.cb.stride;
  setPredictor(pred);
  // Integer candidates are in full samples; the shift of 2 brings them to the quarter samples of
  // the predictor and the rate table.
  setShift(2);

  integerSearch(neighbourhood, block, mv, rangeOverride, bi != nullptr);
  mv = MotionVector(4 * mv.x, 4 * mv.y);

  const int subMeasure = m_cSettings.searchFuncSubPel;
  // The refinement may use another measure than the integer search, so factor and kernel are
  // replaced together; otherwise distortion and rate would not match.
  const uint32_t factor = m_pRdCostModel->getMotionCostFactor(subMeasure != kSse);
  setCostFactor(factor);
  m_tDistParams.kernel = m_pDistortion->kernel(subMeasure, mode);
  m_tDistParams.source = targetLuma;
  // From here on vectors are in quarter samples already.
  setShift(0);
  uint32_t refined = 0;
  RETURN_IF_FAILED(refineSubPel(half, mv, refined, blk, mode));

  // The refined cost must contain exactly this vector's rate, or the unsigned subtraction below
  // would wrap. Only the distortion is scaled back to source units; the rate is then charged anew
  // for all bits, including those passed in. A refined cost of 500 with a vector rate of 60 leaves
  // 440, which a scale of 0.5 turns into 220 before the rate is added.
  const uint32_t vectorBits = getBits(mv.x, mv.y);
  bits += vectorBits;
  const uint32_t distortion = refined - weigh(vectorBits, factor);
  // The two usual scales are exact in integers (a uint32_t converts to double without loss, so floor(d / 2) = d >> 1).
  const uint32_t scaled = scale == 1.0   ? distortion
                          : scale == 0.5 ? distortion >> 1
                                         : static_cast<uint32_t>(std::floor(scale * distortion));
  cost = scaled + weigh(bits, factor);
  return StatusCode::Ok;
}

}  // namespace h264
