#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

struct MacroblockData;
struct MacroblockData;
class MacroblockNeighbourhood;
class MbSyntaxReaderIf;
class TransformQuantizer;

/// Turns the macroblock-layer syntax of one macroblock (H.264 clause 7.3.5) into its MacroblockData record: which
/// elements are present, in which order, and what is inferred when they are absent. Every symbol is read through the
/// MbSyntaxReaderIf bound to the slice.
///
/// The parser only parses: motion vectors are not derived (the differences are stored), reference pictures are
/// attached where the slice's lists name them, and residuals stay quantised levels in raster order of their blocks.
/// After parsing, bits 0..15 of a macroblock's CBP mark the 4x4 luma blocks that have levels (an 8x8 transform
/// block marks its four), which deblocking relies on.
class MacroblockParser {
public:
  /// Concealment modes of concealMacroblock(): 100 + the "-ec" value.
  enum ConcealmentMode : int { kConcealBaseMotion = 101, kConcealPictureCopy = 102, kConcealMode0 = 103 };

  MacroblockParser() = default;
  virtual ~MacroblockParser() = default;
  MacroblockParser(const MacroblockParser&) = delete;
  MacroblockParser& operator=(const MacroblockParser&) = delete;

  StatusCode init(TransformQuantizer* transform);
  StatusCode uninit();
  /// Binds the reader of the slice that starts (after its startSlice()).
  StatusCode setSymbolReader(MbSyntaxReaderIf* reader);

  /// One macroblock of an H.264/AVC slice (NAL unit types 1 and 5).
  StatusCode parseAvcMacroblock(MacroblockNeighbourhood& mb, bool& endOfSlice);
  /// One macroblock of a scalable slice (types 20 and 21).
  StatusCode parseScalableMacroblock(MacroblockNeighbourhood& mb, bool& endOfSlice);
  /// Motion refinement inside a progressive-refinement slice.
  StatusCode parseMotionRefinement(MacroblockNeighbourhood& mbRef, MacroblockNeighbourhood& mbBase);
  /// Fills a macroblock without reading anything (ConcealmentMode); other modes leave it as it is.
  StatusCode concealMacroblock(MacroblockNeighbourhood& mb, const MacroblockData* baseMbFrame,
                               const MacroblockData* baseMbField, int mode);

private:
  StatusCode checkStarted() const;
  void setSkippedMbMode(MacroblockNeighbourhood& mb, bool avcSlice);
  StatusCode readMacroblockMode(MacroblockNeighbourhood& mb);
  StatusCode readIntraModes(MacroblockNeighbourhood& mb);
  StatusCode readRefIdxAvc(MacroblockNeighbourhood& mb, int list);
  StatusCode readRefIdxScalable(MacroblockNeighbourhood& mb, int list);
  /// The sub-macroblock modes of an 8x8 macroblock; a direct 8x8 block is marked bi-predictive with reference
  /// index 1 and no vector difference until direct prediction fills it.
  StatusCode readSubMacroblockModes(MacroblockNeighbourhood& mb);
  StatusCode readMvds(MacroblockNeighbourhood& mb, int list);
  StatusCode readMotionPredFlags(MacroblockNeighbourhood& mb, int list);
  StatusCode readMotionPredFlagsRefinement(MacroblockNeighbourhood& mb, const MacroblockData& base, int list);
  StatusCode readResidual(MacroblockNeighbourhood& mb, bool allowTransform8x8, bool hasBaseLayer, bool scalable);
  StatusCode readChroma(MacroblockNeighbourhood& mb, int chroma);
  void attachReference(MacroblockNeighbourhood& mb, int list, int blk, bool wholeMacroblock);

  TransformQuantizer* m_pTransform = nullptr;
  MbSyntaxReaderIf* m_pReader = nullptr;
  bool m_bStarted = false;
  bool m_bPrevMbSkipped = false;
};

}  // namespace h264
