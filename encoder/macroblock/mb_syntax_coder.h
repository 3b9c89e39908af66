#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

struct MacroblockData;
class MacroblockNeighbourhood;
class MbSyntaxWriterIf;
class RdCostModelIf;
class SliceHeader;

/// Decides which syntax elements one macroblock carries and in which order (H.264 clause 7.3.5 with the scalable
/// elements), and writes them through the writer bound for the slice: the CABAC or CAVLC writer of the stream, or the
/// macroblock encoder's own counting writer when it measures candidates. Its partial writers are the steps of
/// `encode`, for counting the bits of one part.
///
/// The record must be complete when it is written: mode, sub-modes and directions, 1-based reference indices,
/// vector differences, the CBP word (bits 24..27 luma, 28..29 chroma), QP (equal to the predicted QP where no
/// mb_qp_delta is coded), the transform flag and the levels.
class MbSyntaxCoder {
public:
  MbSyntaxCoder() = default;
  virtual ~MbSyntaxCoder() = default;
  MbSyntaxCoder(const MbSyntaxCoder&) = delete;
  MbSyntaxCoder& operator=(const MbSyntaxCoder&) = delete;

  /// Binds the writer and the cost model for a slice whose header has been written.
  StatusCode prepareSlice(const SliceHeader& sliceHeader, MbSyntaxWriterIf* writer, RdCostModelIf* costModel);
  StatusCode uninit();

  /// One macroblock. `baseMb` is the co-located base-layer macroblock, or null; base_mode_flag is sent, as the
  /// decoder reads it, when the slice has a base layer and the record's up-sampled base data is marked available
  /// (`m_bBaseLayerAvailable`). With `writeEndOfSlice` the
  /// end-of-slice element follows; for the last macroblock the slice is then closed, once: callers do not close it
  /// again.
  StatusCode encode(MacroblockNeighbourhood& mb, MacroblockNeighbourhood* baseMb, bool lastMacroblock,
                    bool writeEndOfSlice);
  /// The motion of an inter macroblock in a motion-refinement pass.
  StatusCode encodeMotion(MacroblockNeighbourhood& mb, const MacroblockData& base);
  /// Closes the slice unless `encode` has closed it already.
  StatusCode closeSlice();
  bool isSliceClosed() const { return m_bSliceClosed; }
  /// Whether a slice has been prepared (and not uninitialised since).
  bool isPrepared() const { return m_bPrepared; }

  // Partial writers, each a step of `encode`.
  StatusCode writeLumaBlock4x4(MacroblockNeighbourhood& mb, int block);
  StatusCode writeChromaDc(MacroblockNeighbourhood& mb);
  StatusCode writeChromaAcCb(MacroblockNeighbourhood& mb);
  StatusCode writeChromaAcCr(MacroblockNeighbourhood& mb);
  StatusCode writeIntra16x16Residual(MacroblockNeighbourhood& mb, bool acPresent);
  StatusCode writeMotionPredFlags(MacroblockNeighbourhood& mb, int mode, int list);
  StatusCode writeRefIndices(MacroblockNeighbourhood& mb, int mode, int list);
  StatusCode writeMvds(MacroblockNeighbourhood& mb, int mode, int list);

  MbSyntaxWriterIf* getWriter() const { return m_pWriter; }

private:
  StatusCode writeIntraModes(MacroblockNeighbourhood& mb);
  StatusCode writeResidual(MacroblockNeighbourhood& mb, bool transform8x8Allowed);
  StatusCode writeChroma(MacroblockNeighbourhood& mb, int chroma);
  StatusCode writeMotionPredFlagsIf(MacroblockNeighbourhood& mb, int mode, int list, const MacroblockData* base);
  void clearUnusedMotionPredFlags(MacroblockData& current, bool bSlice) const;

  MbSyntaxWriterIf* m_pWriter = nullptr;
  RdCostModelIf* m_pCostModel = nullptr;
  const SliceHeader* m_pSliceHeader = nullptr;
  bool m_bPrepared = false;
  bool m_bEntropyCodingMode = false;
  bool m_bPrevMbSkipped = false;
  bool m_bSliceClosed = false;
};

}  // namespace h264
