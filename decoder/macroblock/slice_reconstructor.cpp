#include "decoder/macroblock/slice_reconstructor.h"

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/slice_group_coded_flags.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "decoder/macroblock/macroblock_reconstructor.h"

namespace h264 {

StatusCode SliceReconstructor::reconstructAvcSlice(SliceHeader& sliceHeader, bool doMotionCompensation,
                                                   unsigned mbCount) {
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "slice reconstruction: the slice has no slice-group map");
  }
  const bool mbaff = sliceHeader.isMbaffFrame();
  int address = static_cast<int>(sliceHeader.first_mb_in_slice);
  for (unsigned n = 0; n < mbCount; ++n) {
    if (address < 0) {
      return fail(StatusCode::Failure, "slice reconstruction: the slice runs past the end of its slice group");
    }
    unsigned mbY = 0;
    unsigned mbX = 0;
    sliceHeader.getMbPosition(mbY, mbX, static_cast<unsigned>(address));
    MacroblockNeighbourhood* neighbourhood = nullptr;
    RETURN_IF_FAILED(m_pcControlMng->prepareMacroblockForDecoding(neighbourhood, static_cast<int>(mbY),
                                                                  static_cast<int>(mbX), mbaff));
    RETURN_IF_FAILED(m_pcMacroblockReconstructor->reconstructAvcMacroblock(*neighbourhood, doMotionCompensation));
    address = map->getNextMb(address);
  }
  return StatusCode::Ok;
}

StatusCode SliceReconstructor::reconstructConcealedAvcSlice(SliceHeader& sliceHeader, bool doMotionCompensation,
                                                            unsigned mbCount) {
  const bool mbaff = sliceHeader.isMbaffFrame();
  unsigned address = sliceHeader.first_mb_in_slice;
  for (unsigned n = 0; n < mbCount; ++n, ++address) {
    unsigned mbY = 0;
    unsigned mbX = 0;
    sliceHeader.getMbPosition(mbY, mbX, address);
    MacroblockNeighbourhood* neighbourhood = nullptr;
    RETURN_IF_FAILED(m_pcControlMng->prepareMacroblockForDecoding(neighbourhood, static_cast<int>(mbY),
                                                                  static_cast<int>(mbX), mbaff));
    MacroblockData& mb = neighbourhood->current();
    mb.m_iMbMode = kMbSkip;
    mb.m_bAltValid = 0;
    RETURN_IF_FAILED(m_pcMacroblockReconstructor->reconstructAvcMacroblock(*neighbourhood, doMotionCompensation));
  }
  return StatusCode::Ok;
}

StatusCode SliceReconstructor::reconstructLayerSlice(SliceHeader&, PictureMacroblockData&, PictureMacroblockData*,
                                                     Frame&, Frame*, Frame*, Frame*, Frame*, const ReferenceFrameArray*,
                                                     const ReferenceFrameArray*, bool, unsigned, unsigned) {
  return fail(StatusCode::Failure, "reconstruction of scalable layer slices is not built yet");
}

StatusCode SliceReconstructor::reconstructLayerSliceMbaff(SliceHeader&, PictureMacroblockData&, PictureMacroblockData*,
                                                          PictureMacroblockData*, Frame&, Frame*, Frame*, Frame*,
                                                          Frame*, const ReferenceFrameArray*,
                                                          const ReferenceFrameArray*, bool) {
  return fail(StatusCode::Failure, "reconstruction of scalable layer MBAFF slices is not built yet");
}

StatusCode SliceReconstructor::buildBaseLayerPrediction(SliceHeader& sliceHeader) {
  RETURN_IF_FAILED(m_pcControlMng->prepareSlice(sliceHeader, MbAccessMode::Reconstruct));
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "slice reconstruction: the slice has no slice-group map");
  }
  const bool mbaff = sliceHeader.isMbaffFrame();
  const PictureMacroblockData* pictureData = m_pcControlMng->getPictureMbData();
  if (pictureData == nullptr) {
    return fail(StatusCode::Failure, "slice reconstruction: no macroblock data is bound");
  }
  const SliceGroupCodedFlags& codedGroups = pictureData->getCodedSliceGroups();
  for (int group = 0; group < map->getNumSliceGroups() && group < SliceGroupCodedFlags::kMaxSliceGroups &&
                      !map->isSliceGroupEmpty(group);
       ++group) {
    if (!codedGroups.isMarked(group)) {
      continue;
    }
    const int last = map->getLastMb(group);
    for (int address = map->getFirstMb(group); address >= 0 && address <= last; address = map->getNextMb(address)) {
      unsigned mbY = 0;
      unsigned mbX = 0;
      sliceHeader.getMbPosition(mbY, mbX, static_cast<unsigned>(address));
      MacroblockNeighbourhood* neighbourhood = nullptr;
      RETURN_IF_FAILED(m_pcControlMng->prepareMacroblockForDecoding(neighbourhood, static_cast<int>(mbY),
                                                                    static_cast<int>(mbX), mbaff));
      RETURN_IF_FAILED(m_pcMacroblockReconstructor->predictOnly(*neighbourhood));
    }
  }
  return m_pcControlMng->releaseFieldPictures();
}

}  // namespace h264
