// Motion estimation of a layer's non-key pictures: per picture structure the macroblock modes and motion are
// searched at the motion-estimation QP, taken over from the up-sampled base layer, or read back from the
// motion-information file of an earlier run. Also the preparation of reference frames for search and compensation.

#include <cstdio>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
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
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

bool sliceHasBaseLayer(const SliceHeader& sliceHeader) {
  return !sliceHeader.layer_base_flag && sliceHeader.m_iBaseLayerDependencyId != -1;
}

/// Releases the field children of the frames it was given when it goes.
class FieldChildren {
public:
  explicit FieldChildren(PictureStructure structure) : m_eStructure(structure) {}
  ~FieldChildren() {
    for (Frame* frame : m_apFrames) {
      if (frame != nullptr) {
        static_cast<void>(frame->releaseFieldChild(m_eStructure));
      }
    }
  }
  FieldChildren(const FieldChildren&) = delete;
  FieldChildren& operator=(const FieldChildren&) = delete;

  /// The picture of the structure of `frame` (null stays null).
  StatusCode view(Frame* frame, Frame*& picture) {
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

}  // namespace

StatusCode ScalableLayerEncoder::estimateMotion(unsigned level, unsigned index) {
  const unsigned position = index << level;
  PictureControlData& control = *m_aControl[position].control;
  const bool fieldPair = m_pbFieldPair[position] != 0;
  const PictureStructure frameStructures[] = {PictureStructure::Frame};
  const PictureStructure fieldStructures[] = {PictureStructure::TopField, PictureStructure::BottomField};
  const std::span<const PictureStructure> structures = fieldPair ? std::span<const PictureStructure>(fieldStructures)
                                                                 : std::span<const PictureStructure>(frameStructures);
  QuarterPelMotionSearch& search = *m_cCollaborators.motionSearch;
  MacroblockEncoder& encoder = *m_cCollaborators.sliceCoder->getMbEncoder();

  for (const PictureStructure structure : structures) {
    SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
    if (header == nullptr) {
      return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
    }
    const SequenceParameterSet& sps = header->getSps();
    if (m_cCollaborators.interpolator != nullptr) {
      m_cCollaborators.interpolator->m_bRcdoLuma = sps.rdco_motion_compensation_y;
      m_cCollaborators.interpolator->m_bFourTapLuma = sps.four_tap_motion_compensation_y;
    }
    search.m_iFrameNum = static_cast<int>(header->frame_num);

    ReferenceFrameArray& list0 = control.getRefFrameList(0);
    ReferenceFrameArray& list1 = control.getRefFrameList(1);
    if (!fieldPair) {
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

    encoder.setDirectAllowed(true);
    SliceHeader* frameHeader = getHeader(position, static_cast<unsigned>(PictureStructure::Frame));
    if (m_bSipActive && (m_uiLayerId == 0 || !frameHeader->direct_spatial_mv_pred_flag)) {
      PictureMacroblockData* colocated = findColocatedMbData(*header, position);
      if (colocated != nullptr && colocated->getSliceHeader() != nullptr) {
        const int colocatedPoc = colocated->getSliceHeader()->getPictureOrderCount();
        for (const int poc : m_lSipPocs) {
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
    if (m_uiLayerId > 0 && m_bBaseLayerWeightedPrediction && control.m_iMotionBaseLayerId != -1 && flagTransmitted) {
      header->base_pred_weight_table_flag = true;
    } else {
      RETURN_IF_FAILED(
          m_cCollaborators.sliceCoder->initWeightedPrediction(*header, m_apSourceFrame[position].get(), list0, list1));
      header->base_pred_weight_table_flag = false;
    }

    if (m_pConfig->LARDO) {
      return fail(StatusCode::Failure, "layer %u: loss-aware motion estimation is not built yet", m_uiLayerId);
    }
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
  const bool searching = header->adaptive_prediction_flag || (!usableBase && baseMotion == nullptr);
  if (!searching && baseMotion == nullptr) {
    return fail(StatusCode::Failure, "layer %u: taking over the base layer's motion without base motion", m_uiLayerId);
  }

  FieldChildren children(structure);
  Frame* sourceView = nullptr;
  Frame* workView = nullptr;
  Frame* baseReconView = nullptr;
  Frame* baseResidualView = nullptr;
  RETURN_IF_FAILED(children.view(&source, sourceView));
  RETURN_IF_FAILED(children.view(&work, workView));
  RETURN_IF_FAILED(children.view(control.m_pBaseReconFrame, baseReconView));
  RETURN_IF_FAILED(children.view(control.m_pBaseResidualFrame, baseResidualView));

  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  const SliceGroupMap* map = header->getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a slice header without slice-group map", m_uiLayerId);
  }
  const bool reading = m_pMotionInfoFile != nullptr && m_pLayerConfig->MotionInfoMode == 1;
  const int groups = map->getNumSliceGroups();
  for (int group = 0; group < groups; ++group) {
    if (map->isSliceGroupEmpty(group)) {
      break;
    }
    const unsigned first = static_cast<unsigned>(map->getFirstMb(group));
    const unsigned last = static_cast<unsigned>(map->getLastMb(group));
    header->first_mb_in_slice = first;
    header->m_uiLastMbInSlice = last;
    RETURN_IF_FAILED(mbData.prepareSlice(*header, MbAccessMode::Code, false, findColocatedMbData(*header, position)));
    if (baseMotion != nullptr) {
      RETURN_IF_FAILED(baseMotion->prepareSlice(*header, MbAccessMode::Read));
    }
    if (!reading) {
      RETURN_IF_FAILED(search.prepareSlice(*header));
      RETURN_IF_FAILED(encoder.prepareSlice(*header));
    }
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
        RETURN_IF_FAILED(mb.read(m_pMotionInfoFile));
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
      RETURN_IF_FAILED(sourceView->getFullSamplePicture().layout().setMacroblock(static_cast<int>(row),
                                                                                 static_cast<int>(column), false));
      RETURN_IF_FAILED(workView->getFullSamplePicture().layout().setMacroblock(static_cast<int>(row),
                                                                               static_cast<int>(column), false));
      RETURN_IF_FAILED(search.prepareMacroblock(static_cast<int>(row), static_cast<int>(column), *neighbourhood));
      if (usableBase) {
        const unsigned raster = row * m_uiWidthInMbs + column;
        encoder.setIntraBaseAllowed(raster >= m_aucIntraBaseFlags.size() || m_aucIntraBaseFlags[raster] != 0);
      }
      double cost = 0;
      RETURN_IF_FAILED(encoder.estimateMbMotionAndMode(
          *neighbourhood, base, *sourceView, baseReconView, baseResidualView, list0, list1,
          static_cast<int>(m_pConfig->BiPredIter), static_cast<int>(m_pConfig->IterSearchRange), control.getLambda(),
          cost, true, m_bGroupBaseMode));
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::estimateMbaffMotion(ReferenceFrameArray& /*list0*/, ReferenceFrameArray& /*list1*/,
                                                     Frame& /*source*/, Frame& /*work*/,
                                                     PictureControlData& /*control*/, unsigned /*position*/) {
  return fail(StatusCode::Failure, "layer %u: motion estimation of MBAFF frames is not built yet", m_uiLayerId);
}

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
  const Frame* first = m_aControl[position].control->getRefFrameList(1).getFrame(1);
  if (first == nullptr) {
    return nullptr;
  }
  const int found = findPositionOfPoc(first->getPoc());
  if (found >= 0) {
    return m_aControl[static_cast<unsigned>(found)].mbData.get();
  }
  return first->getMacroblockData();
}

}  // namespace h264
