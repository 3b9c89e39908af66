/*
 * Declares the owner of one decoder's components and the calls that drive it. The order is
 * create(), init(), then beginNalUnit() for each packet and decode() for the pictures, and
 * uninit() at the end of the run. Many calls are inline forwards to the core, which keeps the
 * state of the stream; this class adds ownership, the initialised flag and a copy of the
 * decode-again flag.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/base/status.h"
#include "common/base/types.h"
#include "decoder/control/picture_buffer_list.h"
#include "decoder/control/scalable_decoder_core.h"

namespace h264 {

// Forward declarations are enough for the unique_ptr members, as long as the constructor and
// destructor are defined where these types are complete. The core is included in full because the
// inline methods below call it.
class BitReadBuffer;
class CabacSyntaxReader;
class ControlMngH264AVCDecoder;
class DeblockingFilter;
class DecodedPictureBuffer;
class IntraBorderPadder;
class IntraPredictor8x8;
class LayerPictureBuffer;
class MacroblockParser;
class MacroblockReconstructor;
class MotionCompensator;
class NalUnitReader;
class ParameterSetStore;
class PictureOrderCounter;
class ScalableLayerDecoder;
class SliceReconstructor;
class SliceSyntaxReader;
class SubPelInterpolator;
class TransformQuantizer;
class VlcSyntaxReader;
class WeightedPredictor;
class YuvBufferLayout;

/// The one object through which the decoder program reaches the decoding engine. It owns every component of one
/// decoder and wires them together; the program holds two, the decoder and a look-ahead decoder that shares nothing
/// with it.
class DecoderFrontEnd {
public:
  /// Builds every component; Failure when memory runs out.
  static StatusCode create(std::unique_ptr<DecoderFrontEnd>& frontEnd);
  virtual ~DecoderFrontEnd();
  // The components hold addresses of one another, so a copy could not simply share or duplicate
  // them. Deleting the copy operations also leaves the class without a move.
  DecoderFrontEnd(const DecoderFrontEnd&) = delete;
  DecoderFrontEnd& operator=(const DecoderFrontEnd&) = delete;

  /// Wires the components for a run.
  StatusCode init();
  // Returns Ok when nothing is initialised. The components survive it, and init() may follow.
  StatusCode uninit();
  bool isInitialised() const { return m_bInitialised; }

  /// The "-ec" mode, 0 (off) to 3.
  void setErrorConcealment(uint32_t mode);

  // Returns Failure before init(). An empty packet marks the end of the stream and comes back
  // ready. A sequence parameter set can raise bufferSize but not lower it: 22x18 macroblocks ask
  // for at least (22 + 4) * (18 + 8) * 384 = 259584.
  StatusCode beginNalUnit(PayloadIf& packet, NalUnitReport& report, uint32_t& bufferSize, const NalUnitPass& pass) {
    return m_pcCore->beginNalUnit(packet, report, bufferSize, pass);
  }
  StatusCode decode(PicBufferEntry* picture, PicBufferList& outputList, PicBufferList& releaseListA,
                    PicBufferList& releaseListB);
  StatusCode isNewPicture(PayloadIf& packet, bool& isNew) { return m_pcCore->isNewPicture(packet, isNew); }
  /// The look-ahead: `other` is the decoder whose current slice header takes a companion's marking.
  StatusCode inspectNextNalUnit(PayloadIf& packet, uint32_t& nalUnitType, bool removeEmulationPrevention,
                                bool freshStopBit, bool& endOfStream, DecoderFrontEnd& other, bool& consumed);
  // Hands the packet to the bit reader as it is, without opening it as a NAL unit.
  StatusCode startBitReaderOnPacket(PayloadIf& packet) { return m_pcCore->startBitReaderOnPacket(packet); }
  StatusCode prepareFgsPicture() { return m_pcCore->prepareFgsPicture(); }
  void resetAccessUnitState() { m_pcCore->resetAccessUnitState(); }
  StatusCode flushFinishedPictures(PicBufferList& outputList, PicBufferList& releaseList) {
    return m_pcCore->flushFinishedPictures(outputList, releaseList);
  }

  ScalableDecoderCore& getCore() { return *m_pcCore; }
  // The value taken over by the last decode() here, false before the first. A decode started
  // directly on getCore() does not update it.
  bool getDecodeAgain() const { return m_bDecodeAgain; }

private:
  // Private, so that create() is the only way to an object and no caller meets one with empty
  // component pointers.
  DecoderFrontEnd();

  // Members are destroyed in reverse order of declaration: the layer decoders go first and the
  // core last.
  std::unique_ptr<ScalableDecoderCore> m_pcCore;
  std::unique_ptr<DecodedPictureBuffer> m_pcBaseDpb;
  std::unique_ptr<ParameterSetStore> m_pcParameterSets;
  // Indexed by layer; entry 0 also serves the base layer.
  std::array<std::unique_ptr<PictureOrderCounter>, kMaxLayers> m_apcPoc;
  std::unique_ptr<SliceSyntaxReader> m_pcSliceSyntaxReader;
  std::unique_ptr<NalUnitReader> m_pcNalUnitReader;
  std::unique_ptr<SliceReconstructor> m_pcSliceReconstructor;
  std::unique_ptr<ControlMngH264AVCDecoder> m_pcControl;
  std::unique_ptr<BitReadBuffer> m_pcBitReadBuffer;
  std::unique_ptr<VlcSyntaxReader> m_pcVlcSyntaxReader;
  std::unique_ptr<MacroblockParser> m_pcMacroblockParser;
  std::unique_ptr<DeblockingFilter> m_pcDeblockingFilter;
  std::unique_ptr<MacroblockReconstructor> m_pcMacroblockReconstructor;
  std::unique_ptr<TransformQuantizer> m_pcTransformQuantizer;
  std::unique_ptr<IntraPredictor8x8> m_pcIntraPredictor;
  std::unique_ptr<MotionCompensator> m_pcMotionCompensator;
  std::array<std::unique_ptr<YuvBufferLayout>, kMaxLayers> m_apcYuvBufferLayout;
  std::unique_ptr<SubPelInterpolator> m_pcSubPelInterpolator;
  std::unique_ptr<CabacSyntaxReader> m_pcCabacSyntaxReader;
  std::unique_ptr<WeightedPredictor> m_pcWeightedPredictor;
  std::unique_ptr<IntraBorderPadder> m_pcIntraBorderPadder;
  std::array<std::unique_ptr<LayerPictureBuffer>, kMaxLayers> m_apcLayerPictureBuffers;
  std::array<std::unique_ptr<ScalableLayerDecoder>, kMaxLayers> m_apcLayerDecoders;
  bool m_bDecodeAgain = false;
  bool m_bInitialised = false;
};

}  // namespace h264
