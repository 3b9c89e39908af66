#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/base/status.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/slice_group_coded_flags.h"

namespace h264 {

class SequenceParameterSet;
class SliceHeader;
class SliceGroupMap;
class ResizeParameters;
struct SliceDeblockingRecord;

/// How a slice walks the macroblock records (`PictureMacroblockData::prepareSlice`).
enum class MbAccessMode : int {
  Read = 0,         ///< A coded picture: reconstruction, motion compensation, refinement passes, base-layer reads.
  Parse = 1,        ///< The decoder parsing a new slice: records get the slice number and a cleared mode; their
                    ///< levels are the parser's to clear.
  Reconstruct = 2,  ///< The decoder re-reading a slice (as Read).
  Code = 3,         ///< The encoder coding a new slice (as Parse, with the levels cleared and a QP override).
  Filter = 4,       ///< Picture-wide passes: neighbours regardless of their slice.
};

/// The macroblock records of one picture of one layer, frame-ordered: frame macroblock (x, y) at y * W + x. A field
/// picture interleaves its rows (top field row r at frame row 2r, bottom at 2r + 1); an MBAFF pair is at rows 2r and
/// 2r + 1. One more record, the unavailable one, stands for every neighbour that is not there.
class PictureMacroblockData {
public:
  PictureMacroblockData();
  ~PictureMacroblockData();
  PictureMacroblockData(const PictureMacroblockData&) = delete;
  PictureMacroblockData& operator=(const PictureMacroblockData&) = delete;

  /// Sizes the arrays for the SPS's frame (reused when the size is the same) and the per-picture tables.
  /// `ownLevels` false: the macroblocks get no coefficient records of their own (the unavailable record keeps one);
  /// the owner binds records to every macroblock before the data is used.
  StatusCode init(const SequenceParameterSet& sps, bool ownLevels = true);
  /// Frees the per-picture tables; the records stay for the next `init` of the same size.
  StatusCode uninit();
  /// Every record cleared for a new picture (the unavailable record untouched).
  StatusCode reset();
  void resetSliceCounters();

  /// Starts a slice. `useColocated` links the co-located picture of list 1 for direct prediction; a non-null
  /// `colocated` replaces that link in B slices.
  StatusCode prepareSlice(SliceHeader& sliceHeader, MbAccessMode mode, bool useColocated = false,
                          PictureMacroblockData* colocated = nullptr);
  /// The neighbourhood of macroblock (mbY, mbX) in the picture's rows (field rows for field pictures, frame rows in
  /// MBAFF frames); in Parse and Code modes a record not coded yet joins the slice. Failure when not initialised or
  /// the position is outside the picture.
  StatusCode prepareMacroblock(MacroblockNeighbourhood*& out, int mbY, int mbX, int qpOverride = -1);
  StatusCode prepareMacroblockWithColocated(MacroblockNeighbourhood*& out, const PictureMacroblockData* colocated,
                                            int mbY, int mbX, int qpOverride = -1);
  StatusCode prepareMacroblockWithFieldFlag(MacroblockNeighbourhood*& out, int mbY, int mbX, bool fieldFlag,
                                            int qpOverride = -1);
  /// A neighbourhood of macroblock (mbY, mbX) that holds its record alone: every neighbour and co-located block is
  /// the unavailable record (in Parse and Code modes: `prepareMacroblock`). For a view that only its current record is
  /// read from (a layer's base motion at the layer's own positions), where gathering neighbours would be wasted. The
  /// same failures as `prepareMacroblock`.
  StatusCode prepareRecordOnly(MacroblockNeighbourhood*& out, int mbY, int mbX);

  MacroblockData& getMbAt(uint32_t index) { return m_pMbs[index]; }
  /// The record of macroblock (mbY, mbX) in the prepared slice's picture structure (the rows of a field interleave
  /// with the other field's in the frame's records); null outside the picture.
  MacroblockData* getSliceMbAt(unsigned mbY, unsigned mbX) {
    const uint64_t index = uint64_t{m_uiRowOffset} + uint64_t{mbY} * m_uiStride + mbX;
    return index < m_uiMbCount ? &m_pMbs[index] : nullptr;
  }
  const MacroblockData& getMbAt(uint32_t index) const { return m_pMbs[index]; }
  MacroblockData& getUnavailableMb() { return m_pMbs[m_uiMbCount]; }
  /// Record `index` of the co-located picture, or this picture's unavailable record without one.
  const MacroblockData& getColocatedMb(uint32_t index) const;
  bool isFrameComplete(const SliceHeader& sliceHeader) const;
  bool isPictureComplete(const SliceHeader& sliceHeader) const;
  bool isInitialised() const { return m_bInitialised; }
  uint32_t getMbCount() const { return m_uiMbCount; }
  int getWidthInMbs() const { return m_iWidth; }
  int getSliceCount() const { return m_iSliceCount; }
  /// The slice groups of the picture that have received a slice.
  SliceGroupCodedFlags& getCodedSliceGroups() { return m_cCodedSliceGroups; }
  const SliceGroupCodedFlags& getCodedSliceGroups() const { return m_cCodedSliceGroups; }
  int getVisitedCount() const { return m_iVisitedCount; }
  bool isVisited(uint32_t index) const { return index < m_uiVisitedSize && m_pucVisited[index]; }
  /// The deblocking record of slice `sliceId`, or null.
  const SliceDeblockingRecord* getSliceRecord(int sliceId) const;
  PictureMacroblockData* getColocated() const { return m_pColocated; }
  /// The slice header of the latest `prepareSlice`, or null.
  SliceHeader* getSliceHeader() const { return m_pSliceHeader; }
  bool isDirect8x8Inference() const { return m_bDirect8x8Inference; }
  /// For records filled by copying rather than coded: the SPS flag of the picture they were copied from.
  void setDirect8x8Inference(bool inference) { m_bDirect8x8Inference = inference ? 1 : 0; }
  void setBaseConversionMode(uint8_t mode) { m_ucBaseConversionMode = mode; }
  uint8_t getBaseConversionMode() const { return m_ucBaseConversionMode; }

  /// Bits of intra neighbours inside the picture: 0x01 above, 0x02 above-right, 0x04 right, 0x08 below-right,
  /// 0x10 below, 0x20 below-left, 0x40 left, 0x80 above-left; 0 for an intra macroblock.
  StatusCode getIntraNeighbourMask(int mbY, int mbX, int& mask) const;
  StatusCode getIntraNeighbourMaskInSlice(int mbY, int mbX, int& mask, int sliceId) const;

  StatusCode copyModeAndMotion(const PictureMacroblockData& source);
  void clearCbpInCropWindow(int widthInMbs, const ResizeParameters& resize);
  StatusCode swapAlternativeMotion();
  StatusCode allocateResidualSaveArrays(uint32_t count);
  void freeResidualSaveArrays();
  StatusCode saveResidualFields();
  StatusCode swapResidualFields();
  /// The same for the macroblocks of the given raster indices only (each named once).
  StatusCode swapResidualFields(std::span<const uint32_t> indices);

private:
  void swapResidualFieldsOf(uint32_t index);
  SliceGroupCodedFlags m_cCodedSliceGroups;
  StatusCode allocate(uint32_t mbCount, bool ownLevels);
  MacroblockData* getMb(int sliceId, int sliceGroup, int mbY, int mbX, bool anySlice);
  int sliceGroupOf(int mbY, int mbX) const;
  StatusCode prepare(MacroblockNeighbourhood*& out, const PictureMacroblockData* colocated, int mbY, int mbX,
                     int qpOverride);
  void buildSliceContext(const SliceHeader& sliceHeader);
  /// Which field of the co-located picture direct prediction reads (H.264 8.4.1.2.1), the same rule for stored and
  /// layer pictures: a frame takes the field closer to it in POC when the co-located frame was coded as two fields;
  /// a field whose co-located field is of the other parity of a field-coded picture reads it one row of
  /// macroblocks away.
  void chooseColocatedField(const SliceHeader& sliceHeader, int colocatedTopPoc, int colocatedBottomPoc,
                            PictureStructure colocatedStructure);

  uint32_t m_uiVisitedSize = 0;
  std::unique_ptr<uint8_t[]> m_pucVisited;
  uint32_t m_uiSliceRecordCount = 0;
  std::vector<std::unique_ptr<SliceDeblockingRecord>> m_ppSliceRecords;
  std::unique_ptr<MbCoefficientRecord[]> m_pCoeffs;
  std::unique_ptr<MbMotionRecord[]> m_apMotion[2];
  std::unique_ptr<MbMotionRecord[]> m_apAltMotion[2];
  std::unique_ptr<MbMvArray[]> m_apMvd[2];
  std::unique_ptr<MacroblockData[]> m_pMbs;
  MacroblockNeighbourhood m_cNeighbourhood;
  bool m_bNeighbourhoodValid = false;  ///< A macroblock was prepared since the slice started.
  MbSliceContext m_cSliceContext;
  const SliceGroupMap* m_pSliceGroupMap = nullptr;
  uint32_t m_uiAllocatedCount = 0;
  uint8_t m_ucSliceQp = 0;
  uint32_t m_uiStride = 0;
  uint32_t m_uiRowOffset = 0;
  int32_t m_iWidth = 0;
  int32_t m_iHeight = 0;
  int32_t m_iFrameHeight = 0;
  uint32_t m_uiMbCount = 0;
  int32_t m_iVisitedCount = 0;
  int32_t m_iSliceCount = 0;
  int32_t m_iColOffset = 0;
  MbAccessMode m_iAccessMode = MbAccessMode::Read;
  PictureMacroblockData* m_pColocated = nullptr;
  uint8_t m_bColTopCloser = 0;
  /// The POCs of the top and bottom field of this picture as its coded slices gave them; what a later picture's
  /// direct prediction compares when this one is its co-located picture.
  std::array<int32_t, 2> m_aiFieldPoc{};
  uint8_t m_bFieldPicture = 0;
  uint8_t m_bInitialised = 0;
  uint8_t m_bDirect8x8Inference = 0;
  uint8_t m_ucBaseConversionMode = 0;
  uint8_t m_bMbaff = 0;
  SliceHeader* m_pSliceHeader = nullptr;
  std::unique_ptr<uint8_t[]> m_pucSavedQp;
  std::unique_ptr<uint32_t[]> m_puiSavedCbp;
  std::unique_ptr<uint32_t[]> m_puiSavedCbf;
  std::unique_ptr<uint8_t[]> m_pucSavedTransform8x8;
  uint32_t m_uiSavedCount = 0;
};

}  // namespace h264
