/*
 * Derives the three component records from one luma QP. The overload that takes a neighbourhood
 * only gathers the QP and the PPS offsets and leaves the work to the plain one.
 */
#include "common/macroblock/transform/quantizer_base.h"

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

void QuantizerBase::setQp(const MacroblockNeighbourhood& neighbourhood, bool intra) {
  const PictureParameterSet& pps = neighbourhood.sliceHeader().getPps();
  setQp(neighbourhood.current().m_ucQp, pps.chroma_qp_index_offset, pps.second_chroma_qp_index_offset, intra);
}

void QuantizerBase::setQp(int qp, int cbOffset, int crOffset, bool intra) {
  m_cLumaParams.set(qp, intra);
  m_cChromaParams.set(chromaQp(qp, cbOffset), intra);
  m_cCrParams.set(chromaQp(qp, crOffset), intra);
  // Comes last because an override reads the records filled above.
  paramsChanged();
}

}  // namespace h264
