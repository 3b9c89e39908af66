/*
 * Builds the encoder's components, connects them through raw pointers and passes the program's
 * calls on. Creation is separate from wiring, so init can give one component the address of
 * another that is not initialised yet. The initialised flag, set as the last act of init, guards
 * the calls that produce NAL units or pictures. The mode is read from the borrowed configuration
 * and picks the AVC encoder or the scalable core. Both routes share the writers, the control
 * manager and the objects of layer 0. A failing step ends the running call at once and its status
 * goes back to the caller.
 */
#include "encoder/control/encoder_front_end.h"

#include <algorithm>
#include <new>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/intra_border_padder.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/payload_buffer.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_order_counter.h"
#include "encoder/config/encoding_config.h"
#include "encoder/control/avc_mode_encoder.h"
#include "encoder/control/scalable_encoder_core.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/cabac_syntax_writer.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "encoder/layer/control_mng_encoder.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/macroblock/encoder_intra_predictor.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/mb_syntax_coder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/refinement/rq_fgs_encoder.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

// Gathers the search fields of the configuration into the struct that the motion search takes in
// init. Designated initialisers have to follow the order in which the struct declares its members,
// so a reordered struct needs the same change here.
MotionSearchSettings searchSettings(const EncodingConfig& config) {
  return {.searchMode = config.SearchMode,
          .searchFuncFullPel = config.SearchFuncFullPel,
          .searchFuncSubPel = config.SearchFuncSubPel,
          .searchRange = static_cast<int>(config.SearchRange),
          .biPredIter = static_cast<int>(config.BiPredIter),
          .iterSearchRange = static_cast<int>(config.IterSearchRange),
          .directMode = config.directMode};
}

/// Status of an operation of the common library that reports failure as a non-zero int.
StatusCode fromInt(int result, const char* what) {
  // The text in `what` becomes the start of the message: a result of 3 from the kernels of the
  // interpolator reads "the interpolation kernels failed with 3".
  return result == 0 ? StatusCode::Ok : fail(StatusCode::Failure, "%s failed with %d", what, result);
}

}  // namespace

// Defined here and not in the header, because the header merely forward-declares the component
// types and the unique_ptr members need them complete.
EncoderFrontEnd::EncoderFrontEnd() = default;

// Releases a front end that is still initialised, while the components and the borrowed
// configuration are needed: uninit may read NumLayers, so the configuration must outlive this
// object unless uninit ran before. The status is dropped because a destructor cannot return it.
EncoderFrontEnd::~EncoderFrontEnd() {
  if (m_bInitialised) {
    (void)uninit();
  }
}

StatusCode EncoderFrontEnd::create(std::unique_ptr<EncoderFrontEnd>& frontEnd) {
  // The constructor is private, so std::make_unique cannot be used. The nothrow form turns lack of
  // memory into the null tested below. A front end already held in `frontEnd` is destroyed by the
  // reset.
  frontEnd.reset(new (std::nothrow) EncoderFrontEnd());
  if (frontEnd == nullptr) {
    return fail(StatusCode::Failure, "out of memory for the encoder");
  }
  // The front end is handed out even when a component fails, so that the caller releases what was made.
  return frontEnd->createModules();
}

StatusCode EncoderFrontEnd::createModules() {
  // The components are merely constructed here; pointers between them are handed out in init. The
  // catch turns an allocation failure into a status, and components made before it stay owned by
  // their members.
  try {
    m_pParameterSets = std::make_unique<ParameterSetStore>();
    m_pPictureBuffer = std::make_unique<DecodedPictureBuffer>();
    m_pStreamBitWriter = std::make_unique<BitBufferWriter>();
    m_pCountingBitWriter = std::make_unique<CountingBitWriter>();
    m_pNalWriter = std::make_unique<NalUnitWriter>();
    m_pSliceCoder = std::make_unique<SliceCoder>();
    // The two header writers differ in this flag and in their target: init binds the first to the
    // stream bit writer and the second to the bit counter.
    m_pStreamHeaderWriter = std::make_unique<VlcSyntaxWriter>(true);
    m_pCountingHeaderWriter = std::make_unique<VlcSyntaxWriter>(false);
    m_pCabacWriter = std::make_unique<CabacSyntaxWriter>();
    m_pMbSyntaxCoder = std::make_unique<MbSyntaxCoder>();
    m_pMbEncoder = std::make_unique<MacroblockEncoder>();
    m_pDeblockingFilter = std::make_unique<DeblockingFilter>();
    m_pIntraPredictor = std::make_unique<EncoderIntraPredictor>();
    m_pMotionSearch = std::make_unique<QuarterPelMotionSearch>();
    m_pControlManager = std::make_unique<ControlMngEncoder>();
    m_pInterpolator = std::make_unique<SubPelInterpolator>();
    m_pTransformQuantizer = std::make_unique<TransformQuantizer>();
    m_pWeightedPredictor = std::make_unique<WeightedPredictor>();
    m_pDistortion = std::make_unique<BlockDistortion>();
    m_pAvcEncoder = std::make_unique<AvcModeEncoder>();
    m_pCore = std::make_unique<ScalableEncoderCore>();
    m_pBorderPadder = std::make_unique<IntraBorderPadder>();
    // Objects are made for kMaxLayers layers because NumLayers is not known before init. The loops
    // in init and uninit can therefore use these four arrays without null checks.
    for (int layer = 0; layer < kMaxLayers; ++layer) {
      m_apPocCounters[layer] = std::make_unique<PictureOrderCounter>();
      m_apFullLayouts[layer] = std::make_unique<YuvBufferLayout>();
      m_apHalfLayouts[layer] = std::make_unique<YuvBufferLayout>();
      m_apLayerEncoders[layer] = std::make_unique<ScalableLayerEncoder>();
    }
  } catch (const std::bad_alloc&) {
    return fail(StatusCode::Failure, "out of memory for the encoder's components");
  }
  return StatusCode::Ok;
}

bool EncoderFrontEnd::isAvcMode() const {
  // Without a configuration, before init or after uninit, the answer is false, so callers that do
  // not test the initialised flag take the scalable route.
  return m_pConfig != nullptr && m_pConfig->AVCMode != 0;
}

// Wires the components in three stages: the shared ones, then in scalable mode the core and the
// layer encoders, and last the AVC encoder. The initialised flag is set after the final step, so
// when a step fails process, finish and the parameter-set and SEI calls keep refusing.
StatusCode EncoderFrontEnd::init(const EncodingConfig* config) {
  if (config == nullptr) {
    return fail(StatusCode::Failure, "the encoder needs its coding parameters");
  }
  // A second init would rewire components that are in use; uninit has to come first.
  if (m_bInitialised) {
    return fail(StatusCode::Failure, "the encoder is initialised already");
  }
  m_pConfig = config;
  const bool scalable = config->AVCMode == 0;

  // Made anew on each init, before the macroblock encoder and the motion search receive its
  // address below.
  m_pCostModel = std::make_unique<RdCostModel>();
  RETURN_IF_FAILED(m_pStreamBitWriter->reset());
  m_pCountingBitWriter->resetCount();
  RETURN_IF_FAILED(m_pDistortion->init());
  RETURN_IF_FAILED(fromInt(m_pWeightedPredictor->initKernels(), "the weighted-prediction kernels"));
  // The NAL writer receives both header writers before they are bound to their bit writers in the
  // next two steps; at this point it is given their addresses.
  RETURN_IF_FAILED(
      m_pNalWriter->init(m_pStreamBitWriter.get(), m_pStreamHeaderWriter.get(), m_pCountingHeaderWriter.get()));
  RETURN_IF_FAILED(m_pStreamHeaderWriter->init(m_pStreamBitWriter.get()));
  RETURN_IF_FAILED(m_pCountingHeaderWriter->init(m_pCountingBitWriter.get()));
  RETURN_IF_FAILED(m_pCabacWriter->init(m_pStreamBitWriter.get()));
  // The picture buffer is given the layouts of layer 0, as the slice coder below is given the
  // picture order counter of layer 0.
  RETURN_IF_FAILED(m_pPictureBuffer->init(m_apFullLayouts[0].get(), m_apHalfLayouts[0].get(), m_pInterpolator.get()));
  RETURN_IF_FAILED(m_pSliceCoder->init(m_pMbEncoder.get(), m_pMbSyntaxCoder.get(), m_pControlManager.get(), config,
                                       m_apPocCounters[0].get(), m_pTransformQuantizer.get()));
  // Layer pictures with intra base-layer prediction are padded before filtering.
  RETURN_IF_FAILED(m_pDeblockingFilter->init(m_pControlManager.get(), scalable ? m_pBorderPadder.get() : nullptr));
  RETURN_IF_FAILED(fromInt(m_pInterpolator->initKernels(), "the interpolation kernels"));
  RETURN_IF_FAILED(m_pMbEncoder->init(m_pTransformQuantizer.get(), m_pIntraPredictor.get(), m_pMotionSearch.get(),
                                      config, m_pCostModel.get(), m_pDistortion.get()));
  RETURN_IF_FAILED(m_pMotionSearch->init(m_pDistortion.get(), searchSettings(*config), m_pCostModel.get(),
                                         m_pInterpolator.get(), m_pTransformQuantizer.get(),
                                         m_pWeightedPredictor.get()));

  // The control manager receives nearly every component in one struct. Its own address has already
  // gone to the slice coder and the deblocking filter above, although it is initialised further
  // down.
  ControlMngEncoder::Modules control;
  control.dpb = m_pPictureBuffer.get();
  control.sliceCoder = m_pSliceCoder.get();
  control.streamBitWriter = m_pStreamBitWriter.get();
  control.countingBitWriter = m_pCountingBitWriter.get();
  control.nalWriter = m_pNalWriter.get();
  control.vlcWriter = m_pStreamHeaderWriter.get();
  control.countingVlcWriter = m_pCountingHeaderWriter.get();
  control.mbSyntaxCoder = m_pMbSyntaxCoder.get();
  control.deblockingFilter = m_pDeblockingFilter.get();
  control.mbEncoder = m_pMbEncoder.get();
  control.transformQuantizer = m_pTransformQuantizer.get();
  control.intraPredictor = m_pIntraPredictor.get();
  // These tables are filled for kMaxLayers layers in both modes, whatever NumLayers says.
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    control.lumaLayouts[layer] = m_apFullLayouts[layer].get();
    control.secondLayouts[layer] = m_apHalfLayouts[layer].get();
    control.pocCounters[layer] = m_apPocCounters[layer].get();
  }
  control.interpolator = m_pInterpolator.get();
  control.config = config;
  control.parameterSets = m_pParameterSets.get();
  control.weightedPredictor = m_pWeightedPredictor.get();
  control.cabacWriter = m_pCabacWriter.get();
  control.distortion = m_pDistortion.get();
  control.motionSearch = m_pMotionSearch.get();
  control.costModel = m_pCostModel.get();
  if (scalable) {
    // Every slot holds an encoder object; only the first NumLayers are initialised.
    for (int layer = 0; layer < kMaxLayers; ++layer) {
      control.layerEncoders[layer] = m_apLayerEncoders[layer].get();
    }
  }
  RETURN_IF_FAILED(m_pControlManager->init(control));

  if (scalable) {
    // Value initialisation leaves the slots from NumLayers upwards null, unlike the table given to
    // the control manager. With NumLayers 2, slots 0 and 1 are set. The second loop condition
    // keeps a larger NumLayers inside the array.
    ScalableEncoderCore::LayerEncoderArray layerEncoders{};
    for (unsigned layer = 0; layer < config->NumLayers && layer < kMaxLayers; ++layer) {
      layerEncoders[layer] = m_apLayerEncoders[layer].get();
    }
    // The core is initialised before the layer encoders, which receive it as a collaborator in the
    // loop below.
    RETURN_IF_FAILED(m_pCore->init(layerEncoders, m_pParameterSets.get(), m_apPocCounters[0].get(), m_pNalWriter.get(),
                                   m_pControlManager.get(), config, m_pPictureBuffer.get()));
    for (unsigned layer = 0; layer < config->NumLayers && layer < kMaxLayers; ++layer) {
      ScalableLayerEncoder::Collaborators collaborators;
      collaborators.core = m_pCore.get();
      collaborators.sliceCoder = m_pSliceCoder.get();
      collaborators.fgsEncoder = nullptr;
      // Either condition is enough for a refinement coder: NumFGSLayers 0.5 creates one, and so
      // does NumFGSLayers 0 with a non-zero fgsRateFileMode. With both at zero the layer encoder
      // is given a null fgsEncoder.
      if (config->getLayer(layer).NumFGSLayers > 0.0 || config->getLayer(layer).fgsRateFileMode != 0) {
        // The table entry is set before the coder gets the table's address. Entries of layers
        // without refinement are not set here. The table is a member, so the address stays valid
        // as long as the front end exists.
        m_apLayoutTable[layer] = m_apFullLayouts[layer].get();
        m_apFgsEncoders[layer] = std::make_unique<RQFGSEncoder>();
        RQFGSEncoder::Collaborators refinement;
        refinement.layouts = m_apLayoutTable.data();
        refinement.secondLayouts = nullptr;
        refinement.interpolator = m_pInterpolator.get();
        refinement.motionSearch = m_pMotionSearch.get();
        refinement.syntaxCoder = m_pMbSyntaxCoder.get();
        refinement.transformQuantizer = m_pTransformQuantizer.get();
        refinement.controlMng = m_pControlManager.get();
        refinement.mbEncoder = m_pMbEncoder.get();
        RETURN_IF_FAILED(m_apFgsEncoders[layer]->init(refinement));
        collaborators.fgsEncoder = m_apFgsEncoders[layer].get();
      }
      collaborators.deblockingFilter = m_pDeblockingFilter.get();
      collaborators.pocCounter = m_apPocCounters[layer].get();
      collaborators.nalWriter = m_pNalWriter.get();
      collaborators.lumaLayout = m_apFullLayouts[layer].get();
      collaborators.secondLayout = m_apHalfLayouts[layer].get();
      collaborators.interpolator = m_pInterpolator.get();
      collaborators.motionSearch = m_pMotionSearch.get();
      collaborators.borderPadder = m_pBorderPadder.get();
      RETURN_IF_FAILED(m_apLayerEncoders[layer]->init(*config, config->getLayer(layer), collaborators));
      // Each layer is told the IDR period of layer 0, not its own. Negative values are clamped
      // before the cast, so -1 becomes 0 instead of a huge unsigned number.
      m_apLayerEncoders[layer]->setBaseLayerIdrPeriod(
          static_cast<unsigned>(std::max(config->getLayer(0).IDRPeriod, 0)));
    }
    // Loss-aware decision needs every layer: one with progressive refinement switches it off in all.
    if (config->LARDO != 0) {
      // Two passes are needed because the answer depends on each initialised layer: the first
      // combines the flags, the second writes the result back. With flags true, true, false the
      // combined value is false and the three layers are switched off. This has to follow the loop
      // above, in which the layer encoders are initialised.
      bool all = true;
      for (unsigned layer = 0; layer < config->NumLayers && layer < kMaxLayers; ++layer) {
        all = all && m_apLayerEncoders[layer]->isLardo();
      }
      for (unsigned layer = 0; layer < config->NumLayers && layer < kMaxLayers; ++layer) {
        m_apLayerEncoders[layer]->setLardo(all && m_apLayerEncoders[layer]->isLardo());
      }
    }
  }

  // The AVC encoder is initialised in scalable mode too, with the objects of layer 0, which is why
  // uninit releases it without asking for the mode.
  AvcModeEncoder::Modules avc;
  avc.config = config;
  avc.controlManager = m_pControlManager.get();
  avc.sliceCoder = m_pSliceCoder.get();
  avc.deblockingFilter = m_pDeblockingFilter.get();
  avc.pocCounter = m_apPocCounters[0].get();
  avc.nalWriter = m_pNalWriter.get();
  avc.fullLayout = m_apFullLayouts[0].get();
  avc.halfLayout = m_apHalfLayouts[0].get();
  avc.interpolator = m_pInterpolator.get();
  avc.motionSearch = m_pMotionSearch.get();
  RETURN_IF_FAILED(m_pAvcEncoder->init(avc));

  // Reached after each step has succeeded. The other two flags are reset so that nothing carries
  // over from an earlier run.
  m_bInitialised = true;
  m_bParameterSetsStarted = false;
  m_bFinalSeiPending = false;
  return StatusCode::Ok;
}

StatusCode EncoderFrontEnd::uninit() {
  if (!m_bInitialised) {
    return StatusCode::Ok;
  }
  // Cleared before the releases, so a later call, including the one from the destructor, does not
  // repeat them.
  m_bInitialised = false;
  RETURN_IF_FAILED(fromInt(m_pInterpolator->uninit(), "releasing the interpolator"));
  RETURN_IF_FAILED(fromInt(m_pWeightedPredictor->uninit(), "releasing the weighted predictor"));
  RETURN_IF_FAILED(m_pPictureBuffer->uninit());
  RETURN_IF_FAILED(m_pParameterSets->uninit());
  RETURN_IF_FAILED(m_pSliceCoder->uninit());
  RETURN_IF_FAILED(m_pNalWriter->uninit());
  RETURN_IF_FAILED(m_pStreamBitWriter->reset());
  m_pCountingBitWriter->resetCount();
  RETURN_IF_FAILED(m_pStreamHeaderWriter->uninit());
  RETURN_IF_FAILED(m_pCountingHeaderWriter->uninit());
  RETURN_IF_FAILED(m_pMbSyntaxCoder->uninit());
  m_pDeblockingFilter->uninit();
  RETURN_IF_FAILED(m_pMbEncoder->uninit());
  RETURN_IF_FAILED(m_pMotionSearch->uninit());
  RETURN_IF_FAILED(m_pCabacWriter->uninit());
  RETURN_IF_FAILED(m_pDistortion->uninit());
  RETURN_IF_FAILED(m_pControlManager->uninit());
  RETURN_IF_FAILED(m_pAvcEncoder->uninit());
  // The core is initialised in scalable mode alone; in AVC mode the layer encoders were not
  // initialised either and are skipped with it.
  if (m_pCore->isInitialised()) {
    // The layer count comes from the borrowed configuration, so the caller must keep it alive
    // until here and m_pConfig may be cleared only afterwards.
    const unsigned layers = m_pConfig != nullptr ? m_pConfig->NumLayers : 0;
    RETURN_IF_FAILED(m_pCore->uninit());
    for (unsigned layer = 0; layer < layers && layer < kMaxLayers; ++layer) {
      RETURN_IF_FAILED(m_apLayerEncoders[layer]->uninit());
    }
  }
  // Unlike the other components, refinement coders are destroyed, because init makes them per
  // layer on demand. This comes after the layer encoders, which were given pointers to them, have
  // been released.
  for (std::unique_ptr<RQFGSEncoder>& refinement : m_apFgsEncoders) {
    if (refinement != nullptr && refinement->isInitialised()) {
      RETURN_IF_FAILED(refinement->uninit());
    }
    refinement.reset();
  }
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    m_apFullLayouts[layer]->uninit();
    m_apHalfLayouts[layer]->uninit();
  }
  m_pConfig = nullptr;
  return StatusCode::Ok;
}

bool EncoderFrontEnd::isNalReady() const {
  // In AVC mode this turns true with the first successful emitParameterSets and stays so until the
  // next init; it does not tell whether the latest call produced a unit.
  return isAvcMode() ? m_bParameterSetsStarted : m_pCore->isOutputStarted();
}

void EncoderFrontEnd::setFinalSeiPending() {
  m_bFinalSeiPending = true;
  if (!isAvcMode()) {
    m_pCore->setFinalSeiPending();
  }
}

StatusCode EncoderFrontEnd::emitParameterSets(PayloadBuffer& nalBuffer, bool& more) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the encoder is not initialised");
  }
  if (!isAvcMode()) {
    return m_pCore->emitParameterSets(nalBuffer, more);
  }
  RETURN_IF_FAILED(m_pAvcEncoder->emitParameterSets(nalBuffer, more));
  // Set after success only, so a failed first call leaves isNalReady() false.
  m_bParameterSetsStarted = true;
  return StatusCode::Ok;
}

StatusCode EncoderFrontEnd::writeNestedSceneInfoSei(PayloadBuffer& nalBuffer) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the encoder is not initialised");
  }
  if (!isAvcMode()) {
    return m_pCore->writeNestedSceneInfoSei(nalBuffer);
  }
  return m_pAvcEncoder->writeNestedSceneInfoSei(nalBuffer);
}

StatusCode EncoderFrontEnd::writeQualityLayerSei(PayloadBuffer& nalBuffer, const unsigned* qualityLevels,
                                                 const unsigned* deltaBytes, unsigned numLevels,
                                                 unsigned dependencyId) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the encoder is not initialised");
  }
  return m_pCore->writeQualityLayerSei(nalBuffer, qualityLevels, deltaBytes, numLevels, dependencyId);
}

StatusCode EncoderFrontEnd::process(AccessUnitList& accessUnits, const PictureArray& inputPictures,
                                    const PictureArray& reconstructions, PictureLists& outputLists,
                                    PictureLists& releaseLists) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the encoder is not initialised");
  }
  if (!isAvcMode()) {
    return m_pCore->process(accessUnits, inputPictures, reconstructions, outputLists, releaseLists);
  }
  // The single-layer encoder reconstructs into frames of its own and writes the results into the input pictures.
  if (reconstructions[0] != nullptr) {
    // Handed back before the input is looked at, so the program regains its buffer even in a call
    // without an input picture.
    releaseLists[0].push_back(reconstructions[0]);
  }
  // No picture for layer 0 is not an error: nothing is coded and the lists of the other layers are
  // not looked at in this mode.
  if (inputPictures[0] == nullptr) {
    return StatusCode::Ok;
  }
  return m_pAvcEncoder->encodeFrame(inputPictures[0], outputLists[0], releaseLists[0], accessUnits);
}

StatusCode EncoderFrontEnd::finish(AccessUnitList& accessUnits, PictureLists& outputLists, PictureLists& releaseLists,
                                   int& pictureCount, double& frameRate) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the encoder is not initialised");
  }
  if (!isAvcMode()) {
    return m_pCore->finish(accessUnits, outputLists, releaseLists, pictureCount, frameRate);
  }
  // In AVC mode no access units are appended here, and `pictureCount` and `frameRate` keep the
  // values the caller gave them.
  return m_pAvcEncoder->finish(outputLists[0], releaseLists[0]);
}

}  // namespace h264
