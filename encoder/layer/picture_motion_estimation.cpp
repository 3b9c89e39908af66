// Motion estimation of a layer's non-key pictures: per picture structure the macroblock modes and motion are
// searched at the motion-estimation QP, taken over from the up-sampled base layer, or read back from the
// motion-information file of an earlier run. Also the preparation of reference frames for search and compensation.

#include <array>
#include <cstdio>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_data_store.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/layer_config.h"
#include "encoder/layer/layer_picture_passes.h"
#include "encoder/layer/layer_slices.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

// Runs motion estimation picture by picture: estimateMotion builds the reference lists in the
// picture's control data, sets QP, direct mode and weighting, then hands over to
// estimatePictureMotion, or to estimateMbaffMotion for an MBAFF frame. Both walk the layer's
// slices along the slice-group map and leave modes and motion in the position's macroblock data.
// The search, the macroblock encoder, the interpolator and the sample layouts are shared objects
// that hold state between calls, so they are set again per picture, slice or macroblock before
// use. findColocatedMbData reads list 1 from the same control data and therefore gives the right
// answer only after the lists are built.
bool sliceHasBaseLayer(const SliceHeader& sliceHeader) {
  return !sliceHeader.layer_base_flag && sliceHeader.m_iBaseLayerDependencyId != -1;
}

/// Releases the field children of the frames it was given when it goes.
class FieldChildren {
public:
  explicit FieldChildren(PictureStructure structure) : m_eStructure(structure) {}
  ~FieldChildren() {
    // The status is dropped because a destructor has no way to report it. Null never enters the
    // list, since view() returns before recording a null frame.
    for (Frame* frame : m_apFrames) {
      if (frame != nullptr) {
        static_cast<void>(frame->releaseFieldChild(m_eStructure));
      }
    }
  }
  // A copy would release the same field children a second time when it goes.
  FieldChildren(const FieldChildren&) = delete;
  FieldChildren& operator=(const FieldChildren&) = delete;

  /// The picture of the structure of `frame` (null stays null).
  StatusCode view(Frame* frame, Frame*& picture) {
    // For frame structure the caller gets the frame itself and nothing is recorded, so there is
    // nothing to release. A field view is recorded only after it was obtained successfully.
    picture = frame;
    if (frame == nullptr || m_eStructure == PictureStructure::Frame) {
      return StatusCode::Ok;
    }
    RETURN_IF_FAILED(layer_passes::viewOfStructure(*frame, m_eStructure, picture));
    m_apFrames.push_back(frame);
    return StatusCode::Ok;
  }

private:
  PictureStructure m_eStructure;
  std::vector<Frame*> m_apFrames;
};

/// The view of `structure` of a frame argument, or null.
Frame* viewOf(Frame* frame, PictureStructure structure) {
  return frame != nullptr ? frame->getPictureOfStructure(structure) : nullptr;
}

/// A macroblock read from the motion-information file predicts only from pictures that the slice's lists hold.
StatusCode checkReadReferences(const MacroblockData& mb, const ReferenceFrameArray& list0,
                               const ReferenceFrameArray& list1, unsigned address) {
  const ReferenceFrameArray* lists[2] = {&list0, &list1};
  for (int list = 0; list < 2; ++list) {
    for (const int8_t refIdx : mb.motion(list).m_acRefIdx) {
      // Reference indices count from 1, as getFrame(1) is the first picture, so an index equal to
      // the size is still valid: with two pictures in the list, 2 passes and 3 fails. Index 0
      // passes even for an empty list. Modes above kMb8x8Ref0 are not checked.
      if (mb.m_iMbMode <= kMb8x8Ref0 && refIdx > lists[list]->size()) {
        return fail(StatusCode::InvalidValue, "motion-information file: macroblock %u names list-%d picture %d of %d",
                    address, list, refIdx, lists[list]->size());
      }
    }
  }
  return StatusCode::Ok;
}

/// An MBAFF pair of the motion-information file: the records of its top and bottom macroblock, then one byte, 1 for
/// a field pair.
StatusCode readMbaffPair(std::FILE* file, PictureMacroblockData& mbData, int topRow, int mbX, unsigned pairTop,
                         const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                         const ReferenceFrameArray (&fieldLists)[2][2]) {
  // Remembers the field flag of both records, because the byte that states the kind of the pair
  // follows them in the file and is compared with them afterwards.
  std::array<bool, 2> fieldMbs{};
  for (int bottom = 0; bottom < 2; ++bottom) {
    MacroblockNeighbourhood* neighbourhood = nullptr;
    RETURN_IF_FAILED(mbData.prepareMacroblock(neighbourhood, topRow + bottom, mbX));
    MacroblockData& mb = neighbourhood->current();
    RETURN_IF_FAILED(mb.read(file));
    fieldMbs[static_cast<unsigned>(bottom)] = mb.m_bFieldMb != 0;
    const bool field = fieldMbs[static_cast<unsigned>(bottom)];
    // The record's own flag picks the lists, as the pair byte is not read yet. A field macroblock
    // is checked against the lists of its own parity: the top one uses fieldLists[0], the bottom
    // one fieldLists[1].
    RETURN_IF_FAILED(checkReadReferences(mb, field ? fieldLists[bottom][0] : list0,
                                         field ? fieldLists[bottom][1] : list1,
                                         pairTop + static_cast<unsigned>(bottom)));
  }
  uint8_t fieldPair = 0;
  if (std::fread(&fieldPair, 1, 1, file) != 1) {
    return fail(StatusCode::Failure, "motion-information file: the pair at macroblock %u is cut short", pairTop);
  }
  // The byte and both records have to agree. Byte 1 with flags true and true is accepted; byte 1
  // with true and false, byte 0 with any field record, or a byte of 2 or more ends the read with
  // an error.
  if (fieldPair > 1 || fieldMbs[0] != (fieldPair == 1) || fieldMbs[1] != (fieldPair == 1)) {
    return fail(StatusCode::InvalidValue, "motion-information file: the pair at macroblock %u has field flag %u",
                pairTop, fieldPair);
  }
  // The flag is set through the neighbourhood only once the whole pair is known to be consistent,
  // so both macroblocks are prepared a second time.
  for (int bottom = 0; bottom < 2; ++bottom) {
    MacroblockNeighbourhood* neighbourhood = nullptr;
    RETURN_IF_FAILED(mbData.prepareMacroblock(neighbourhood, topRow + bottom, mbX));
    neighbourhood->setFieldMbFlag(fieldPair == 1);
  }
  return StatusCode::Ok;
}

}  // namespace

StatusCode ScalableLayerEncoder::estimateMotion(unsigned level, unsigned index) {
  // Index counts pictures within the temporal level and position counts them within the group:
  // level 2, index 3 gives position 12.
  const unsigned position = index << level;
  PictureControlData& control = *m_aControl[position].control;
  const bool fieldPair = m_pbFieldPair[position] != 0;
  const PictureStructure frameStructures[] = {PictureStructure::Frame};
  const PictureStructure fieldStructures[] = {PictureStructure::TopField, PictureStructure::BottomField};
  const std::span<const PictureStructure> structures = fieldPair ? std::span<const PictureStructure>(fieldStructures)
                                                                 : std::span<const PictureStructure>(frameStructures);
  QuarterPelMotionSearch& search = *m_cCollaborators.motionSearch;
  MacroblockEncoder& encoder = *m_cCollaborators.sliceCoder->getMbEncoder();

  // A field pair goes through the whole body twice, top field first, with its own header, lists,
  // QP and weights. Within one round the lists come first, since the co-located lookup, the weight
  // estimation and the search all read them.
  for (const PictureStructure structure : structures) {
    SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
    if (header == nullptr) {
      return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
    }
    const SequenceParameterSet& sps = header->getSps();
    // prepareSearchReference passes this same interpolator on to the frames, so the two flags stay
    // in force until another picture sets them from its own parameter set.
    if (m_cCollaborators.interpolator != nullptr) {
      m_cCollaborators.interpolator->m_bRcdoLuma = sps.rdco_motion_compensation_y;
      m_cCollaborators.interpolator->m_bFourTapLuma = sps.four_tap_motion_compensation_y;
    }
    search.m_iFrameNum = static_cast<int>(header->frame_num);

    // These are references into the control data, not copies. The second field of a pair rebuilds
    // the same two lists that the first one used.
    ReferenceFrameArray& list0 = control.getRefFrameList(0);
    ReferenceFrameArray& list1 = control.getRefFrameList(1);
    if (!fieldPair) {
      // An empty vector and a null entry both lead to the ordinary frame lists.
      if (!m_apFullQualityFrame.empty() && m_apFullQualityFrame[position] != nullptr) {
        RETURN_IF_FAILED(buildFullQualityFrameLists(list0, list1, level, index, 1, true));
      } else {
        RETURN_IF_FAILED(buildFrameLists(list0, list1, level, index, 1, true));
      }
    } else {
      // The lists a field pair holds from an earlier group refer to released fields: build its own.
      RETURN_IF_FAILED(
          buildFieldLists(list0, list1, level, index, 1, true, *m_apWorkFrame[1], static_cast<unsigned>(structure)));
    }
    RETURN_IF_FAILED(setMotionEstimationQp(level, index, true, static_cast<unsigned>(structure)));

    // The encoder keeps this setting between pictures. Without the reset, one picture that forbids
    // direct mode would forbid it for those after it as well.
    encoder.setDirectAllowed(true);
    SliceHeader* frameHeader = getHeader(position, static_cast<unsigned>(PictureStructure::Frame));
    // Layer 0 is checked whatever its direct mode; a higher layer is checked only when its frame
    // header does not select spatial direct prediction.
    if (m_bSipActive && (m_uiLayerId == 0 || !frameHeader->direct_spatial_mv_pred_flag)) {
      // The co-located picture is list 1's first as built; SIP pictures are named by absolute POC, which the frames
      // carry and no POC reset changes.
      const Frame* colocated = control.getRefFrameList(1).getFrame(1);
      if (colocated != nullptr && findColocatedMbData(*header, position) != nullptr) {
        const int colocatedPoc = colocated->getPoc();
        for (const int poc : m_lSipPocs) {
          // A POC of 0 in the list never matches. With SIP POCs 0 and 8, a co-located picture at
          // POC 8 turns direct mode off, while one at POC 0 leaves it on.
          if (poc != 0 && poc == colocatedPoc) {
            encoder.setDirectAllowed(false);
            break;
          }
        }
      }
    }

    // Weighted prediction: the base layer's tables where the slice may take them, else an estimated table. Where the
    // flag is not transmitted it is 0 and the slice carries its own table.
    const bool flagTransmitted = sliceHasBaseLayer(*header) && header->hasExplicitWeights();
    // All four conditions have to hold for the base table to be used; layer 0 therefore always
    // takes the estimating branch. The base branch skips initWeightedPrediction entirely.
    if (m_uiLayerId > 0 && m_bBaseLayerWeightedPrediction && control.m_iMotionBaseLayerId != -1 && flagTransmitted) {
      header->base_pred_weight_table_flag = true;
    } else {
      RETURN_IF_FAILED(
          m_cCollaborators.sliceCoder->initWeightedPrediction(*header, m_apSourceFrame[position].get(), list0, list1));
      header->base_pred_weight_table_flag = false;
    }

    if (m_bLardo) {
      // The motion estimation writes the picture's expected distortion, continuing from the picture before it.
      RETURN_IF_FAILED(m_apSourceFrame[position]->allocateBlockMap());
      // The previous picture of the same level lies one step of 1 << level back: at level 1, index
      // 3 is position 6 and continues from position 4. Index 0 has no predecessor and passes null.
      encoder.setLardoMapFrame(index > 0 ? m_apSourceFrame[(index - 1) << level].get() : nullptr);
    }
    // Single fields take the picture route even if their header belongs to a stream with MBAFF
    // frames, because pair decisions exist only in frame pictures.
    if (structure != PictureStructure::Frame || !header->isMbaffFrame()) {
      RETURN_IF_FAILED(estimatePictureMotion(list0, list1, *m_apSourceFrame[position], *m_apWorkFrame[0], control,
                                             position, structure));
    } else {
      RETURN_IF_FAILED(
          estimateMbaffMotion(list0, list1, *m_apSourceFrame[position], *m_apWorkFrame[0], control, position));
    }
  }
  return StatusCode::Ok;
}

// Fills the macroblock data of one frame or field. A macroblock takes one of three ways: read from
// the file, copied from the base motion, or searched; the first two leave the loop body early and
// never touch the samples.
StatusCode ScalableLayerEncoder::estimatePictureMotion(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                       Frame& source, Frame& work, PictureControlData& control,
                                                       unsigned position, PictureStructure structure) {
  SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
  }
  PictureMacroblockData& mbData = *m_aControl[position].mbData;
  PictureMacroblockData* baseMotion = control.m_pBaseMotionFrameMbs;
  QuarterPelMotionSearch& search = *m_cCollaborators.motionSearch;
  MacroblockEncoder& encoder = *m_cCollaborators.sliceCoder->getMbEncoder();
  const bool usableBase = sliceHasBaseLayer(*header);
  // Search when the slice may choose its prediction per macroblock, or when there is neither a
  // usable base layer nor base motion. Otherwise motion is taken over, and the check below then
  // guarantees that baseMotion is not null whenever searching is false; the macroblock loop relies
  // on that.
  const bool searching = header->adaptive_prediction_flag || (!usableBase && baseMotion == nullptr);
  if (!searching && baseMotion == nullptr) {
    return fail(StatusCode::Failure, "layer %u: taking over the base layer's motion without base motion", m_uiLayerId);
  }

  // Declared ahead of the views so that every later return, including a failing one, releases the
  // field children.
  FieldChildren children(structure);
  Frame* sourceView = nullptr;
  Frame* workView = nullptr;
  Frame* baseReconView = nullptr;
  Frame* baseResidualView = nullptr;
  RETURN_IF_FAILED(children.view(&source, sourceView));
  RETURN_IF_FAILED(children.view(&work, workView));
  RETURN_IF_FAILED(children.view(control.m_pBaseReconFrame, baseReconView));
  RETURN_IF_FAILED(children.view(control.m_pBaseResidualFrame, baseResidualView));

  // The map has to be prepared first: both the division into slices and the walk through
  // macroblock addresses depend on it.
  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  const SliceGroupMap* map = header->getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a slice header without slice-group map", m_uiLayerId);
  }
  const bool reading = m_pMotionInfoFile != nullptr && m_pLayerConfig->MotionInfoMode == 1;
  for (const SliceRange& slice : layerSlices(*m_pLayerConfig, *map)) {
    const unsigned first = slice.first;
    const unsigned last = slice.last;
    // One header serves all slices of the picture in turn. Its range must be written before the
    // prepareSlice calls, which receive this header.
    header->first_mb_in_slice = first;
    header->m_uiLastMbInSlice = last;
    RETURN_IF_FAILED(mbData.prepareSlice(*header, MbAccessMode::Code, false, findColocatedMbData(*header, position)));
    if (baseMotion != nullptr) {
      RETURN_IF_FAILED(baseMotion->prepareSlice(*header, MbAccessMode::Read));
    }
    // Reading never reaches the search or the encoder, so they need no slice setup then.
    if (!reading) {
      RETURN_IF_FAILED(search.prepareSlice(*header));
      RETURN_IF_FAILED(encoder.prepareSlice(*header));
    }
    // Addresses follow the slice group and need not be consecutive. A negative result from
    // getNextMb would become a very large unsigned value and so end the loop.
    for (unsigned address = first; address <= last;
         address = static_cast<unsigned>(map->getNextMb(static_cast<int>(address)))) {
      unsigned row = 0;
      unsigned column = 0;
      header->getMbPosition(row, column, address);
      MacroblockNeighbourhood* neighbourhood = nullptr;
      RETURN_IF_FAILED(mbData.prepareMacroblock(neighbourhood, static_cast<int>(row), static_cast<int>(column)));
      MacroblockNeighbourhood* base = nullptr;
      if (baseMotion != nullptr) {
        RETURN_IF_FAILED(baseMotion->prepareMacroblock(base, static_cast<int>(row), static_cast<int>(column)));
      }
      MacroblockData& mb = neighbourhood->current();
      if (reading) {
        // Records have no address of their own here; they are consumed in walking order. The slice
        // division and slice groups must thus match those under which the file was written.
        RETURN_IF_FAILED(mb.read(m_pMotionInfoFile));
        RETURN_IF_FAILED(checkReadReferences(mb, list0, list1, address));
        continue;
      }
      // Outside the window the macroblock has no base to take over: it is searched as in a layer without base.
      if (!searching && mb.m_bBaseLayerAvailable && base->current().m_bBaseLayerAvailable) {
        RETURN_IF_FAILED(mb.copyModeAndMotion(base->current()));
        mb.m_ucBaseMbPresent = base->current().m_ucBaseMbPresent;
        mb.m_ucBaseMbIntra = base->current().m_ucBaseMbIntra;
        if (control.m_pBaseReconFrame != nullptr) {
          mb.mvd(0).clear();
          mb.mvd(1).clear();
        }
        continue;
      }
      // The layouts are moved to this macroblock in frame addressing before the search is
      // prepared, since within a single field view the rows are already consecutive.
      RETURN_IF_FAILED(sourceView->getFullSamplePicture().layout().setMacroblock(static_cast<int>(row),
                                                                                 static_cast<int>(column), false));
      RETURN_IF_FAILED(workView->getFullSamplePicture().layout().setMacroblock(static_cast<int>(row),
                                                                               static_cast<int>(column), false));
      RETURN_IF_FAILED(search.prepareMacroblock(static_cast<int>(row), static_cast<int>(column), *neighbourhood));
      // The index is in raster order: with a width of 22 macroblocks, row 2, column 3 gives 47. An
      // index past the end of the table counts as allowed, so an empty table permits intra base
      // prediction everywhere.
      if (usableBase) {
        const unsigned raster = row * m_uiWidthInMbs + column;
        encoder.setIntraBaseAllowed(raster >= m_aucIntraBaseFlags.size() || m_aucIntraBaseFlags[raster] != 0);
      }
      double cost = 0;
      // The result goes into the current macroblock; the cost is not needed, as there is no
      // competing field or frame version to compare it with.
      RETURN_IF_FAILED(encoder.estimateMbMotionAndMode(
          *neighbourhood, base, *sourceView, baseReconView, baseResidualView, list0, list1,
          static_cast<int>(m_pConfig->BiPredIter), static_cast<int>(m_pConfig->IterSearchRange), control.getLambda(),
          cost, true, m_bGroupBaseMode));
    }
  }
  return StatusCode::Ok;
}

// Codes each pair on trial in four passes: field top, field bottom, frame top, frame bottom. The
// passes share the same macroblock records and work picture, so the field result is put aside
// before the frame passes overwrite it, and is put back if it turns out cheaper.
StatusCode ScalableLayerEncoder::estimateMbaffMotion(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                     Frame& source, Frame& work, PictureControlData& control,
                                                     unsigned position) {
  SliceHeader* header = getHeader(position, static_cast<unsigned>(PictureStructure::Frame));
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
  }
  PictureMacroblockData& mbData = *m_aControl[position].mbData;
  PictureMacroblockData* baseFrameMotion = control.m_pBaseMotionFrameMbs;
  PictureMacroblockData* baseFieldMotion = control.m_pBaseMotionFieldMbs;
  QuarterPelMotionSearch& search = *m_cCollaborators.motionSearch;
  MacroblockEncoder& encoder = *m_cCollaborators.sliceCoder->getMbEncoder();
  const bool usableBase = sliceHasBaseLayer(*header);
  // Same rule as for single pictures, decided by the frame version of the base motion. The field
  // version is optional and has no say here.
  const bool searching = header->adaptive_prediction_flag || (!usableBase && baseFrameMotion == nullptr);
  if (!searching && baseFrameMotion == nullptr) {
    return fail(StatusCode::Failure, "layer %u: taking over the base layer's motion without base motion", m_uiLayerId);
  }
  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  const SliceGroupMap* map = header->getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a slice header without slice-group map", m_uiLayerId);
  }

  // Views {top field, bottom field, frame, frame} of every picture of the estimation; released at the end.
  Frame* const frames[] = {&source, &work, control.m_pBaseReconFrame, control.m_pBaseResidualFrame};
  for (Frame* frame : frames) {
    if (frame != nullptr) {
      RETURN_IF_FAILED(frame->createFieldChildren());
    }
  }
  // Runs on every return after this point, so a failure in the middle of a pass also releases the
  // field children. It keeps a pointer to the array above, which must outlive it; absent base
  // pictures are null and skipped.
  struct ReleaseChildren {
    Frame* const* frames;
    ~ReleaseChildren() {
      for (int i = 0; i < 4; ++i) {
        if (frames[i] != nullptr) {
          static_cast<void>(frames[i]->releaseFieldChildren());
        }
      }
    }
  } release{frames};
  // First index is parity (0 top, 1 bottom), second is the list number: fieldLists[1][0] is list 0
  // of the bottom field. They are derived from the finished frame lists once and serve all slices.
  ReferenceFrameArray fieldLists[2][2];
  buildFieldReferenceLists(fieldLists[0][0], fieldLists[1][0], &list0);
  buildFieldReferenceLists(fieldLists[0][1], fieldLists[1][1], &list1);
  constexpr std::array<PictureStructure, 4> kPassStructure = {PictureStructure::TopField, PictureStructure::BottomField,
                                                              PictureStructure::Frame, PictureStructure::Frame};

  const bool reading = m_pMotionInfoFile != nullptr && m_pLayerConfig->MotionInfoMode == 1;
  // Holds the field version of the current pair, indexed by top and bottom: the macroblock records
  // here, the samples in the buffers below.
  std::array<MbDataStore, 2> fieldPass;
  std::array<MbBuffer16, 2> fieldSamples;
  for (const SliceRange& slice : layerSlices(*m_pLayerConfig, *map)) {
    const unsigned first = slice.first;
    const unsigned last = slice.last;
    header->first_mb_in_slice = first;
    header->m_uiLastMbInSlice = last;
    RETURN_IF_FAILED(mbData.prepareSlice(*header, MbAccessMode::Code, false, findColocatedMbData(*header, position)));
    for (PictureMacroblockData* baseMotion : {baseFrameMotion, baseFieldMotion}) {
      if (baseMotion != nullptr) {
        RETURN_IF_FAILED(baseMotion->prepareSlice(*header, MbAccessMode::Read));
      }
    }
    if (!reading) {
      RETURN_IF_FAILED(search.prepareSlice(*header));
      RETURN_IF_FAILED(encoder.prepareSlice(*header));
    }

    // Both macroblocks of a pair are in the pair's slice group: the walk goes from pair to pair of the group.
    for (unsigned pairTop = first & ~1u; pairTop <= last;
         pairTop = static_cast<unsigned>(map->getNextMb(static_cast<int>(pairTop + 1)))) {
      unsigned topRow = 0;
      unsigned column = 0;
      header->getMbPosition(topRow, column, pairTop);
      const int mbX = static_cast<int>(column);
      if (reading) {
        // The pair as it was coded: its two records, then one byte, 1 for a field pair.
        RETURN_IF_FAILED(
            readMbaffPair(m_pMotionInfoFile, mbData, static_cast<int>(topRow), mbX, pairTop, list0, list1, fieldLists));
        continue;
      }
      std::array<double, 2> cost{0, 0};  // field, frame
      bool inferred = false;
      // The pass number splits into kind and position: pass 1 is the bottom field macroblock, pass
      // 2 the top frame macroblock. Field passes must come first, as the frame result is expected
      // in place when the loop ends.
      for (int pass = 0; pass < 4; ++pass) {
        const bool field = pass < 2;
        const int bottom = pass & 1;
        const int mbY = static_cast<int>(topRow) + bottom;
        const PictureStructure structure = kPassStructure[static_cast<unsigned>(pass)];
        MacroblockNeighbourhood* neighbourhood = nullptr;
        RETURN_IF_FAILED(mbData.prepareMacroblock(neighbourhood, mbY, mbX));
        // Field passes prefer the field version of the base motion and fall back to the frame
        // version, so this is null only if both are missing or, in a frame pass, if the frame
        // version is.
        PictureMacroblockData* baseMotion = field && baseFieldMotion != nullptr ? baseFieldMotion : baseFrameMotion;
        MacroblockNeighbourhood* base = nullptr;
        if (baseMotion != nullptr) {
          RETURN_IF_FAILED(baseMotion->prepareMacroblock(base, mbY, mbX));
        }
        // The inference is taken once, before any pass has set the pair's flag, so that the trial
        // settings below cannot influence it.
        if (pass == 0) {
          inferred = neighbourhood->inferFieldFlag();
        }
        MacroblockData& mb = neighbourhood->current();
        // Pair addressing: a field macroblock takes every second row of its pair.
        neighbourhood->setFieldMbFlag(field);
        RETURN_IF_FAILED(m_cCollaborators.lumaLayout->setMacroblock(mbY, mbX, field));
        if (m_cCollaborators.secondLayout != nullptr) {
          RETURN_IF_FAILED(m_cCollaborators.secondLayout->setMacroblock(mbY, mbX, field));
        }
        RETURN_IF_FAILED(search.prepareMacroblock(mbY, mbX, *neighbourhood));
        // Not searching implies frame base motion, as checked at the start, so base is valid here
        // in field passes too.
        if (!searching && mb.m_bBaseLayerAvailable && base->current().m_bBaseLayerAvailable) {
          // The base layer's up-sampled modes and motion of this kind of macroblock.
          RETURN_IF_FAILED(mb.copyModeAndMotion(base->current()));
          mb.m_ucBaseMbPresent = base->current().m_ucBaseMbPresent;
          mb.m_ucBaseMbIntra = base->current().m_ucBaseMbIntra;
          // Set again after the copy, so the flag is that of this pass whatever the base
          // macroblock brought along.
          neighbourhood->setFieldMbFlag(field);
          if (control.m_pBaseReconFrame != nullptr) {
            mb.mvd(0).clear();
            mb.mvd(1).clear();
          }
        } else {
          if (usableBase) {
            const unsigned raster = static_cast<unsigned>(mbY) * m_uiWidthInMbs + column;
            encoder.setIntraBaseAllowed(raster >= m_aucIntraBaseFlags.size() || m_aucIntraBaseFlags[raster] != 0);
          }
          // A skipped bottom macroblock leaves the pair's field flag to the inference (clause 7.4.4).
          const bool skipAllowed = bottom == 0 || field == inferred;
          double passCost = 0;
          RETURN_IF_FAILED(encoder.estimateMbMotionAndMode(
              *neighbourhood, base, *source.getPictureOfStructure(structure),
              viewOf(control.m_pBaseReconFrame, structure), viewOf(control.m_pBaseResidualFrame, structure),
              field ? fieldLists[bottom][0] : list0, field ? fieldLists[bottom][1] : list1,
              static_cast<int>(m_pConfig->BiPredIter), static_cast<int>(m_pConfig->IterSearchRange),
              control.getLambda(), passCost, skipAllowed, m_bGroupBaseMode));
          // Adds up top and bottom, so the comparison after the passes is between whole pairs.
          cost[field ? 0 : 1] += passCost;
        }
        // Both parts are saved before passes 2 and 3 reuse the record and the work picture. The
        // layout must point at this field macroblock before its samples are loaded.
        if (field) {
          fieldPass[static_cast<unsigned>(bottom)].data.copyAll(mb);
          PictureBuffer16& samples = work.getPictureOfStructure(structure)->getFullSamplePicture();
          RETURN_IF_FAILED(samples.layout().setMacroblock(mbY, mbX, true));
          fieldSamples[static_cast<unsigned>(bottom)].loadFromPicture(samples);
        }
      }
      // Strictly smaller, so a tie goes to frame coding. Field costs of 900 and 950 make 1850;
      // frame costs of 1000 and 800 make 1800, and the pair becomes a frame pair.
      bool fieldPair = cost[0] < cost[1];
      if (!searching) {
        // A taken-over pair keeps the kind of its base where the base has one: the field flag of the frame version.
        fieldPair = false;
      }
      for (int bottom = 0; bottom < 2; ++bottom) {
        const int mbY = static_cast<int>(topRow) + bottom;
        MacroblockNeighbourhood* neighbourhood = nullptr;
        RETURN_IF_FAILED(mbData.prepareMacroblock(neighbourhood, mbY, mbX));
        // A frame pair needs no restoring, because its passes ran last. For a field pair the
        // records and samples go back to the same field positions they were saved from.
        if (fieldPair) {
          neighbourhood->current().copyAll(fieldPass[static_cast<unsigned>(bottom)].data);
          PictureBuffer16& samples =
              work.getPictureOfStructure(kPassStructure[static_cast<unsigned>(bottom)])->getFullSamplePicture();
          RETURN_IF_FAILED(samples.layout().setMacroblock(mbY, mbX, true));
          samples.storeMbBuffer(fieldSamples[static_cast<unsigned>(bottom)]);
        }
        // Comes after copyAll and applies to frame pairs as well, so both macroblocks end up with
        // the same flag.
        neighbourhood->setFieldMbFlag(fieldPair);
      }
    }
  }
  return StatusCode::Ok;
}

// Makes a frame ready for sub-pel search. The shared layouts are first returned to macroblock 0,0
// in frame addressing, because the estimation moves them about, partly in field addressing. The
// half-sample buffer is allocated on first use and kept for later calls.
StatusCode ScalableLayerEncoder::prepareSearchReference(Frame& frame, PictureStructure structure, bool frameOnly) {
  RETURN_IF_FAILED(m_cCollaborators.lumaLayout->setMacroblock(0, 0, false));
  if (m_cCollaborators.secondLayout != nullptr) {
    RETURN_IF_FAILED(m_cCollaborators.secondLayout->setMacroblock(0, 0, false));
  }
  if (!frame.getHalfSamplePicture().hasMemory()) {
    RETURN_IF_FAILED(frame.allocateHalfSampleBuffer());
  }
  return frame.padAndInterpolate(m_cCollaborators.interpolator, structure, frameOnly);
}

// The counterpart for references that need no sub-pel samples: it passes no interpolator and
// allocates no half-sample buffer.
StatusCode ScalableLayerEncoder::padReference(Frame& frame, PictureStructure structure, bool frameOnly) {
  RETURN_IF_FAILED(m_cCollaborators.lumaLayout->setMacroblock(0, 0, false));
  return frame.padAndInterpolate(nullptr, structure, frameOnly);
}

PictureMacroblockData* ScalableLayerEncoder::findColocatedMbData(const SliceHeader& /*sliceHeader*/,
                                                                 unsigned position) {
  // Direct prediction uses list 1's first picture as the lists were built (fences and swaps included).
  if (position >= m_aControl.size()) {
    return nullptr;
  }
  // Null when list 1 is empty, which callers take to mean that there is no co-located picture.
  const Frame* first = m_aControl[position].control->getRefFrameList(1).getFrame(1);
  if (first == nullptr) {
    return nullptr;
  }
  // The POC is looked up among this layer's positions first, so that the macroblock data of the
  // group wins over that attached to the frame. A negative result means the picture is not found
  // there, and the frame's own data is used.
  const int found = findPositionOfPoc(first->getPoc());
  if (found >= 0) {
    return m_aControl[static_cast<unsigned>(found)].mbData.get();
  }
  return first->getMacroblockData();
}

}  // namespace h264
