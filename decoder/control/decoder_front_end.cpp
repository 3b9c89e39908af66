/*
 * Builds, wires and tears down one decoder as a graph of components that are handed one another's
 * raw addresses. create() allocates the graph, init() passes the addresses round, and uninit()
 * ends a run but keeps the objects, so that init() can wire them again. m_bInitialised guards
 * both: a repeated init() or uninit() returns Ok without touching a component. Decoding itself
 * happens in the core; decode() adds the handling of slice data that ends too early.
 */
#include "decoder/control/decoder_front_end.h"

#include <new>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/intra_border_padder.h"
#include "common/macroblock/prediction/intra_predictor.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_order_counter.h"
#include "decoder/control/control_mng_h264_avc_decoder.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/entropy/cabac_syntax_reader.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/entropy/vlc_syntax_reader.h"
#include "decoder/layer/layer_picture_buffer.h"
#include "decoder/layer/scalable_layer_decoder.h"
#include "decoder/macroblock/macroblock_parser.h"
#include "decoder/macroblock/macroblock_reconstructor.h"
#include "decoder/macroblock/slice_reconstructor.h"
#include "decoder/macroblock/slice_syntax_reader.h"

namespace h264 {

// Defined here and not in the header, because a constructor may have to destroy the unique_ptr
// members already built, and that takes the complete component types included above.
DecoderFrontEnd::DecoderFrontEnd() = default;

// uninit() runs in the body, while every member still exists; the unique_ptrs free the components
// only afterwards. A destructor cannot return the status, so it is dropped.
DecoderFrontEnd::~DecoderFrontEnd() {
  (void)uninit();
}

// On success frontEnd owns a decoder whose components exist but are not wired: init() must follow
// before the first NAL unit. A decoder that frontEnd already held is destroyed by the reset, which
// runs its uninit() too.
StatusCode DecoderFrontEnd::create(std::unique_ptr<DecoderFrontEnd>& frontEnd) {
  // The constructor is private and so out of reach for std::make_unique. The nothrow form gives
  // null instead of an exception, which the check below turns into Failure.
  frontEnd.reset(new (std::nothrow) DecoderFrontEnd());
  if (frontEnd == nullptr) {
    return fail(StatusCode::Failure, "out of memory for the decoder");
  }
  DecoderFrontEnd& f = *frontEnd;
  f.m_pcParameterSets = std::make_unique<ParameterSetStore>();
  f.m_pcBaseDpb = std::make_unique<DecodedPictureBuffer>();
  f.m_pcBitReadBuffer = std::make_unique<BitReadBuffer>();
  f.m_pcNalUnitReader = std::make_unique<NalUnitReader>();
  f.m_pcSliceSyntaxReader = std::make_unique<SliceSyntaxReader>();
  f.m_pcVlcSyntaxReader = std::make_unique<VlcSyntaxReader>();
  f.m_pcCabacSyntaxReader = std::make_unique<CabacSyntaxReader>();
  f.m_pcMacroblockParser = std::make_unique<MacroblockParser>();
  f.m_pcDeblockingFilter = std::make_unique<DeblockingFilter>();
  f.m_pcIntraPredictor = std::make_unique<IntraPredictor8x8>();
  f.m_pcMotionCompensator = std::make_unique<MotionCompensator>();
  f.m_pcCore = std::make_unique<ScalableDecoderCore>();
  f.m_pcControl = std::make_unique<ControlMngH264AVCDecoder>();
  // Each layer gets its own order counter, buffer layout, picture buffer and decoder under one
  // common index. init() relies on every entry being filled: it calls into the layer decoders from
  // 0 to kMaxLayers - 1 without a null check.
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    f.m_apcPoc[layer] = std::make_unique<PictureOrderCounter>();
    f.m_apcYuvBufferLayout[layer] = std::make_unique<YuvBufferLayout>();
    f.m_apcLayerPictureBuffers[layer] = std::make_unique<LayerPictureBuffer>();
    f.m_apcLayerDecoders[layer] = std::make_unique<ScalableLayerDecoder>();
  }
  f.m_pcIntraBorderPadder = std::make_unique<IntraBorderPadder>();
  f.m_pcWeightedPredictor = std::make_unique<WeightedPredictor>();
  f.m_pcSubPelInterpolator = std::make_unique<SubPelInterpolator>();
  f.m_pcTransformQuantizer = std::make_unique<TransformQuantizer>();
  // Both reconstructors take references, so what they name must exist by now: the slice
  // reconstructor needs the macroblock reconstructor and the control manager. Moving either one up
  // would dereference an empty unique_ptr.
  f.m_pcMacroblockReconstructor = std::make_unique<MacroblockReconstructor>(
      *f.m_pcTransformQuantizer, *f.m_pcIntraPredictor, *f.m_pcMotionCompensator, *f.m_pcBaseDpb);
  f.m_pcSliceReconstructor =
      std::make_unique<SliceReconstructor>(*f.m_pcMacroblockReconstructor, *f.m_pcControl, *f.m_pcTransformQuantizer);
  return StatusCode::Ok;
}

// The core exists from create() on, so the pointer is valid before init() as well.
void DecoderFrontEnd::setErrorConcealment(uint32_t mode) {
  m_pcCore->setErrorConcealment(mode);
}

// The first step that fails returns its status at once and leaves m_bInitialised false; another
// call then starts again from the first step.
StatusCode DecoderFrontEnd::init() {
  if (m_bInitialised) {
    return StatusCode::Ok;
  }
  // The three readers work on one shared bit buffer. A buffer of its own would cut a reader off
  // from the NAL unit that the others read.
  RETURN_IF_FAILED(m_pcNalUnitReader->init(m_pcBitReadBuffer.get()));
  RETURN_IF_FAILED(m_pcVlcSyntaxReader->init(m_pcBitReadBuffer.get()));
  RETURN_IF_FAILED(m_pcCabacSyntaxReader->init(m_pcBitReadBuffer.get()));

  // Layer 0's layout also goes to layer decoder 0 and to the control manager below, so all of them
  // see one object for the base layer.
  RETURN_IF_FAILED(m_pcBaseDpb->init(m_apcYuvBufferLayout[0].get(), nullptr, nullptr));
  // The base layer is output directly: its entries need no 16-bit side pictures.
  m_pcBaseDpb->setSidePictures(false);
  // The control manager is handed out here, and to the deblocking filter below, before its own
  // init() at the end of this method: the address is valid, but its components are not set yet.
  RETURN_IF_FAILED(m_pcSliceSyntaxReader->init(m_pcVlcSyntaxReader.get(), m_pcParameterSets.get(),
                                               m_pcMacroblockParser.get(), m_pcControl.get()));
  RETURN_IF_FAILED(m_pcMacroblockParser->init(m_pcTransformQuantizer.get()));
  RETURN_IF_FAILED(m_pcDeblockingFilter->init(m_pcControl.get(), m_pcIntraBorderPadder.get()));
  RETURN_IF_FAILED(m_pcMotionCompensator->init(m_pcSubPelInterpolator.get(), m_pcTransformQuantizer.get(),
                                               m_pcWeightedPredictor.get()));

  ScalableDecoderCore::Components core;
  core.sliceSyntaxReader = m_pcSliceSyntaxReader.get();
  core.sliceReconstructor = m_pcSliceReconstructor.get();
  core.baseDpb = m_pcBaseDpb.get();
  core.nalUnitReader = m_pcNalUnitReader.get();
  core.control = m_pcControl.get();
  core.deblockingFilter = m_pcDeblockingFilter.get();
  core.macroblockReconstructor = m_pcMacroblockReconstructor.get();
  core.macroblockParser = m_pcMacroblockParser.get();
  core.headerReader = m_pcVlcSyntaxReader.get();
  core.parameterSets = m_pcParameterSets.get();
  // Layer 0's counter goes in twice, as basePoc and as layerPoc[0]. Both name one object, so there
  // is a single order-count state for that layer.
  core.basePoc = m_apcPoc[0].get();
  core.motionCompensator = m_pcMotionCompensator.get();
  core.interpolator = m_pcSubPelInterpolator.get();
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    core.layerPoc[layer] = m_apcPoc[layer].get();
  }
  RETURN_IF_FAILED(m_pcCore->init(core));

  // The layer decoders differ in three fields, the order counter, the buffer layout and the
  // picture buffer; the other fields point to components that all layers share.
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    ScalableLayerDecoder::Components components;
    components.core = m_pcCore.get();
    components.sliceSyntaxReader = m_pcSliceSyntaxReader.get();
    components.sliceReconstructor = m_pcSliceReconstructor.get();
    components.nalUnitReader = m_pcNalUnitReader.get();
    components.controlMng = m_pcControl.get();
    components.deblockingFilter = m_pcDeblockingFilter.get();
    components.headerSyntaxReader = m_pcVlcSyntaxReader.get();
    components.parameterSetStore = m_pcParameterSets.get();
    components.poc = m_apcPoc[layer].get();
    components.yuvBufferLayout = m_apcYuvBufferLayout[layer].get();
    components.layerPictureBuffer = m_apcLayerPictureBuffers[layer].get();
    components.motionCompensator = m_pcMotionCompensator.get();
    components.subPelInterpolator = m_pcSubPelInterpolator.get();
    components.intraBorderPadder = m_pcIntraBorderPadder.get();
    components.macroblockParser = m_pcMacroblockParser.get();
    components.macroblockReconstructor = m_pcMacroblockReconstructor.get();
    RETURN_IF_FAILED(m_apcLayerDecoders[layer]->init(components));
    // Core and layer decoder refer to each other: the decoder received the core in its Components,
    // and the core receives the decoder once that decoder's init() has succeeded.
    m_pcCore->setLayerDecoder(static_cast<uint32_t>(layer), m_apcLayerDecoders[layer].get());
  }

  // The control manager comes last, when the core and the layer decoders that it is given are
  // initialised. Its init() fails when a component is missing, so a field added to its Components
  // has to be filled here too.
  ControlMngH264AVCDecoder::Components control;
  control.dpb = m_pcBaseDpb.get();
  control.parameterSetStore = m_pcParameterSets.get();
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    control.poc[layer] = m_apcPoc[layer].get();
    control.yuvBufferLayout[layer] = m_apcYuvBufferLayout[layer].get();
    control.layerDecoders[layer] = m_apcLayerDecoders[layer].get();
  }
  control.sliceSyntaxReader = m_pcSliceSyntaxReader.get();
  control.nalUnitReader = m_pcNalUnitReader.get();
  control.sliceReconstructor = m_pcSliceReconstructor.get();
  control.bitReadBuffer = m_pcBitReadBuffer.get();
  control.vlcSyntaxReader = m_pcVlcSyntaxReader.get();
  control.macroblockParser = m_pcMacroblockParser.get();
  control.deblockingFilter = m_pcDeblockingFilter.get();
  control.macroblockReconstructor = m_pcMacroblockReconstructor.get();
  control.transformQuantizer = m_pcTransformQuantizer.get();
  control.intraPredictor = m_pcIntraPredictor.get();
  control.motionCompensator = m_pcMotionCompensator.get();
  control.subPelInterpolator = m_pcSubPelInterpolator.get();
  control.cabacSyntaxReader = m_pcCabacSyntaxReader.get();
  control.weightedPredictor = m_pcWeightedPredictor.get();
  control.core = m_pcCore.get();
  RETURN_IF_FAILED(m_pcControl->init(control));
  m_bInitialised = true;
  return StatusCode::Ok;
}

StatusCode DecoderFrontEnd::uninit() {
  if (!m_bInitialised) {
    return StatusCode::Ok;
  }
  // Cleared before the steps below: when one of them fails the rest are skipped, and a later call,
  // the destructor's included, returns Ok at once.
  m_bInitialised = false;
  RETURN_IF_FAILED(m_pcBaseDpb->uninit());
  RETURN_IF_FAILED(m_pcCore->uninit());
  for (std::unique_ptr<ScalableLayerDecoder>& decoder : m_apcLayerDecoders) {
    RETURN_IF_FAILED(decoder->uninit());
  }
  for (std::unique_ptr<LayerPictureBuffer>& buffer : m_apcLayerPictureBuffers) {
    // init() passes these buffers to the layer decoders without initialising them itself, so a
    // buffer may still be uninitialised here and is then left alone. Pictures are released before
    // the buffer is shut down.
    if (buffer->isInitialised()) {
      RETURN_IF_FAILED(buffer->releaseAll());
      RETURN_IF_FAILED(buffer->uninit());
    }
  }
  RETURN_IF_FAILED(m_pcParameterSets->uninit());
  RETURN_IF_FAILED(m_pcControl->uninit());
  // The control manager's uninit() only returns Ok; this call is what makes it forget each layer's
  // sequence set-up, which would otherwise carry over into the next run.
  m_pcControl->resetSequences();
  return StatusCode::Ok;
}

StatusCode DecoderFrontEnd::decode(PicBufferEntry* picture, PicBufferList& outputList, PicBufferList& releaseListA,
                                   PicBufferList& releaseListB) {
  StatusCode status = StatusCode::Ok;
  try {
    // The bit buffer reports exhausted data by throwing ReadStop, which can unwind through the
    // core. It becomes EndOfBitstream here, so the caller sees a status; other exceptions pass
    // through.
    status = m_pcCore->decode(picture, outputList, releaseListA, releaseListB);
  } catch (const BitReadBuffer::ReadStop&) {
    // Only a refinement slice may stop at its budget; anywhere else the slice data ran out.
    status = fail(StatusCode::EndOfBitstream, "a slice reads past the end of its NAL unit");
  }
  // Copied after a failure as well, so the flag reflects the latest call whatever its status.
  m_bDecodeAgain = m_pcCore->getDecodeAgain();
  return status;
}

StatusCode DecoderFrontEnd::inspectNextNalUnit(PayloadIf& packet, uint32_t& nalUnitType, bool removeEmulationPrevention,
                                               bool freshStopBit, bool& endOfStream, DecoderFrontEnd& other,
                                               bool& consumed) {
  // This decoder's core parses the packet, but the marking is written into the other decoder's
  // current slice header. Only a unit of type 20 or 21 with dependency 0 and quality 0 is
  // consumed, and only if that header exists: a type 1 packet leaves consumed false. An empty
  // packet sets endOfStream and returns Ok.
  return m_pcCore->inspectNextNalUnit(packet, nalUnitType, removeEmulationPrevention, freshStopBit, endOfStream,
                                      other.m_pcCore->getCurrentSliceHeader(), consumed);
}

}  // namespace h264
