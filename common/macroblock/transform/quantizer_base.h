#pragma once

#include "common/macroblock/transform/quant_params.h"

namespace h264 {

class MacroblockNeighbourhood;

/// The quantiser parameters of the current macroblock for luma, Cb and Cr.
class QuantizerBase {
public:
  virtual ~QuantizerBase() = default;

  /// From the current macroblock's QP, the slice's PPS offsets (chroma_qp_index_offset for Cb,
  /// second_chroma_qp_index_offset for Cr) and H.264 Table 8-15.
  void setQp(const MacroblockNeighbourhood& neighbourhood, bool intra);
  /// The same from plain values.
  void setQp(int qp, int cbOffset, int crOffset, bool intra);

  QuantParams m_cLumaParams;
  QuantParams m_cChromaParams;  ///< Cb, and Cr when both offsets agree
  QuantParams m_cCrParams;

protected:
  /// Called after each setQp, for what a quantiser derives from the records once per QP.
  virtual void paramsChanged() {}
};

}  // namespace h264
