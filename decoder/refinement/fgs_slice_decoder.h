#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/refinement/fgs_coder_base.h"

namespace h264 {

class BitReadBuffer;
class MacroblockParser;
class MacroblockReconstructor;
class PictureMacroblockData;
class SliceHeader;
class TransformQuantizer;
class YuvBufferLayout;
class FgsCabacSymbolReader;
class FgsVlcSymbolReader;

/// Decodes the progressive-refinement slices of one picture at a time. The layer decoder opens a picture once its
/// base quality is decoded (`openPicture` with the picture's base slice header and macroblock data); each refinement
/// slice then refines all its macroblocks by one quality level (`decodeSlice`); `closePicture` when the picture is
/// done. After the slices the base records hold the refined, dequantised coefficients; `reconstructResidualPicture`
/// (FgsCoderBase) gives the refined residual.
///
/// A slice may be cut at any byte: decoding then stops at the last symbol read whole and keeps what came before;
/// the macroblocks of a cut slice take no later quality level of this picture, and those not reached keep the
/// quality below.
class FgsSliceDecoder : public FgsCoderBase {
public:
  FgsSliceDecoder();
  virtual ~FgsSliceDecoder();

  /// `parser` and `reconstructor` serve motion refinement; they may be null when no slice refines motion.
  StatusCode init(YuvBufferLayout* const* layouts, TransformQuantizer* transformQuantizer, MacroblockParser* parser,
                  MacroblockReconstructor* reconstructor);
  StatusCode uninit();

  /// `sliceHeader` is the picture's base slice header (kept, and updated to the quality decoded); `baseMbData` the
  /// picture's macroblock records, which are dequantised here once.
  StatusCode openPicture(SliceHeader& sliceHeader, PictureMacroblockData& baseMbData);
  StatusCode closePicture();
  /// One refinement slice whose header has been read; `reader` stands at the first bit of its slice data (the
  /// fragments of a cycle-aligned slice joined in it, with their starts). Ok also for a cut slice.
  StatusCode decodeSlice(SliceHeader& sliceHeader, BitReadBuffer& reader);

  bool isOpen() const { return m_bPictureOpen; }
  bool hasDecodedSlice() const { return m_bSliceDecoded; }
  /// A slice of the current picture ended before its last cycle (cut or truncated).
  bool isTruncated() const { return m_bTruncated; }
  bool isMotionRefined(unsigned layer) const { return layer < m_abMotionRefined.size() && m_abMotionRefined[layer]; }
  SliceHeader* getSliceHeader() const { return m_pSliceHeader; }
  PictureMacroblockData& getMbData() { return m_cMbData; }
  /// True after construction and `closePicture`: the picture level saves the residual fields and the store then.
  bool isStateSavePending() const { return m_bStateSavePending; }
  void clearStateSavePending() { m_bStateSavePending = false; }

private:
  StatusCode prepareRefinementRecords(SliceHeader& sliceHeader);
  bool acceptsSlice(const SliceHeader& sliceHeader);
  void setSliceLevel(const SliceHeader& sliceHeader, uint8_t level);

  MacroblockParser* m_pcMacroblockParser = nullptr;
  MacroblockReconstructor* m_pcMacroblockReconstructor = nullptr;
  std::unique_ptr<FgsCabacSymbolReader> m_pCabacReader;
  std::unique_ptr<FgsVlcSymbolReader> m_pVlcReader;
  bool m_bPictureOpen = false;
  bool m_bSliceDecoded = false;
  bool m_bTruncated = false;
  bool m_bStateSavePending = true;
  std::array<bool, 8> m_abMotionRefined{};
  /// Per macroblock the quality level decoded; 255 once a slice was cut there, so that no later level of the
  /// picture is parsed for it.
  std::vector<uint8_t> m_aucMbLevel;
  std::vector<uint32_t> m_auiAddresses;
};

}  // namespace h264
