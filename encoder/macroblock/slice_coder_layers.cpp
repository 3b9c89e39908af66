// The slice loops of a scalable layer: the layer slices of key and intra pictures, their MBAFF pairs and the
// high-pass slices; each macroblock decided, coded and merged with its base-layer data.

#include <algorithm>
#include <array>

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/macroblock_data_store.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/entropy/mb_syntax_writer_if.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/mb_syntax_coder.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/macroblock/slice_coder_internal.h"

namespace h264 {

using namespace slice_coding;

namespace {

/// A slice has a base layer when it predicts from one: H.264 Annex G's base_id is set and the slice is not a base
/// layer slice.
bool hasBaseLayer(const SliceHeader& sliceHeader) {
  // The answer decides whether the loops refresh the encoder's intra base-layer permission and
  // whether base mode can be forced; the base macroblock data is handed on independently of it.
  // Example: flag 0 with base id 0 gives true, while id -1 or a set flag gives false.
  return !sliceHeader.layer_base_flag && sliceHeader.m_iBaseLayerDependencyId != -1;
}

/// Positions a picture's layout on the macroblock of the neighbourhood.
StatusCode positionOn(PictureBuffer16& picture, const MacroblockNeighbourhood& neighbourhood) {
  // The field flag is passed on just for MBAFF frames. In a field picture the view is already the
  // field, so its macroblocks are addressed like those of a frame.
  return picture.layout().setMacroblock(neighbourhood.mbY(), neighbourhood.mbX(),
                                        neighbourhood.isMbaff() && neighbourhood.isFieldMb());
}

/// Residual prediction adds the base layer's residual: the base's coded 4x4 blocks (bits 0..15 of its CBP word) count
/// as coded for deblocking.
void mergeBaseCbp(MacroblockData& mb, const MacroblockNeighbourhood* base) {
  // Call this after the macroblock has been written and its own block map set, so that the base's
  // bits reach deblocking but not the bitstream. The mask keeps the base's chroma bits out: own
  // 0x0003 with base 0x2F0010 gives 0x0013.
  if (base != nullptr && mb.isInter() && (mb.m_usResidualPredictionMask & 1)) {
    mb.m_uiCbp |= base->current().m_uiCbp & 0xFFFFu;
  }
}

/// The view of `structure` of a picture argument, or null.
Frame* viewOf(Frame* picture, PictureStructure structure) {
  // Null passes through, so optional pictures need no test at the call sites. The field view must
  // have been created before it is asked for here.
  return picture != nullptr ? picture->getPictureOfStructure(structure) : nullptr;
}

/// The base neighbourhood of a macroblock from the base data of its kind (none without base data).
StatusCode prepareBaseMacroblock(MacroblockNeighbourhood*& base, PictureMacroblockData* baseMbData, int mbY, int mbX) {
  // Reset first, so the caller gets null rather than the previous macroblock's base when there is
  // no base data.
  base = nullptr;
  if (baseMbData == nullptr) {
    return StatusCode::Ok;
  }
  return baseMbData->prepareMacroblock(base, mbY, mbX, -1);
}

/// The structure whose view holds a macroblock of an MBAFF frame.
PictureStructure structureOfMbaffMacroblock(bool fieldMb, int mbY) {
  // A pair occupies an even row and the odd row below it. As field macroblocks, row 6 belongs to
  // the top field and row 7 to the bottom field; as frame macroblocks, both lie in the frame.
  if (!fieldMb) {
    return PictureStructure::Frame;
  }
  return (mbY & 1) != 0 ? PictureStructure::BottomField : PictureStructure::TopField;
}

}  // namespace

// Runs before a loop touches its first macroblock. The layer's own data is opened for coding and
// the base data for reading; field base data of an MBAFF frame is not handled here, so those loops
// prepare it themselves.
StatusCode SliceCoder::startLayerSlice(SliceHeader& sliceHeader, PictureMacroblockData& mbData,
                                       PictureMacroblockData* baseMbData, uint32_t& startBits) {
  RETURN_IF_FAILED(mbData.prepareSlice(sliceHeader, MbAccessMode::Code, false, nullptr));
  if (baseMbData != nullptr) {
    RETURN_IF_FAILED(baseMbData->prepareSlice(sliceHeader, MbAccessMode::Read, false, nullptr));
  }
  RETURN_IF_FAILED(m_pControlMng->prepareSliceForCoding(sliceHeader));
  // Tested after the control manager has prepared the slice. The loops later dereference the
  // writer without a further test when they work out their bit count.
  if (m_pSyntaxCoder->getWriter() == nullptr) {
    return fail(StatusCode::Failure, "slice coder: the slice has no symbol writer");
  }
  // Noted after the slice setup, so bits written up to this point stay out of the loop's count.
  startBits = m_pSyntaxCoder->getWriter()->getWrittenBitCount();
  return StatusCode::Ok;
}

// Codes a frame or a single field in one pass: each macroblock is prepared, decided, linked to its
// references, written, and then has its block map adjusted for deblocking. Field views are created
// before the loop and released after it.
StatusCode SliceCoder::encodeLayerSlice(uint32_t& bits, PictureControlData& record, Frame* working, Frame* second,
                                        Frame* third, Frame* baseIntra, ReferenceFrameArray* list0,
                                        ReferenceFrameArray* list1, double lambda, PictureStructure structure) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice coder: not initialised");
  }
  // The two fields of a picture share one macroblock data object in the record but have separate
  // slice headers; a top field uses the same header as a frame.
  SliceHeader* sliceHeader =
      structure == PictureStructure::BottomField ? record.getSliceHeaderBottom() : record.getSliceHeader();
  PictureMacroblockData* mbData = record.getMbData();
  if (sliceHeader == nullptr || mbData == nullptr || working == nullptr) {
    return fail(StatusCode::Failure, "slice coder: a layer slice without its header, data or picture");
  }
  // The missing list 0 is the sole sign of an intra slice. It selects the intra decision below and
  // leaves out the base block merge.
  const bool intra = list0 == nullptr;
  PictureMacroblockData* baseMbData = record.m_pBaseMotionFrameMbs;
  uint32_t startBits = 0;
  RETURN_IF_FAILED(startLayerSlice(*sliceHeader, *mbData, baseMbData, startBits));
  // An intra slice whose first address is all ones codes no macroblock. Leaving here, before the
  // field views exist, means there is nothing to release, and the bit count stays as it was.
  if (intra && sliceHeader->first_mb_in_slice == ~0u) {
    return StatusCode::Ok;
  }
  // One table drives both the creation and the release of the field views, so a picture whose view
  // is used in the loop has to be listed here. Null entries are skipped.
  Frame* const pictures[] = {working, second, third, baseIntra, record.m_pBaseResidualFrame};
  if (isField(structure)) {
    for (Frame* picture : pictures) {
      if (picture != nullptr) {
        RETURN_IF_FAILED(picture->createFieldChild(structure));
      }
    }
  }
  // The same view is passed below as input and as reconstruction, so coding a macroblock replaces
  // its input samples. That works because each macroblock is decided just once here; the MBAFF
  // loop, with its repeated trials, needs separate input.
  Frame& source = *viewOf(working, structure);
  Frame* secondView = viewOf(second, structure);
  Frame* thirdView = viewOf(third, structure);
  Frame* baseIntraView = viewOf(baseIntra, structure);
  Frame* baseResidualView = viewOf(record.m_pBaseResidualFrame, structure);
  // An empty list 1 is turned into null, so the macroblock encoder sees one form of "no second
  // list".
  const ReferenceFrameArray* secondList = list1 != nullptr && list1->size() > 0 ? list1 : nullptr;
  const bool withBase = hasBaseLayer(*sliceHeader);

  const SliceGroupMap* map = sliceHeader->getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "slice coder: the slice has no slice-group map");
  }
  const unsigned last = sliceHeader->m_uiLastMbInSlice;
  // The walk follows the slice group, so addresses may jump: a group holding 0, 2 and 4 is visited
  // in that order, and the first address beyond the last ends it. A negative result would become a
  // huge unsigned value and end it too.
  for (unsigned address = sliceHeader->first_mb_in_slice; address <= last;
       address = static_cast<unsigned>(map->getNextMb(static_cast<int>(address)))) {
    unsigned row = 0;
    unsigned column = 0;
    sliceHeader->getMbPosition(row, column, address);
    const int mbY = static_cast<int>(row);
    const int mbX = static_cast<int>(column);
    MacroblockNeighbourhood* neighbourhood = nullptr;
    RETURN_IF_FAILED(mbData->prepareMacroblock(neighbourhood, mbY, mbX, -1));
    MacroblockNeighbourhood* base = nullptr;
    if (baseMbData != nullptr) {
      RETURN_IF_FAILED(baseMbData->prepareMacroblock(base, mbY, mbX, -1));
    }
    // The two flags say whether the macroblock belongs to an MBAFF frame and whether it is a field
    // macroblock. Both are false here, even for a field picture, whose macroblocks form no pairs.
    RETURN_IF_FAILED(m_pControlMng->prepareMacroblockForCoding(*neighbourhood, mbY, mbX, false, false));
    MacroblockData& mb = neighbourhood->current();
    mb.m_bAltValid = false;
    if (withBase) {
      // Without a map the candidate is allowed everywhere. The setting stays in the encoder until
      // it is set again, so it is renewed per macroblock. The address can index the map directly
      // because it runs in raster order outside MBAFF frames.
      m_pMbEncoder->setIntraBaseAllowed(m_pucIntraBaseAvailability == nullptr ||
                                        m_pucIntraBaseAvailability[address] != 0);
    }
    double cost = 0;
    if (intra) {
      RETURN_IF_FAILED(m_pMbEncoder->encodeIntraMb(*neighbourhood, base, source, &source, secondView, thirdView,
                                                   baseIntraView, nullptr, lambda, cost));
    } else {
      // The closing argument permits P skip. There is no pair whose field flag could be left
      // unsent, so no restriction applies.
      RETURN_IF_FAILED(m_pMbEncoder->encodeEnhancementMb(*neighbourhood, base, source, &source, secondView, thirdView,
                                                         baseIntraView, baseResidualView, *list0, secondList, lambda,
                                                         cost, true));
    }
    // Has to follow the decision, which settles the reference indices that the links are made
    // from.
    linkReferencePictures(*neighbourhood, *sliceHeader);
    // The first flag marks the slice's last macroblock; the second says that a slice may end at
    // this position, which holds for each macroblock outside an MBAFF frame.
    RETURN_IF_FAILED(m_pSyntaxCoder->encode(*neighbourhood, base, address == last, true));
    // The order matters: the macroblock is written first, then bits 0..15 are set from its own
    // levels, and the base's bits are added on top. Merging earlier would let the map from the
    // levels replace the merged bits.
    setLumaBlockMapFromLevels(mb);
    if (!intra) {
      mergeBaseCbp(mb, base);
    }
  }
  if (isField(structure)) {
    for (Frame* picture : pictures) {
      if (picture != nullptr) {
        RETURN_IF_FAILED(picture->releaseFieldChild(structure));
      }
    }
  }
  // The count is added to what the caller already has. With 1000 bits at the start, 1450 now and
  // 200 in the argument, the result is 650.
  bits += m_pSyntaxCoder->getWriter()->getWrittenBitCount() - startBits;
  return StatusCode::Ok;
}

StatusCode SliceCoder::encodeInterSlice(uint32_t& bits, Frame* working, Frame* second, Frame* third,
                                        PictureControlData& record, ReferenceFrameArray& list0,
                                        ReferenceFrameArray& list1, PictureStructure structure) {
  // The intra base-layer candidate comes from the record's reconstructed base picture, and lambda
  // from the record as well; the intra entry takes both from its caller.
  return encodeLayerSlice(bits, record, working, second, third, record.m_pBaseReconFrame, &list0, &list1,
                          record.getLambda(), structure);
}

StatusCode SliceCoder::encodeIntraSlice(uint32_t& bits, PictureControlData& record, Frame* working, Frame* second,
                                        Frame* baseIntra, Frame* third, double lambda, PictureStructure structure) {
  // The two null lists make the shared loop an intra one. The prediction and base pictures change
  // places between the two signatures, so take care when editing the argument order.
  return encodeLayerSlice(bits, record, working, second, third, baseIntra, nullptr, nullptr, lambda, structure);
}

StatusCode SliceCoder::encodeInterSliceMbaff(uint32_t& bits, Frame* source, Frame* working, Frame* second, Frame* third,
                                             PictureControlData& record, ReferenceFrameArray& list0,
                                             ReferenceFrameArray& list1) {
  return encodeLayerSliceMbaff(bits, record, source, working, second, third, record.m_pBaseReconFrame, &list0, &list1,
                               record.getLambda());
}

StatusCode SliceCoder::encodeIntraSliceMbaff(uint32_t& bits, PictureControlData& record, Frame* source, Frame* working,
                                             Frame* second, Frame* baseIntra, Frame* third, double lambda) {
  return encodeLayerSliceMbaff(bits, record, source, working, second, third, baseIntra, nullptr, nullptr, lambda);
}

// Works in two passes per pair. The first tries both kinds in four trials and saves the field
// results; the second puts the winner's data and samples in place and writes both macroblocks.
// Nothing is written to the bitstream during the trials.
StatusCode SliceCoder::encodeLayerSliceMbaff(uint32_t& bits, PictureControlData& record, Frame* source, Frame* working,
                                             Frame* second, Frame* third, Frame* baseIntra, ReferenceFrameArray* list0,
                                             ReferenceFrameArray* list1, double lambda) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice coder: not initialised");
  }
  SliceHeader* sliceHeader = record.getSliceHeader();
  PictureMacroblockData* mbData = record.getMbData();
  if (sliceHeader == nullptr || mbData == nullptr || working == nullptr || source == nullptr) {
    return fail(StatusCode::Failure, "slice coder: an MBAFF layer slice without its header, data or pictures");
  }
  // With one picture for both, the first field trial would replace samples that the later frame
  // trials still have to read, and the costs could no longer be compared.
  if (source == working) {
    return fail(StatusCode::Failure, "slice coder: an MBAFF slice needs its input samples apart from the picture");
  }
  const SliceGroupMap* map = sliceHeader->getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "slice coder: the slice has no slice-group map");
  }
  const bool intra = list0 == nullptr;
  PictureMacroblockData* baseFrameMbData = record.m_pBaseMotionFrameMbs;
  PictureMacroblockData* baseFieldMbData = record.m_pBaseMotionFieldMbs;
  uint32_t startBits = 0;
  RETURN_IF_FAILED(startLayerSlice(*sliceHeader, *mbData, baseFrameMbData, startBits));
  // Field and frame macroblocks read their base from different data sets, and the common slice
  // start prepared just the frame one.
  if (baseFieldMbData != nullptr) {
    RETURN_IF_FAILED(baseFieldMbData->prepareSlice(*sliceHeader, MbAccessMode::Read, false, nullptr));
  }
  if (sliceHeader->first_mb_in_slice == ~0u) {
    return StatusCode::Ok;
  }
  // A field macroblock is coded in its field, a frame macroblock in the frame: the views of trials 0 to 3 are the
  // top field, the bottom field and twice the frame.
  Frame* const pictures[] = {source, working, second, third, baseIntra, record.m_pBaseResidualFrame};
  // Both parities are needed at once, since each pair is tried in the top field, the bottom field
  // and the frame.
  for (Frame* picture : pictures) {
    if (picture != nullptr) {
      RETURN_IF_FAILED(picture->createFieldChildren());
    }
  }
  // The first index is the parity of the macroblock, the second the list: fieldLists[1][0] is list
  // 0 as a bottom-field macroblock sees it.
  ReferenceFrameArray fieldLists[2][2];
  if (!intra) {
    buildFieldReferenceLists(fieldLists[0][0], fieldLists[1][0], list0);
    buildFieldReferenceLists(fieldLists[0][1], fieldLists[1][1], list1);
  }
  const bool withBase = hasBaseLayer(*sliceHeader);
  const unsigned widthInMbs = sliceHeader->getSps().PicWidthInMbs;

  // Just the field trials are saved. The frame trials run last, so their data and samples are
  // still in place when the frame kind wins.
  std::array<MbDataStore, 2> fieldTrial;
  // Per field trial the samples it left in the working, residual and prediction pictures.
  std::array<std::array<MbBuffer16, 3>, 2> fieldSamples;
  Frame* const trialOutputs[] = {working, second, third};
  // Clearing the lowest bit moves to the top macroblock of the pair: address 7 becomes 6, and 6
  // stays 6.
  const unsigned first = sliceHeader->first_mb_in_slice & ~1u;
  const unsigned last = sliceHeader->m_uiLastMbInSlice;
  // Both macroblocks of a pair are in the pair's slice group: the walk goes from pair to pair of the group.
  for (unsigned pairTop = first; pairTop <= last;
       pairTop = static_cast<unsigned>(map->getNextMb(static_cast<int>(pairTop + 1)))) {
    unsigned topRow = 0;
    unsigned column = 0;
    sliceHeader->getMbPosition(topRow, column, pairTop);
    const int mbX = static_cast<int>(column);
    std::array<double, 2> cost{0, 0};  // field, frame
    std::array<bool, 4> skipped{};
    bool inferred = false;
    // Trials 0 and 1 are the top and bottom field macroblock, 2 and 3 the top and bottom frame
    // macroblock. The bottom trial follows its own top because it may predict from it.
    for (int trial = 0; trial < 4; ++trial) {
      const bool field = trial < 2;
      const int bottom = trial & 1;
      const int mbY = static_cast<int>(topRow) + bottom;
      const PictureStructure structure = kMbaffTrialStructure[static_cast<unsigned>(trial)];
      MacroblockNeighbourhood* neighbourhood = nullptr;
      RETURN_IF_FAILED(mbData->prepareMacroblock(neighbourhood, mbY, mbX, -1));
      MacroblockNeighbourhood* base = nullptr;
      RETURN_IF_FAILED(prepareBaseMacroblock(base, field ? baseFieldMbData : baseFrameMbData, mbY, mbX));
      RETURN_IF_FAILED(m_pControlMng->prepareMacroblockForCoding(*neighbourhood, mbY, mbX, true, field));
      // Read once per pair: the standard infers the flag from neighbouring pairs, so the value is
      // the same for all four trials.
      if (trial == 0) {
        inferred = neighbourhood->inferFieldFlag();
      }
      MacroblockData& mb = neighbourhood->current();
      mb.m_bAltValid = false;
      if (withBase) {
        // MBAFF addresses run down each pair, so they cannot index the map. In a picture 45
        // macroblocks wide, address 1 is row 1, column 0, which is raster index 45.
        const unsigned raster = static_cast<unsigned>(mbY) * widthInMbs + column;
        m_pMbEncoder->setIntraBaseAllowed(m_pucIntraBaseAvailability == nullptr ||
                                          m_pucIntraBaseAvailability[raster] != 0);
      }
      Frame& sourceView = *viewOf(source, structure);
      Frame* workingView = viewOf(working, structure);
      Frame* secondView = viewOf(second, structure);
      Frame* thirdView = viewOf(third, structure);
      Frame* baseIntraView = viewOf(baseIntra, structure);
      double trialCost = 0;
      if (intra) {
        RETURN_IF_FAILED(m_pMbEncoder->encodeIntraMb(*neighbourhood, base, sourceView, workingView, secondView,
                                                     thirdView, baseIntraView, nullptr, lambda, trialCost));
      } else {
        const ReferenceFrameArray& trialList0 = field ? fieldLists[bottom][0] : *list0;
        const ReferenceFrameArray& trialList1 = field ? fieldLists[bottom][1] : *list1;
        // A skipped bottom macroblock leaves the pair's field flag to the inference (clause 7.4.4).
        const bool pSkipAllowed = bottom == 0 || field == inferred;
        RETURN_IF_FAILED(m_pMbEncoder->encodeEnhancementMb(
            *neighbourhood, base, sourceView, workingView, secondView, thirdView, baseIntraView,
            viewOf(record.m_pBaseResidualFrame, structure), trialList0, trialList1.size() > 0 ? &trialList1 : nullptr,
            lambda, trialCost, pSkipAllowed));
      }
      // The second pass does not link again, so this has to happen before the field trial is saved
      // and while the frame trial is still current.
      linkReferencePictures(*neighbourhood, *sliceHeader);
      setLumaBlockMapFromLevels(mb);
      skipped[static_cast<unsigned>(trial)] = isSkippedMacroblock(*neighbourhood);
      // Costs are compared per pair, not per macroblock. Field trials of 410 and 395 against frame
      // trials of 400 and 405 both sum to 805, and the tie goes to the frame kind.
      cost[field ? 0 : 1] += trialCost;
      // The frame trials reuse the same macroblock data and cover the same picture area, so a
      // field result would be lost without this copy.
      if (field) {
        fieldTrial[static_cast<unsigned>(bottom)].data.copyAll(mb);
        for (unsigned output = 0; output < 3; ++output) {
          Frame* view = viewOf(trialOutputs[output], structure);
          if (view != nullptr) {
            PictureBuffer16& samples = view->getFullSamplePicture();
            RETURN_IF_FAILED(samples.layout().setMacroblock(mbY, mbX, true));
            fieldSamples[static_cast<unsigned>(bottom)][output].loadFromPicture(samples);
          }
        }
      }
    }
    const bool field = choosePairKind(cost, skipped, inferred);
    // Writing pass, top macroblock first. The decisions stand; what is repeated is the
    // preparation, because the trials left the neighbourhood on the bottom macroblock in its frame
    // form.
    for (int bottom = 0; bottom < 2; ++bottom) {
      const int mbY = static_cast<int>(topRow) + bottom;
      const unsigned address = pairTop + static_cast<unsigned>(bottom);
      MacroblockNeighbourhood* neighbourhood = nullptr;
      RETURN_IF_FAILED(mbData->prepareMacroblock(neighbourhood, mbY, mbX, -1));
      MacroblockNeighbourhood* base = nullptr;
      RETURN_IF_FAILED(prepareBaseMacroblock(base, field ? baseFieldMbData : baseFrameMbData, mbY, mbX));
      // The saved data goes back before the control manager prepares the macroblock, so that the
      // preparation works on the winning field data instead of the last frame trial.
      if (field) {
        neighbourhood->current().copyAll(fieldTrial[static_cast<unsigned>(bottom)].data);
      }
      RETURN_IF_FAILED(m_pControlMng->prepareMacroblockForCoding(*neighbourhood, mbY, mbX, true, field));
      MacroblockData& mb = neighbourhood->current();
      mb.m_bAltValid = false;
      // Brings back working, residual and prediction samples of the field kind over those of the
      // frame trials. Later pairs predict from the working picture, so it has to match what is
      // written.
      if (field) {
        const PictureStructure structure = kMbaffTrialStructure[static_cast<unsigned>(bottom)];
        for (unsigned output = 0; output < 3; ++output) {
          Frame* view = viewOf(trialOutputs[output], structure);
          if (view != nullptr) {
            PictureBuffer16& samples = view->getFullSamplePicture();
            RETURN_IF_FAILED(samples.layout().setMacroblock(mbY, mbX, true));
            samples.storeMbBuffer(fieldSamples[static_cast<unsigned>(bottom)][output]);
          }
        }
      }
      // Only the bottom macroblock is a position where the slice may end. With last address 7, the
      // pair at 6 sets the end mark for its second macroblock.
      RETURN_IF_FAILED(m_pSyntaxCoder->encode(*neighbourhood, base, address == last, bottom == 1));
      setLumaBlockMapFromLevels(mb);
      if (!intra) {
        mergeBaseCbp(mb, base);
      }
    }
  }
  for (Frame* picture : pictures) {
    if (picture != nullptr) {
      RETURN_IF_FAILED(picture->releaseFieldChildren());
    }
  }
  bits += m_pSyntaxCoder->getWriter()->getWrittenBitCount() - startBits;
  return StatusCode::Ok;
}

StatusCode SliceCoder::encodeHighPassSlice(uint32_t& codedCount, uint32_t& bits, SliceHeader& sliceHeader,
                                           Frame* /*original*/, Frame* source, Frame* residual, Frame* cleared,
                                           Frame* prediction, Frame* baseResidual, Frame* baseIntra,
                                           PictureMacroblockData* mbData, PictureMacroblockData* baseMbData,
                                           double lambda, int qpSearchRange, int /*selector*/,
                                           PictureStructure structure) {
  // No field base data is passed, so this entry suits pictures whose macroblocks are all of one
  // kind; the structure tells a frame from a single field.
  return encodeHighPassLoop(codedCount, bits, sliceHeader, source, residual, cleared, prediction, baseResidual,
                            baseIntra, mbData, baseMbData, nullptr, lambda, qpSearchRange, structure);
}

StatusCode SliceCoder::encodeHighPassSliceMbaff(uint32_t& codedCount, uint32_t& bits, SliceHeader& sliceHeader,
                                                Frame* /*original*/, Frame* source, Frame* residual, Frame* cleared,
                                                Frame* prediction, Frame* baseResidual, Frame* baseIntra,
                                                PictureMacroblockData* mbData, PictureMacroblockData* baseFrameMbData,
                                                PictureMacroblockData* baseFieldMbData, double lambda,
                                                int qpSearchRange, int /*selector*/) {
  // The shared loop takes the MBAFF mode from the header, not from an argument, so the entry point
  // and the header have to agree.
  if (!sliceHeader.isMbaffFrame()) {
    return fail(StatusCode::Failure, "slice coder: the MBAFF high-pass loop for a picture that is no MBAFF frame");
  }
  return encodeHighPassLoop(codedCount, bits, sliceHeader, source, residual, cleared, prediction, baseResidual,
                            baseIntra, mbData, baseFrameMbData, baseFieldMbData, lambda, qpSearchRange,
                            PictureStructure::Frame);
}

// Intra macroblocks are decided and coded again from the samples, while inter ones keep their
// motion and get just their residual coded. Both paths leave the reconstruction in the prediction
// picture.
StatusCode SliceCoder::encodeHighPassLoop(uint32_t& codedCount, uint32_t& bits, SliceHeader& sliceHeader, Frame* source,
                                          Frame* residual, Frame* cleared, Frame* prediction, Frame* baseResidual,
                                          Frame* baseIntra, PictureMacroblockData* mbData,
                                          PictureMacroblockData* baseMbData, PictureMacroblockData* baseFieldMbData,
                                          double lambda, int qpSearchRange, PictureStructure structure) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice coder: not initialised");
  }
  if (mbData == nullptr || source == nullptr || prediction == nullptr) {
    return fail(StatusCode::Failure, "slice coder: a high-pass slice without its data or pictures");
  }
  const bool mbaff = sliceHeader.isMbaffFrame();
  // The macroblock count starts afresh with each call, unlike the bit count, which accumulates.
  codedCount = 0;
  uint32_t startBits = 0;
  RETURN_IF_FAILED(startLayerSlice(sliceHeader, *mbData, baseMbData, startBits));
  if (mbaff && baseFieldMbData != nullptr) {
    RETURN_IF_FAILED(baseFieldMbData->prepareSlice(sliceHeader, MbAccessMode::Read, false, nullptr));
  }
  Frame* const pictures[] = {source, residual, cleared, prediction, baseResidual, baseIntra};
  if (isField(structure) || mbaff) {
    for (Frame* picture : pictures) {
      if (picture != nullptr) {
        // An MBAFF frame needs both field views because its pairs may differ in kind; a field
        // picture needs just its own parity. The release at the end makes the same choice.
        RETURN_IF_FAILED(mbaff ? picture->createFieldChildren() : picture->createFieldChild(structure));
      }
    }
  }
  const bool withBase = hasBaseLayer(sliceHeader);
  const int sliceQp = sliceHeader.getSliceQp();
  const unsigned widthInMbs = sliceHeader.getSps().PicWidthInMbs;
  MbBuffer16 zero;
  zero.clear();
  MbBuffer16 samples;
  MbBuffer16 coded;

  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "slice coder: the slice has no slice-group map");
  }
  // In an MBAFF frame the next macroblock of the group is the bottom one of the pair, then the next pair's top.
  const unsigned last = sliceHeader.m_uiLastMbInSlice;
  for (unsigned address = sliceHeader.first_mb_in_slice; address <= last;
       address = static_cast<unsigned>(map->getNextMb(static_cast<int>(address)))) {
    unsigned row = 0;
    unsigned column = 0;
    sliceHeader.getMbPosition(row, column, address);
    const int mbY = static_cast<int>(row);
    const int mbX = static_cast<int>(column);
    MacroblockNeighbourhood* neighbourhood = nullptr;
    RETURN_IF_FAILED(mbData->prepareMacroblock(neighbourhood, mbY, mbX, -1));
    MacroblockData& mb = neighbourhood->current();
    // An MBAFF pair keeps the frame or field kind that motion estimation chose for it.
    const bool fieldMb = mbaff && mb.m_bFieldMb;
    const PictureStructure mbStructure = mbaff ? structureOfMbaffMacroblock(fieldMb, mbY) : structure;
    MacroblockNeighbourhood* base = nullptr;
    // The base has to match the macroblock's own kind; a field macroblock without field base data
    // simply has no base neighbourhood.
    RETURN_IF_FAILED(prepareBaseMacroblock(base, fieldMb ? baseFieldMbData : baseMbData, mbY, mbX));
    RETURN_IF_FAILED(m_pControlMng->prepareMacroblockForCoding(*neighbourhood, mbY, mbX, mbaff, fieldMb));
    Frame& sourceView = *viewOf(source, mbStructure);
    Frame* residualView = viewOf(residual, mbStructure);
    Frame* clearedView = viewOf(cleared, mbStructure);
    Frame& predictionView = *viewOf(prediction, mbStructure);
    Frame* baseResidualView = viewOf(baseResidual, mbStructure);
    Frame* baseIntraView = viewOf(baseIntra, mbStructure);
    // In an MBAFF frame the bottom macroblock of a pair has the odd address, so address 6 cannot
    // end the slice and 7 can.
    const bool endOfSlicePosition = !mbaff || (address & 1) != 0;
    mb.m_bAltValid = false;
    // Each macroblock starts from the slice QP; a value left in its data by an earlier stage is
    // not carried over.
    mb.m_ucQp = static_cast<uint8_t>(sliceQp);
    PictureBuffer16& predictionPicture = predictionView.getFullSamplePicture();
    if (mb.isIntra()) {
      if (withBase) {
        const unsigned raster = row * widthInMbs + column;
        m_pMbEncoder->setIntraBaseAllowed(m_pucIntraBaseAvailability == nullptr ||
                                          m_pucIntraBaseAvailability[raster] != 0);
      }
      double cost = 0;
      // The source view is both input and reconstruction, so afterwards it holds the coded samples
      // that are copied below. The cleared picture stands where the key-picture loops pass their
      // prediction picture.
      RETURN_IF_FAILED(m_pMbEncoder->encodeIntraMb(*neighbourhood, base, sourceView, &sourceView, residualView,
                                                   clearedView, baseIntraView, nullptr, lambda, cost));
      RETURN_IF_FAILED(m_pSyntaxCoder->encode(*neighbourhood, base, address == last, endOfSlicePosition));
      // The prediction picture becomes the reconstruction: an intra macroblock's is its coded samples.
      PictureBuffer16& sourcePicture = sourceView.getFullSamplePicture();
      RETURN_IF_FAILED(positionOn(sourcePicture, *neighbourhood));
      samples.loadFromPicture(sourcePicture);
      RETURN_IF_FAILED(positionOn(predictionPicture, *neighbourhood));
      predictionPicture.storeMbBuffer(samples);
      // An intra macroblock counts as coded whatever its levels. It also skips the reference links
      // and the block map, which deblocking does not need: intra edges get their strength from the
      // intra type alone.
      ++codedCount;
      continue;
    }
    // The samples coded here are signed differences. Clipping them to the sample range would turn
    // a residual of -12 into 0, so it stays off until the residual is coded.
    m_pTransformQuantizer->setClipping(false);
    bool macroblockCoded = false;
    // The status is kept instead of returned at once, because clipping must be switched back on
    // first: the transform quantizer is shared with the other loops.
    const StatusCode status = m_pMbEncoder->encodeResidualWithQpSearch(
        *neighbourhood, sourceView, residualView, baseResidualView, macroblockCoded, lambda, qpSearchRange);
    // Without adaptive prediction the slice leaves no choice per macroblock: one with an available
    // base layer has to use base mode with residual prediction. The flag is set before the
    // macroblock is written, so the syntax coder sees it.
    if (status == StatusCode::Ok && withBase && mb.m_bBaseLayerAvailable && !sliceHeader.adaptive_prediction_flag) {
      if (!(mb.m_usResidualPredictionMask & 1)) {
        m_pTransformQuantizer->setClipping(true);
        return fail(StatusCode::Failure,
                    "slice coder: a high-pass macroblock without residual prediction where the slice needs it");
      }
      mb.m_bBaseModeFlag = 1;
    }
    // Reached on success and on a failed search alike; the early failure above restores clipping
    // itself.
    m_pTransformQuantizer->setClipping(true);
    RETURN_IF_FAILED(status);
    linkReferencePictures(*neighbourhood, sliceHeader);
    RETURN_IF_FAILED(m_pSyntaxCoder->encode(*neighbourhood, base, address == last, endOfSlicePosition));
    setLumaBlockMapFromLevels(mb);
    if (macroblockCoded) {
      ++codedCount;
    }
    mergeBaseCbp(mb, base);
    // Prediction plus the coded residual, clipped, is the reconstruction.
    RETURN_IF_FAILED(positionOn(predictionPicture, *neighbourhood));
    samples.loadFromPicture(predictionPicture);
    if (residualView != nullptr) {
      PictureBuffer16& residualPicture = residualView->getFullSamplePicture();
      RETURN_IF_FAILED(positionOn(residualPicture, *neighbourhood));
      coded.loadFromPicture(residualPicture);
      samples.add(coded);
    }
    // Clipping comes after the addition, since just the sum is a picture sample. For 8-bit
    // samples, prediction 250 plus residual 12 gives 262, stored as 255.
    samples.clip();
    predictionPicture.storeMbBuffer(samples);
    // Inter macroblocks leave zeros in this picture; intra ones have left the loop body before
    // this point.
    if (clearedView != nullptr) {
      PictureBuffer16& clearedPicture = clearedView->getFullSamplePicture();
      RETURN_IF_FAILED(positionOn(clearedPicture, *neighbourhood));
      clearedPicture.storeMbBuffer(zero);
    }
  }
  if (isField(structure) || mbaff) {
    for (Frame* picture : pictures) {
      if (picture != nullptr) {
        RETURN_IF_FAILED(mbaff ? picture->releaseFieldChildren() : picture->releaseFieldChild(structure));
      }
    }
  }
  bits += m_pSyntaxCoder->getWriter()->getWrittenBitCount() - startBits;
  return StatusCode::Ok;
}

}  // namespace h264
