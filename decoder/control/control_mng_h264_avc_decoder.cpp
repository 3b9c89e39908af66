/*
 * Sets up an H.264 decoder's shared components as decoding moves from sequence to slice to
 * macroblock, for single-layer and scalable streams. A layer's first slice fixes its size, buffer
 * layout and resize parameters, and ready flags keep later slices from repeating that work.
 * Preparing a slice records the current layer and its picture's macroblock data, which the
 * macroblock calls then rely on. Those calls fail while no layer is current, so a slice must be
 * prepared first, and closing it ends that state.
 */
#include "decoder/control/control_mng_h264_avc_decoder.h"

#include <algorithm>
#include <cstdio>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/scalable_decoder_core.h"
#include "decoder/entropy/cabac_syntax_reader.h"
#include "decoder/entropy/vlc_syntax_reader.h"
#include "decoder/layer/scalable_layer_decoder.h"
#include "decoder/macroblock/macroblock_parser.h"

namespace h264 {
namespace {

// The decoder's pictures keep 64 rows and 32 columns of margin around the picture, at full resolution.
constexpr int kVerticalMargin = 64;
constexpr int kHorizontalMargin = 32;

// The value -1 marks a slice that is predicted from no lower layer. Other negative values pass
// this test and are turned down by the range check in initEES().
bool hasBaseLayer(const SliceHeader& sliceHeader) {
  return sliceHeader.m_iBaseLayerDependencyId != -1;
}

}  // namespace

// The components are checked once here, so the other methods use these pointers without testing
// them again. The layer decoders are left out of the check, because a plain H.264/AVC stream needs
// none; setUpLayerDecoder() tests for one when it is wanted.
StatusCode ControlMngH264AVCDecoder::init(const Components& components) {
  m_cComponents = components;
  const Components& c = components;
  if (c.dpb == nullptr || c.parameterSetStore == nullptr || c.sliceSyntaxReader == nullptr ||
      c.nalUnitReader == nullptr || c.sliceReconstructor == nullptr || c.bitReadBuffer == nullptr ||
      c.vlcSyntaxReader == nullptr || c.macroblockParser == nullptr || c.deblockingFilter == nullptr ||
      c.macroblockReconstructor == nullptr || c.transformQuantizer == nullptr || c.intraPredictor == nullptr ||
      c.motionCompensator == nullptr || c.subPelInterpolator == nullptr || c.cabacSyntaxReader == nullptr ||
      c.weightedPredictor == nullptr || c.core == nullptr) {
    return fail(StatusCode::Failure, "the control manager misses a component");
  }
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    if (c.poc[layer] == nullptr || c.yuvBufferLayout[layer] == nullptr) {
      return fail(StatusCode::Failure, "the control manager misses the order counter or layout of layer %d", layer);
    }
  }
  // With -1 the macroblock calls fail in currentLayer() until a slice has been prepared.
  m_iCurrLayer = -1;
  m_bBaseLayerIsAvc = true;
  m_bInitialised = true;
  return StatusCode::Ok;
}

// Clearing the ready flags sends the next slice of each layer through the full setup in
// prepareSequenceForDecoding() again. The stored layer sizes stay until that setup or
// setLayerSize() overwrites them.
void ControlMngH264AVCDecoder::resetSequences() {
  m_abSequenceReady.fill(false);
  m_abQualityReady.fill(false);
  m_iCurrLayer = -1;
  m_bBaseLayerIsAvc = true;
  m_pcPictureMbData = nullptr;
}

// Guards the per-layer arrays against an index outside 0 to kMaxLayers - 1. On failure the
// caller's variable is left as it was.
StatusCode ControlMngH264AVCDecoder::currentLayer(int& layer) const {
  if (m_iCurrLayer < 0 || m_iCurrLayer >= kMaxLayers) {
    return fail(StatusCode::Failure, "no layer is current for a macroblock");
  }
  layer = m_iCurrLayer;
  return StatusCode::Ok;
}

// Runs the full setup for a layer's first slice; later slices take the short path at the top.
// Quality flags lie in one flat array with four entries to a layer, so layer 2 at quality 1 uses
// entry 4 * 2 + 1 = 9.
StatusCode ControlMngH264AVCDecoder::prepareSequenceForDecoding(SliceHeader& sliceHeader) {
  const unsigned layer = sliceHeader.dependency_id;
  if (layer >= kMaxLayers) {
    return fail(StatusCode::InvalidValue, "dependency_id is %u; at most %d", layer, kMaxLayers - 1);
  }
  const unsigned quality = std::min(sliceHeader.quality_level, 3u);
  const bool scalableNalUnit = sliceHeader.nal_unit_type == 20 || sliceHeader.nal_unit_type == 21;
  if (m_abSequenceReady[layer]) {
    // A quality level of the layer gets its own up-sampling parameters the first time it comes.
    if (scalableNalUnit && !m_abQualityReady[4 * layer + quality]) {
      RETURN_IF_FAILED(initEES(sliceHeader));
      m_abQualityReady[4 * layer + quality] = true;
    }
    // The quality levels over an H.264/AVC layer 0 are decoded by layer 0's decoder, set up with the first of them.
    if (scalableNalUnit && quality > 0) {
      // Repeated calls cost little, since setUpLayerDecoder() returns at once when the layer
      // decoder is ready.
      return setUpLayerDecoder(sliceHeader);
    }
    return StatusCode::Ok;
  }

  const SequenceParameterSet& sps = sliceHeader.getSps();
  // The size must be stored before initEES() runs for a higher layer, which reads it as the input
  // size of its up-sampling.
  m_auiMbWidth[layer] = sps.PicWidthInMbs;
  m_auiMbHeight[layer] = sps.FrameHeightInMbs;
  // The layout is given in luma samples, 16 to a macroblock: 18 macroblock rows and 22 columns
  // make 288 lines of 352 samples.
  RETURN_IF_FAILED(m_cComponents.yuvBufferLayout[layer]->init(static_cast<int>(sps.FrameHeightInMbs * 16),
                                                              static_cast<int>(sps.PicWidthInMbs * 16), kVerticalMargin,
                                                              kHorizontalMargin, 0));
  if (layer == 0) {
    // The NAL unit type of layer 0's first slice decides this for the whole sequence: types 20 and
    // 21 mean a scalable base layer, any other type an H.264/AVC one.
    m_bBaseLayerIsAvc = !scalableNalUnit;
    RETURN_IF_FAILED(m_cComponents.dpb->initFromSliceHeader(sliceHeader));
    m_cComponents.core->setCurrentLayer(0);
    m_cComponents.core->setBaseLayerIsAvc(m_bBaseLayerIsAvc);
  } else {
    m_cComponents.core->setCurrentLayer(layer);
  }
  RETURN_IF_FAILED(initEES(sliceHeader));
  if (scalableNalUnit) {
    RETURN_IF_FAILED(setUpLayerDecoder(sliceHeader));
  }
  // The flags are set last, so a setup that failed part way is run again from the start with the
  // layer's next slice.
  m_abSequenceReady[layer] = true;
  m_abQualityReady[4 * layer + quality] = true;
  return StatusCode::Ok;
}

StatusCode ControlMngH264AVCDecoder::setUpLayerDecoder(SliceHeader& sliceHeader) {
  const unsigned layer = sliceHeader.dependency_id;
  ScalableLayerDecoder* decoder = m_cComponents.layerDecoders[layer];
  if (decoder == nullptr) {
    return fail(StatusCode::Failure, "layer %u has no layer decoder", layer);
  }
  if (decoder->isLayerReady()) {
    return StatusCode::Ok;
  }
  // Slots 0 to 2 of the layer decoder take quality levels 1 to 3, and slot 3 takes the parameters
  // of the layer itself. The addresses of the members are passed, and initEES() writes to those
  // same members when a further quality level first comes.
  for (unsigned q = 1; q <= 3; ++q) {
    decoder->setResizeParameters(static_cast<int>(q) - 1, &m_acQualityResize[4 * layer + q]);
  }
  decoder->setResizeParameters(3, &m_acLayerResize[layer]);
  return decoder->initLayer(sliceHeader);
}

// Fills the resize parameters of one layer or quality level and classifies the step from its base
// layer: 0 for equal size, 1 for exactly double in both directions, 3 for anything else. A slice
// without a base layer keeps what the sequence parameter set exported.
StatusCode ControlMngH264AVCDecoder::initEES(SliceHeader& sliceHeader) {
  const unsigned layer = sliceHeader.dependency_id;
  const unsigned quality = sliceHeader.quality_level;
  ResizeParameters& resize = quality == 0 ? m_acLayerResize[layer] : m_acQualityResize[4 * layer + quality];
  sliceHeader.getSps().exportResizeParameters(resize);
  if (!hasBaseLayer(sliceHeader)) {
    return StatusCode::Ok;
  }
  const int base = sliceHeader.m_iBaseLayerDependencyId;
  if (base < 0 || base >= kMaxLayers) {
    return fail(StatusCode::InvalidValue, "base layer %d of layer %u is out of range", base, layer);
  }
  // The input size comes from the base layer's stored macroblock counts, so that layer must have
  // been sized already, by its own first slice or by setLayerSize().
  resize.m_iInWidth = static_cast<int>(16 * m_auiMbWidth[base]);
  resize.m_iInHeight = static_cast<int>(16 * m_auiMbHeight[base]);
  // The two simple cases also need the picture to sit on a macroblock boundary of the output. A
  // 176x144 base under a 352x288 output gives type 1 at position (0, 0), but type 3 at position
  // (8, 0).
  const bool aligned = resize.m_iPosX % 16 == 0 && resize.m_iPosY % 16 == 0;
  // From value 2 on, the cropping may change from picture to picture, so matching sizes here would
  // not hold for the whole sequence.
  const bool noCropPerPicture = resize.m_iExtendedSpatialScalability < 2;
  if (resize.m_iInWidth == resize.m_iOutWidth && resize.m_iInHeight == resize.m_iOutHeight && aligned &&
      noCropPerPicture) {
    resize.m_iSpatialScalabilityType = 0;
  } else if (2 * resize.m_iInWidth == resize.m_iOutWidth && 2 * resize.m_iInHeight == resize.m_iOutHeight && aligned &&
             noCropPerPicture) {
    resize.m_iSpatialScalabilityType = 1;
  } else {
    resize.m_iSpatialScalabilityType = 3;
  }
  // A ratio or position outside the simple cases is accepted if the sequence parameter set signals
  // extended scalability, and is an error otherwise.
  if (resize.m_iExtendedSpatialScalability == 0 && resize.m_iSpatialScalabilityType > 1) {
    std::printf("\nControlMngH264AVCDecoder::initEES() - use of Extended Spatial Scalability not signaled\n");
    return failReported(StatusCode::Failure);
  }
  return StatusCode::Ok;
}

// Records the size of a layer before any slice of it has been decoded, so that initEES() can use
// it as a base. The ready flag stays false, and the layer's first slice still runs the full setup.
StatusCode ControlMngH264AVCDecoder::setLayerSize(const SequenceParameterSet& sps, int layer) {
  if (layer < 0 || layer >= kMaxLayers) {
    return fail(StatusCode::InvalidValue, "layer %d is out of range", layer);
  }
  // A layer that decodes keeps the size of the set its first slice activated.
  if (m_abSequenceReady[layer]) {
    return StatusCode::Ok;
  }
  m_auiMbWidth[layer] = sps.PicWidthInMbs;
  m_auiMbHeight[layer] = sps.FrameHeightInMbs;
  return StatusCode::Ok;
}

// The entropy coding mode belongs to the picture parameter set, which may differ between slices,
// so the reader is chosen anew for each one. It is started before the macroblock parser receives
// it.
StatusCode ControlMngH264AVCDecoder::bindMacroblockReader(SliceHeader& sliceHeader) {
  MbSyntaxReaderIf* reader = nullptr;
  if (sliceHeader.getPps().entropy_coding_mode_flag) {
    reader = m_cComponents.cabacSyntaxReader;
  } else {
    reader = m_cComponents.vlcSyntaxReader;
  }
  // A header made up for a lost picture has no slice data to start on.
  if (sliceHeader.m_bReadFromStream) {
    RETURN_IF_FAILED(reader->startSlice(sliceHeader));
  }
  return m_cComponents.macroblockParser->setSymbolReader(reader);
}

// Binds the shared components to one slice. Macroblock data and weighted prediction are prepared
// in every mode, the entropy reader for parsing and the motion compensator for reconstruction.
StatusCode ControlMngH264AVCDecoder::prepareSlice(SliceHeader& sliceHeader, MbAccessMode mode) {
  m_iCurrLayer = static_cast<int>(sliceHeader.dependency_id);
  if (sliceHeader.m_pCurrentDpbEntry == nullptr) {
    return fail(StatusCode::Failure, "a slice is prepared without its picture");
  }
  m_pcPictureMbData = &sliceHeader.m_pCurrentDpbEntry->getPictureMbData();
  RETURN_IF_FAILED(m_pcPictureMbData->prepareSlice(sliceHeader, mode, true, nullptr));
  RETURN_IF_FAILED(m_cComponents.weightedPredictor->prepareSlice(sliceHeader));
  if (mode == MbAccessMode::Parse) {
    RETURN_IF_FAILED(bindMacroblockReader(sliceHeader));
  } else if (mode == MbAccessMode::Reconstruct) {
    RETURN_IF_FAILED(m_cComponents.motionCompensator->prepareSlice(sliceHeader));
  }
  // Kept for prepareMacroblockForParsing(), which has no such parameter; the other macroblock
  // calls are told by their caller.
  m_bMbaffFrame = sliceHeader.isMbaffFrame();

  // The prediction work frame is split into the fields that the slice predicts.
  if (Frame* prediction = m_cComponents.dpb->getWorkFrame(3); prediction != nullptr) {
    // A frame that switches between frame and field macroblocks may predict from both parities, so
    // both fields are made. A field slice needs just its own.
    if (m_bMbaffFrame) {
      RETURN_IF_FAILED(prediction->createFieldChildren());
    } else if (sliceHeader.getPictureStructure() != PictureStructure::Frame) {
      RETURN_IF_FAILED(prediction->createFieldChild(sliceHeader.getPictureStructure()));
    }
  }
  return StatusCode::Ok;
}

// Reports whether the picture and the frame now have all their macroblocks. The macroblock data
// pointer is kept, so getMbForFiltering() can still use it once prepareSliceForFiltering() has
// made a layer current again.
StatusCode ControlMngH264AVCDecoder::closeSlice(SliceHeader& sliceHeader, bool& pictureComplete, bool& frameComplete) {
  if (m_pcPictureMbData == nullptr) {
    return fail(StatusCode::Failure, "a slice is closed that was not prepared");
  }
  pictureComplete = m_pcPictureMbData->isPictureComplete(sliceHeader);
  frameComplete = m_pcPictureMbData->isFrameComplete(sliceHeader);
  m_iCurrLayer = -1;
  return StatusCode::Ok;
}

StatusCode ControlMngH264AVCDecoder::prepareMacroblockForParsing(MacroblockNeighbourhood*& out, uint32_t mbAddress) {
  int layer = 0;
  RETURN_IF_FAILED(currentLayer(layer));
  // The width test also protects the division below from a layer whose size was never set.
  if (m_pcPictureMbData == nullptr || m_auiMbWidth[layer] == 0) {
    return fail(StatusCode::Failure, "a macroblock is parsed outside a slice");
  }
  // Addresses run row by row: with 22 macroblocks to a row, address 50 is row 2, column 6.
  const int mbY = static_cast<int>(mbAddress / m_auiMbWidth[layer]);
  const int mbX = static_cast<int>(mbAddress % m_auiMbWidth[layer]);
  RETURN_IF_FAILED(m_pcPictureMbData->prepareMacroblock(out, mbY, mbX, -1));
  return m_cComponents.yuvBufferLayout[layer]->setMacroblock(mbY, mbX, m_bMbaffFrame);
}

// Takes a neighbourhood that the caller already holds, so the macroblock data is not consulted;
// just the buffer position and the motion vector limits are set.
StatusCode ControlMngH264AVCDecoder::prepareMacroblockForReconstruction(MacroblockNeighbourhood& neighbourhood, int mbY,
                                                                        int mbX, bool mbaff) {
  int layer = 0;
  RETURN_IF_FAILED(currentLayer(layer));
  RETURN_IF_FAILED(m_cComponents.yuvBufferLayout[layer]->setMacroblock(mbY, mbX, mbaff));
  return m_cComponents.motionCompensator->setMvLimits(mbY, mbX, neighbourhood);
}

StatusCode ControlMngH264AVCDecoder::prepareMacroblockForDecoding(MacroblockNeighbourhood*& out, int mbY, int mbX,
                                                                  bool mbaff) {
  int layer = 0;
  RETURN_IF_FAILED(currentLayer(layer));
  if (m_pcPictureMbData == nullptr) {
    return fail(StatusCode::Failure, "a macroblock is decoded outside a slice");
  }
  // This must come first, because it supplies the neighbourhood that setMvLimits() reads below.
  RETURN_IF_FAILED(m_pcPictureMbData->prepareMacroblock(out, mbY, mbX, -1));
  RETURN_IF_FAILED(m_cComponents.yuvBufferLayout[layer]->setMacroblock(mbY, mbX, mbaff));
  return m_cComponents.motionCompensator->setMvLimits(mbY, mbX, *out);
}

// Moves the buffer position alone; getMbForFiltering() is the variant that also looks up the
// macroblock's data.
StatusCode ControlMngH264AVCDecoder::prepareMacroblockForFiltering(MacroblockNeighbourhood* /*ignored*/, int mbY,
                                                                   int mbX, bool mbaff) {
  int layer = 0;
  RETURN_IF_FAILED(currentLayer(layer));
  return m_cComponents.yuvBufferLayout[layer]->setMacroblock(mbY, mbX, mbaff);
}

StatusCode ControlMngH264AVCDecoder::getMbForFiltering(MacroblockNeighbourhood*& out, int mbY, int mbX, bool mbaff) {
  int layer = 0;
  RETURN_IF_FAILED(currentLayer(layer));
  if (m_pcPictureMbData == nullptr) {
    return fail(StatusCode::Failure, "a macroblock is filtered outside a picture");
  }
  RETURN_IF_FAILED(m_pcPictureMbData->prepareMacroblock(out, mbY, mbX, -1));
  return m_cComponents.yuvBufferLayout[layer]->setMacroblock(mbY, mbX, mbaff);
}

// Makes the layer current and binds the reader, but leaves the macroblock data pointer and the
// frame/field flag as the last prepareSlice() set them.
StatusCode ControlMngH264AVCDecoder::prepareSliceForParsing(SliceHeader& sliceHeader) {
  m_iCurrLayer = static_cast<int>(sliceHeader.dependency_id);
  return bindMacroblockReader(sliceHeader);
}

StatusCode ControlMngH264AVCDecoder::prepareSliceForReconstruction(SliceHeader& sliceHeader) {
  m_iCurrLayer = static_cast<int>(sliceHeader.dependency_id);
  RETURN_IF_FAILED(m_cComponents.motionCompensator->prepareSlice(sliceHeader));
  return m_cComponents.weightedPredictor->prepareSlice(sliceHeader);
}

StatusCode ControlMngH264AVCDecoder::prepareSliceForFiltering(SliceHeader& sliceHeader) {
  m_iCurrLayer = static_cast<int>(sliceHeader.dependency_id);
  return StatusCode::Ok;
}

StatusCode ControlMngH264AVCDecoder::prepareSliceForWeighting(SliceHeader& sliceHeader) {
  return m_cComponents.weightedPredictor->prepareSlice(sliceHeader);
}

// Undoes the field split that prepareSlice() made in the prediction work frame. Without such a
// frame there is nothing to release, and that counts as success.
StatusCode ControlMngH264AVCDecoder::releaseFieldPictures() {
  if (Frame* prediction = m_cComponents.dpb->getWorkFrame(3); prediction != nullptr) {
    return prediction->releaseFieldChildren();
  }
  return StatusCode::Ok;
}

}  // namespace h264
