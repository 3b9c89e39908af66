/*
 * Builds the table of signed code lengths that the header's rate lookups index by vector
 * difference, negative or positive, through a pointer to its middle.
 */
#include "encoder/search/mv_bit_cost_table.h"

#include "common/base/arithmetic.h"

namespace h264 {

int MvBitCostTable::codeLength(int v) {
  return expGolombLength(signedCodeNumber(v));
}

StatusCode MvBitCostTable::init(int maxMv, RdCostModelIf* model) {
  if (model == nullptr) {
    return fail(StatusCode::Failure, "motion-vector cost table: no rate-distortion model");
  }
  m_pRdCostModel = model;
  const uint32_t size = 8 * static_cast<uint32_t>(maxMv) + 32;
  // A kept table also keeps the current predictor; a rebuild resets it to zero.
  if (size == m_uiBuiltSize && !m_piTable.empty()) {
    return StatusCode::Ok;
  }
  m_uiBuiltSize = size;
  m_piTable.assign(4 * size, 0);
  // For maxMv 2, size is 48 and half 96: 192 entries cover -96 to 95.
  const int half = 2 * static_cast<int>(size);
  for (int i = 0; i < 4 * static_cast<int>(size); ++i) {
    m_piTable[i] = codeLength(i - half);
  }
  m_piCentre = m_piTable.data() + half;
  setPredictor(MotionVector());
  return StatusCode::Ok;
}

StatusCode MvBitCostTable::uninit() {
  m_piTable.clear();
  m_piTable.shrink_to_fit();
  m_piCentre = nullptr;
  // With size 0, getBits and componentBits compute lengths instead of reading the null centre.
  m_uiBuiltSize = 0;
  return StatusCode::Ok;
}

}  // namespace h264
