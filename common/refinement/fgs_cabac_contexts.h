#pragma once

#include <cstdint>

#include "common/macroblock/cabac_context_state.h"
#include "common/refinement/fgs_symbol_coder.h"

namespace h264 {

class MacroblockNeighbourhood;
class SliceHeader;

/// The CABAC context states of a refinement slice, which the writer and the reader keep alike: H.264's
/// coded_block_pattern, transform_size_8x8_flag, mb_qp_delta, coded_block_flag, significance, last and level contexts
/// (frame-coded sets, by block kind), and 22 contexts of the refinement symbols.
struct FgsCabacContexts {
  CabacContextState cbpLuma[4];
  CabacContextState cbpChromaDc[4];
  CabacContextState cbpChromaAc[4];
  CabacContextState transform[3];
  CabacContextState codedBlock[3][4];  ///< luma 4x4, chroma DC, chroma AC
  CabacContextState deltaQp[4];
  CabacContextState significance[4][15];  ///< by FgsBlockKind
  CabacContextState last[4][15];
  CabacContextState level[4][10];
  CabacContextState refinement[22];

  /// Contexts of a refinement slice: those of the base slice's type and cabac_init_idc at the refinement slice's QP.
  void startSlice(const SliceHeader& refinementSlice, const SliceHeader& baseSlice);
  /// The slice's contexts afresh, where a fragment starts.
  void restart() { init(m_iSliceType, m_iCabacInitIdc, m_iQp); }
  /// The refinement slice's QP.
  int getSliceQp() const { return m_iQp; }
  /// The context of a header flag from the refinement records of the macroblock and its neighbours.
  CabacContextState& headerFlag(FgsSymbolCoder::Flag flag, const MacroblockNeighbourhood& refinement, int block);
  CabacContextState& significanceAt(FgsBlockKind kind, int position);
  CabacContextState& lastAt(FgsBlockKind kind, int position);

private:
  /// Contexts of a slice of type `sliceType` (0 P, 1 B, 2 I) with `cabacInitIdc` at `qp`.
  void init(int sliceType, int cabacInitIdc, int qp);

  int m_iSliceType = 0;
  int m_iCabacInitIdc = 0;
  int m_iQp = 0;
};

}  // namespace h264
