/*
 * Allocates the context states and fills them from a table of pairs; a non-positive dimension or a
 * failed allocation leaves no states, which init then reports as Failure.
 */
#include "common/macroblock/cabac_context_array.h"

#include <new>

namespace h264 {

CabacContextArray::CabacContextArray(int rows, int columns) : m_iColumns(columns), m_iRows(rows) {
  if (rows > 0 && columns > 0) {
    m_pStates.reset(new (std::nothrow) CabacContextState[static_cast<size_t>(rows) * columns]);
  }
}

StatusCode CabacContextArray::init(const int16_t* mnTable, int sliceQp) {
  if (!m_pStates) {
    return fail(StatusCode::Failure, "CABAC: a context array without states cannot be initialised");
  }
  const int count = m_iRows * m_iColumns;
  for (int i = 0; i < count; i++) {
    m_pStates[i].init(mnTable + 2 * i, sliceQp);
  }
  return StatusCode::Ok;
}

// Frees the states but keeps the dimensions; since nothing reallocates, a later init fails.
void CabacContextArray::uninit() {
  m_pStates.reset();
}

}  // namespace h264
