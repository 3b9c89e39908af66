#pragma once

#include <cstdint>
#include <memory>

#include "common/base/status.h"
#include "common/macroblock/cabac_context_state.h"

namespace h264 {

/// The context states of one syntax-element group: rows (usually a slice-type or block-category variant) by columns
/// (the context index increment), row-major.
class CabacContextArray {
public:
  CabacContextArray(int rows, int columns);

  /// State i from the pair (mnTable[2i], mnTable[2i + 1]) at `sliceQp`, in storage order. Failure without states.
  StatusCode init(const int16_t* mnTable, int sliceQp);
  void uninit();

  CabacContextState& get(int row, int column) { return m_pStates[row * m_iColumns + column]; }
  const CabacContextState& get(int row, int column) const { return m_pStates[row * m_iColumns + column]; }
  CabacContextState* row(int r) { return &m_pStates[r * m_iColumns]; }
  int getRows() const { return m_iRows; }
  int getColumns() const { return m_iColumns; }
  int getSize() const { return m_pStates ? m_iRows * m_iColumns : 0; }

private:
  std::unique_ptr<CabacContextState[]> m_pStates;
  int32_t m_iColumns = 0;
  int32_t m_iRows = 0;
};

}  // namespace h264
