#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/base/status.h"

namespace h264 {

class ControlMngInterface;
class HeaderSyntaxReaderIf;
class MacroblockParser;
class NalUnitReader;
class ParameterSetStore;
class PictureMacroblockData;
class SliceHeader;
struct MacroblockData;

/// Turns an opened slice NAL unit into a SliceHeader and drives the macroblock parser over its slice data (H.264
/// clause 7.3.4). It reads the first slice-header fields itself, because they name the parameter sets the header is
/// built on, and handles the short scalable NAL unit that follows a base-layer picture, which carries only the marking
/// of the base representation.
class SliceSyntaxReader {
public:
  SliceSyntaxReader() = default;
  virtual ~SliceSyntaxReader() = default;
  SliceSyntaxReader(const SliceSyntaxReader&) = delete;
  SliceSyntaxReader& operator=(const SliceSyntaxReader&) = delete;

  StatusCode init(HeaderSyntaxReaderIf* headerReader, ParameterSetStore* parameterSets, MacroblockParser* parser,
                  ControlMngInterface* control);
  StatusCode uninit();

  /// Reads the header of the slice that `nalUnit` has opened. A header made before a failure is handed out anyway.
  /// `fragmentMbCount` is the macroblock count kept from the first fragment of a progressive-refinement slice.
  StatusCode readSliceHeader(NalUnitReader& nalUnit, std::unique_ptr<SliceHeader>& sliceHeader,
                             unsigned fragmentMbCount = 0, bool fragmentFlag = false);
  /// The marking of the base representation carried by the short scalable NAL unit after an H.264/AVC picture.
  StatusCode readBaseRepresentationMarking(unsigned nalUnitType, unsigned nalRefIdc, unsigned dependencyId,
                                           unsigned qualityLevel, bool useBasePredictionFlag, SliceHeader& sliceHeader);
  /// The macroblock loop of an H.264/AVC slice; `mbCount` receives the number of macroblocks read.
  StatusCode readSliceData(SliceHeader& sliceHeader, unsigned& mbCount);
  /// The same loop for a slice of a layer decoder over its picture's macroblock data.
  StatusCode readScalableSliceData(SliceHeader& sliceHeader, PictureMacroblockData& pictureData, int passThrough,
                                   unsigned& mbCount);
  /// A macroblock pass over a whole picture for concealment.
  StatusCode concealPicture(SliceHeader& sliceHeader, PictureMacroblockData& pictureData,
                            const PictureMacroblockData* colocated, const PictureMacroblockData* baseFirst,
                            const PictureMacroblockData* baseSecond, int mode, bool flag, unsigned& mbCounter);

  /// What the loss analysis knows of a lost picture.
  struct LostPicture {
    unsigned nalUnitType = 1;
    unsigned layerLevels = 0;  ///< Temporal levels of the picture's layer.
    unsigned topLevels = 0;
    unsigned layerGopSize = 1;
    unsigned topGopSize = 1;
    unsigned frameNum = 0;
    unsigned pocPosition = 0;
    unsigned temporalLevel = 0;
    unsigned layerIndex = 0;
  };
  /// A header for a lost picture, on the parameter sets of `base`: the slice type, reference marking and list-0
  /// reordering that a picture at that place of a hierarchical group has. It is marked as not read from the stream.
  static StatusCode createLostSliceHeader(const SliceHeader& base, const LostPicture& lost,
                                          std::unique_ptr<SliceHeader>& sliceHeader);

private:
  /// Marks the slice group of the slice in the picture's macroblock data.
  void markSliceGroup(const SliceHeader& sliceHeader);

  HeaderSyntaxReaderIf* m_pHeaderReader = nullptr;
  ParameterSetStore* m_pParameterSets = nullptr;
  MacroblockParser* m_pParser = nullptr;
  ControlMngInterface* m_pControl = nullptr;
  bool m_bInitialised = false;
  unsigned m_uiAvcPpsId = 0;
  unsigned m_uiAvcSpsId = 0;
  unsigned m_uiAvcPicOrderCntLsb = 0;
};

}  // namespace h264
