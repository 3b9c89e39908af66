/*
 * Steers a set of borrowed coding modules so that they all work on the same sequence, slice and
 * macroblock. After init, prepareSequenceForEncoding sizes a layer's buffer layouts; a slice call
 * then selects the current layer, and the macroblock calls index the layouts with it. Coding
 * slices also get a syntax writer, which stays recorded until closeSlice clears it. Picture
 * macroblock data is bound either by prepareSlice or from outside through setCurrentMbData, and
 * both closeSlice and getMbForFiltering need it. Errors come back as status codes, and a failing
 * step ends the call at once.
 */
#include "encoder/layer/control_mng_encoder.h"

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/entropy/cabac_syntax_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/mb_syntax_coder.h"
#include "encoder/search/motion_search.h"

namespace h264 {

namespace {

// Callers run this before they dereference both pointers to pass them on as references, so a null
// set ends in a status instead of undefined behaviour.
StatusCode checkLayerSets(unsigned layer, const PictureParameterSet* keyPps, const PictureParameterSet* pps) {
  if (keyPps == nullptr || pps == nullptr) {
    return fail(StatusCode::Failure, "control manager: layer %u without its picture parameter sets", layer);
  }
  return StatusCode::Ok;
}

}  // namespace

// Everything is checked before the first member is written, so a failed call leaves the previous
// state as it was.
StatusCode ControlMngEncoder::init(const Modules& modules) {
  const bool modulesPresent =
      modules.dpb && modules.sliceCoder && modules.streamBitWriter && modules.countingBitWriter && modules.nalWriter &&
      modules.vlcWriter && modules.countingVlcWriter && modules.mbSyntaxCoder && modules.deblockingFilter &&
      modules.mbEncoder && modules.transformQuantizer && modules.intraPredictor && modules.interpolator &&
      modules.config && modules.parameterSets && modules.weightedPredictor && modules.cabacWriter &&
      modules.distortion && modules.motionSearch && modules.costModel;
  if (!modulesPresent) {
    return fail(StatusCode::Failure, "control manager: a coding module is missing");
  }
  // Read only now because config is known to be non-null from the check above.
  const bool avcMode = modules.config->AVCMode != 0;
  // Every layer index must have its layouts and counter, even in AVC mode; only the layer encoders
  // are optional there.
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    if (!modules.lumaLayouts[layer] || !modules.secondLayouts[layer] || !modules.pocCounters[layer]) {
      return fail(StatusCode::Failure, "control manager: the layouts or the POC counter of layer %d are missing",
                  layer);
    }
    if (!avcMode && !modules.layerEncoders[layer]) {
      return fail(StatusCode::Failure, "control manager: the encoder of layer %d is missing", layer);
    }
  }
  // Copies pointers, not modules: the objects behind them must outlive their use here, up to
  // uninit or the next init.
  m_cModules = modules;
  m_bAvcMode = avcMode;
  m_pCurrentMbData = nullptr;
  m_pCurrentWriter = nullptr;
  m_pCurrentSliceGroupMap = nullptr;
  m_auiWidthInMbs.fill(0);
  m_auiHeightInMbs.fill(0);
  m_uiCurrentLayer = 0;
  m_bInitialised = true;
  return StatusCode::Ok;
}

// Returns to the default-constructed state. With the pointers null and AVC mode off, calls that
// test a module pointer instead of the initialised flag, such as setLayerParameterSets, fail as
// well.
StatusCode ControlMngEncoder::uninit() {
  m_cModules = Modules();
  m_pCurrentMbData = nullptr;
  m_pCurrentWriter = nullptr;
  m_pCurrentSliceGroupMap = nullptr;
  m_auiWidthInMbs.fill(0);
  m_auiHeightInMbs.fill(0);
  m_uiCurrentLayer = 0;
  m_bAvcMode = false;
  m_bInitialised = false;
  return StatusCode::Ok;
}

StatusCode ControlMngEncoder::setCurrentLayer(const SliceHeader& sliceHeader) {
  // Stored before the range check, so after a failure the bad index stays. The macroblock methods
  // therefore repeat the check before they index the layouts.
  m_uiCurrentLayer = sliceHeader.getSps().m_uiLayerIndex;
  if (m_uiCurrentLayer >= kMaxLayers) {
    return fail(StatusCode::Failure, "control manager: layer %u does not exist", m_uiCurrentLayer);
  }
  return StatusCode::Ok;
}

StatusCode ControlMngEncoder::prepareSequenceForEncoding(const SequenceParameterSet& sps,
                                                         const PictureParameterSet* keyPps,
                                                         const PictureParameterSet* pps) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "control manager: not initialised");
  }
  const unsigned layer = sps.m_uiLayerIndex;
  if (layer >= kMaxLayers) {
    return fail(StatusCode::Failure, "control manager: layer %u does not exist", layer);
  }
  // The counts are kept per layer, so preparing one layer leaves the sizes of the others alone.
  m_auiWidthInMbs[layer] = sps.PicWidthInMbs;
  m_auiHeightInMbs[layer] = sps.FrameHeightInMbs;
  // Macroblocks are 16 luma samples square: 120 by 68 macroblocks give a width of 1920 and a
  // height of 1088. The layouts take height first.
  const int height = static_cast<int>(16 * sps.FrameHeightInMbs);
  const int width = static_cast<int>(16 * sps.PicWidthInMbs);
  RETURN_IF_FAILED(m_cModules.lumaLayouts[layer]->init(height, width, 64, 32, 0));
  RETURN_IF_FAILED(m_cModules.secondLayouts[layer]->init(height, width, 64, 32, 1));
  // Layer encoders may be null in AVC mode, so the call must end before the code below uses one.
  // The picture parameter sets are not looked at in this case and may be null.
  if (m_bAvcMode) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(checkLayerSets(layer, keyPps, pps));
  return m_cModules.layerEncoders[layer]->prepareSequence(sps, *keyPps, *pps);
}

StatusCode ControlMngEncoder::setLayerParameterSets(const SequenceParameterSet& sps, const PictureParameterSet* keyPps,
                                                    const PictureParameterSet* pps) {
  if (m_bAvcMode) {
    return StatusCode::Ok;
  }
  const unsigned layer = sps.m_uiLayerIndex;
  // The range test has to come first, as it keeps the array from being indexed out of bounds.
  if (layer >= kMaxLayers || m_cModules.layerEncoders[layer] == nullptr) {
    return fail(StatusCode::Failure, "control manager: layer %u has no encoder", layer);
  }
  RETURN_IF_FAILED(checkLayerSets(layer, keyPps, pps));
  return m_cModules.layerEncoders[layer]->setCurrentParameterSets(sps, *keyPps, *pps);
}

// The part of slice setup that needs no syntax writer, which lets prepareSlice use it for modes
// that write nothing.
StatusCode ControlMngEncoder::prepareSliceModules(SliceHeader& sliceHeader) {
  RETURN_IF_FAILED(m_cModules.motionSearch->prepareSlice(sliceHeader));
  RETURN_IF_FAILED(m_cModules.weightedPredictor->prepareSlice(sliceHeader));
  return m_cModules.mbEncoder->prepareSlice(sliceHeader);
}

StatusCode ControlMngEncoder::openSliceWriter(SliceHeader& sliceHeader) {
  // The casts give both branches one common type; the conditional operator cannot combine pointers
  // to two different writer classes by itself.
  MbSyntaxWriterIf* writer = sliceHeader.getPps().entropy_coding_mode_flag
                                 ? static_cast<MbSyntaxWriterIf*>(m_cModules.cabacWriter)
                                 : static_cast<MbSyntaxWriterIf*>(m_cModules.vlcWriter);
  m_pCurrentWriter = writer;
  RETURN_IF_FAILED(writer->openSlice(sliceHeader));
  // The syntax coder receives the same writer that was just opened, so the two must be set up
  // together for each slice.
  return m_cModules.mbSyntaxCoder->prepareSlice(sliceHeader, writer, m_cModules.costModel);
}

StatusCode ControlMngEncoder::prepareSlice(SliceHeader& sliceHeader, MbAccessMode mode) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "control manager: not initialised");
  }
  RETURN_IF_FAILED(setCurrentLayer(sliceHeader));
  if (sliceHeader.m_pCurrentDpbEntry == nullptr) {
    return fail(StatusCode::Failure, "control manager: the slice's picture has no macroblock data");
  }
  // Points into the slice's DPB entry without owning it, so that entry must stay alive while the
  // slice is worked on.
  m_pCurrentMbData = &sliceHeader.m_pCurrentDpbEntry->getPictureMbData();
  RETURN_IF_FAILED(m_pCurrentMbData->prepareSlice(sliceHeader, mode));
  // Leaving here also keeps the recorded writer and the motion search and weighting setup of an
  // earlier slice unchanged.
  if (mode == MbAccessMode::Filter) {
    // A picture-wide pass over decided macroblocks: nothing is coded or predicted.
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(prepareSliceModules(sliceHeader));
  if (mode == MbAccessMode::Code) {
    RETURN_IF_FAILED(openSliceWriter(sliceHeader));
  }
  return StatusCode::Ok;
}

// The two output flags are written only on success; after a failure they keep the caller's values.
StatusCode ControlMngEncoder::closeSlice(SliceHeader& sliceHeader, bool& pictureComplete, bool& frameComplete) {
  // The pointer stays set when the syntax coder has already closed the slice with its last
  // macroblock, so this call is still accepted then. A second call in a row is refused.
  if (m_pCurrentWriter == nullptr) {
    return fail(StatusCode::Failure, "control manager: closes a slice that is not open");
  }
  m_pCurrentWriter = nullptr;
  // The syntax coder closes a slice once: with its last macroblock, or here when that has not happened.
  RETURN_IF_FAILED(m_cModules.mbSyntaxCoder->closeSlice());
  // prepareSliceForCoding does not bind macroblock data, so a slice opened that way needs
  // setCurrentMbData to have been called.
  if (m_pCurrentMbData == nullptr) {
    return fail(StatusCode::Failure, "control manager: a slice without macroblock data");
  }
  pictureComplete = m_pCurrentMbData->isPictureComplete(sliceHeader);
  frameComplete = m_pCurrentMbData->isFrameComplete(sliceHeader);
  return StatusCode::Ok;
}

// The neighbourhood is not used, which is why getMbForFiltering can pass null. The layer comes
// from the last slice call, so prepareSliceForFiltering or prepareSlice has to run first.
StatusCode ControlMngEncoder::prepareMacroblockForFiltering(MacroblockNeighbourhood*, int mbY, int mbX, bool mbaff) {
  if (m_uiCurrentLayer >= kMaxLayers || m_cModules.lumaLayouts[m_uiCurrentLayer] == nullptr) {
    return fail(StatusCode::Failure, "control manager: no current layer");
  }
  return m_cModules.lumaLayouts[m_uiCurrentLayer]->setMacroblock(mbY, mbX, mbaff);
}

StatusCode ControlMngEncoder::getMbForFiltering(MacroblockNeighbourhood*& out, int mbY, int mbX, bool mbaff) {
  if (m_uiCurrentLayer >= kMaxLayers || m_pCurrentMbData == nullptr) {
    return fail(StatusCode::Failure, "control manager: no current layer");
  }
  // Fills the caller's pointer first; if that fails, the layout keeps its previous position.
  RETURN_IF_FAILED(m_pCurrentMbData->prepareMacroblock(out, mbY, mbX, -1));
  return prepareMacroblockForFiltering(nullptr, mbY, mbX, mbaff);
}

// Unlike prepareSlice, this leaves the bound macroblock data alone and always opens a writer.
StatusCode ControlMngEncoder::prepareSliceForCoding(SliceHeader& sliceHeader) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "control manager: not initialised");
  }
  RETURN_IF_FAILED(setCurrentLayer(sliceHeader));
  RETURN_IF_FAILED(openSliceWriter(sliceHeader));
  RETURN_IF_FAILED(prepareSliceModules(sliceHeader));
  m_pCurrentSliceGroupMap = sliceHeader.getSliceGroupMap();
  return StatusCode::Ok;
}

// Selecting the layer is enough here, since prepareMacroblockForFiltering needs nothing else from
// the slice.
StatusCode ControlMngEncoder::prepareSliceForFiltering(SliceHeader& sliceHeader) {
  return setCurrentLayer(sliceHeader);
}

StatusCode ControlMngEncoder::prepareMacroblockForCoding(MacroblockNeighbourhood& neighbourhood, int mbY, int mbX,
                                                         bool mbaff, bool fieldPair) {
  if (m_uiCurrentLayer >= kMaxLayers || !m_bInitialised) {
    return fail(StatusCode::Failure, "control manager: no current layer");
  }
  if (mbaff) {
    neighbourhood.setFieldMbFlag(fieldPair);
  } else {
    // Outside MBAFF the pair flag is ignored and both motion entries are reset, whatever they held
    // before.
    MacroblockData& mb = neighbourhood.current();
    mb.m_apMotion[0]->m_bFieldMb = 0;
    mb.m_apMotion[1]->m_bFieldMb = 0;
  }
  // The layouts address a frame macroblock of an MBAFF frame as in any frame; only field macroblocks take the rows
  // of their pair.
  const bool fieldMb = mbaff && fieldPair;
  RETURN_IF_FAILED(m_cModules.lumaLayouts[m_uiCurrentLayer]->setMacroblock(mbY, mbX, fieldMb));
  RETURN_IF_FAILED(m_cModules.secondLayouts[m_uiCurrentLayer]->setMacroblock(mbY, mbX, fieldMb));
  // Runs last, when the neighbourhood already carries its final field status.
  return m_cModules.motionSearch->prepareMacroblock(mbY, mbX, neighbourhood);
}

// Sets up weighting alone: the current layer, the macroblock data and any open writer are
// unaffected.
StatusCode ControlMngEncoder::prepareSliceForWeighting(SliceHeader& sliceHeader) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "control manager: not initialised");
  }
  return m_cModules.weightedPredictor->prepareSlice(sliceHeader);
}

}  // namespace h264
