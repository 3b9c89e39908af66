/*
 * Drives the decoding of one opened NAL unit at a time and answers the layer decoders' questions
 * about pictures of other layers. A slice goes from the current header either to the H.264/AVC
 * base path, whose pictures live in the base picture buffer, or to the decoder of its dependency
 * layer. The count of pending NAL units tells which slice closes the access unit, and lower layers
 * finish before a higher one reads them. `init` must succeed before `decode`, and a slice header
 * must have been read before its slice is decoded. At the end of the stream one last `decode` call
 * finishes and flushes the layers instead of reading a slice.
 */
#include "decoder/control/scalable_decoder_core.h"

#include <limits>
#include <utility>

#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/frame.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/prediction_weight_table.h"
#include "common/syntax/sei/non_required_layer_sei.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/control_mng_h264_avc_decoder.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/layer/layer_picture_buffer.h"
#include "decoder/layer/scalable_layer_decoder.h"
#include "decoder/refinement/fgs_slice_decoder.h"

namespace h264 {

// Until the stream announces its structure, a layer counts as having 4 temporal levels and thus
// groups of 2^4 = 16 pictures. A base layer of -1 stands apart from the valid layer number 0.
ScalableDecoderCore::ScalableDecoderCore() {
  m_auiTemporalLevels.fill(4);
  m_auiGopSize.fill(16);
  m_aiBaseLayer.fill(-1);
}

ScalableDecoderCore::~ScalableDecoderCore() = default;

// Stores borrowed pointers, so the components must outlive their use here. The macroblock
// reconstructor, the macroblock parser and the layer order counters are left out of the check
// because they may be null. Nothing is stored when the check fails.
StatusCode ScalableDecoderCore::init(const Components& components) {
  if (components.sliceSyntaxReader == nullptr || components.sliceReconstructor == nullptr ||
      components.baseDpb == nullptr || components.nalUnitReader == nullptr || components.control == nullptr ||
      components.deblockingFilter == nullptr || components.headerReader == nullptr ||
      components.parameterSets == nullptr || components.basePoc == nullptr || components.motionCompensator == nullptr ||
      components.interpolator == nullptr) {
    return fail(StatusCode::Failure, "the decoder core misses a component");
  }
  m_pcSliceSyntaxReader = components.sliceSyntaxReader;
  m_pcSliceReconstructor = components.sliceReconstructor;
  m_pcBaseDpb = components.baseDpb;
  m_pcNalUnitReader = components.nalUnitReader;
  m_pcControl = components.control;
  m_pcDeblockingFilter = components.deblockingFilter;
  m_pcHeaderReader = components.headerReader;
  m_pcParameterSets = components.parameterSets;
  m_pcBasePoc = components.basePoc;
  m_pcMotionCompensator = components.motionCompensator;
  m_pcInterpolator = components.interpolator;
  m_pcMacroblockReconstructor = components.macroblockReconstructor;
  m_pcMacroblockParser = components.macroblockParser;
  m_apcLayerPoc = components.layerPoc;
  for (auto& counts : m_aauiFragmentCount) {
    counts.fill(0);
  }
  // The base-layer path keeps the weights of the current slice here for the layers above.
  for (auto& table : m_apcWeightTables) {
    table = std::make_unique<PredictionWeightTable>();
  }
  // `setErrorConcealment` may have run before there was a reader to tell, so the mode it stored is
  // passed on here.
  m_pcNalUnitReader->setLostPacketMarkerAllowed(m_iConcealmentMode != kNoConcealment);
  m_bInitialised = true;
  return StatusCode::Ok;
}

// Drops the headers and the plain pointers into headers and parameter sets, so that nothing stale
// is compared or followed later. The component pointers stay, but `decode` refuses to work until
// `init` has run again.
StatusCode ScalableDecoderCore::uninit() {
  m_bBaseRefinementOpen = false;
  m_pcRefinedBaseHeader = nullptr;
  m_pcBaseSliceHeader.reset();
  m_pcCurrentHeader.reset();
  m_pcPreviousHeader.reset();
  m_pcAccessUnitKey.reset();
  m_pcLastScannedHeader.reset();
  m_apcActiveSps.fill(nullptr);
  m_pcPocSps = nullptr;
  m_bInitialised = false;
  return StatusCode::Ok;
}

// Mode 2, for example, is stored as 102, and mode 0 as 100, which is `kNoConcealment`. Switching
// the loss model off is final: a later call with another mode changes the stored mode and the
// reader but does not bring the model back.
void ScalableDecoderCore::setErrorConcealment(uint32_t mode) {
  m_iConcealmentMode = kNoConcealment + static_cast<int32_t>(mode);
  if (mode == 0) {
    m_cLossModel.switchOff();
  }
  if (m_pcNalUnitReader != nullptr) {
    m_pcNalUnitReader->setLostPacketMarkerAllowed(mode != 0);
  }
}

// Picks the layer of the largest picture size among the stored parameter sets. Both width and
// height must be at least those of the best so far: after 20x20, a set of 40x10 is passed over.
// Equal sizes go to the higher id, so 11x9, 22x18, 22x18 under ids 0, 1, 2 yields the layer of id
// 2. Without a set the result is layer 0.
StatusCode ScalableDecoderCore::computeTargetLayer(uint32_t& dependencyId) const {
  dependencyId = 0;
  uint32_t bestWidth = 0;
  uint32_t bestHeight = 0;
  uint32_t visited = 0;
  // Ids may have gaps, so the search counts the sets it finds and stops early once it has met as
  // many as were seen.
  for (uint32_t id = 0; id < 32 && visited < m_uiSeenSpsCount; ++id) {
    const SequenceParameterSet* sps = m_pcParameterSets->findSps(id);
    if (sps == nullptr) {
      continue;
    }
    ++visited;
    if (sps->PicWidthInMbs >= bestWidth && sps->FrameHeightInMbs >= bestHeight) {
      bestWidth = sps->PicWidthInMbs;
      bestHeight = sps->FrameHeightInMbs;
      dependencyId = m_auiSpsLayer[id];
    }
  }
  return StatusCode::Ok;
}

// Runs after `beginNalUnit`, which has left the NAL unit type, the current header and the pending
// count for it. The lent record must end up either in a picture or in a release list.
StatusCode ScalableDecoderCore::decode(PicBufferEntry* picture, PicBufferList& outputList, PicBufferList& releaseListA,
                                       PicBufferList& releaseListB) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the decoder core is not initialised");
  }
  m_bDecodeAgain = false;

  // The end of the stream brings no slice, so the lent memory goes straight back and there is no
  // NAL unit to close. The flag is cleared first, which makes this a one-time step.
  if (m_bPictureComplete) {
    m_bPictureComplete = false;
    if (picture != nullptr) {
      releaseListA.push_back(picture);
    }
    return finishAllPictures(outputList, releaseListB);
  }

  const uint32_t nalUnitType = m_pcNalUnitReader->getNalUnitType();
  switch (nalUnitType) {
    case 1:
    case 5: {
      SliceHeader* header = m_pcCurrentHeader.get();
      // The base path handles dependency layer 0 alone; a header of another layer left over here
      // would send the slice to the wrong picture.
      if (header == nullptr || header->dependency_id != 0) {
        return fail(StatusCode::Failure, "an H.264/AVC slice arrives without its slice header");
      }
      m_uiCurrentLayer = 0;
      m_bLastSliceOfAccessUnit = m_uiPendingNalUnits == 0;
      // With layer 0 as the output, its picture is complete at a refinement slice or at the last
      // unit. If layer 1 is the output, this stays false even for the last slice.
      const bool topAndComplete = m_uiTopLayer == 0 && (m_bRefinementSlice || m_bLastSliceOfAccessUnit);
      if (m_pcAccessUnitKey != nullptr) {
        RETURN_IF_FAILED(header->copyAccessUnitKey(*m_pcAccessUnitKey));
      }
      // A header that was not read from the stream was made up for a lost picture. The layer above
      // is told before the base is concealed, and told again with false once a real slice arrives.
      if (ScalableLayerDecoder* above = m_apcLayerDecoders[1]; above != nullptr) {
        above->setBaseLayerLost(!header->m_bReadFromStream);
      }
      if (header->m_bReadFromStream) {
        RETURN_IF_FAILED(decodeAvcSlice(*header, m_pcPreviousHeader.get(), picture, topAndComplete));
      } else {
        RETURN_IF_FAILED(concealAvcSlice(*header, m_pcPreviousHeader.get(), picture));
      }
      if (baseLayerFeedsAnotherLayer()) {
        // The picture is read through this header after the units that follow have replaced it as the current and
        // previous one: it stays, and they go on with a copy.
        m_pcBaseSliceHeader = std::move(m_pcCurrentHeader);
        // Moving the owning pointer leaves the header at its address, so the picture's pointer to
        // it stays valid. The copy has to be taken from its new owner, since the current pointer
        // is empty after the move.
        m_pcCurrentHeader = std::make_unique<SliceHeader>(*m_pcBaseSliceHeader);
      }
      moveBaseOutput(outputList, releaseListB);
      break;
    }
    case 20:
    case 21:
      // Refinement of an H.264/AVC base picture also comes in these unit types, but it continues
      // the open base picture and must not reach the layer decoders' path below.
      if (isBaseRefinementSlice()) {
        RETURN_IF_FAILED(refineAvcBaseLayer(picture));
        // Normally the next unit of another kind closes the refined picture through
        // `pictureBoundary`. When nothing is pending, no such unit follows in this access unit, so
        // it is closed here.
        if (m_uiPendingNalUnits == 0) {
          RETURN_IF_FAILED(finishBaseLayerPicture(true, nullptr));
        }
        moveBaseOutput(outputList, releaseListB);
        break;
      }
      // The refined base picture is complete before anything else of the access unit reads it.
      RETURN_IF_FAILED(pictureBoundary(m_pcCurrentHeader.get()));
      RETURN_IF_FAILED(decodeScalableSlice(picture, outputList, releaseListA));
      break;
    // Parameter sets, SEI and delimiters hold no samples: the only work left is to return the lent
    // record and close the unit.
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      break;
    default:
      return fail(StatusCode::Failure, "NAL unit type %u cannot be decoded", nalUnitType);
  }

  // The slice functions take this pointer by reference, so they can clear it when they use the
  // record. One that is still set was not needed.
  if (picture != nullptr) {
    releaseListA.push_back(picture);
  }
  return m_pcNalUnitReader->closeNalUnit();
}

// Finishes the open base picture first, then empties the buffers. Which buffer supplies the output
// depends on whether anything lies above the H.264/AVC base layer.
StatusCode ScalableDecoderCore::finishAllPictures(PicBufferList& outputList, PicBufferList& releaseList) {
  if (m_bPictureOpen) {
    // Cleared before the failure is returned, so that a later call is not stopped by the same
    // picture.
    m_bPictureOpen = false;
    return fail(StatusCode::Failure, "the stream ends inside a picture: its last slices are missing");
  }
  RETURN_IF_FAILED(finishBaseLayerPicture(true, nullptr));
  // The exchange empties the member in the same step, so the record cannot be released a second
  // time.
  if (m_pcHeldPicture != nullptr) {
    releaseList.push_back(std::exchange(m_pcHeldPicture, nullptr));
  }
  if (!m_bAvcBaseLayer) {
    if (m_bScalableSliceSeen) {
      return finishScalableLayers(outputList, releaseList);
    }
    return StatusCode::Ok;
  }
  // Here the base pictures served only as references for something above them. They are flushed
  // all the same, but into a list that is thrown away, and the entry is marked unreadable because
  // the buffer has let its pictures go.
  if (m_uiTopLayer != 0 || m_bQualityRefinements) {
    RETURN_IF_FAILED(m_pcBaseDpb->flush());
    PicBufferList notShown;
    m_pcBaseDpb->moveOutputTo(notShown, releaseList);
    m_bBaseEntryReady = false;
    return m_bScalableSliceSeen ? finishScalableLayers(outputList, releaseList) : StatusCode::Ok;
  }
  RETURN_IF_FAILED(m_pcBaseDpb->flush());
  m_pcBaseDpb->moveOutputTo(outputList, releaseList);
  return StatusCode::Ok;
}

// Meant for use after a failure, so a core or buffer that was never set up gives Ok and leaves
// both lists as they are.
StatusCode ScalableDecoderCore::flushFinishedPictures(PicBufferList& outputList, PicBufferList& releaseList) {
  if (!m_bInitialised || !m_pcBaseDpb->isInitialised()) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(m_pcBaseDpb->flush());
  m_pcBaseDpb->moveOutputTo(outputList, releaseList);
  return StatusCode::Ok;
}

// Returns a borrowed table. An H.264/AVC layer 0 has no layer decoder for quality level 0, so the
// request falls through to the copies kept from its last slice; there `poc` plays no part. For
// other layers the table belongs to the slice header of the picture with that `poc`.
StatusCode ScalableDecoderCore::getPredWeightTable(PredictionWeightTable*& table, uint32_t layer, int listIndex,
                                                   int32_t poc) {
  table = nullptr;
  if (listIndex != 0 && listIndex != 1) {
    return fail(StatusCode::InvalidValue, "weights of list %d: 0 or 1", listIndex);
  }
  ScalableLayerDecoder* decoder = layerDecoderHolding(layer, 0);
  if (decoder == nullptr || !decoder->isLayerReady()) {
    if (layer != 0) {
      return fail(StatusCode::Failure, "the weights of layer %u: the layer is not decoded", layer);
    }
    // Layer 0 decoded by the base-layer path: the copy it kept of its last slice's tables.
    table = m_apcWeightTables[listIndex].get();
    return StatusCode::Ok;
  }
  LayerPictureBufferUnit* unit = decoder->findUnit(poc);
  if (unit == nullptr || unit->getSliceHeader() == nullptr) {
    return fail(StatusCode::Failure, "layer %u holds no picture %d with a slice header", layer, poc);
  }
  table = &unit->getSliceHeader()->getPredWeightTable(static_cast<unsigned>(listIndex));
  return StatusCode::Ok;
}

// Level 0 of an H.264/AVC layer 0 is not held in a layer unit, so asking for it fails here, while
// level 1 of the same layer is looked up in layer 0's decoder.
StatusCode ScalableDecoderCore::findUnit(uint32_t layer, int32_t poc, LayerPictureBufferUnit*& unit, uint32_t quality) {
  unit = nullptr;
  if (ScalableLayerDecoder* decoder = layerDecoderHolding(layer, quality); decoder != nullptr) {
    unit = decoder->findUnit(poc);
    if (unit == nullptr) {
      return fail(StatusCode::Failure, "layer %u holds no picture %d", layer, poc);
    }
    return StatusCode::Ok;
  }
  return fail(StatusCode::Failure, "picture %d of layer %u: the layer is not decoded", poc, layer);
}

StatusCode ScalableDecoderCore::getBaseLayerDataDeblocked(Frame*& reconstruction, Frame*& residual,
                                                          PictureMacroblockData*& mbData,
                                                          PictureMacroblockData*& secondMbData, bool& constrainedIntra,
                                                          bool deblocked, uint32_t layer, int32_t poc, bool /*motion*/,
                                                          uint32_t quality) {
  // Clearing the results first means that a failure leaves no pointer from an earlier request. On
  // the H.264/AVC path `secondMbData` keeps this null.
  reconstruction = residual = nullptr;
  mbData = secondMbData = nullptr;
  constrainedIntra = false;
  if (ScalableLayerDecoder* decoder = layerDecoderHolding(layer, quality); decoder != nullptr) {
    return decoder->getBaseLayerDataDeblocked(reconstruction, residual, mbData, secondMbData, constrainedIntra,
                                              deblocked, poc);
  }
  if (layer != 0 || !m_bAvcBaseLayer) {
    return fail(StatusCode::Failure, "layer %u has no decoder to give base picture %d", layer, poc);
  }
  return getAvcBaseLayerData(reconstruction, residual, mbData, constrainedIntra, deblocked, poc);
}

// Finds what `currentLayer` predicts from in `baseLayer` and whether it must be scaled. On the
// H.264/AVC path `frame` and `residual` stay null: it gives the macroblock data, and the samples
// come through `getBaseLayerDataDeblocked`.
StatusCode ScalableDecoderCore::getBaseLayerData(Frame*& frame, PictureMacroblockData*& mbData, bool& available,
                                                 Frame*& residual, bool& resize, uint32_t currentLayer,
                                                 uint32_t baseLayer, int32_t poc, bool /*motion*/, uint32_t quality) {
  frame = residual = nullptr;
  mbData = nullptr;
  available = resize = false;
  if (ScalableLayerDecoder* decoder = layerDecoderHolding(baseLayer, quality); decoder != nullptr) {
    RETURN_IF_FAILED(decoder->getBaseLayerData(frame, residual, mbData, available, false, poc));
    // A 22x18 base under a 44x36 layer gives true, two layers of 22x18 give false. If either layer
    // has no active parameter set yet, this path reports false.
    resize = m_apcActiveSps[baseLayer] != nullptr && m_apcActiveSps[currentLayer] != nullptr &&
             (m_apcActiveSps[baseLayer]->PicWidthInMbs != m_apcActiveSps[currentLayer]->PicWidthInMbs ||
              m_apcActiveSps[baseLayer]->FrameHeightInMbs != m_apcActiveSps[currentLayer]->FrameHeightInMbs);
    return StatusCode::Ok;
  }
  if (baseLayer != 0 || !m_bAvcBaseLayer) {
    return fail(StatusCode::Failure, "layer %u predicts from picture %d of layer %u, which has no decoder",
                currentLayer, poc, baseLayer);
  }
  // This call selects the entry that the next lines read, so it must succeed before
  // `m_pcBaseEntry` is used.
  RETURN_IF_FAILED(findAvcBasePicture(poc));
  mbData = &m_pcBaseEntry->getPictureMbData();
  const SequenceParameterSet& baseSps = m_pcBaseEntry->getPictureMbData().getSliceHeader()->getSps();
  const SequenceParameterSet* layerSps = currentLayer < kMaxLayers ? m_apcActiveSps[currentLayer] : nullptr;
  // Unlike the path for scalable base layers, a current layer without an active parameter set
  // counts as needing a resize here.
  resize = layerSps == nullptr || baseSps.PicWidthInMbs != layerSps->PicWidthInMbs ||
           baseSps.FrameHeightInMbs != layerSps->FrameHeightInMbs;
  m_bBaseResize = resize;
  available = true;
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::getBaseFrameForPoc(Frame*& frame, Frame*& workingFrame, PictureMacroblockData*& mbData,
                                                   int32_t poc) {
  frame = workingFrame = nullptr;
  mbData = nullptr;
  // Asked for when the picture of the quality level above is complete: the base picture's macroblock data may have
  // let go of its slice header by then.
  if (!m_bBaseEntryReady || m_pcBaseEntry == nullptr || m_iBaseEntryPoc != poc || !m_bBaseKeyFrameReady) {
    return fail(StatusCode::NotAvailable, "the H.264/AVC picture %d keeps no base representation", poc);
  }
  // Work frame 2 belongs to the buffer and not to the entry, so it is tied to this picture only
  // through the POC and ready checks above.
  frame = m_pcBaseDpb->getWorkFrame(2);
  workingFrame = &m_pcBaseEntry->getFirstWorkingFrame();
  mbData = &m_pcBaseEntry->getPictureMbData();
  return StatusCode::Ok;
}

// The header is borrowed from the picture that holds it, so the caller must not keep it longer
// than that picture.
StatusCode ScalableDecoderCore::getWeightedPredictionHeader(const SliceHeader*& header, uint32_t layer, int32_t poc,
                                                            uint32_t quality) {
  header = nullptr;
  if (ScalableLayerDecoder* decoder = layerDecoderHolding(layer, quality); decoder != nullptr) {
    return decoder->getWeightedPredictionHeader(header, poc);
  }
  if (layer != 0 || !m_bAvcBaseLayer) {
    return fail(StatusCode::Failure, "the weights of picture %d of layer %u: the layer has no decoder", poc, layer);
  }
  RETURN_IF_FAILED(findAvcBasePicture(poc));
  header = m_pcBaseEntry->getPictureMbData().getSliceHeader();
  return StatusCode::Ok;
}

// Relies on layer 0 being handled first in the access unit. If layer 0 is IDR, an IDR slice of
// layer 1 restarts its count too; if layer 0 is not, the same slice gets false. Quality levels
// above 0 leave `baseIdr` alone, and slices that are not IDR leave the header's flag alone.
void ScalableDecoderCore::markPocReset(SliceHeader& header, bool& baseIdr) {
  if (header.dependency_id == 0 && header.quality_level == 0) {
    baseIdr = header.isIdrNalUnit();
  }
  if (header.isIdrNalUnit()) {
    header.m_bPocReset = header.dependency_id == 0 || baseIdr;
  }
}

StatusCode ScalableDecoderCore::deriveLayerPoc(SliceHeader& header) {
  markPocReset(header, m_bBaseIdrDecoded);
  const unsigned layer = header.dependency_id;
  PictureOrderCounter* counter = layer < kMaxLayers ? m_apcLayerPoc[layer] : nullptr;
  if (counter == nullptr) {
    return fail(StatusCode::Failure, "layer %u has no picture order counter", layer);
  }
  // Parameter sets are told apart by address, so the counter is set up again only when the layer
  // moves to another stored set, not for each slice.
  if (m_apcLayerPocSps[layer] != &header.getSps()) {
    RETURN_IF_FAILED(counter->applySps(header.getSps()));
    m_apcLayerPocSps[layer] = &header.getSps();
  }
  return counter->derivePoc(header);
}

// Settings go to the layer decoder first, then the lower layers finish, then the slice is decoded;
// the decoder needs the settings and the finished references in place by then. `picture` is passed
// on by reference so that `decode` can see whether it was used.
StatusCode ScalableDecoderCore::decodeScalableSlice(PicBufferEntry*& picture, PicBufferList& outputList,
                                                    PicBufferList& releaseList) {
  SliceHeader* header = m_pcCurrentHeader.get();
  if (header == nullptr) {
    return fail(StatusCode::Failure, "a scalable slice arrives without its slice header");
  }
  const uint32_t layer = header->dependency_id;
  ScalableLayerDecoder* decoder = layer < kMaxLayers ? m_apcLayerDecoders[layer] : nullptr;
  if (decoder == nullptr) {
    return fail(StatusCode::Failure, "layer %u has no layer decoder", layer);
  }
  m_uiCurrentLayer = layer;
  m_bLastSliceOfAccessUnit = m_uiPendingNalUnits == 0;
  if (m_pcAccessUnitKey != nullptr) {
    RETURN_IF_FAILED(header->copyAccessUnitKey(*m_pcAccessUnitKey));
  }
  RETURN_IF_FAILED(deriveLayerPoc(*header));
  const bool top = layer == m_uiTopLayer;
  // A refinement slice of the top layer is rebuilt in full at once. Another slice of that layer
  // waits while units are pending, unless it carries `use_base_prediction_flag`. With two units
  // pending and the flag at 0 the result is false; with none pending it is true.
  const bool fullReconstruction =
      m_bRefinementSlice ? top : top && (m_bLastSliceOfAccessUnit || header->use_base_prediction_flag);
  if (header->quality_level == 0) {
    decoder->setTemporalStages(static_cast<int>(m_auiTemporalLevels[layer]), static_cast<int>(m_auiTemporalLevels[0]));
  }
  // Over an H.264/AVC base, quality level 0 is decoded outside this decoder, so level 1 is the
  // first it sees and has to open the picture.
  decoder->setQ1StartsPicture(layer == 0 && m_bFirstIsAvc && header->quality_level == 1);
  decoder->setConcealMode(m_iConcealmentMode);
  decoder->setTargetLayer(m_uiTopLayer);
  // The output layer takes every refinement level; a layer below only those the layer above predicts from.
  const uint32_t refinementLevels = top ? 3u : m_auiQualityForAbove[layer];
  // Two refinement slices in a lower layer still give false when the layer above predicts from
  // level 0, since the limit is then 0. In the top layer the same two slices give true with a
  // limit of 3.
  decoder->setRefinementExpected(m_auiRefinementSlices[layer] > 0 && refinementLevels > 0, refinementLevels);
  // The layers below finish their pictures first: this slice may predict from them.
  PicBufferList lowerOutput;
  // An H.264/AVC layer 0 gives null here and is skipped; `decode` has already closed its picture.
  // The coming header is handed over so that the lower decoder can compare it with its own
  // picture. Output of lower layers is collected and dropped, as only the top layer is shown.
  for (uint32_t below = 0; below < layer; ++below) {
    if (ScalableLayerDecoder* lower = scalableLayerDecoder(below); lower != nullptr) {
      RETURN_IF_FAILED(lower->finishPicture(header, m_uiTopLayer, true, lowerOutput, releaseList));
    }
  }
  // Ownership leaves the core here, so the current header is empty from now on and the layer
  // decoder can keep the slice's header with its picture.
  std::unique_ptr<SliceHeader> slice = std::move(m_pcCurrentHeader);
  RETURN_IF_FAILED(
      decoder->decodeSlice(slice, picture, top ? outputList : lowerOutput, releaseList, fullReconstruction));
  // No further slice can reach this access unit, so the pictures are closed without a next header
  // to compare with, from layer 0 up to this one.
  if (m_bLastSliceOfAccessUnit) {
    for (uint32_t l = 0; l <= layer && l < kMaxLayers; ++l) {
      if (ScalableLayerDecoder* finished = scalableLayerDecoder(l); finished != nullptr) {
        RETURN_IF_FAILED(finished->finishPicture(nullptr, m_uiTopLayer, true,
                                                 l == m_uiTopLayer ? outputList : lowerOutput, releaseList));
      }
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::finishScalableLayers(PicBufferList& outputList, PicBufferList& releaseList) {
  for (uint32_t layer = 0; layer < kMaxLayers; ++layer) {
    // `scalableLayerDecoder` gives null for an H.264/AVC layer 0, yet its decoder may still hold
    // refined pictures, so it is fetched by the other lookup.
    ScalableLayerDecoder* decoder = layer == 0 && m_bBaseLayerIsAvc ? avcQualityDecoder() : scalableLayerDecoder(layer);
    if (decoder == nullptr) {
      continue;
    }
    PicBufferList lowerOutput;
    // The open picture has to be finished before the flush, or it would not be among the pictures
    // that the flush hands out.
    RETURN_IF_FAILED(decoder->finishPicture(nullptr, m_uiTopLayer, true,
                                            layer == m_uiTopLayer ? outputList : lowerOutput, releaseList));
    // Each layer starts from the smallest value, so the POC reached by one layer does not affect
    // the flush of the next.
    int64_t lastPoc = std::numeric_limits<int64_t>::min();
    RETURN_IF_FAILED(decoder->flush(layer == m_uiTopLayer ? outputList : lowerOutput, releaseList, lastPoc));
  }
  return StatusCode::Ok;
}

// Null covers three cases alike: a layer out of range, one not set up, and layer 0 when it is
// H.264/AVC. Callers skip the layer or turn to the base picture buffer.
ScalableLayerDecoder* ScalableDecoderCore::scalableLayerDecoder(uint32_t layer) const {
  // Layer 0 of an H.264/AVC base layer lives in the base-layer decoded picture buffer.
  if (layer >= kMaxLayers || (layer == 0 && m_bBaseLayerIsAvc)) {
    return nullptr;
  }
  ScalableLayerDecoder* decoder = m_apcLayerDecoders[layer];
  return decoder != nullptr && decoder->isLayerReady() ? decoder : nullptr;
}

ScalableLayerDecoder* ScalableDecoderCore::avcQualityDecoder() const {
  ScalableLayerDecoder* decoder = m_apcLayerDecoders[0];
  return m_bBaseLayerIsAvc && m_bQualityRefinements && decoder != nullptr && decoder->isLayerReady() ? decoder
                                                                                                     : nullptr;
}

// With an H.264/AVC base, layer 0 at quality 0 gives null and at quality 2 gives layer 0's
// decoder, provided refinements are in use. For other layers one decoder holds all quality levels,
// so `quality` does not matter.
ScalableLayerDecoder* ScalableDecoderCore::layerDecoderHolding(uint32_t layer, uint32_t quality) const {
  if (layer == 0 && m_bBaseLayerIsAvc) {
    return quality > 0 ? avcQualityDecoder() : nullptr;
  }
  return scalableLayerDecoder(layer);
}

StatusCode ScalableDecoderCore::storeRefinedPicture() {
  // Refined pictures of an H.264/AVC base layer stay in layer 0's decoder, which answers for them.
  return StatusCode::Ok;
}

// A header that has been moved into a layer decoder leaves the current one empty; the test then
// keeps the older previous header instead of replacing it with null.
void ScalableDecoderCore::makeCurrentHeaderPrevious() {
  if (m_pcCurrentHeader != nullptr) {
    m_pcPreviousHeader = std::move(m_pcCurrentHeader);
  }
}

}  // namespace h264
