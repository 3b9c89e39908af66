/*
 * Sets up the CABAC context states of a refinement slice and picks the one for a given header flag
 * or scan position. startSlice takes the slice type and cabac_init_idc from the base slice and the
 * QP from the refinement slice, then builds the states; restart repeats this from the remembered
 * values, so startSlice has to come first. The selectors return references into the state arrays,
 * so a state keeps its adaptation until the next rebuild. Header flags look at bits already stored
 * for the neighbours and for earlier blocks of the same macroblock, so coding order matters.
 */
#include "common/refinement/fgs_cabac_contexts.h"

#include <algorithm>

#include "common/macroblock/block_index.h"
#include "common/macroblock/cabac_context_init_table.h"
#include "common/macroblock/cabac_tables.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

using namespace cabac;

namespace {

/// H.264 block categories of the residual contexts: luma 4x4 2, luma 8x8 5, chroma DC 3, chroma AC 4.
constexpr int kCategory[4] = {2, 5, 3, 4};

void initRun(CabacContextState* states, int count, int sliceType, int idc, int first, int qp) {
  const int16_t* mn = cabacContextInit(sliceType, idc, first);
  for (int i = 0; i < count; ++i) {
    // The table holds an (m, n) pair per context, so context i reads entries 2 * i and 2 * i + 1.
    states[i].init(mn + 2 * i, qp);
  }
}

bool isAvailable(const MacroblockNeighbourhood& nb, const MacroblockData& record) {
  // Compares addresses, not contents: one placeholder record stands in for a missing neighbour.
  return &record != &nb.unavailable();
}

}  // namespace

void FgsCabacContexts::startSlice(const SliceHeader& refinementSlice, const SliceHeader& baseSlice) {
  m_iSliceType = static_cast<int>(baseSlice.slice_type);
  m_iCabacInitIdc = static_cast<int>(baseSlice.cabac_init_idc);
  // The sum stays unclamped, also for getSliceQp; init limits only its own copy to 0..51.
  m_iQp = refinementSlice.getPps().pic_init_qp + refinementSlice.slice_qp_delta;
  restart();
}

void FgsCabacContexts::init(int sliceType, int cabacInitIdc, int qp) {
  qp = std::clamp(qp, 0, 51);
  initRun(cbpLuma, 4, sliceType, cabacInitIdc, kCtxCbpLuma, qp);
  initRun(cbpChromaDc, 4, sliceType, cabacInitIdc, kCtxCbpChroma, qp);
  initRun(cbpChromaAc, 4, sliceType, cabacInitIdc, kCtxCbpChroma + 4, qp);
  initRun(transform, 3, sliceType, cabacInitIdc, kCtxTransform8x8, qp);
  initRun(deltaQp, 4, sliceType, cabacInitIdc, kCtxDeltaQp, qp);
  initRun(codedBlock[0], 4, sliceType, cabacInitIdc, kCtxCodedBlockFlag + kCodedBlockFlagOffset[2], qp);
  initRun(codedBlock[1], 4, sliceType, cabacInitIdc, kCtxCodedBlockFlag + kCodedBlockFlagOffset[3], qp);
  initRun(codedBlock[2], 4, sliceType, cabacInitIdc, kCtxCodedBlockFlag + kCodedBlockFlagOffset[4], qp);
  for (int kind = 0; kind < 4; ++kind) {
    const int category = kCategory[kind];
    if (category == 5) {
      initRun(significance[kind], 15, sliceType, cabacInitIdc, kCtxSignificance8x8Frame, qp);
      initRun(last[kind], 9, sliceType, cabacInitIdc, kCtxLast8x8Frame, qp);
      initRun(level[kind], 10, sliceType, cabacInitIdc, kCtxLevel8x8, qp);
    } else {
      // The last coefficient of a block needs no flag, so n coefficients take n - 1 contexts: 3
      // for chroma DC, 14 for chroma AC, 15 for luma 4x4. The entries beyond that are not set
      // here, which is why the lookups clamp the position.
      const int count = category == 3 ? 3 : category == 4 ? 14 : 15;
      initRun(significance[kind], count, sliceType, cabacInitIdc, kCtxSignificanceFrame + kSignificanceOffset[category],
              qp);
      initRun(last[kind], count, sliceType, cabacInitIdc, kCtxLastFrame + kSignificanceOffset[category], qp);
      initRun(level[kind], category == 3 ? 9 : 10, sliceType, cabacInitIdc, kCtxLevel + kLevelOffset[category], qp);
    }
  }
  // By H.264's rule ((m * qp) >> 4) + n this pair gives 64 at every QP, the least skewed starting
  // state.
  const int16_t flat[2] = {0, 64};
  for (CabacContextState& state : refinement) {
    state.init(flat, qp);
  }
}

CabacContextState& FgsCabacContexts::headerFlag(FgsSymbolCoder::Flag flag, const MacroblockNeighbourhood& nb,
                                                int block) {
  const MacroblockData& self = nb.current();
  const MacroblockData& left = nb.getLeftMb();
  const MacroblockData& above = nb.getAboveMb();
  const bool hasLeft = isAvailable(nb, left);
  const bool hasAbove = isAvailable(nb, above);
  switch (flag) {
    case FgsSymbolCoder::kLumaCbp: {
      // A condition is 1 when the neighbouring 8x8 block has no new coefficient; an unavailable one counts as set.
      const auto bitOf = [](const MacroblockData& record, int q) { return (record.m_uiCbp >> (24 + q)) & 1; };
      // Blocks 1 and 3 find their left neighbour inside the macroblock, so each bit must be stored
      // before the next block is coded. For block 3 with bit 2 set and bit 1 clear, a = 0 and b =
      // 1, which selects context 2.
      const int a = (block & 1) ? !bitOf(self, block - 1) : (hasLeft && !bitOf(left, block + 1));
      const int b = (block & 2) ? !bitOf(self, block - 2) : (hasAbove && !bitOf(above, block + 2));
      return cbpLuma[a + 2 * b];
    }
    case FgsSymbolCoder::kChromaDcCbp:
    case FgsSymbolCoder::kChromaAcCbp: {
      // With chroma pattern 1 on the left and 2 above, the DC flag uses context 3 and the AC flag
      // context 2.
      const int minimum = flag == FgsSymbolCoder::kChromaDcCbp ? 1 : 2;
      const int a = hasLeft && left.getCbpChroma() >= minimum;
      const int b = hasAbove && above.getCbpChroma() >= minimum;
      return (flag == FgsSymbolCoder::kChromaDcCbp ? cbpChromaDc : cbpChromaAc)[a + 2 * b];
    }
    case FgsSymbolCoder::kTransform8x8: {
      const int a = hasLeft && left.m_bTransform8x8;
      const int b = hasAbove && above.m_bTransform8x8;
      return transform[a + b];
    }
    case FgsSymbolCoder::kLumaCodedBlock: {
      const auto bitOf = [](const MacroblockData& record, int blk) { return (record.m_uiCodedBlockFlags >> blk) & 1; };
      const int a = (block & 3) ? bitOf(self, block - 1) : (hasLeft && bitOf(left, block + 3));
      const int b = (block >= 4) ? bitOf(self, block - 4) : (hasAbove && bitOf(above, block + 12));
      return codedBlock[0][a + 2 * b];
    }
    case FgsSymbolCoder::kChromaDcCodedBlock: {
      const int bit = kCbfCbDc + block;
      const int a = hasLeft && left.getCodedBlockFlagBit(bit);
      const int b = hasAbove && above.getCodedBlockFlagBit(bit);
      return codedBlock[1][a + 2 * b];
    }
    case FgsSymbolCoder::kChromaAcCodedBlock: {
      // Block 6 is component 1, k = 2: its left neighbour is k = 3 of the left macroblock, its
      // upper one k = 0 of this macroblock.
      const int component = block >> 2;
      const int k = block & 3;
      const int base = kCbfCbAc + 4 * component;
      const int a =
          (k & 1) ? self.getCodedBlockFlagBit(base + k - 1) : (hasLeft && left.getCodedBlockFlagBit(base + k + 1));
      const int b =
          (k & 2) ? self.getCodedBlockFlagBit(base + k - 2) : (hasAbove && above.getCodedBlockFlagBit(base + k + 2));
      return codedBlock[2][a + 2 * b];
    }
  }
  // A flag without a case above falls back to the last refinement context.
  return refinement[21];
}

CabacContextState& FgsCabacContexts::significanceAt(FgsBlockKind kind, int position) {
  switch (kind) {
    case FgsBlockKind::Luma8x8:
      return significance[1][kSignificance8x8Frame[std::min(position, 62)]];
    case FgsBlockKind::ChromaDc:
      return significance[2][std::min(position, 2)];
    case FgsBlockKind::ChromaAc:
      // AC scan positions start at 1, so position 1 takes context 0 and position 14 context 13.
      return significance[3][std::clamp(position - 1, 0, 13)];
    case FgsBlockKind::Luma4x4:
      break;
  }
  return significance[0][std::min(position, 14)];
}

CabacContextState& FgsCabacContexts::lastAt(FgsBlockKind kind, int position) {
  switch (kind) {
    case FgsBlockKind::Luma8x8:
      return last[1][kLast8x8[std::min(position, 62)]];
    case FgsBlockKind::ChromaDc:
      return last[2][std::min(position, 2)];
    case FgsBlockKind::ChromaAc:
      return last[3][std::clamp(position - 1, 0, 13)];
    case FgsBlockKind::Luma4x4:
      break;
  }
  return last[0][std::min(position, 14)];
}

}  // namespace h264
