/*
 * Walks the macroblocks of an already parsed slice and has each one predicted and reconstructed
 * into samples. Every pass turns a macroblock address into a row and column, prepares the
 * neighbourhood there, hands it to the macroblock reconstructor and stops at the first failure.
 * The base-layer passes reach their records through the control manager. The layer passes are
 * given the picture's macroblock data, bind the slice to it themselves and choose frame or field
 * views of up to five pictures. A last pass predicts the base layer again, group by group, for use
 * by a higher layer.
 */
#include "decoder/macroblock/slice_reconstructor.h"

#include <array>

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/slice_group_coded_flags.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "decoder/macroblock/macroblock_reconstructor.h"

namespace h264 {

// Follows the slice-group map from the first macroblock, so with several groups the addresses may
// jump. The slice is not bound here, unlike in buildBaseLayerPrediction, which calls prepareSlice
// itself.
StatusCode SliceReconstructor::reconstructAvcSlice(SliceHeader& sliceHeader, bool doMotionCompensation,
                                                   unsigned mbCount) {
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "slice reconstruction: the slice has no slice-group map");
  }
  const bool mbaff = sliceHeader.isMbaffFrame();
  int address = static_cast<int>(sliceHeader.first_mb_in_slice);
  for (unsigned n = 0; n < mbCount; ++n) {
    // The test stands at the top of the loop, so a negative address after the last wanted
    // macroblock is no error. With mbCount 3 and a group that ends at its third macroblock, the
    // loop finishes before the test sees the negative value.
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

// Addresses simply count upwards here and no slice-group map is asked for, so a slice without a
// map can still be concealed. Each record is rewritten as a skipped macroblock and then takes the
// same reconstruction path as a parsed one.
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
    // The record is reachable only through the prepared neighbourhood, so it is rewritten after
    // the prepare call, and before the reconstructor reads its mode.
    mb.m_iMbMode = kMbSkip;
    mb.m_bAltValid = 0;
    // Nothing of the record's earlier picture may reach the samples: no residual, no base-layer links.
    mb.clearCbp();
    mb.m_uiCodedBlockFlags = 0;
    mb.m_bTransform8x8 = 0;
    mb.m_bBaseModeFlag = 0;
    mb.m_usResidualPredictionMask = 0;
    mb.m_bSkipFlag = 1;
    mb.coeffs().clear();
    RETURN_IF_FAILED(m_pcMacroblockReconstructor->reconstructAvcMacroblock(*neighbourhood, doMotionCompensation));
  }
  return StatusCode::Ok;
}

namespace {

/// The frames that a layer slice writes or reads, as field views for one structure (the frame itself for a frame).
struct LayerFrames {
  // The order is target, residual, prediction, base intra, base residual. Both layer passes index
  // their views by it, so a change here must be made in their calls as well. Every entry but the
  // target may be null.
  std::array<Frame*, 5> frames{};

  /// Creates the missing field views of `structure` (both for a frame). Views that exist stay as they are, and
  /// none is released afterwards: reference lists of later pictures may hold them.
  StatusCode split(PictureStructure structure) {
    for (Frame* frame : frames) {
      if (frame == nullptr) {
        continue;
      }
      for (PictureStructure field : {PictureStructure::TopField, PictureStructure::BottomField}) {
        // For a Frame structure both fields pass this test; for TopField only the top one does.
        // The null check makes a repeated call harmless, as for the second slice of the same
        // picture.
        if ((structure == PictureStructure::Frame || structure == field) &&
            frame->getPictureOfStructure(field) == nullptr) {
          RETURN_IF_FAILED(frame->createFieldChild(field));
        }
      }
    }
    return StatusCode::Ok;
  }
  StatusCode view(PictureStructure structure, std::array<Frame*, 5>& out) const {
    for (size_t i = 0; i < frames.size(); ++i) {
      // An absent picture stays null in the output and is no error. Only a picture that is present
      // but lacks the wanted field fails, so split() has to run first.
      out[i] = frames[i] == nullptr ? nullptr : frames[i]->getPictureOfStructure(structure);
      if (frames[i] != nullptr && out[i] == nullptr) {
        return fail(StatusCode::Failure, "slice reconstruction: a field of a layer picture is missing");
      }
    }
    return StatusCode::Ok;
  }
};

/// The macroblock data of list 1's first picture, where a B slice's direct modes find their co-located
/// macroblocks (the list as built, reordering included).
PictureMacroblockData* colocatedMbData(const SliceHeader& sliceHeader, const ReferenceFrameArray* refList1) {
  // Slice type 1 is a B slice; other types have no direct modes and get null. A missing list or an
  // empty first entry also gives null instead of an error.
  if (sliceHeader.slice_type != 1 || refList1 == nullptr || refList1->getFrame(1) == nullptr) {
    return nullptr;
  }
  return refList1->getFrame(1)->getMacroblockData();
}

}  // namespace

// Handles a layer slice whose macroblocks all share one structure, so the picture views are chosen
// once before the loop. Frames that mix frame and field pairs go through
// reconstructLayerSliceMbaff, which chooses them per macroblock.
StatusCode SliceReconstructor::reconstructLayerSlice(SliceHeader& sliceHeader, PictureMacroblockData& pictureMbData,
                                                     PictureMacroblockData* baseMotionMbData, Frame& target,
                                                     Frame* residualFrame, Frame* predictionFrame,
                                                     Frame* baseIntraFrame, Frame* baseResidualFrame,
                                                     const ReferenceFrameArray* refList0,
                                                     const ReferenceFrameArray* refList1, bool flag,
                                                     unsigned /*mbWidth*/, unsigned mbCount) {
  // The slice is bound to the picture's records before any of its macroblocks is prepared, and the
  // co-located data goes in with it.
  RETURN_IF_FAILED(
      pictureMbData.prepareSlice(sliceHeader, MbAccessMode::Reconstruct, true, colocatedMbData(sliceHeader, refList1)));
  const PictureStructure structure = sliceHeader.getPictureStructure();
  LayerFrames frames{{&target, residualFrame, predictionFrame, baseIntraFrame, baseResidualFrame}};
  // A frame picture uses the frames as they are and creates no field views. A field picture has
  // all five entries replaced by the views of its own parity.
  std::array<Frame*, 5> views = frames.frames;
  if (structure != PictureStructure::Frame) {
    RETURN_IF_FAILED(frames.split(structure));
    RETURN_IF_FAILED(frames.view(structure, views));
  }
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  int address = static_cast<int>(sliceHeader.first_mb_in_slice);
  for (unsigned n = 0; n < mbCount; ++n) {
    if (address < 0) {
      return fail(StatusCode::Failure, "slice reconstruction: the slice runs past the end of its slice group");
    }
    unsigned mbY = 0;
    unsigned mbX = 0;
    sliceHeader.getMbPosition(mbY, mbX, static_cast<unsigned>(address));
    MacroblockNeighbourhood* neighbourhood = nullptr;
    MacroblockNeighbourhood* base = nullptr;
    RETURN_IF_FAILED(pictureMbData.prepareMacroblock(neighbourhood, static_cast<int>(mbY), static_cast<int>(mbX)));
    // Without base motion data, base stays null and is passed on as null.
    if (baseMotionMbData != nullptr) {
      // The layer macroblock reads only the base record at its own position, never the base view's neighbours.
      RETURN_IF_FAILED(baseMotionMbData->prepareRecordOnly(base, static_cast<int>(mbY), static_cast<int>(mbX)));
    }
    RETURN_IF_FAILED(m_pcControlMng->prepareMacroblockForReconstruction(*neighbourhood, static_cast<int>(mbY),
                                                                        static_cast<int>(mbX), false));
    RETURN_IF_FAILED(m_pcMacroblockReconstructor->reconstructLayerMacroblock(
        *neighbourhood, base, *views[0], views[1], views[2], views[3], views[4], refList0, refList1, flag));
    // Without a map the macroblocks are taken in consecutive address order, so the
    // negative-address test above can only fire when a map is present.
    address = map != nullptr ? map->getNextMb(address) : address + 1;
  }
  return StatusCode::Ok;
}

// Works like reconstructLayerSlice, but a pair can be coded as frame or field macroblocks.
// Pictures, reference lists and base motion data are therefore prepared in both forms before the
// loop and picked for each macroblock by its pair's field flag.
StatusCode SliceReconstructor::reconstructLayerSliceMbaff(
    SliceHeader& sliceHeader, PictureMacroblockData& pictureMbData, PictureMacroblockData* baseMotionMbDataFrame,
    PictureMacroblockData* baseMotionMbDataField, Frame& target, Frame* residualFrame, Frame* predictionFrame,
    Frame* baseIntraFrame, Frame* baseResidualFrame, const ReferenceFrameArray* refList0,
    const ReferenceFrameArray* refList1, bool flag) {
  RETURN_IF_FAILED(
      pictureMbData.prepareSlice(sliceHeader, MbAccessMode::Reconstruct, true, colocatedMbData(sliceHeader, refList1)));
  LayerFrames frames{{&target, residualFrame, predictionFrame, baseIntraFrame, baseResidualFrame}};
  // Asking for the Frame structure creates both fields of each picture. Both are needed at once,
  // because top and bottom field macroblocks alternate within a field pair.
  RETURN_IF_FAILED(frames.split(PictureStructure::Frame));
  std::array<Frame*, 5> topViews{};
  std::array<Frame*, 5> bottomViews{};
  RETURN_IF_FAILED(frames.view(PictureStructure::TopField, topViews));
  RETURN_IF_FAILED(frames.view(PictureStructure::BottomField, bottomViews));
  // Field macroblocks predict from the fields of the frame lists (H.264 8.4.2.1).
  std::array<ReferenceFrameArray, 2> topLists;
  std::array<ReferenceFrameArray, 2> bottomLists;
  // Index 0 of both arrays belongs to list 0 and index 1 to list 1. The field lists are local to
  // this call, so the pointers to them taken in the loop are good only until it returns.
  buildFieldReferenceLists(topLists[0], bottomLists[0], refList0);
  buildFieldReferenceLists(topLists[1], bottomLists[1], refList1);

  const unsigned width = sliceHeader.getSps().PicWidthInMbs;
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  int address = static_cast<int>(sliceHeader.first_mb_in_slice);
  // The count comes from the slice header, where the slice data reader stores it after parsing, so
  // the slice has to be parsed before this pass.
  for (unsigned n = 0; n < sliceHeader.num_mbs_in_slice; ++n) {
    if (address < 0) {
      return fail(StatusCode::Failure, "slice reconstruction: the slice runs past the end of its slice group");
    }
    unsigned mbY = 0;
    unsigned mbX = 0;
    sliceHeader.getMbPosition(mbY, mbX, static_cast<unsigned>(address));
    // The pair's field flag is kept on its top macroblock.
    const bool fieldMb = pictureMbData.getMbAt((mbY & ~1u) * width + mbX).m_bFieldMb != 0;
    // Pairs cover an even row and the odd row below it. For mbY 5 the flag above is read from row
    // 4 (5 & ~1), and the macroblock itself is the bottom one.
    const bool bottom = (mbY & 1) != 0;
    MacroblockNeighbourhood* neighbourhood = nullptr;
    MacroblockNeighbourhood* base = nullptr;
    RETURN_IF_FAILED(pictureMbData.prepareMacroblockWithFieldFlag(neighbourhood, static_cast<int>(mbY),
                                                                  static_cast<int>(mbX), fieldMb));
    // The base motion has one set of records for frame macroblocks and one for field macroblocks.
    // If the chosen set is null, the macroblock is reconstructed without a base record.
    PictureMacroblockData* baseData = fieldMb ? baseMotionMbDataField : baseMotionMbDataFrame;
    if (baseData != nullptr) {
      RETURN_IF_FAILED(
          baseData->prepareMacroblockWithFieldFlag(base, static_cast<int>(mbY), static_cast<int>(mbX), fieldMb));
    }
    RETURN_IF_FAILED(m_pcControlMng->prepareMacroblockForReconstruction(*neighbourhood, static_cast<int>(mbY),
                                                                        static_cast<int>(mbX), true));
    // The three selections must agree: a frame macroblock takes whole frames and the caller's
    // lists, a field macroblock takes the views and lists of its own parity. In a field pair, row
    // 4 uses the top set and row 5 the bottom set.
    const std::array<Frame*, 5>& views = !fieldMb ? frames.frames : bottom ? bottomViews : topViews;
    const ReferenceFrameArray* list0 = !fieldMb ? refList0 : bottom ? &bottomLists[0] : &topLists[0];
    const ReferenceFrameArray* list1 = !fieldMb ? refList1 : bottom ? &bottomLists[1] : &topLists[1];
    RETURN_IF_FAILED(m_pcMacroblockReconstructor->reconstructLayerMacroblock(
        *neighbourhood, base, *views[0], views[1], views[2], views[3], views[4], list0, list1, flag));
    address = map != nullptr ? map->getNextMb(address) : address + 1;
  }
  return StatusCode::Ok;
}

// Covers the whole picture, not just the given slice, which serves for its map, its MBAFF state
// and its position mapping. Unlike the slice passes it binds the slice first, and it only
// predicts.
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
  // Two limits apply, the number of groups in the map and the number the coded flags can hold. The
  // marks are set by the slice syntax reader after or while a slice is parsed.
  for (int group = 0; group < map->getNumSliceGroups() && group < SliceGroupCodedFlags::kMaxSliceGroups; ++group) {
    // A group without macroblocks is passed over; the groups after it are not.
    if (!codedGroups.isMarked(group)) {
      continue;
    }
    const int last = map->getLastMb(group);
    // The walk ends at the group's last macroblock or at a negative address, whichever comes
    // first. A group with no first macroblock, reported as a negative address, runs no pass at
    // all.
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
  // The field pictures are released after the last prediction, and the status of that release
  // becomes the result of the pass.
  return m_pcControlMng->releaseFieldPictures();
}

}  // namespace h264
