// The walk of a refinement slice: cycles over the scan positions, the slice's macroblocks in each cycle, and per
// block the significance runs and the refinement symbols, the same for writer and reader.

#include <algorithm>

#include "common/macroblock/block_index.h"
#include "common/refinement/fgs_coder_base.h"
#include "common/refinement/fgs_coder_internal.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

using fgs_internal::BlockGeometry;
using fgs_internal::isOpen;
using fgs_internal::kHeaderCoded;
using fgs_internal::scan4x4;
using fgs_internal::scan8x8;

namespace {

// Fills in what the luma kinds share. For an 8x8 block that is the whole geometry. For a 4x4 block
// the state base, its step and the coefficient list stay unset, and blockGeometry has to add them
// before g is used, because they depend on whether the block is one part of an 8x8 block.
void lumaGeometry(BlockGeometry& g, FgsMbState& state, FgsBlockKind kind, int block, bool field) {
  if (kind == FgsBlockKind::Luma8x8) {
    // block = 8x8 index; the whole 64-position 8x8 block.
    const uint8_t* scan = scan8x8(field);
    g.stateBase = 64 * block;
    g.stateStep = 1;
    g.first = 0;
    g.count = 64;
    // An 8x8 block keeps its progress in the entry of its first 4x4 block, so block 2 uses
    // aucLumaStart[8], and the value there runs up to 64 instead of 16.
    g.start = &state.aucLumaStart[4 * block];
    g.flags = &state.auc8x8Flags[block];
    for (int i = 0; i < 64; ++i) {
      g.coefficient[i] = 64 * block + scan[i];
    }
    return;
  }
  // block = 8x8-major position j of a 4x4 block, or 4q + m of part m of an 8x8 block coded as four parts.
  g.first = 0;
  g.count = 16;
  g.start = &state.aucLumaStart[block];
  // The start is indexed in 8x8-major order but the flags in raster order, so the two indices must
  // not be swapped.
  g.flags = &state.auc4x4Flags[k8x8MajorToRaster[block]];
}

}  // namespace

namespace fgs_internal {

// Maps a block's scan positions to two places: its state bytes, which lie stateStep apart from
// stateBase on, and its levels in the macroblock's coefficient array. The start and flags pointers
// lead into `state`, so writes through g change the macroblock's record.
void blockGeometry(BlockGeometry& g, FgsMbState& state, FgsBlockKind kind, int block, bool field, bool parts) {
  switch (kind) {
    case FgsBlockKind::Luma8x8:
      lumaGeometry(g, state, kind, block, field);
      return;
    case FgsBlockKind::Luma4x4: {
      lumaGeometry(g, state, kind, block, field);
      if (parts) {
        // Part m of the 8x8 block q: 8x8 scan positions 4i + m.
        const int q = block >> 2;
        const int m = block & 3;
        const uint8_t* scan = scan8x8(field);
        g.stateBase = 64 * q + m;
        g.stateStep = 4;
        for (int i = 0; i < 16; ++i) {
          // The four parts interleave: position 3 of part 2 of 8x8 block 1 (block 6) is scan index
          // 14, so its state byte is 64 + 14 = 78. Luma8x8 uses the same byte for that
          // coefficient, which lets clearUncodedLevels treat both forms alike.
          g.coefficient[i] = 64 * q + scan[4 * i + m];
        }
      } else {
        const uint8_t* scan = scan4x4(field);
        const int raster = k8x8MajorToRaster[block];
        // State bytes follow the 8x8-major block number and levels the raster one: block 2 has
        // state bytes 32..47, while its levels start at 16 * k8x8MajorToRaster[2].
        g.stateBase = 16 * block;
        g.stateStep = 1;
        for (int i = 0; i < 16; ++i) {
          g.coefficient[i] = 16 * raster + scan[i];
        }
      }
      return;
    }
    case FgsBlockKind::ChromaDc:
      // The four DC positions of a component lie 16 apart, in slot 0 of each of its 4x4 chroma
      // blocks. Position 2 of component 1 is state byte kChromaOffset + 96, which is also slot 0
      // of AC block 6.
      g.stateBase = FgsMbState::kChromaOffset + 64 * block;
      g.stateStep = 16;
      g.first = 0;
      g.count = 4;
      g.start = &state.aucChromaDcStart[block];
      g.flags = &state.aucChromaDcFlags[block];
      for (int i = 0; i < 4; ++i) {
        g.coefficient[i] = 256 + 64 * block + 16 * i;
      }
      return;
    case FgsBlockKind::ChromaAc: {
      const uint8_t* scan = scan4x4(field);
      g.stateBase = FgsMbState::kChromaOffset + 16 * block;
      g.stateStep = 1;
      // AC begins at position 1 because slot 0 holds the DC; from 0 on, an AC run could settle a
      // DC coefficient.
      g.first = 1;
      g.count = 16;
      g.start = &state.aucChromaAcStart[block];
      g.flags = &state.aucChromaAcFlags[block];
      for (int i = 0; i < 16; ++i) {
        g.coefficient[i] = 256 + 16 * block + scan[i];
      }
      return;
    }
  }
}

}  // namespace fgs_internal

namespace {

/// The state byte and the coefficient of one position of a pass block, as blockGeometry places them.
void positionOf(FgsBlockKind kind, int block, int position, bool field, bool parts, int& stateIndex, int& coefficient) {
  // Repeats the placement of blockGeometry for a single position, without filling a whole
  // coefficient list. The two must agree: significance runs mark state bytes through
  // blockGeometry, and refinement reads them through this function.
  switch (kind) {
    case FgsBlockKind::Luma8x8:
      stateIndex = 64 * block + position;
      coefficient = 64 * block + scan8x8(field)[position];
      return;
    case FgsBlockKind::Luma4x4:
      if (parts) {
        const int q = block >> 2;
        const int m = block & 3;
        stateIndex = 64 * q + m + 4 * position;
        coefficient = 64 * q + scan8x8(field)[4 * position + m];
      } else {
        stateIndex = 16 * block + position;
        coefficient = 16 * k8x8MajorToRaster[block] + scan4x4(field)[position];
      }
      return;
    case FgsBlockKind::ChromaDc:
      stateIndex = FgsMbState::kChromaOffset + 64 * block + 16 * position;
      coefficient = 256 + 64 * block + 16 * position;
      return;
    case FgsBlockKind::ChromaAc:
      stateIndex = FgsMbState::kChromaOffset + 16 * block + position;
      coefficient = 256 + 16 * block + scan4x4(field)[position];
      return;
  }
}

}  // namespace

// Marks one coefficient as done for this layer and charges it to the budget. The count goes up per
// call, not per byte, so a position must be settled only once; otherwise walkSlice would skip the
// macroblock while it still had something to code. The limit 384 is 256 luma plus 2 * 64 chroma
// coefficients. A null budget means no limit.
StatusCode FgsCoderBase::settle(WalkState& walk, FgsMbState& state, uint8_t& stateByte) {
  stateByte |= FgsMbState::kSettled;
  if (++state.usSettledCount > 384) {
    return fail(StatusCode::Failure, "more than 384 refinement coefficients settled in one macroblock");
  }
  if (walk.budget != nullptr) {
    --*walk.budget;
  }
  return StatusCode::Ok;
}

// Closes a block that carries no new coefficient. Its open positions still count as settled and
// still cost budget, although no run is coded for them. Moving the start to g.count keeps later
// cycles from visiting the block again.
StatusCode FgsCoderBase::settleBlock(WalkState& walk, FgsMbState& state, FgsBlockKind kind, int block, bool field,
                                     bool parts) {
  BlockGeometry g;
  blockGeometry(g, state, kind, block, field, parts);
  for (int i = g.first; i < g.count; ++i) {
    uint8_t& s = state.aucState[g.stateIndex(i)];
    if (isOpen(s)) {
      RETURN_IF_FAILED(settle(walk, state, s));
    }
  }
  *g.start = static_cast<uint8_t>(g.count);
  *g.flags |= FgsMbState::kBlockHandled;
  return StatusCode::Ok;
}

// Zero is not yet spent: with a budget of 10 the walk goes on after the tenth settled coefficient
// and stops after the eleventh. One run can settle several positions, so the value may drop well
// below -1.
bool FgsCoderBase::budgetSpent(const WalkState& walk) const {
  return walk.budget != nullptr && *walk.budget < 0;
}

// Codes at most one run and one new level per call, then moves the block's start to the next open
// position. Example: open positions 2, 5 and 9 with the first nonzero level at 9 give run 2;
// positions 2 and 5 are settled as zero, 9 becomes new, and the start moves to 16 as nothing open
// follows.
StatusCode FgsCoderBase::codeBlockSignificance(FgsSymbolCoder& coder, WalkState& walk, MacroblockData& refinement,
                                               FgsMbState& state, FgsBlockKind kind, int block, int cyclePosition,
                                               bool field, bool parts) {
  // The collecting pass gathers refinement symbols only and must leave state and budget alone, so
  // that the coding pass after it starts from the same point.
  if (walk.collecting) {
    return StatusCode::Ok;
  }
  // A finished block has nothing to code (most calls of a walk).
  const uint8_t start = kind == FgsBlockKind::ChromaDc   ? state.aucChromaDcStart[block]
                        : kind == FgsBlockKind::ChromaAc ? state.aucChromaAcStart[block]
                        : kind == FgsBlockKind::Luma8x8  ? state.aucLumaStart[4 * block]
                                                         : state.aucLumaStart[block];
  if (start >= (kind == FgsBlockKind::Luma8x8 ? 64 : kind == FgsBlockKind::ChromaDc ? 4 : 16)) {
    return StatusCode::Ok;
  }
  BlockGeometry g;
  blockGeometry(g, state, kind, block, field, parts);
  if (*g.start >= g.count) {
    return StatusCode::Ok;
  }
  int16_t* levels = refinement.m_pCoeff->m_asCoeff.data();
  // Luma blocks have to arrive with kBlockHandled already set, because any kind other than
  // ChromaDc would take the chroma AC flag here.
  if ((*g.flags & FgsMbState::kBlockHandled) == 0) {
    // The chroma coded-block flags are coded on the block's first visit.
    bool coded = false;
    // Only open positions count. A nonzero level at a position that is already significant is a
    // refinement and does not make the block coded.
    for (int i = g.first; i < g.count; ++i) {
      coded = coded || (isOpen(state.aucState[g.stateIndex(i)]) && levels[g.coefficient[i]] != 0);
    }
    const FgsSymbolCoder::Flag flag =
        kind == FgsBlockKind::ChromaDc ? FgsSymbolCoder::kChromaDcCodedBlock : FgsSymbolCoder::kChromaAcCodedBlock;
    RETURN_IF_FAILED(coder.codeHeaderFlag(flag, *walk.refinementNeighbourhood, block, coded));
    const int bit = kind == FgsBlockKind::ChromaDc ? kCbfCbDc + block : kCbfCbAc + block;
    refinement.setCodedBlockFlagBit(bit, coded, false);
    *g.flags |= FgsMbState::kBlockHandled | (coded ? FgsMbState::kBlockCoded : 0);
    if (!coded) {
      return settleBlock(walk, state, kind, block, field, parts);
    }
  }
  uint8_t positions[64];
  int count = 0;
  bool hadNew = false;
  int lastNew = -1;
  // The scan starts at g.first and not at the block's start, because a new coefficient of an
  // earlier cycle lies before the start and still has to set hadNew. Only positions from the start
  // on can join the run.
  for (int i = g.first; i < g.count; ++i) {
    const uint8_t s = state.aucState[g.stateIndex(i)];
    if (s & FgsMbState::kNewInPass) {
      hadNew = true;
      lastNew = i;
    }
    if (i >= *g.start && isOpen(s)) {
      positions[count++] = static_cast<uint8_t>(i);
    }
  }
  if (count == 0) {
    *g.start = static_cast<uint8_t>(g.count);
    return StatusCode::Ok;
  }
  FgsRunRequest request;
  request.kind = kind;
  request.positions = positions;
  request.count = count;
  // The end of the block may be signalled only after a new coefficient: a block without one has
  // been announced as coded, so its first run has to lead to a level.
  request.endOfBlockAllowed = hadNew;
  request.lastNewPosition = lastNew;
  request.cyclePosition = cyclePosition;
  // What a writer codes: the open positions before the next level, or the end of the block.
  int run = 0;
  while (run < count && levels[g.coefficient[positions[run]]] == 0) {
    ++run;
  }
  bool endOfBlock = run == count;
  RETURN_IF_FAILED(coder.codeSignificanceRun(request, run, endOfBlock));
  if (endOfBlock && !hadNew) {
    return fail(StatusCode::InvalidValue, "a refinement block promised a new coefficient and has none");
  }
  if (endOfBlock) {
    for (int n = 0; n < count; ++n) {
      RETURN_IF_FAILED(settle(walk, state, state.aucState[g.stateIndex(positions[n])]));
    }
    *g.start = static_cast<uint8_t>(g.count);
    return StatusCode::Ok;
  }
  // Checked before use, because run indexes positions[] and may come from the stream.
  if (run < 0 || run >= count) {
    return fail(StatusCode::InvalidValue, "refinement run %d over %d open positions", run, count);
  }
  const int position = positions[run];
  int16_t& level = levels[g.coefficient[position]];
  bool negative = level < 0;
  // Held in an int so that a level of -32768 becomes 32768 and fails the range check below instead
  // of wrapping.
  int magnitude = level < 0 ? -level : level;
  RETURN_IF_FAILED(coder.codeLevel(kind, negative, magnitude));
  if (magnitude < 1 || magnitude > 32767) {
    return fail(StatusCode::InvalidValue, "refinement level magnitude %d", magnitude);
  }
  // The skipped positions are settled only once the level is coded. If the stream ends inside the
  // level, they and the start stay as they were, and clearUncodedLevels treats them as never
  // coded.
  for (int n = 0; n < run; ++n) {
    RETURN_IF_FAILED(settle(walk, state, state.aucState[g.stateIndex(positions[n])]));
  }
  uint8_t& s = state.aucState[g.stateIndex(position)];
  RETURN_IF_FAILED(settle(walk, state, s));
  // The position is settled as well as new, so the refinement call that may follow at the same
  // position leaves it alone. The sign is kept in the state byte because refinement symbols are
  // relative to it.
  s |= static_cast<uint8_t>(FgsMbState::kNewInPass | (negative ? FgsMbState::kNegative : 0));
  // Seeds the history as if the last symbol had been 1, a step in the coefficient's own direction.
  state.aucHistory[g.stateIndex(position)] = 1;
  level = static_cast<int16_t>(negative ? -magnitude : magnitude);
  // The start jumps to the next open position, not to position + 1, so the walk makes no call for
  // positions in between that have nothing to code.
  int next = run + 1 < count ? positions[run + 1] : g.count;
  *g.start = static_cast<uint8_t>(next);
  return StatusCode::Ok;
}

// Codes one refinement step of a coefficient that was already significant. Symbol 0 means no
// change, 1 a step in the direction of the stored sign, 2 a step against it. With a negative base,
// level -1 gives symbol 1 and level +1 gives symbol 2.
StatusCode FgsCoderBase::codeCoefficientRefinement(FgsSymbolCoder& coder, WalkState& walk, MacroblockData& refinement,
                                                   FgsMbState& state, FgsBlockKind kind, int block, int position,
                                                   bool field, bool parts) {
  const int count = kind == FgsBlockKind::Luma8x8 ? 64 : kind == FgsBlockKind::ChromaDc ? 4 : 16;
  if (position < (kind == FgsBlockKind::ChromaAc ? 1 : 0) || position >= count) {
    return StatusCode::Ok;
  }
  int index = 0;
  int coefficient = 0;
  positionOf(kind, block, position, field, parts, index, coefficient);
  uint8_t& s = state.aucState[index];
  // Passes only positions that are significant and not yet settled, so a coefficient is refined at
  // most once per layer.
  if ((s & (FgsMbState::kSignificant | FgsMbState::kSettled)) != FgsMbState::kSignificant) {
    return StatusCode::Ok;
  }
  int16_t& level = refinement.m_pCoeff->m_asCoeff[coefficient];
  const bool baseNegative = (s & FgsMbState::kNegative) != 0;
  int symbol = level == 0 ? 0 : ((level < 0) == baseNegative ? 1 : 2);
  if (walk.collecting) {
    walk.symbols.push_back(symbol);
    return StatusCode::Ok;
  }
  uint8_t& history = state.aucHistory[index];
  // The last symbol selects the context, 0..2 for luma and 3..5 for chroma. After history 1 and
  // symbol 2 the byte is 6, so the next context is 2 for luma or 5 for chroma.
  const int context = (kind == FgsBlockKind::Luma4x4 || kind == FgsBlockKind::Luma8x8 ? 0 : 3) + (history & 3);
  RETURN_IF_FAILED(coder.codeRefinement(kind, context, symbol));
  if (symbol < 0 || symbol > 2) {
    return fail(StatusCode::InvalidValue, "refinement symbol %d", symbol);
  }
  const int sign = baseNegative ? -1 : 1;
  // The level is rebuilt from the symbol for a writer too, which leaves it with the -1, 0 or 1
  // that a reader gets.
  level = static_cast<int16_t>(symbol == 0 ? 0 : symbol == 1 ? sign : -sign);
  history = static_cast<uint8_t>((history << 2) | symbol);
  return settle(walk, state, s);
}

void FgsCoderBase::clearUncodedLevels(MacroblockData& base, MacroblockData& refinement, FgsMbState& state, bool field) {
  // Only what the stream carried may reach the quality: a stopped walk leaves levels it never coded.
  int16_t* levels = refinement.m_pCoeff->m_asCoeff.data();
  const auto keep = [&state](int index) { return (state.aucState[index] & FgsMbState::kSettled) != 0; };
  // State bytes of an 8x8 block are in 8x8 scan order whether it was coded whole or as four parts,
  // so one loop serves both. Without the 8x8 transform they are in 4x4 scan order per 8x8-major
  // block.
  if (base.m_bTransform8x8) {
    const uint8_t* scan = scan8x8(field);
    for (int q = 0; q < 4; ++q) {
      for (int k = 0; k < 64; ++k) {
        if (!keep(64 * q + k)) {
          levels[64 * q + scan[k]] = 0;
        }
      }
    }
  } else {
    const uint8_t* scan = scan4x4(field);
    for (int j = 0; j < 16; ++j) {
      const int blk = k8x8MajorToRaster[j];
      for (int k = 0; k < 16; ++k) {
        if (!keep(16 * j + k)) {
          levels[16 * blk + scan[k]] = 0;
        }
      }
    }
  }
  const uint8_t* scan = scan4x4(field);
  for (int b = 0; b < 8; ++b) {
    for (int k = 0; k < 16; ++k) {
      if (!keep(FgsMbState::kChromaOffset + 16 * b + k)) {
        // Slot 0 is the DC, settled through the ChromaDc kind; the other slots are AC positions in
        // scan order.
        levels[256 + 16 * b + (k == 0 ? 0 : scan[k])] = 0;
      }
    }
  }
}

FgsCoderBase::BaseTypeScope::BaseTypeScope(SliceHeader& refinement, const SliceHeader& base, bool active)
    : m_rHeader(refinement),
      m_uiType(refinement.slice_type),
      m_uiList0(refinement.num_ref_idx_l0_active),
      m_uiList1(refinement.num_ref_idx_l1_active) {
  if (active) {
    refinement.slice_type = base.slice_type;
    refinement.num_ref_idx_l0_active = base.num_ref_idx_l0_active;
    refinement.num_ref_idx_l1_active = base.num_ref_idx_l1_active;
  }
}

// Restores the header on each way out of walkSlice, early returns included. With an inactive scope
// it writes back the values saved at the start.
FgsCoderBase::BaseTypeScope::~BaseTypeScope() {
  m_rHeader.slice_type = m_uiType;
  m_rHeader.num_ref_idx_l0_active = m_uiList0;
  m_rHeader.num_ref_idx_l1_active = m_uiList1;
}

StatusCode FgsCoderBase::codeSlice(FgsSymbolCoder& coder, SliceHeader& refinementHeader, int64_t* budget,
                                   WalkResult& result) {
  // Emptied first, so that a walk that fails before collecting its macroblocks does not make the
  // loop below clear levels of the previous slice.
  m_auiSliceMbs.clear();
  const StatusCode status = walkSlice(coder, refinementHeader, budget, result);
  for (const uint32_t address : m_auiSliceMbs) {
    MacroblockData& base = m_pCurrMbData->getMbAt(pictureIndex(address));
    MacroblockData& refinement = m_cMbData.getMbAt(pictureIndex(address));
    if (!base.isPcm()) {
      // The levels are cleared whatever the walk returned. The field choice has to give the scan
      // that the walk used, or state bytes would be matched with the wrong levels.
      clearUncodedLevels(base, refinement, m_pStore[address], base.m_bFieldMb != 0 || m_pSliceHeader->field_pic_flag);
    }
  }
  return status;
}

StatusCode FgsCoderBase::walkSlice(FgsSymbolCoder& coder, SliceHeader& refinementHeader, int64_t* budget,
                                   WalkResult& result) {
  result = WalkResult();
  if (m_pCurrMbData == nullptr || m_pSliceHeader == nullptr || !m_pStore) {
    return fail(StatusCode::Failure, "refinement slice without a picture");
  }
  if (refinementHeader.isMbaffFrame()) {
    return fail(StatusCode::Failure, "refinement slices of MBAFF frames are not supported");
  }
  WalkState walk;
  walk.budget = budget;
  walk.cabac = refinementHeader.getPps().entropy_coding_mode_flag;
  walk.sliceQp = refinementHeader.getPps().pic_init_qp + refinementHeader.slice_qp_delta;
  walk.qpPredictor = walk.sliceQp;
  walk.lumaChromaSeparate = refinementHeader.luma_chroma_sep_flag;

  // Refined motion is coded as in a slice of the base's type, with its list sizes; the refinement records are
  // prepared for that for the whole walk.
  const bool motionRefinement = refinementHeader.adaptive_prediction_flag && m_pSliceHeader->slice_type != 2;
  const BaseTypeScope baseType(refinementHeader, *m_pSliceHeader, motionRefinement);
  RETURN_IF_FAILED(m_pCurrMbData->prepareSlice(*m_pSliceHeader, MbAccessMode::Read));
  RETURN_IF_FAILED(m_cMbData.prepareSlice(refinementHeader, MbAccessMode::Read));
  StatusCode started = coder.startSlice(refinementHeader, *m_pSliceHeader);
  if (started == StatusCode::Ok) {
    // The value set here is what a writer codes: 2 for a B slice of the base, otherwise 3. The
    // range check after the call covers a value that was read.
    int parameter = m_pSliceHeader->slice_type == 1 ? 2 : 3;
    started = coder.codeCycleParameter(parameter);
    if (started == StatusCode::Ok && (parameter < 1 || parameter > 3)) {
      started = fail(StatusCode::InvalidValue, "refinement cycle parameter %d", parameter);
    }
    walk.cycleParameter = parameter;
  }
  // A slice whose start cannot be read counts as absent, not as an error. Other failures are
  // passed on.
  if (started == StatusCode::EndOfBitstream || started == StatusCode::InvalidValue) {
    result.stopped = true;
    result.absent = true;
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(started);

  // Cycles.
  int ends[16];
  buildCycleEnds(refinementHeader, ends);
  const int cycleParameter = walk.cycleParameter;
  int lumaEnd[16];
  int acEnd[16];
  int dcEnd[16];
  const int cycles = buildScanCycleTables(ends, lumaEnd, acEnd, dcEnd, cycleParameter);

  // The slice's macroblocks.
  std::vector<uint32_t>& addresses = m_auiSliceMbs;
  collectSliceMbs(refinementHeader, addresses);

  // m, d and a are the next luma, chroma DC and chroma AC positions to walk. The cycle tables hold
  // inclusive ends, and a starts at 1 because AC has no position 0.
  int m = 0;
  int d = 0;
  int a = 1;
  for (int cycle = 0; cycle < cycles && (m < 16 || d < 4 || a < 16); ++cycle) {
    // A cycle has chroma only where its end moves on: with dcEnd 0, 0, 1 the second cycle codes no
    // DC. An acEnd of 0 in the first cycle covers no AC position.
    const bool hasDc = cycle == 0 || dcEnd[cycle] > dcEnd[cycle - 1];
    const bool hasAc = cycle == 0 ? acEnd[0] > 0 : acEnd[cycle] > acEnd[cycle - 1];
    const int lEnd = std::min(lumaEnd[cycle], 15);
    for (const uint32_t address : addresses) {
      const FgsMbState& progress = m_pStore[address];
      if ((progress.uiFlags & kHeaderCoded) != 0 && progress.usSettledCount >= 384) {
        // Every coefficient of the macroblock is coded for this layer: no cycle has anything left there.
        continue;
      }
      const int row = static_cast<int>(address / m_uiWidthMbs);
      const int col = static_cast<int>(address % m_uiWidthMbs);
      MacroblockNeighbourhood* baseNeighbourhood = nullptr;
      MacroblockNeighbourhood* refinementNeighbourhood = nullptr;
      RETURN_IF_FAILED(m_pCurrMbData->prepareMacroblock(baseNeighbourhood, row, col));
      RETURN_IF_FAILED(m_cMbData.prepareMacroblock(refinementNeighbourhood, row, col));
      walk.refinementNeighbourhood = refinementNeighbourhood;
      FgsMbState& state = m_pStore[address];
      MacroblockData& base = baseNeighbourhood->current();
      MacroblockData& refinement = refinementNeighbourhood->current();
      if (base.isPcm()) {
        continue;
      }
      const bool field = baseNeighbourhood->isFieldStructure();
      StatusCode status = StatusCode::Ok;
      // The header is coded on the first visit only, with any refined motion ahead of it; writer
      // and reader must keep this order.
      if ((state.uiFlags & kHeaderCoded) == 0) {
        if (motionRefinement && base.isInter()) {
          status = codeMotionRefinement(coder, *baseNeighbourhood, *refinementNeighbourhood);
        }
        if (status == StatusCode::Ok) {
          status = codeMbHeader(coder, walk, *baseNeighbourhood, *refinementNeighbourhood, state);
        }
      }
      const bool eightByEight = base.m_bTransform8x8 != 0;
      // One pass over the macroblock's positions of this cycle; collecting, it only lists the refinement symbols.
      const auto pass = [&]() {
        // At each position of a block: its significance run when the block's next open position is reached,
        // then the refinement of the coefficient there.
        const auto position = [&](FgsBlockKind kind, int block, bool significance, int cyclePosition,
                                  int refinementPosition, bool parts) {
          StatusCode positionStatus = StatusCode::Ok;
          if (significance) {
            positionStatus =
                codeBlockSignificance(coder, walk, refinement, state, kind, block, cyclePosition, field, parts);
          }
          if (positionStatus == StatusCode::Ok && !budgetSpent(walk)) {
            positionStatus = codeCoefficientRefinement(coder, walk, refinement, state, kind, block, refinementPosition,
                                                       field, parts);
          }
          return positionStatus;
        };
        StatusCode passStatus = StatusCode::Ok;
        const auto going = [&] { return passStatus == StatusCode::Ok && !budgetSpent(walk); };
        for (int q = 0; q < 4 && going(); ++q) {
          if (eightByEight && walk.cabac) {
            // The 8x8 block as one: cycle position k covers its 8x8 scan positions 4k..4k + 3.
            for (int k = m; k <= lEnd && going(); ++k) {
              for (int s = 0; s < 4 && going(); ++s) {
                // Luma positions of a cycle count in 4x4 scan units, so k = 2 covers p = 8..11 and
                // k = 15 ends the block at p = 63.
                const int p = 4 * k + s;
                const bool significance = (state.auc8x8Flags[q] & FgsMbState::kBlockCoded) &&
                                          p >= state.aucLumaStart[4 * q] && state.aucLumaStart[4 * q] < 64;
                passStatus = position(FgsBlockKind::Luma8x8, q, significance, k, p, false);
              }
            }
            continue;
          }
          for (int j = 4 * q; j < 4 * q + 4 && going(); ++j) {
            for (int k = m; k <= lEnd && going(); ++k) {
              // A run can reach past the cycle. If k = 0 places a new coefficient at 5 and the
              // next open position is 6, no run is coded here until a later cycle reaches k = 6.
              // Refinement is still tried at each k.
              passStatus = position(FgsBlockKind::Luma4x4, j, k >= state.aucLumaStart[j], k, k, eightByEight);
            }
          }
        }
        // With luma and chroma separated, chroma waits for a cycle that begins with all 16 luma
        // positions done.
        const bool chromaAllowed = !walk.lumaChromaSeparate || m >= 16;
        if (hasDc && chromaAllowed) {
          for (int c = 0; c < 2 && going(); ++c) {
            for (int j = d; j <= std::min(dcEnd[cycle], 3) && going(); ++j) {
              passStatus = position(FgsBlockKind::ChromaDc, c, j >= state.aucChromaDcStart[c], m, j, false);
            }
          }
        }
        if (hasAc && chromaAllowed) {
          for (int b = 0; b < 8 && going(); ++b) {
            for (int j = a; j <= std::min(acEnd[cycle], 15) && going(); ++j) {
              passStatus = position(FgsBlockKind::ChromaAc, b, j >= state.aucChromaAcStart[b], m, j, false);
            }
          }
        }
        return passStatus;
      };
      // A coder that groups refinements needs the pass's symbols before the first one is coded, so
      // the pass runs twice: once to list them, once to code.
      if (status == StatusCode::Ok && coder.groupsRefinements()) {
        walk.collecting = true;
        walk.symbols.clear();
        status = pass();
        walk.collecting = false;
        if (status == StatusCode::Ok) {
          status = coder.beginMacroblockPass(walk.symbols.data(), static_cast<int>(walk.symbols.size()));
        }
      }
      if (status == StatusCode::Ok) {
        status = pass();
      }
      if (status == StatusCode::Ok && coder.groupsRefinements()) {
        status = coder.endMacroblockPass();
      }
      // Tested before the general failure check, so that an error raised once the coder is
      // exhausted ends the walk normally. What was coded up to here stays, and codeSlice zeroes
      // the rest.
      if (status == StatusCode::EndOfBitstream || coder.isExhausted()) {
        result.stopped = true;
        return StatusCode::Ok;
      }
      RETURN_IF_FAILED(status);
      if (budgetSpent(walk)) {
        result.stopped = true;
        return StatusCode::Ok;
      }
    }
    m = std::min(16, lEnd + 1);
    if (hasDc) {
      d = std::min(4, dcEnd[cycle] + 1);
    }
    if (hasAc) {
      a = std::min(16, acEnd[cycle] + 1);
    }
    // Evaluated after m, d and a have moved on, so that the final cycle asks for no alignment.
    const bool last = !(m < 16 || d < 4 || a < 16) || cycle + 1 == cycles;
    const StatusCode status = coder.endCycle(!last && refinementHeader.m_cFgsVectorMode.fgs_cycle_aligned_fragment);
    if (status == StatusCode::EndOfBitstream) {
      result.stopped = true;
      return StatusCode::Ok;
    }
    RETURN_IF_FAILED(status);
    result.completedCycles = cycle + 1;
  }
  const StatusCode status = coder.finishSlice();
  // All cycles are complete by now, so a stream that ends here does not mark the result as
  // stopped.
  if (status == StatusCode::EndOfBitstream) {
    return StatusCode::Ok;
  }
  return status;
}

}  // namespace h264
