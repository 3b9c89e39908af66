// Coding of a layer's key pictures (intra or predicted from the previous key picture) and high-pass pictures (the
// motion-compensated prediction error of a non-key picture), slice by slice into the access units, and the output of
// a group's reconstructions.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/macroblock_data_store.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/layer_config.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/layer/access_unit_queue.h"
#include "encoder/layer/layer_picture_passes.h"
#include "encoder/layer/layer_slices.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

// The top field comes first because the callers finish one structure before starting the next: a
// bottom field of a key picture may predict from the top field that was just coded.
std::vector<PictureStructure> structuresOf(bool fieldPair) {
  if (fieldPair) {
    return {PictureStructure::TopField, PictureStructure::BottomField};
  }
  return {PictureStructure::Frame};
}

char sliceTypeLetter(unsigned sliceType) {
  return sliceType == 0 ? 'P' : (sliceType == 1 ? 'B' : 'I');
}

/// Every macroblock record of a picture, kept over the coding of its redundant picture, so that the primary picture
/// is coded from the same records as without one.
class MbDataSnapshot {
public:
  explicit MbDataSnapshot(const PictureMacroblockData& data) : m_acStores(data.getMbCount()) {
    for (uint32_t i = 0; i < data.getMbCount(); ++i) {
      copy(m_acStores[i].data, data.getMbAt(i));
    }
  }
  // Puts the saved records back into the picture they were taken from. The second bound keeps the
  // loop inside the snapshot, whose size was fixed when it was constructed.
  void restore(PictureMacroblockData& data) const {
    for (uint32_t i = 0; i < data.getMbCount() && i < m_acStores.size(); ++i) {
      copy(data.getMbAt(i), m_acStores[i].data);
    }
  }

private:
  static void copy(MacroblockData& to, const MacroblockData& from) {
    // The cast assigns the mode part alone. Coefficients and motion are then copied through the
    // pointers, not by replacing them, so snapshot and picture keep separate storage; sharing it
    // would let the redundant pass overwrite the saved values.
    static_cast<MacroblockModeRecord&>(to) = from;
    *to.m_pCoeff = *from.m_pCoeff;
    for (int list = 0; list < 2; ++list) {
      *to.m_apMvd[list] = *from.m_apMvd[list];
      *to.m_apMotion[list] = *from.m_apMotion[list];
      *to.m_apAltMotion[list] = *from.m_apAltMotion[list];
    }
    to.m_iAltMbMode = from.m_iAltMbMode;
    to.m_aiAltSubMbMode = from.m_aiAltSubMbMode;
    to.m_bAltValid = from.m_bAltValid;
    to.m_apBaseMb = from.m_apBaseMb;
    to.m_ucBaseMbPresent = from.m_ucBaseMbPresent;
    to.m_ucBaseMbIntra = from.m_ucBaseMbIntra;
    to.m_acUpRefIdx = from.m_acUpRefIdx;
    to.m_aUpMv = from.m_aUpMv;
  }

  std::vector<MbDataStore> m_acStores;
};

}  // namespace

// Codes the key picture at `keyIndex << m_uiStages`, for instance position 8 for index 1 with
// three stages. Each structure is coded into the working picture, deblocked, stored as the new key
// reference and then refined if the layer has refinement. On success `m_apSourceFrame[position]`
// no longer holds the input but the reconstruction. `coded` stays false when nothing had to be
// coded, which is not an error.
StatusCode ScalableLayerEncoder::encodeKeyPicture(bool& coded, unsigned keyIndex, AccessUnitQueue& accessUnits,
                                                  PictureStatisticsList& statistics) {
  coded = false;
  const unsigned position = keyIndex << m_uiStages;
  // A short group may end before this key picture: with five pictures and three stages, index 1
  // would be position 8, so the call returns Ok with `coded` false.
  if (position > m_cGroup.getGopPictures()) {
    return StatusCode::Ok;
  }
  // Set ahead of the reuse branch below, so that position 0 of a later group also counts as coded
  // although no slice is written for it.
  m_abPictureCoded[position] = true;
  if (keyIndex == 0 && !m_cGroup.isFirstGroup()) {
    // The previous group's last key picture, coded already.
    Frame& first = *m_apSourceFrame[0];
    RETURN_IF_FAILED(first.copyFrom(*m_pLastKeyPicture));
    // The expected-distortion map has to travel with the reused picture: it goes from the key
    // reference to position 0 and from there to the reconstruction. The maps are allocated first
    // because both copies need a source and a destination.
    if (m_bLardo) {
      RETURN_IF_FAILED(first.allocateBlockMap());
      RETURN_IF_FAILED(m_pKeyRefFrame->allocateBlockMap());
      RETURN_IF_FAILED(m_apReconFrame[0]->allocateBlockMap());
      RETURN_IF_FAILED(first.copyBlockMap(*m_pKeyRefFrame));
      RETURN_IF_FAILED(m_apReconFrame[0]->copyBlockMap(first));
    }
    return StatusCode::Ok;
  }
  coded = true;
  MacroblockEncoder* encoder = m_cCollaborators.sliceCoder->getMbEncoder();
  PictureControlData& control = *m_aControl[position].control;
  PictureMacroblockData& mbData = *m_aControl[position].mbData;
  DeblockingFilter& filter = *m_cCollaborators.deblockingFilter;
  QuarterPelMotionSearch& search = *m_cCollaborators.motionSearch;
  const bool fieldPair = m_pbFieldPair[position] != 0;
  // The whole chain runs per structure, including the update of `m_pKeyRefFrame`. Splitting it
  // into one loop for coding and another for filtering would leave the bottom field without the
  // current top field as its reference.
  for (const PictureStructure structure : structuresOf(fieldPair)) {
    SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
    if (header == nullptr) {
      return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
    }
    search.m_iFrameNum = static_cast<int>(header->frame_num);
    AccessUnitEntry& accessUnit = accessUnits.getAccessUnit(absoluteStructurePoc(position, structure));
    // `encodeLowPassSlices` puts the key reference into list 0 only when this attribute is 0, so
    // it has to be brought up to date before the slices are coded.
    m_pKeyRefFrame->m_ucAttribute = m_apSourceFrame[0]->m_ucAttribute;
    RETURN_IF_FAILED(setKeyPictureQp(position, static_cast<unsigned>(structure)));
    RETURN_IF_FAILED(provideNonRequiredLayerSei(*header, accessUnit));
    if (header->getPps().redundant_pic_cnt_present_flag) {
      header->redundant_pic_cnt = 0;
    }

    // The slices work in this frame: it starts as a copy of the input and ends as the
    // reconstruction. `m_apSourceFrame[position]` keeps the input meanwhile, which is what allows
    // the picture to be coded twice.
    Frame& working = *m_apWorkFrame[1];
    if (m_bLardo && encoder != nullptr) {
      // The key picture's expected distortion starts from the previous key picture's; the very first starts clean.
      Frame& source = *m_apSourceFrame[position];
      RETURN_IF_FAILED(source.allocateBlockMap());
      RETURN_IF_FAILED(m_pKeyRefFrame->allocateBlockMap());
      const bool veryFirst = keyIndex == 0 && m_cGroup.isFirstGroup();
      if (veryFirst) {
        source.clearBlockMap();
      }
      // The working picture shares the source's block map, so what coding writes there ends up in
      // `m_apSourceFrame[position]`; the map copies after the deblocking read it from that frame.
      encoder->setLardoMapFrame(veryFirst ? nullptr : m_pKeyRefFrame.get());
      working.shareBlockMap(&source);
    }
    // The redundant picture is coded first, into units that follow the primary's in the access unit: the primary
    // is coded last, so that its reconstruction, modes and residual are what the layer keeps, as a decoder that
    // drops the redundant slices has them.
    AccessUnitList redundantUnits;
    // Errors are held in `status` instead of being returned at once, so that the map frame set in
    // the encoder and the map shared with the working picture are detached on failure too.
    StatusCode status = StatusCode::Ok;
    if (header->getPps().redundant_pic_cnt_present_flag) {
      // The snapshot is taken before the redundant slices change the records and restored even if
      // they fail, together with the zero count. `redundantBits` stays out of the picture's bit
      // totals below, while the redundant slices still append their own records to `statistics`.
      const MbDataSnapshot records(mbData);
      header->redundant_pic_cnt = 1;
      uint32_t redundantBits = 0;
      status = working.copySamplesFrom(*m_apSourceFrame[position], structure);
      if (!failed(status)) {
        status =
            encodeLowPassSlices(redundantUnits, control, *m_apSourceFrame[position], working,
                                *m_apResidualFrame[position], *m_apWorkFrame[0], redundantBits, statistics, structure);
      }
      header->redundant_pic_cnt = 0;
      records.restore(mbData);
    }
    // The working picture is filled from the input again because the redundant pass, if there was
    // one, left its reconstruction there.
    uint32_t bits = 0;
    if (!failed(status)) {
      status = working.copySamplesFrom(*m_apSourceFrame[position], structure);
    }
    if (!failed(status)) {
      status = encodeLowPassSlices(accessUnit.nalUnits, control, *m_apSourceFrame[position], working,
                                   *m_apResidualFrame[position], *m_apWorkFrame[0], bits, statistics, structure);
    }
    // The primary units are already in the access unit, so appending gives the order primary, then
    // redundant. Without a redundant picture the list is empty and nothing moves.
    accessUnit.nalUnits.splice(accessUnit.nalUnits.end(), redundantUnits);
    if (m_bLardo && encoder != nullptr) {
      encoder->setLardoMapFrame(nullptr);
      working.shareBlockMap(nullptr);
    }
    RETURN_IF_FAILED(status);

    RETURN_IF_FAILED(writeNonRequiredLayerSei(accessUnit, bits));
    m_uiBitsForUpperLayer += bits;
    // A field pair counts as one picture, at its top field. The bits are added for both fields,
    // since `addBits` lies outside this condition.
    if (structure != PictureStructure::BottomField) {
      m_cStatistics.countPicture(header->temporal_level);
      // The SIP analysis keeps the bits of every picture by its POC.
      recordPictureBits(header->getPictureOrderCount(), bits);
    }
    m_cStatistics.addBits(m_uiBitsIndex, bits);
    writeFgsRateBase(bits);

    if (header->num_ref_idx_l1_active > 0 && header->slice_type == 1) {
      return fail(StatusCode::Failure, "layer %u: a key picture with list-1 references", m_uiLayerId);
    }
    // Taken before the deblocking filter runs on the working picture, so `m_apReconFrame` gets the
    // unfiltered samples. The refinement later receives this frame as its quality copy, so moving
    // the copy below the filter would change what it works from.
    RETURN_IF_FAILED(m_apReconFrame[position]->copySamplesFrom(working, structure));

    filter.setResidualFrame(m_apResidualFrame[position].get());
    const bool intraSlice = header->slice_type == 2;
    // Deblocking waits until all slices of the structure are coded. It reads the reference lists
    // that the slices left in `control`, so these must not be cleared in between. An intra picture
    // passes null in place of the first macroblock-data argument.
    RETURN_IF_FAILED(filter.filterLayerPicture(*header, working, intraSlice ? nullptr : &mbData, mbData,
                                               static_cast<int>(m_uiWidthInMbs), &control.getRefFrameList(0),
                                               &control.getRefFrameList(1), true, control.m_bSpatialResampling != 0));

    // The next key picture predicts from this one through `m_pKeyRefFrame`, so a header that marks
    // it as a non-reference contradicts the prediction structure and stops the encoder.
    if (header->nal_ref_idc == 0) {
      return fail(StatusCode::Failure, "layer %u: a key picture that is no reference", m_uiLayerId);
    }
    // The shift has to come before the refinement below, which asks for the adaptive reference in
    // slot 0 and finally stores this picture in slot 1. Shifting later would move the new picture
    // instead of the previous one.
    if (m_dFgsLayers > 0.0 && structure == PictureStructure::Frame) {
      // The previous key picture, base representation and refinements, is what this one's refinement compensates.
      RETURN_IF_FAILED(shiftAdaptiveReferenceFrames());
    }
    // From here on the key reference is this picture at base quality, after deblocking. A
    // following bottom field and the next key picture both predict from it; the refined samples
    // are kept apart from it.
    RETURN_IF_FAILED(m_pKeyRefFrame->copySamplesFrom(working, structure));
    if (m_bLardo) {
      RETURN_IF_FAILED(m_apReconFrame[position]->allocateBlockMap());
      RETURN_IF_FAILED(m_pKeyRefFrame->copyBlockMap(*m_apSourceFrame[position]));
      RETURN_IF_FAILED(m_apReconFrame[position]->copyBlockMap(*m_apSourceFrame[position]));
    }
    m_pKeyRefFrame->setPocFromSliceHeader(*header);
    // Updated after the slices are coded, because `setBaseRepMarking` needs the frame number of
    // the key reference as it was before this picture replaced it.
    m_uiKeyRefFrameNum = header->frame_num;
    if (!control.m_bStateToggle) {
      return fail(StatusCode::Failure, "layer %u: the residual state of a key picture is not saved", m_uiLayerId);
    }
    // Saved before any refinement layer is coded, so the kept state is that of the base quality.
    RETURN_IF_FAILED(control.saveResidualFields());
    if (!m_apClosedLoopFrame.empty() && m_apClosedLoopFrame[position] != nullptr) {
      RETURN_IF_FAILED(m_apClosedLoopFrame[position]->copySamplesFrom(working, structure));
    }
    Frame* fullQuality = m_apFullQualityFrame.empty() ? nullptr : m_apFullQualityFrame[position].get();
    if (m_dFgsLayers > 0.0) {
      // The refinement layers code the residual left over the base quality; the refined picture replaces the
      // source at its position, the key-picture reference stays at base quality.
      FgsPictures pictures;
      pictures.qualityRecon = m_apSourceFrame[position].get();
      pictures.qualityResidual = m_apResidualFrame[position].get();
      pictures.prediction = m_apWorkFrame[0].get();
      pictures.residualWork = &working;
      pictures.qualityCopy = m_apReconFrame[position].get();
      pictures.fullRefinement = fullQuality;
      pictures.source = m_apSourceFrame[position].get();
      pictures.qualityMotion = refinedMotionRecord(position);
      // Both lists stay empty unless the picture is a P frame and FGSMotion is at least 2; then
      // list 0 holds the single adaptive reference.
      ReferenceFrameArray list0;
      ReferenceFrameArray list1;
      Frame* adaptiveReference = nullptr;
      if (header->slice_type == 0 && structure == PictureStructure::Frame && m_pLayerConfig->FGSMotion >= 2) {
        // Refined motion of an inter key picture predicts, as its slices do, from the previous key picture's base
        // representation; the adaptive reference adds that picture's refinement on top.
        RETURN_IF_FAILED(adaptiveReferenceFrame(0, 0, adaptiveReference));
        RETURN_IF_FAILED(prepareSearchReference(*adaptiveReference, structure, m_bFrameMbsOnly));
        RETURN_IF_FAILED(list0.push(adaptiveReference));
      }
      uint32_t refinementBits = bits + takeFgsPendingBits();
      RETURN_IF_FAILED(encodeFgsPicture(accessUnit.nalUnits, control, pictures, list0, list1, refinementBits,
                                        statistics, structure));
      // The half-sample buffer is needed for the motion refinement only and is released once the
      // refinement is coded.
      if (adaptiveReference != nullptr) {
        adaptiveReference->releaseHalfSampleBuffer();
      }
      m_uiBitsForUpperLayer += refinementBits;
      // The earlier filter pass changed the working picture alone, so the refined picture and,
      // where it exists, the full-quality picture each need a pass of their own. The key reference
      // is not touched.
      for (Frame* refined : {m_apSourceFrame[position].get(), fullQuality}) {
        if (refined == nullptr) {
          continue;
        }
        filter.setResidualFrame(m_apResidualFrame[position].get());
        RETURN_IF_FAILED(filter.filterLayerPicture(
            *header, *refined, intraSlice ? nullptr : &mbData, mbData, static_cast<int>(m_uiWidthInMbs),
            &control.getRefFrameList(0), &control.getRefFrameList(1), true, control.m_bSpatialResampling != 0));
      }
      if (structure == PictureStructure::Frame) {
        // The next key picture compensates the refinement its decoder holds: all of it in the top layer, even with
        // a -ds point, and otherwise the quality point that the layer above predicts from.
        const bool topLayer = m_uiLayerId + 1 >= m_pConfig->NumLayers;
        Frame* kept = nullptr;
        // Takes the last slot in use: a count of 3 gives index 2, and counts of 1 and 0 both give
        // index 0. Without the `std::max`, a count of 0 would wrap around to a huge unsigned
        // index.
        RETURN_IF_FAILED(adaptiveReferenceFrame(1, std::max(1u, m_auiTempRefCount[1]) - 1, kept));
        RETURN_IF_FAILED(kept->copySamplesFrom(
            topLayer && fullQuality != nullptr ? *fullQuality : *m_apSourceFrame[position], structure));
      }
    } else {
      // Without refinement the deblocked base reconstruction is the final picture, so it replaces
      // the input here and also fills the full-quality frame if there is one. `calculatePsnr` and
      // `outputFrames` rely on this.
      RETURN_IF_FAILED(m_apSourceFrame[position]->copySamplesFrom(working, structure));
      if (fullQuality != nullptr) {
        RETURN_IF_FAILED(fullQuality->copySamplesFrom(working, structure));
      }
    }
  }
  // Both calls stand outside the structure loop: they run once per key picture, after the second
  // field of a pair has also been coded.
  RETURN_IF_FAILED(updateKeyPictureReference());
  endFgsRateLine();
  return StatusCode::Ok;
}

// Codes one structure of a key picture slice by slice and appends the units to `nalUnits`.
// `working` comes in holding the input samples and leaves as the reconstruction before deblocking.
// `bits` is added to, not reset, so the caller must start it at 0. The caller also sets
// `redundant_pic_cnt` in the header, which tells the primary pass from the redundant one.
StatusCode ScalableLayerEncoder::encodeLowPassSlices(AccessUnitList& nalUnits, PictureControlData& control,
                                                     Frame& source, Frame& working, Frame& residual, Frame& work1,
                                                     uint32_t& bits, PictureStatisticsList& statistics,
                                                     PictureStructure structure) {
  SliceHeader* header = control.getSliceHeader();
  if (structure == PictureStructure::BottomField) {
    header = control.getSliceHeaderBottom();
  }
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a key picture without slice header", m_uiLayerId);
  }
  // An MBAFF frame tries each pair in both kinds over the working picture: the input samples come from `source`.
  const bool mbaff = header->isMbaffFrame();
  NalUnitWriter& nalWriter = *m_cCollaborators.nalWriter;
  SliceCoder& sliceCoder = *m_cCollaborators.sliceCoder;
  // The bits of the SEI message are charged to the first slice and then cleared. With 100 SEI bits
  // and slices of 400 and 300 bits, the records show 500 and 300, and `bits` grows by 800.
  uint32_t supplementaryBits = 0;
  if (m_uiLayerId == 0 && m_pConfig->BaseLayerMode >= 2) {
    RETURN_IF_FAILED(writeSubSequenceInfoSei(nalUnits, *header, supplementaryBits));
  }
  // The map has to be prepared before it is fetched. It is required even with an interactive-ROI
  // division, although the slice ranges then come from the configuration.
  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  const SliceGroupMap* map = header->getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a slice header without slice-group map", m_uiLayerId);
  }
  SliceHeader* frameHeader = control.getSliceHeader();
  const bool iroi = m_pLayerConfig->iroiEnabled;
  for (const SliceRange& slice : layerSlices(*m_pLayerConfig, *map)) {
    // All slices of the structure share one header object, so the range and the marking must be
    // set before `writeSliceHeader`. After the loop the header describes the last slice.
    header->first_mb_in_slice = slice.first;
    header->m_uiLastMbInSlice = slice.last;
    if (m_pConfig->MMCOBaseEnable && m_uiLayerId == 0) {
      RETURN_IF_FAILED(setBaseRepMarking(*header, m_uiKeyRefFrameNum));
    }
    // The slice header and the macroblock data go into the same unit, which stays open until
    // `completeNalUnit`. Binding the buffer, starting the unit and writing the header must
    // therefore keep this order.
    RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
    RETURN_IF_FAILED(nalWriter.startNalUnit(&m_cNalPayload.get()));
    header->priority_id = 0;
    RETURN_IF_FAILED(nalWriter.writeSliceHeader(*header));
    ReferenceFrameArray& list0 = control.getRefFrameList(0);
    ReferenceFrameArray& list1 = control.getRefFrameList(1);
    // The lists belong to `control` and outlive the slice. Clearing them stops references from
    // piling up over several slices; an intra slice leaves them empty for the deblocking filter.
    list0.clear();
    list1.clear();
    uint32_t sliceBits = 0;
    if (header->slice_type == 2 && mbaff) {
      RETURN_IF_FAILED(sliceCoder.encodeIntraSliceMbaff(sliceBits, control, &source, &working, &residual,
                                                        m_pBaseReconTemp.get(), &work1, control.getLambda()));
    } else if (header->slice_type == 2) {
      RETURN_IF_FAILED(sliceCoder.encodeIntraSlice(sliceBits, control, &working, &residual, m_pBaseReconTemp.get(),
                                                   &work1, control.getLambda(), structure));
    } else {
      // Slice-group slices predict from the one key picture; interactive-ROI slices may name both of its fields.
      if ((!iroi && header->num_ref_idx_l0_active != 1) || header->num_ref_idx_l1_active != 0) {
        return fail(StatusCode::Failure, "layer %u: a key slice with %u list-0 and %u list-1 references", m_uiLayerId,
                    header->num_ref_idx_l0_active, header->num_ref_idx_l1_active);
      }
      ReferenceFrameArray local;
      // With refinement the search may look at the previous key picture partly refined: it runs on a blend of
      // the base representation with the refined picture, and the chosen motion is coded again, from the
      // unchanged base representation, as the decoder predicts.
      Frame* unblended = nullptr;
      // Position 0 of `m_apSourceFrame` holds the refined previous key picture. The blend changes
      // `m_pKeyRefFrame` in place, so its samples are first saved in work frame 2, which also goes
      // to the slice coder as the `local` reference. Field structures skip the blend.
      if (m_pKeyRefFrame->m_ucAttribute == 0 && structure == PictureStructure::Frame && m_dFgsLayers > 0.0 &&
          m_pLayerConfig->EnhRefME > 0.0) {
        unblended = m_apWorkFrame[2].get();
        RETURN_IF_FAILED(unblended->copyFrom(*m_pKeyRefFrame));
        m_pKeyRefFrame->getFullSamplePicture().blendWith(m_apSourceFrame[0]->getFullSamplePicture(),
                                                         m_pLayerConfig->EnhRefME);
        RETURN_IF_FAILED(prepareSearchReference(*unblended, structure, m_bFrameMbsOnly));
        RETURN_IF_FAILED(local.push(unblended));
      }
      // The search reference is prepared after the blend, so that the search sees the blended
      // samples. If the attribute is not 0, list 0 stays empty and the slice coder gets no
      // reference through it.
      if (m_pKeyRefFrame->m_ucAttribute == 0) {
        if (structure == PictureStructure::Frame) {
          RETURN_IF_FAILED(prepareSearchReference(*m_pKeyRefFrame, structure, m_bFrameMbsOnly));
          RETURN_IF_FAILED(list0.push(m_pKeyRefFrame.get()));
        } else {
          RETURN_IF_FAILED(buildKeyFieldList(list0, iroi ? header->num_ref_idx_l0_active : 1, structure));
        }
      }
      if (mbaff) {
        RETURN_IF_FAILED(
            sliceCoder.encodeInterSliceMbaff(sliceBits, &source, &working, &residual, &work1, control, list0, local));
      } else {
        RETURN_IF_FAILED(
            sliceCoder.encodeInterSlice(sliceBits, &working, &residual, &work1, control, list0, local, structure));
      }
      // Restores the base representation before the next slice. Otherwise that slice would save
      // the blended picture as the unblended one and blend it a second time.
      if (unblended != nullptr) {
        RETURN_IF_FAILED(m_pKeyRefFrame->copyFrom(*unblended));
        unblended->releaseHalfSampleBuffer();
      }
      m_pKeyRefFrame->releaseHalfSampleBuffer();
      if (structure != PictureStructure::Frame) {
        RETURN_IF_FAILED(m_pKeyRefFrame->releaseFieldChild(structure));
      }
    }
    uint32_t unitBits = 0;
    RETURN_IF_FAILED(nalWriter.completeNalUnit(unitBits));
    RETURN_IF_FAILED(appendNalUnit(nalUnits, m_cNalView, true));
    unitBits += 32;
    // Types 1 and 5 are the non-IDR and IDR slices of plain H.264. Their suffix unit is appended
    // directly behind the slice it belongs to, before another slice can follow.
    if (m_pConfig->SuffixUnitEnable && (header->nal_unit_type == 1 || header->nal_unit_type == 5)) {
      RETURN_IF_FAILED(writeSuffixUnit(nalUnits, *header, unitBits));
    }
    PictureStatisticsRecord record;
    // A bottom field reports the QP, type and levels of its own header but the POC of the frame or
    // top-field header. The two fields' records are thus found under a single POC.
    const SliceHeader& values = structure == PictureStructure::BottomField ? *header : *frameHeader;
    record.noBase = values.layer_base_flag || values.m_iBaseLayerDependencyId == -1;
    // Every record carries the POC of the frame or top-field header, which the picture's PSNR line looks for.
    record.poc = frameHeader->getPictureOrderCount();
    record.label = {sliceTypeLetter(values.slice_type), values.use_base_prediction_flag ? 'K' : ' ', 0};
    record.dependency = static_cast<int>(values.dependency_id);
    record.quality = static_cast<int>(values.quality_level);
    record.level = static_cast<int>(values.temporal_level);
    record.qp = values.getSliceQp();
    record.bits = static_cast<int>(supplementaryBits + unitBits);
    statistics.push_back(record);
    bits += supplementaryBits + unitBits;
    supplementaryBits = 0;
  }
  return StatusCode::Ok;
}

// Fills list 0 for a field of a key picture. With a count of 1, either parity gets the top field;
// with 2, either gets top and then bottom. Each field is prepared for the search before it is
// pushed. The caller passes 1 except for interactive-ROI slices, which use the header's count.
StatusCode ScalableLayerEncoder::buildKeyFieldList(ReferenceFrameArray& list, unsigned count,
                                                   PictureStructure structure) {
  list.clear();
  unsigned left = count;
  // For a bottom field the reference frame already holds the current picture's top field, copied
  // there after that field was coded, while its bottom field is still the previous key picture's.
  if (structure == PictureStructure::BottomField && left > 0) {
    RETURN_IF_FAILED(prepareSearchReference(*m_pKeyRefFrame, PictureStructure::TopField, false));
    RETURN_IF_FAILED(list.push(m_pKeyRefFrame->getPictureOfStructure(PictureStructure::TopField)));
    --left;
  }
  if (left > 0) {
    RETURN_IF_FAILED(prepareSearchReference(*m_pKeyRefFrame, structure, false));
    RETURN_IF_FAILED(list.push(m_pKeyRefFrame->getPictureOfStructure(structure)));
    --left;
  }
  if (left > 0) {
    const PictureStructure other =
        structure == PictureStructure::TopField ? PictureStructure::BottomField : PictureStructure::TopField;
    RETURN_IF_FAILED(prepareSearchReference(*m_pKeyRefFrame, other, false));
    RETURN_IF_FAILED(list.push(m_pKeyRefFrame->getPictureOfStructure(other)));
  }
  return StatusCode::Ok;
}

// Codes the prediction error of the picture at `index << level`, for instance position 6 for index
// 3 at level 1. Without refinement, `m_apSourceFrame` and `m_apReconFrame` then hold the coded
// residual, not a viewable picture; the prediction is added back later when the group is
// reconstructed. Hence `outputFrames` has to wait for that step.
StatusCode ScalableLayerEncoder::encodeHighPassPicture(unsigned level, unsigned index, AccessUnitQueue& accessUnits,
                                                       PictureStatisticsList& statistics) {
  const unsigned position = index << level;
  m_abPictureCoded[position] = true;
  MacroblockEncoder* encoder = m_cCollaborators.sliceCoder->getMbEncoder();
  PictureControlData& control = *m_aControl[position].control;
  const bool fieldPair = m_pbFieldPair[position] != 0;
  const bool closedLoop = !m_apClosedLoopFrame.empty() && m_apClosedLoopFrame[position] != nullptr;
  for (const PictureStructure structure : structuresOf(fieldPair)) {
    SliceHeader* header = getHeader(position, static_cast<unsigned>(structure));
    if (header == nullptr) {
      return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
    }
    AccessUnitEntry& accessUnit = accessUnits.getAccessUnit(absoluteStructurePoc(position, structure));
    RETURN_IF_FAILED(setHighPassQp(position, level, index, static_cast<unsigned>(structure)));
    RETURN_IF_FAILED(provideNonRequiredLayerSei(*header, accessUnit));
    if (header->getPps().redundant_pic_cnt_present_flag) {
      header->redundant_pic_cnt = 0;
    }
    // Coding overwrites `input`, so a second copy is needed to code the picture twice. In the open
    // loop the source frame itself is that copy; in the closed loop the input is the closed-loop
    // frame, so work frame 3 keeps its samples.
    Frame& input = closedLoop ? *m_apClosedLoopFrame[position] : *m_apWorkFrame[1];
    Frame& inputCopy = closedLoop ? *m_apWorkFrame[3] : *m_apSourceFrame[position];
    if (closedLoop) {
      RETURN_IF_FAILED(m_apWorkFrame[3]->copySamplesFrom(input, structure));
    } else {
      RETURN_IF_FAILED(input.copySamplesFrom(*m_apSourceFrame[position], structure));
    }
    // The slices receive `m_apSourceCopyB` as their prediction and may change it. This backup lets
    // the primary pass start from the same prediction as the redundant one.
    RETURN_IF_FAILED(m_apWorkFrame[4]->copySamplesFrom(*m_apSourceCopyB[position], structure));
    // The map continues from the neighbour at the same level: index 3 at level 1 takes position 4.
    // Index 0 has no such neighbour in the group and is skipped.
    if (m_bLardo && encoder != nullptr && index > 0) {
      // The picture's map, made by its motion estimation, continues from the picture before it in the group.
      RETURN_IF_FAILED(m_apSourceFrame[position]->allocateBlockMap());
      input.shareBlockMap(m_apSourceFrame[position].get());
      encoder->setLardoMapFrame(m_apSourceFrame[(index - 1) << level].get());
    }
    // As for key pictures, a redundant picture is coded before the primary one and its units follow the primary's.
    AccessUnitList redundantUnits;
    StatusCode status = StatusCode::Ok;
    if (header->getPps().redundant_pic_cnt_present_flag) {
      // Three things have to be put back after the redundant pass: the macroblock records, the
      // input samples and the prediction. The count and the records are restored even on failure,
      // the sample copies only if the pass succeeded.
      const MbDataSnapshot records(*control.getMbData());
      header->redundant_pic_cnt = 1;
      uint32_t redundantBits = 0;
      uint32_t redundantSupplementary = 0;
      status = encodeHighPassSlices(redundantUnits, control, *m_apSourceCopyA[position], input,
                                    *m_apResidualFrame[position], *m_apWorkFrame[0], *m_apSourceCopyB[position],
                                    redundantBits, redundantSupplementary, statistics, structure);
      header->redundant_pic_cnt = 0;
      records.restore(*control.getMbData());
      if (!failed(status)) {
        status = input.copySamplesFrom(inputCopy, structure);
      }
      if (!failed(status)) {
        status = m_apSourceCopyB[position]->copySamplesFrom(*m_apWorkFrame[4], structure);
      }
    }
    uint32_t bits = 0;
    uint32_t supplementaryBits = 0;
    if (!failed(status)) {
      status = encodeHighPassSlices(accessUnit.nalUnits, control, *m_apSourceCopyA[position], input,
                                    *m_apResidualFrame[position], *m_apWorkFrame[0], *m_apSourceCopyB[position], bits,
                                    supplementaryBits, statistics, structure);
    }
    accessUnit.nalUnits.splice(accessUnit.nalUnits.end(), redundantUnits);
    // Reached on failure as well, because the status is returned afterwards. Otherwise the encoder
    // would keep a map frame that belongs to this picture's coding.
    if (m_bLardo && encoder != nullptr) {
      encoder->setLardoMapFrame(nullptr);
      input.shareBlockMap(nullptr);
    }
    RETURN_IF_FAILED(status);
    if (closedLoop) {
      RETURN_IF_FAILED(control.saveModeAndMotion());
    }
    RETURN_IF_FAILED(writeNonRequiredLayerSei(accessUnit, bits));
    m_uiBitsForUpperLayer += bits;
    if (structure != PictureStructure::BottomField) {
      m_cStatistics.countPicture(header->temporal_level);
      // The SIP analysis keeps the bits of every picture by its POC.
      recordPictureBits(header->getPictureOrderCount(), bits);
    }
    m_cStatistics.addBits(m_uiBitsIndex, bits);
    writeFgsRateBase(bits);
    if (!control.m_bStateToggle) {
      return fail(StatusCode::Failure, "layer %u: the residual state of a high-pass picture is not saved", m_uiLayerId);
    }
    RETURN_IF_FAILED(control.saveResidualFields());

    if (m_dFgsLayers > 0.0) {
      // The refinement target is the source less the whole prediction: motion-compensated from the lists of the
      // search plus the intra prediction the slices left in work frame 1. The refined residual replaces the coded
      // one, and the reconstruction adds the motion-compensated prediction back as it does without refinement.
      auto prediction = std::make_unique<Frame>(*m_cCollaborators.lumaLayout, *m_cCollaborators.secondLayout,
                                                PictureStructure::Frame);
      RETURN_IF_FAILED(prediction->init());
      ReferenceFrameArray list0;
      ReferenceFrameArray list1;
      RETURN_IF_FAILED(buildFrameLists(list0, list1, level, index, 2, true));
      RETURN_IF_FAILED(compensatePicture(*prediction, list0, list1, *control.getMbData(), *header, true));
      RETURN_IF_FAILED(prediction->addSamples(*m_apWorkFrame[0], structure));
      // Unlike for a key picture, the refinement's source is not the frame it writes to: the
      // original samples are in `m_apSourceCopyA`. The prediction built above is passed as an
      // override next to work frame 0.
      FgsPictures pictures;
      pictures.qualityRecon = m_apSourceFrame[position].get();
      pictures.qualityResidual = m_apResidualFrame[position].get();
      pictures.prediction = m_apWorkFrame[0].get();
      pictures.residualWork = &input;
      pictures.qualityCopy = m_apReconFrame[position].get();
      pictures.fullRefinement = m_apFullQualityFrame.empty() ? nullptr : m_apFullQualityFrame[position].get();
      pictures.source = m_apSourceCopyA[position].get();
      pictures.predictionOverride = prediction.get();
      pictures.qualityMotion = refinedMotionRecord(position);
      uint32_t refinementBits = bits + takeFgsPendingBits();
      RETURN_IF_FAILED(encodeFgsPicture(accessUnit.nalUnits, control, pictures, list0, list1, refinementBits,
                                        statistics, structure));
      m_uiBitsForUpperLayer += refinementBits;
      // Skips the copies below: `input` has served as scratch space for the refinement, and
      // copying it would overwrite the refined residual.
      continue;
    }
    // The coded residual; the reconstruction adds the prediction back.
    RETURN_IF_FAILED(m_apSourceFrame[position]->copySamplesFrom(input, structure));
    RETURN_IF_FAILED(m_apReconFrame[position]->copySamplesFrom(input, structure));
    if (m_bLardo) {
      RETURN_IF_FAILED(m_apReconFrame[position]->allocateBlockMap());
      RETURN_IF_FAILED(m_apReconFrame[position]->copyBlockMap(*m_apSourceFrame[position]));
    }
    if (!m_apFullQualityFrame.empty() && m_apFullQualityFrame[position] != nullptr) {
      RETURN_IF_FAILED(m_apFullQualityFrame[position]->copySamplesFrom(input, structure));
    }
  }
  endFgsRateLine();
  return StatusCode::Ok;
}

// The counterpart of `encodeLowPassSlices` for prediction errors. `input` holds the samples to
// code and is overwritten with the result. `bits` accumulates over the slices. `supplementaryBits`
// belongs to the caller but is cleared once the first slice has been charged with it, so it is no
// total after the call.
StatusCode ScalableLayerEncoder::encodeHighPassSlices(AccessUnitList& nalUnits, PictureControlData& control,
                                                      Frame& original, Frame& input, Frame& residual, Frame& cleared,
                                                      Frame& prediction, uint32_t& bits, uint32_t& supplementaryBits,
                                                      PictureStatisticsList& statistics, PictureStructure structure) {
  SliceHeader* header = control.getSliceHeader();
  if (structure == PictureStructure::BottomField) {
    header = control.getSliceHeaderBottom();
  }
  SliceHeader* frameHeader = control.getSliceHeader();
  if (header == nullptr || frameHeader == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a high-pass picture without slice header", m_uiLayerId);
  }
  NalUnitWriter& nalWriter = *m_cCollaborators.nalWriter;
  SliceCoder& sliceCoder = *m_cCollaborators.sliceCoder;
  PictureMacroblockData& mbData = *control.getMbData();
  if (m_uiLayerId == 0 && m_pConfig->BaseLayerMode >= 2) {
    RETURN_IF_FAILED(writeSubSequenceInfoSei(nalUnits, *header, supplementaryBits));
  }
  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  const SliceGroupMap* map = header->getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a slice header without slice-group map", m_uiLayerId);
  }
  // The file holds the primary picture's macroblocks only.
  const bool writing =
      m_pMotionInfoFile != nullptr && m_pLayerConfig->MotionInfoMode == 2 && header->redundant_pic_cnt == 0;
  for (const SliceRange& slice : layerSlices(*m_pLayerConfig, *map)) {
    header->first_mb_in_slice = slice.first;
    header->m_uiLastMbInSlice = slice.last;
    // Cleared before the slice header is written, so a high-pass slice carries no explicit
    // reference-marking commands.
    header->adaptive_ref_pic_marking_mode_flag = false;
    RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
    RETURN_IF_FAILED(nalWriter.startNalUnit(&m_cNalPayload.get()));
    header->priority_id = 0;
    RETURN_IF_FAILED(nalWriter.writeSliceHeader(*header));
    uint32_t sliceBits = 0;
    uint32_t codedCount = 0;
    // An MBAFF picture chooses frame or field coding per macroblock pair, so this call also takes
    // the base motion for field macroblocks and needs no structure argument.
    if (header->isMbaffFrame()) {
      RETURN_IF_FAILED(sliceCoder.encodeHighPassSliceMbaff(
          codedCount, sliceBits, *frameHeader, &original, &input, &residual, &cleared, &prediction,
          control.m_pBaseResidualFrame, control.m_pBaseReconFrame, &mbData, control.m_pBaseMotionFrameMbs,
          control.m_pBaseMotionFieldMbs, control.getLambda(), static_cast<int>(m_pLayerConfig->MaxDeltaQP),
          control.m_iSpatialScalabilityType));
    } else {
      RETURN_IF_FAILED(sliceCoder.encodeHighPassSlice(codedCount, sliceBits, *header, &original, &input, &residual,
                                                      &cleared, &prediction, control.m_pBaseResidualFrame,
                                                      control.m_pBaseReconFrame, &mbData, control.m_pBaseMotionFrameMbs,
                                                      control.getLambda(), static_cast<int>(m_pLayerConfig->MaxDeltaQP),
                                                      control.m_iSpatialScalabilityType, structure));
    }
    if (writing) {
      // A field's macroblocks are records of their field's rows. An MBAFF pair is its two records and then one
      // byte, 1 for a field pair, which is what reading it back takes.
      const bool mbaff = header->isMbaffFrame();
      // `getNextMb` steps to the next address of the same slice group, so macroblocks of other
      // groups lying within the range are left out. The records are written after the slice is
      // coded, when its modes and motion are final. A negative result, cast to unsigned, becomes a
      // huge address and also ends the loop.
      for (unsigned address = header->first_mb_in_slice; address <= header->m_uiLastMbInSlice;
           address = static_cast<unsigned>(map->getNextMb(static_cast<int>(address)))) {
        unsigned row = 0;
        unsigned column = 0;
        header->getMbPosition(row, column, address);
        MacroblockData* mb = mbData.getSliceMbAt(row, column);
        if (mb == nullptr) {
          return fail(StatusCode::Failure, "layer %u: macroblock %u lies outside the picture", m_uiLayerId, address);
        }
        RETURN_IF_FAILED(mb->write(m_pMotionInfoFile));
        // The odd address closes a pair: for macroblocks 6 and 7 the file gets record 6, record 7
        // and then the byte, taken from macroblock 7.
        if (mbaff && (address & 1) != 0) {
          const uint8_t fieldPair = mb->m_bFieldMb != 0 ? 1 : 0;
          if (std::fwrite(&fieldPair, 1, 1, m_pMotionInfoFile) != 1) {
            return fail(StatusCode::Failure, "layer %u: the motion-information file cannot be written", m_uiLayerId);
          }
        }
      }
    }
    uint32_t unitBits = 0;
    RETURN_IF_FAILED(nalWriter.completeNalUnit(unitBits));
    RETURN_IF_FAILED(appendNalUnit(nalUnits, m_cNalView, true));
    unitBits += 32;
    if (m_pConfig->SuffixUnitEnable && (header->nal_unit_type == 1 || header->nal_unit_type == 5)) {
      RETURN_IF_FAILED(writeSuffixUnit(nalUnits, *header, unitBits));
    }
    // High-pass slices report the values of the frame or top-field header, also for a bottom field.
    PictureStatisticsRecord record;
    // In contrast to key pictures, all fields of the record come from `frameHeader`, so the
    // records of both fields of a pair show the same QP and slice type.
    record.noBase = frameHeader->layer_base_flag || frameHeader->m_iBaseLayerDependencyId == -1;
    record.poc = frameHeader->getPictureOrderCount();
    record.label = {sliceTypeLetter(frameHeader->slice_type), frameHeader->use_base_prediction_flag ? 'K' : ' ', 0};
    record.dependency = static_cast<int>(frameHeader->dependency_id);
    record.quality = static_cast<int>(frameHeader->quality_level);
    record.level = static_cast<int>(frameHeader->temporal_level);
    record.qp = frameHeader->getSliceQp();
    record.bits = static_cast<int>(supplementaryBits + unitBits);
    statistics.push_back(record);
    bits += supplementaryBits + unitBits;
    supplementaryBits = 0;
  }
  return StatusCode::Ok;
}

// Writes the group's pictures to the caller's buffers in display order, after the group is
// reconstructed. The shift thins them out: with eight pictures and a shift of 1, the first group
// stores positions 0, 2, 4, 6 and 8. A later group begins at 2, since the previous group has
// already output its position 0.
StatusCode ScalableLayerEncoder::outputFrames(LayerPictureQueue& reconstructions) {
  const unsigned first = m_cGroup.isFirstGroup() ? 0 : 1;
  const unsigned last = m_cGroup.getGopPictures() >> m_uiOutputLevelShift;
  std::size_t next = 0;
  for (unsigned i = first; i <= last; ++i) {
    const unsigned position = i << m_uiOutputLevelShift;
    // Checked per picture, so buffers filled before the shortage keep their samples. Surplus
    // buffers are left untouched and cause no error.
    if (next >= reconstructions.size()) {
      return fail(StatusCode::Failure, "layer %u: fewer output buffers than pictures", m_uiLayerId);
    }
    const Frame* frame = !m_apFullQualityFrame.empty() && m_apFullQualityFrame[position] != nullptr
                             ? m_apFullQualityFrame[position].get()
                             : m_apSourceFrame[position].get();
    RETURN_IF_FAILED(frame->storeTo8Bit(reconstructions[next++]));
  }
  return StatusCode::Ok;
}

}  // namespace h264
