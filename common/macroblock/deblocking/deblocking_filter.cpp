/*
 * Runs the H.264 in-loop deblocking over a picture, macroblock by macroblock in slice-group order,
 * in place on the sample planes. filterPicture serves a decoded frame or DPB picture through
 * walkPicture; filterLayerPicture serves a layer picture through walkLayerPicture, which can also
 * pad intra borders afterwards. Both walks choose the deblocking parameters, then either hand the
 * macroblock to the reduced-complexity filter or derive boundary strengths and pass them to
 * filterEdges. The strengths sit in the member m_cStrengths, overwritten for one macroblock after
 * another, so one filter object cannot run two walks at once. init must have supplied a control
 * manager before either entry point is called.
 */
#include "common/macroblock/deblocking/deblocking_filter.h"

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/deblocking/edge_filters.h"
#include "common/macroblock/deblocking/layer_boundary_strength.h"
#include "common/macroblock/deblocking/reduced_complexity_deblocking.h"
#include "common/macroblock/intra_border_padder.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/slice_deblocking_record.h"
#include "common/macroblock/slice_group_coded_flags.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"

namespace h264 {

/// What the edges of every macroblock of one call share.
struct DeblockingFilter::EdgeParameters {
  // Compared in filterEdges: equal offsets are one condition for filtering Cb and Cr in a single
  // pass.
  std::array<int, 2> chromaQpOffset{};  ///< Cb, Cr.
  // A copy of m_uiControl. Any non-zero value sets intraOnly for the strengths, while the
  // kInterLayerParameters bit also changes which macroblocks and parameters are used.
  uint32_t control = 0;
};

namespace {

using namespace deblocking_edges;

// The row is given in macroblock rows of the picture passed in, so a field macroblock of an MBAFF
// frame needs its pair row here. Macroblock (3, 2) starts at luma sample (48, 32).
template <typename Sample>
YuvPlanes<Sample> planesOf(const YuvPlanes<Sample>& picture, int mbX, int mbRow) {
  return picture.offset(16 * mbX, 16 * mbRow);
}

}  // namespace

// The padder may be null: it is needed only when the padding pass is requested, and
// walkLayerPicture checks for it then. A residual frame left from earlier use is dropped.
StatusCode DeblockingFilter::init(ControlMngInterface* controlMng, IntraBorderPadder* padder) {
  if (controlMng == nullptr) {
    return fail(StatusCode::Failure, "deblocking filter: no control manager");
  }
  m_pcControlMng = controlMng;
  m_pcIntraBorderPadder = padder;
  m_pcResidualFrame = nullptr;
  return StatusCode::Ok;
}

// With a frame given, the walk works on its int16_t samples; without one, on the uint8_t pictures
// of the slice's current DPB entry, which must then exist. Both cases build a table of planes
// indexed by picture structure, so that the walk can pick frame or field planes for each
// macroblock.
StatusCode DeblockingFilter::filterPicture(SliceHeader& sliceHeader, Frame* frame, bool filterAll) {
  // A separately set header, when there is one, decides on the reduced-complexity filter in place
  // of the slice's own.
  const SliceHeader& rcdoHeader = m_pcRcdoSliceHeader ? *m_pcRcdoSliceHeader : sliceHeader;
  m_bRcdo = rcdoHeader.getSps().rdco_deblocking;
  if (m_pcControlMng == nullptr) {
    return fail(StatusCode::Failure, "deblocking filter: no control manager");
  }
  m_pcDpbEntry = sliceHeader.m_pCurrentDpbEntry;
  if (frame != nullptr) {
    // The field pictures must exist before the loop below asks for the planes of each structure.
    RETURN_IF_FAILED(frame->createFieldChildren());
    std::array<YuvPlanes<int16_t>, 4> pictures{};
    for (PictureStructure structure : kStructures) {
      m_apcFramePicture[static_cast<int>(structure)] = &frame->getPictureOfStructure(structure)->getFullSamplePicture();
      pictures[static_cast<int>(structure)] = m_apcFramePicture[static_cast<int>(structure)]->planes();
    }
    const StatusCode status = walkPicture(sliceHeader, filterAll, pictures);
    // Cleared whether or not the walk succeeded, so that no pointer into the caller's frame
    // outlives the call.
    m_apcFramePicture = {};
    return status;
  }
  if (m_pcDpbEntry == nullptr) {
    return fail(StatusCode::Failure, "deblocking: the slice has no picture to filter");
  }
  std::array<YuvPlanes<uint8_t>, 4> pictures{};
  for (PictureStructure structure : kStructures) {
    pictures[static_cast<int>(structure)] = m_pcDpbEntry->getPicture(structure).getFullSamplePicture().planes();
  }
  return walkPicture(sliceHeader, filterAll, pictures);
}

// Wraps the walk so that its many early returns all pass through one clean-up. The residual frame
// is therefore good for one call and has to be set again before the next, even after a failure.
StatusCode DeblockingFilter::filterLayerPicture(SliceHeader& sliceHeader, Frame& target,
                                                PictureMacroblockData* motionData, PictureMacroblockData& data,
                                                int widthInMbs, const ReferenceFrameArray* list0,
                                                const ReferenceFrameArray* list1, bool filterAll, bool intraBase) {
  const StatusCode status =
      walkLayerPicture(sliceHeader, target, motionData, data, widthInMbs, list0, list1, filterAll, intraBase);
  m_pcResidualFrame = nullptr;
  m_pcResidualPicture = nullptr;
  return status;
}

// Takes two passes over each slice group: filtering first, then, if asked for, padding of the
// non-intra macroblocks. A failure midway returns at once and leaves the macroblocks done so far
// changed in the target.
StatusCode DeblockingFilter::walkLayerPicture(SliceHeader& sliceHeader, Frame& target,
                                              PictureMacroblockData* motionData, PictureMacroblockData& data,
                                              int widthInMbs, const ReferenceFrameArray* list0,
                                              const ReferenceFrameArray* list1, bool filterAll, bool intraBase) {
  const SliceHeader& rcdoHeader = m_pcRcdoSliceHeader ? *m_pcRcdoSliceHeader : sliceHeader;
  m_bRcdo = rcdoHeader.getSps().rdco_deblocking;
  if (m_pcControlMng == nullptr) {
    return fail(StatusCode::Failure, "deblocking filter: no control manager");
  }
  // The padding pass divides addresses by this width, so zero must be turned away here.
  if (widthInMbs <= 0) {
    return fail(StatusCode::Failure, "deblocking: a layer picture %d macroblocks wide", widthInMbs);
  }
  // Checked before any sample is touched; otherwise the missing padder would show only after a
  // group had been filtered.
  if ((m_uiControl & kPaddingPass) && m_pcIntraBorderPadder == nullptr) {
    return fail(StatusCode::Failure, "deblocking: the padding pass needs an intra border padder");
  }
  RETURN_IF_FAILED(m_pcControlMng->prepareSliceForFiltering(sliceHeader));
  RETURN_IF_FAILED(data.prepareSlice(sliceHeader, MbAccessMode::Filter, false, nullptr));
  // The callers' motion view is mostly the picture's own records: one neighbourhood then serves both (a second
  // prepare of the same records would rebuild the same neighbours; only its QP predictor, which no filter reads,
  // would differ).
  PictureMacroblockData* const separateMotion = motionData != &data ? motionData : nullptr;
  if (separateMotion != nullptr) {
    RETURN_IF_FAILED(separateMotion->prepareSlice(sliceHeader, MbAccessMode::Filter, false, nullptr));
  }
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "deblocking: the slice has no slice-group map");
  }
  // The flags are members and outlast a call, so those of the last macroblock of an earlier
  // picture are reset before filterEdges can read them.
  m_cStrengths.m_bMixedLeft = m_cStrengths.m_bMixedTop = 0;

  // The pictures of the target and of the residual frame, by structure.
  std::array<PictureBuffer16*, 4> pictures{};
  // Entries stay null when there is no residual frame, and the macroblock loop tests for that.
  std::array<PictureBuffer16*, 4> residuals{};
  RETURN_IF_FAILED(target.createFieldChildren());
  if (m_pcResidualFrame != nullptr) {
    RETURN_IF_FAILED(m_pcResidualFrame->createFieldChildren());
  }
  for (PictureStructure structure : kStructures) {
    pictures[static_cast<int>(structure)] = &target.getPictureOfStructure(structure)->getFullSamplePicture();
    if (m_pcResidualFrame != nullptr) {
      residuals[static_cast<int>(structure)] =
          &m_pcResidualFrame->getPictureOfStructure(structure)->getFullSamplePicture();
    }
  }

  // Reference lists by macroblock structure: an MBAFF frame's field macroblocks take field lists of the frame lists.
  const bool mbaff = sliceHeader.isMbaffFrame();
  std::array<std::array<const ReferenceFrameArray*, 2>, 4> lists{};
  // Declared at function level because `lists` keeps pointers into it for the whole walk.
  std::array<std::array<ReferenceFrameArray, 2>, 2> fieldLists;  // [list][parity]
  const std::array<const ReferenceFrameArray*, 2> given = {list0, list1};
  for (PictureStructure structure : kStructures) {
    lists[static_cast<int>(structure)] = given;
  }
  if (mbaff) {
    for (int list = 0; list < 2; ++list) {
      // A null list stays null for the field structures too, through the default filled in above.
      if (given[list] == nullptr) {
        continue;
      }
      // One call fills both parities. A top field macroblock then uses element 0 and a bottom one
      // element 1, while frame macroblocks keep the list as given.
      buildFieldReferenceLists(fieldLists[list][0], fieldLists[list][1], given[list]);
      lists[static_cast<int>(PictureStructure::TopField)][list] = &fieldLists[list][0];
      lists[static_cast<int>(PictureStructure::BottomField)][list] = &fieldLists[list][1];
    }
  }

  EdgeParameters edges;
  const PictureParameterSet& pps = sliceHeader.getPps();
  edges.chromaQpOffset = {pps.getChromaQpIndexOffset(0), pps.getChromaQpIndexOffset(1)};
  edges.control = m_uiControl;
  // Consulted only when filterAll is false; the loop's second bound keeps the group index within
  // kMaxSliceGroups.
  const SliceGroupCodedFlags& codedGroups = data.getCodedSliceGroups();
  PictureBuffer16& slicePicture = *pictures[static_cast<int>(sliceHeader.getPictureStructure())];

  for (int group = 0; group < map->getNumSliceGroups() && group < SliceGroupCodedFlags::kMaxSliceGroups; ++group) {
    // A group without macroblocks is passed over; the groups after it are not.
    if (!filterAll && !codedGroups.isMarked(group)) {
      continue;
    }
    const int first = map->getFirstMb(group);
    const int last = map->getLastMb(group);
    // A negative address ends the walk, whether the group has no first macroblock or no next one.
    for (int address = first; address >= 0 && address <= last; address = map->getNextMb(address)) {
      unsigned row = 0;
      unsigned column = 0;
      sliceHeader.getMbPosition(row, column, static_cast<unsigned>(address));
      const int mbY = static_cast<int>(row);
      const int mbX = static_cast<int>(column);
      MacroblockNeighbourhood* motion = nullptr;
      if (separateMotion != nullptr) {
        RETURN_IF_FAILED(separateMotion->prepareMacroblock(motion, mbY, mbX, -1));
      }
      MacroblockNeighbourhood* neighbourhood = nullptr;
      RETURN_IF_FAILED(data.prepareMacroblock(neighbourhood, mbY, mbX, -1));
      // Three cases meet here: separate motion data was prepared above, shared data reuses this
      // neighbourhood, and with no motion data `motion` stays null. The reduced-complexity filter
      // is handed that null, whereas the strength derivation falls back on the picture's own
      // records through motionView.
      if (motionData == &data) {
        motion = neighbourhood;
      }
      // Runs even when the filtering pass is skipped, since the test for that comes after it.
      RETURN_IF_FAILED(m_pcControlMng->prepareMacroblockForFiltering(neighbourhood, mbY, mbX, mbaff));
      const int structure = static_cast<int>(neighbourhood->getPictureStructure());
      // The structure is known only once the macroblock is prepared: in an MBAFF frame it can
      // change from pair to pair, and the residual picture, planes and lists must all follow it.
      m_pcResidualPicture = residuals[structure];
      if (m_uiControl & kSkipFilteringPass) {
        continue;
      }
      const MacroblockNeighbourhood& motionView = motion != nullptr ? *motion : *neighbourhood;
      const DeblockingParameters* parameters =
          neighbourhood->sliceRecord() ? &neighbourhood->sliceRecord()->m_cDeblocking : &sliceHeader.m_cDeblocking;
      // In this mode inter macroblocks are left unfiltered, and intra ones take the inter-layer
      // parameters of their slice record. Without a record the slice header's m_cDeblocking stays
      // in use.
      if (edges.control & kInterLayerParameters) {
        if (motionView.current().isInter()) {
          continue;
        }
        if (neighbourhood->sliceRecord()) {
          parameters = &neighbourhood->sliceRecord()->m_cInterLayerDeblocking;
        }
      }
      // In H.264, idc 1 turns the filter off for the slice. Idc 2 passes this test and is handed
      // on to the strength derivation, because it affects just the edges on slice boundaries.
      if (parameters->disable_deblocking_filter_idc == 1) {
        continue;
      }
      MacroblockData& mb = neighbourhood->current();
      // Stored before the strengths are derived; 0 means that no residual picture is in use.
      mb.m_uiResidualBlockMap = m_pcResidualPicture != nullptr ? m_pcResidualPicture->residualBlockMap() : 0;
      // No coordinates are passed, so the picture buffer must already stand at this macroblock:
      // the preparation calls above have to come first.
      const YuvPlanes<int16_t> planes = pictures[structure]->macroblockPlanes();
      if (m_bRcdo) {
        const ReducedComplexitySettings settings{.parameters = parameters,
                                                 .chromaQpOffset = edges.chromaQpOffset,
                                                 .intraNeighboursOnly = (edges.control & kInterLayerParameters) != 0,
                                                 .residualPicture = m_pcResidualPicture,
                                                 .motion = motion,
                                                 .useLists = true,
                                                 .lists = lists[structure]};
        filterMacroblockReducedComplexity(*neighbourhood, settings, planes);
        continue;
      }
      // Any set bit of the control word gives intraOnly, the padding bit included. The result goes
      // to m_cStrengths, which filterEdges reads straight after.
      deriveLayerStrengths(*neighbourhood, motionView,
                           {.disableDeblockingFilterIdc = parameters->disable_deblocking_filter_idc,
                            .intraOnly = edges.control != 0,
                            .intraBase = intraBase,
                            .lists = lists[structure]},
                           m_cStrengths);
      filterEdges(*neighbourhood, *parameters, edges, planes);
    }

    // Padding starts after the whole group has been filtered, so it copies border samples that the
    // filter has finished with inside this group.
    if (!(m_uiControl & kPaddingPass)) {
      continue;
    }
    // In an MBAFF frame a pair may hold an inter and an intra field macroblock, whose rows interleave: the frame
    // macroblocks that the padding below reads mix both. The inter samples are cleared first, so that the padded
    // picture is the same whether or not the inter macroblocks were reconstructed (a single-loop decoder skips
    // them).
    if (mbaff) {
      MbBuffer16 cleared;
      cleared.clearAll();
      for (int address = first; address >= 0 && address <= last; address = map->getNextMb(address)) {
        unsigned row = 0;
        unsigned column = 0;
        sliceHeader.getMbPosition(row, column, static_cast<unsigned>(address));
        MacroblockNeighbourhood* neighbourhood = nullptr;
        RETURN_IF_FAILED(data.prepareMacroblock(neighbourhood, static_cast<int>(row), static_cast<int>(column), -1));
        // Intra samples are the source of the padding and must survive; the remaining macroblocks
        // are overwritten with the cleared buffer.
        if (neighbourhood->current().isIntra()) {
          continue;
        }
        RETURN_IF_FAILED(m_pcControlMng->prepareMacroblockForFiltering(neighbourhood, static_cast<int>(row),
                                                                       static_cast<int>(column), mbaff));
        // Stored through the picture of the macroblock's own structure, so clearing a field
        // macroblock touches just the lines of its field and spares an intra partner in the same
        // pair.
        pictures[static_cast<int>(neighbourhood->getPictureStructure())]->storeMbBuffer(cleared);
      }
    }
    // Non-intra macroblocks next to intra ones take their neighbours' border samples, for the up-sampling filters.
    LayerMbBuffer work;
    for (int address = first; address >= 0 && address <= last; address = map->getNextMb(address)) {
      // A plain raster split: with a width of 11, address 25 is row 2, column 3.
      const int mbY = address / widthInMbs;
      const int mbX = address % widthInMbs;
      if (separateMotion != nullptr) {
        MacroblockNeighbourhood* motion = nullptr;
        RETURN_IF_FAILED(separateMotion->prepareMacroblock(motion, mbY, mbX, -1));
      }
      // Padding reads the records alone, not a neighbourhood: the mask checks the position as a prepare would.
      int mask = 0;
      RETURN_IF_FAILED(data.getIntraNeighbourMask(mbY, mbX, mask));
      RETURN_IF_FAILED(m_pcControlMng->prepareMacroblockForFiltering(nullptr, mbY, mbX, mbaff));
      // An empty mask means there is no intra neighbour to copy from, or nothing to pad, so the
      // samples stay as they are.
      if (mask == 0) {
        continue;
      }
      work.clearAll();
      // The margin brings in the neighbours' border samples that padMb copies from. They come from
      // the picture of the slice's structure, which for an MBAFF frame is the interleaved frame.
      work.loadWithMargin(slicePicture);
      RETURN_IF_FAILED(m_pcIntraBorderPadder->padMb(work, mask));
      // Written back to the picture it was loaded from, so the margin loaded for a later
      // macroblock can include samples padded here.
      slicePicture.storeMbBuffer(work);
    }
  }
  return StatusCode::Ok;
}

// The sample type is the one difference between the two uses, so one walk serves both. Unlike the
// layer walk it has no separate motion data, residual picture or padding, and the strengths follow
// the decoder rules.
template <typename Sample>
StatusCode DeblockingFilter::walkPicture(SliceHeader& sliceHeader, bool filterAll,
                                         const std::array<YuvPlanes<Sample>, 4>& pictures) {
  RETURN_IF_FAILED(m_pcControlMng->prepareSlice(sliceHeader, MbAccessMode::Filter));
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "deblocking: the slice has no slice-group map");
  }
  EdgeParameters edges;
  const PictureParameterSet& pps = sliceHeader.getPps();
  edges.chromaQpOffset = {pps.getChromaQpIndexOffset(0), pps.getChromaQpIndexOffset(1)};
  edges.control = m_uiControl;
  const bool mbaff = sliceHeader.isMbaffFrame();
  // Resets what an earlier picture may have left in the member flags.
  m_cStrengths.m_bMixedLeft = m_cStrengths.m_bMixedTop = 0;

  const PictureMacroblockData* pictureData = m_pcControlMng->getPictureMbData();
  if (pictureData == nullptr) {
    return fail(StatusCode::Failure, "deblocking: no macroblock data is bound");
  }
  const SliceGroupCodedFlags& codedGroups = pictureData->getCodedSliceGroups();
  for (int group = 0; group < map->getNumSliceGroups() && group < SliceGroupCodedFlags::kMaxSliceGroups; ++group) {
    // A group without macroblocks is passed over; the groups after it are not.
    if (!filterAll && !codedGroups.isMarked(group)) {
      continue;
    }
    const int last = map->getLastMb(group);
    for (int address = map->getFirstMb(group); address >= 0 && address <= last; address = map->getNextMb(address)) {
      unsigned mbY = 0;
      unsigned mbX = 0;
      sliceHeader.getMbPosition(mbY, mbX, static_cast<unsigned>(address));
      MacroblockNeighbourhood* neighbourhood = nullptr;
      RETURN_IF_FAILED(
          m_pcControlMng->getMbForFiltering(neighbourhood, static_cast<int>(mbY), static_cast<int>(mbX), mbaff));
      // The slice record belongs to the macroblock and may come from another slice than the header
      // passed in, so it is preferred; the header is the fallback.
      const DeblockingParameters& own =
          neighbourhood->sliceRecord() ? neighbourhood->sliceRecord()->m_cDeblocking : sliceHeader.m_cDeblocking;
      const DeblockingParameters* parameters = &own;
      if (mbaff || m_bRcdo) {
        // The frame/field step always takes the slice's own parameters; the MBAFF and the reduced-complexity steps
        // follow the control word.
        if (edges.control & kInterLayerParameters) {
          if (neighbourhood->current().isInter()) {
            continue;
          }
          if (neighbourhood->sliceRecord()) {
            parameters = &neighbourhood->sliceRecord()->m_cInterLayerDeblocking;
          }
        }
      }
      // Tested after the choice above, because the inter-layer parameters carry their own idc.
      if (parameters->disable_deblocking_filter_idc == 1) {
        continue;
      }
      const PictureStructure structure = neighbourhood->getPictureStructure();
      const bool fieldMb = mbaff && structure != PictureStructure::Frame;
      const YuvPlanes<Sample> planes = planesOf(pictures[static_cast<int>(structure)], neighbourhood->mbX(),
                                                fieldMb ? neighbourhood->mbY() >> 1 : neighbourhood->mbY());
      if (m_bRcdo) {
        const ReducedComplexitySettings settings{.parameters = parameters,
                                                 .chromaQpOffset = edges.chromaQpOffset,
                                                 .intraNeighboursOnly = (edges.control & kInterLayerParameters) != 0};
        filterMacroblockReducedComplexity(*neighbourhood, settings, planes);
      } else {
        filterMacroblock(*neighbourhood, *parameters, edges, planes);
      }
    }
  }
  return StatusCode::Ok;
}

// The two steps must stay together: filterEdges takes no strengths as argument and reads whatever
// m_cStrengths holds.
template <typename Sample>
void DeblockingFilter::filterMacroblock(const MacroblockNeighbourhood& neighbourhood,
                                        const DeblockingParameters& parameters, const EdgeParameters& edges,
                                        const YuvPlanes<Sample>& planes) {
  deriveDecoderStrengths(
      neighbourhood,
      {.disableDeblockingFilterIdc = parameters.disable_deblocking_filter_idc, .intraOnly = edges.control != 0},
      m_cStrengths);
  filterEdges(neighbourhood, parameters, edges, planes);
}

// Within each plane the vertical edges are filtered from left to right, then the horizontal ones
// from top to bottom. H.264 prescribes this order, and since later edges read samples that earlier
// ones changed, another order gives a different picture. Luma and chroma do not depend on each
// other's samples.
template <typename Sample>
void DeblockingFilter::filterEdges(const MacroblockNeighbourhood& neighbourhood, const DeblockingParameters& parameters,
                                   const EdgeParameters& edges, const YuvPlanes<Sample>& planes) {
  MbBoundaryStrengths& bs = m_cStrengths;
  // Packs the strengths into eight bits so that each edge below costs one bit test. If vertical
  // edge 0 and horizontal edge 2 have strengths, the value is 0x41.
  const uint32_t filtered = bs.filteredEdges();
  if (filtered == 0 && !bs.m_bMixedLeft && !bs.m_bMixedTop) {
    return;
  }
  const auto verticalOn = [filtered](int edge) { return ((filtered >> edge) & 1) != 0; };
  const auto horizontalOn = [filtered](int edge) { return ((filtered >> (4 + edge)) & 1) != 0; };
  const MacroblockData& mb = neighbourhood.current();
  const bool fieldMb = neighbourhood.isMbaff() && mb.m_bFieldMb;
  const bool top = neighbourhood.isTop();
  // The QP of the q side, which is the current macroblock on all edges handled here; the p side
  // varies with the edge.
  const int qp = filterQp(mb);
  // The thresholds follow the current macroblock's parameters even on its left and top edges, as
  // H.264 takes the filter offsets from the slice that holds the q samples.
  const LevelRows rows(parameters);

  // The macroblocks across the left edge: with a mixed edge, the top and bottom macroblocks of the left pair.
  const MacroblockData& left = neighbourhood.left();
  // left() is the macroblock of the left pair in the same position as the current one. A bottom
  // macroblock therefore finds the pair's top one through aboveLeft(), and a top macroblock finds
  // the bottom one through belowLeft().
  const MacroblockData& leftTop = bs.m_bMixedLeft && !top ? neighbourhood.aboveLeft() : left;
  const MacroblockData& leftBottom = bs.m_bMixedLeft && top ? neighbourhood.belowLeft() : left;
  // The macroblock across the top edge (the bottom field macroblock above, for a frame macroblock under a field pair)
  // and, for a mixed edge, the top field macroblock above.
  const MacroblockData& above = !neighbourhood.isMbaff() || (!fieldMb) || (top && !neighbourhood.above2().m_bFieldMb)
                                    ? neighbourhood.above()
                                    : neighbourhood.above2();
  // Read just for a mixed top edge. Field macroblocks reach above2() through `above` instead,
  // except a top one under a frame pair, which borders above().
  const MacroblockData& aboveTop = neighbourhood.above2();

  const Plane<Sample> luma = planes.luma;
  const std::ptrdiff_t stride = luma.stride;

  // Luma vertical edges.
  if (verticalOn(0)) {
    if (!bs.m_bMixedLeft) {
      const EdgeLevels levels(filterQp(left), qp, rows);
      // When the levels are off for this QP pair, no strength could make the edge change, so the
      // samples are not visited.
      if (!levels.isOff()) {
        const uint8_t strengths[4] = {bs.m_aucBS[0], bs.m_aucBS[1], bs.m_aucBS[2], bs.m_aucBS[3]};
        lumaEdge<false>(luma.data, stride, strengths, levels);
      }
    } else {
      const EdgeLevels levelsTop(filterQp(leftTop), qp, rows);
      const EdgeLevels levelsBottom(filterQp(leftBottom), qp, rows);
      for (int group = 0; group < 4; ++group) {
        if (!fieldMb) {
          // A frame macroblock beside a field pair: its even lines border the top field macroblock
          // and its odd lines the bottom one. For group 1, rows 4 and 6 use levelsTop with
          // m_aucBS[1], and rows 5 and 7 use levelsBottom with m_aucBSSecondLeft[1].
          lumaSegment(luma.row(4 * group), 1, 2 * stride, 2, bs.m_aucBS[group], levelsTop);
          lumaSegment(luma.row(4 * group + 1), 1, 2 * stride, 2, bs.m_aucBSSecondLeft[group], levelsBottom);
        } else {
          const EdgeLevels& levels = group < 2 ? levelsTop : levelsBottom;
          lumaSegment(luma.row(4 * group), 1, stride, 2, bs.m_aucBS[group], levels);
          lumaSegment(luma.row(4 * group + 2), 1, stride, 2, bs.m_aucBSSecondLeft[group], levels);
        }
      }
    }
  }
  // Both sides of an internal edge belong to this macroblock, so one set of levels serves its
  // internal luma edges in both directions.
  const EdgeLevels inner(qp, qp, rows);
  if (!inner.isOff()) {
    for (int edge = 1; edge < 4; ++edge) {
      if (!verticalOn(edge)) {
        continue;
      }
      const uint8_t strengths[4] = {bs.m_aucBS[4 * edge], bs.m_aucBS[4 * edge + 1], bs.m_aucBS[4 * edge + 2],
                                    bs.m_aucBS[4 * edge + 3]};
      lumaEdge<false>(luma.data + 4 * edge, stride, strengths, inner);
    }
  }

  // Luma horizontal edges.
  if (horizontalOn(0)) {
    if (!bs.m_bMixedTop) {
      const EdgeLevels levels(filterQp(above), qp, rows);
      if (!levels.isOff()) {
        // Horizontal strengths are stored by column group, so the four of one edge lie 4 apart
        // instead of side by side.
        const uint8_t strengths[4] = {bs.m_aucBS[16], bs.m_aucBS[20], bs.m_aucBS[24], bs.m_aucBS[28]};
        lumaEdge<true>(luma.data, stride, strengths, levels);
      }
    } else {
      // Field by field: the top-field lines against the top field macroblock above, the bottom-field lines against
      // the bottom one.
      const EdgeLevels levelsTop(filterQp(aboveTop), qp, rows);
      const EdgeLevels levelsBottom(filterQp(above), qp, rows);
      for (int group = 0; group < 4; ++group) {
        // The doubled stride keeps the filter within one field. Starting at row 0, the q samples
        // are rows 0, 2, 4 and the p samples rows -2, -4, -6; the call below starts at row 1 and
        // reaches rows -1, -3, -5 of the other field.
        lumaSegment(luma.data + 4 * group, 2 * stride, 1, 4, bs.m_aucBSSecondTop[group], levelsTop);
        lumaSegment(luma.row(1) + 4 * group, 2 * stride, 1, 4, bs.m_aucBS[16 + 4 * group], levelsBottom);
      }
    }
  }
  if (!inner.isOff()) {
    for (int edge = 1; edge < 4; ++edge) {
      if (!horizontalOn(edge)) {
        continue;
      }
      // For edge 2 these are the entries 18, 22, 26 and 30, the same ones that the middle chroma
      // edge uses further down.
      const uint8_t strengths[4] = {bs.m_aucBS[16 + edge], bs.m_aucBS[20 + edge], bs.m_aucBS[24 + edge],
                                    bs.m_aucBS[28 + edge]};
      lumaEdge<true>(luma.row(4 * edge), stride, strengths, inner);
    }
  }

  // Chroma: edges 0 and 4 take the strengths of luma edges 0 and 2; a luma row or column group covers two chroma
  // lines. With one chroma QP offset for both planes their edges share thresholds, and one pass filters both.
  const bool paired = edges.chromaQpOffset[0] == edges.chromaQpOffset[1] && planes.cb.stride == planes.cr.stride;
  // The paired pass runs once with Cb as the main plane and Cr as the second pointer; otherwise
  // that pointer is null and the planes are filtered one after the other.
  for (int component = 0; component < (paired ? 1 : 2); ++component) {
    const ChromaPlanes<Sample> chroma{component == 0 ? planes.cb.data : planes.cr.data,
                                      paired ? planes.cr.data : nullptr, planes.cb.stride};
    const std::ptrdiff_t chromaStride = chroma.stride;
    const int offset = edges.chromaQpOffset[component];
    // The luma QP of each side is mapped to chroma separately, before the levels combine the two.
    // The mapping is not linear, so mapping an averaged luma QP could give other thresholds.
    const int chromaQpQ = chromaQp(qp, offset);

    if (verticalOn(0)) {
      if (!bs.m_bMixedLeft) {
        const EdgeLevels levels(chromaQp(filterQp(left), offset), chromaQpQ, rows);
        if (!levels.isOff()) {
          const uint8_t strengths[4] = {bs.m_aucBS[0], bs.m_aucBS[1], bs.m_aucBS[2], bs.m_aucBS[3]};
          chromaEdge<false>(chroma, 0, strengths, levels);
        }
      } else {
        const EdgeLevels levelsTop(chromaQp(filterQp(leftTop), offset), chromaQpQ, rows);
        const EdgeLevels levelsBottom(chromaQp(filterQp(leftBottom), offset), chromaQpQ, rows);
        for (int group = 0; group < 4; ++group) {
          const EdgeLevels& first = fieldMb && group >= 2 ? levelsBottom : levelsTop;
          const EdgeLevels& second = fieldMb && group < 2 ? levelsTop : levelsBottom;
          chromaSegment(chroma, 2 * group * chromaStride, 1, chromaStride, 1, bs.m_aucBS[group], first);
          chromaSegment(chroma, (2 * group + 1) * chromaStride, 1, chromaStride, 1, bs.m_aucBSSecondLeft[group],
                        second);
        }
      }
    }
    // Tested apart from the luma levels: the chroma QP differs from the luma QP, so one can be off
    // while the other is on.
    const EdgeLevels chromaInner(chromaQpQ, chromaQpQ, rows);
    if (!chromaInner.isOff() && verticalOn(2)) {
      // The chroma edge at x = 4 corresponds to luma x = 8, which is luma edge 2, with its
      // strengths at 8 to 11.
      const uint8_t strengths[4] = {bs.m_aucBS[8], bs.m_aucBS[9], bs.m_aucBS[10], bs.m_aucBS[11]};
      chromaEdge<false>(chroma, 4, strengths, chromaInner);
    }

    if (horizontalOn(0)) {
      if (!bs.m_bMixedTop) {
        const EdgeLevels levels(chromaQp(filterQp(above), offset), chromaQpQ, rows);
        if (!levels.isOff()) {
          const uint8_t strengths[4] = {bs.m_aucBS[16], bs.m_aucBS[20], bs.m_aucBS[24], bs.m_aucBS[28]};
          chromaEdge<true>(chroma, 0, strengths, levels);
        }
      } else {
        const EdgeLevels levelsTop(chromaQp(filterQp(aboveTop), offset), chromaQpQ, rows);
        const EdgeLevels levelsBottom(chromaQp(filterQp(above), offset), chromaQpQ, rows);
        for (int group = 0; group < 4; ++group) {
          chromaSegment(chroma, 2 * group, 2 * chromaStride, 1, 2, bs.m_aucBSSecondTop[group], levelsTop);
          chromaSegment(chroma, chromaStride + 2 * group, 2 * chromaStride, 1, 2, bs.m_aucBS[16 + 4 * group],
                        levelsBottom);
        }
      }
    }
    if (!chromaInner.isOff() && horizontalOn(2)) {
      const uint8_t strengths[4] = {bs.m_aucBS[18], bs.m_aucBS[22], bs.m_aucBS[26], bs.m_aucBS[30]};
      chromaEdge<true>(chroma, 4 * chromaStride, strengths, chromaInner);
    }
  }
}

}  // namespace h264
