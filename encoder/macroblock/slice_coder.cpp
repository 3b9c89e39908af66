#include "encoder/macroblock/slice_coder.h"

#include <algorithm>
#include <array>
#include <cstdlib>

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
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/entropy/mb_syntax_writer_if.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/mb_syntax_coder.h"
#include "encoder/macroblock/slice_coder_internal.h"

namespace h264 {

namespace slice_coding {

/// The reference pictures of a decided macroblock as the motion records of the common library hold them: the
/// slice's identity views, which deblocking compares and direct prediction follows.
/// A field macroblock of an MBAFF frame refers to the field lists of its parity.
void linkReferencePictures(MacroblockNeighbourhood& neighbourhood, const SliceHeader& sliceHeader) {
  MacroblockData& mb = neighbourhood.current();
  const PictureStructure structure = neighbourhood.getPictureStructure();
  for (int list = 0; list < 2; ++list) {
    MbMotionRecord& motion = *mb.m_apMotion[list];
    const ReferencePictureList& references = sliceHeader.getRefList(structure, list);
    for (int block = 0; block < 4; ++block) {
      const int refIdx = motion.m_acRefIdx[block];
      motion.m_aRefPic[block] =
          refIdx >= 1 && refIdx <= references.m_iLength ? references[refIdx] : ReferencePictureEntry();
    }
  }
}

/// The 4x4 luma blocks of an inter macroblock that hold levels, in bits 0..15 of its CBP word, as the decoder finds
/// them when it parses the macroblock: deblocking takes its strength-2 edges from them (clause 8.7.2.1).
void setLumaBlockMapFromLevels(MacroblockData& mb) {
  if (!mb.isInter()) {
    return;
  }
  const MbCoefficientRecord& coefficients = *mb.m_pCoeff;
  uint32_t map = 0;
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    if (!((mb.m_uiCbp >> (24 + blk8x8)) & 1)) {
      continue;
    }
    if (mb.m_bTransform8x8) {
      const int16_t* levels = &coefficients.m_asCoeff[64 * blk8x8];
      if (std::any_of(levels, levels + 64, [](int16_t level) { return level != 0; })) {
        map |= kQuadrantMask[blk8x8];
      }
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      const int blk = kBlockIn8x8MajorOrder[4 * blk8x8 + i];
      const int16_t* levels = coefficients.lumaBlock(blk);
      if (std::any_of(levels, levels + 16, [](int16_t level) { return level != 0; })) {
        map |= 1u << blk;
      }
    }
  }
  mb.setLumaBlockMap(map);
}

/// The kind an MBAFF pair is coded as from the costs of its trials {field, frame}: field only when strictly cheaper.
/// A pair whose two macroblocks are skipped sends no field flag: the decoder infers it (clause 7.4.4), so only the
/// inferred configuration can skip both. `skipped` is per trial: top and bottom field, top and bottom frame.
bool choosePairKind(std::array<double, 2> cost, const std::array<bool, 4>& skipped, bool inferred) {
  constexpr double kRefused = 1e300;
  if (skipped[0] && skipped[1] && !inferred) {
    cost[0] = kRefused;
  }
  if (skipped[2] && skipped[3] && inferred) {
    cost[1] = kRefused;
  }
  return cost[0] < cost[1];
}

}  // namespace slice_coding

namespace {

/// The log2 weight denominator of a layer's setting: the setting itself, or a random one for -1.
unsigned weightDenominator(int setting) {
  return setting < 0 ? static_cast<unsigned>(std::rand() % 8) : static_cast<unsigned>(setting);
}

}  // namespace

using namespace slice_coding;

StatusCode SliceCoder::init(MacroblockEncoder* mbEncoder, MbSyntaxCoder* syntaxCoder, ControlMngInterface* controlMng,
                            const EncodingConfig* config, PictureOrderCounter* pocCounter,
                            TransformQuantizer* transformQuantizer) {
  if (m_bInitialised) {
    return fail(StatusCode::Failure, "slice coder: initialised twice");
  }
  if (!mbEncoder || !syntaxCoder || !controlMng || !pocCounter || !transformQuantizer) {
    return fail(StatusCode::Failure, "slice coder: a collaborator is missing");
  }
  m_pMbEncoder = mbEncoder;
  m_pSyntaxCoder = syntaxCoder;
  m_pControlMng = controlMng;
  m_pConfig = config;
  m_pPocCounter = pocCounter;
  m_pTransformQuantizer = transformQuantizer;
  m_bInitialised = true;
  return StatusCode::Ok;
}

StatusCode SliceCoder::uninit() {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice coder: not initialised");
  }
  m_pMbEncoder = nullptr;
  m_pSyntaxCoder = nullptr;
  m_pControlMng = nullptr;
  m_bInitialised = false;
  return StatusCode::Ok;
}

StatusCode SliceCoder::encodeAvcSlice(SliceHeader& sliceHeader, Frame* picture, PictureMacroblockData* mbData,
                                      ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned widthInMbs,
                                      double lambda, Frame* source) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice coder: not initialised");
  }
  if (picture == nullptr || mbData == nullptr) {
    return fail(StatusCode::Failure, "slice coder: a slice without its picture or macroblock data");
  }
  if (widthInMbs == 0) {
    return fail(StatusCode::Failure, "slice coder: a picture of width 0");
  }
  PictureMacroblockData* colocated = list1.size() > 0 ? list1.getFrame(1)->getMacroblockData() : nullptr;
  // A field of a stored frame carries no data link of its own: the identity list names its frame's data.
  const bool colocatedByIdentity =
      sliceHeader.field_pic_flag && sliceHeader.getRefList(sliceHeader.getPictureStructure(), 1).getPicture(1);
  if (sliceHeader.slice_type == 1 && colocated == nullptr && !colocatedByIdentity) {
    return fail(StatusCode::Failure, "slice coder: a B slice whose first list-1 picture has no macroblock data");
  }
  RETURN_IF_FAILED(mbData->prepareSlice(sliceHeader, MbAccessMode::Code, true, colocated));
  RETURN_IF_FAILED(m_pControlMng->prepareSliceForCoding(sliceHeader));

  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  if (map == nullptr) {
    return fail(StatusCode::Failure, "slice coder: the slice has no slice-group map");
  }
  if (sliceHeader.isMbaffFrame()) {
    return encodeAvcSliceMbaff(sliceHeader, source != nullptr ? source : picture, picture, mbData, list0, list1,
                               widthInMbs, lambda);
  }
  const unsigned last = sliceHeader.m_uiLastMbInSlice;
  for (unsigned address = sliceHeader.first_mb_in_slice; address <= last;
       address = static_cast<unsigned>(map->getNextMb(static_cast<int>(address)))) {
    const int mbY = static_cast<int>(address / widthInMbs);
    const int mbX = static_cast<int>(address % widthInMbs);
    MacroblockNeighbourhood* neighbourhood = nullptr;
    RETURN_IF_FAILED(mbData->prepareMacroblock(neighbourhood, mbY, mbX, -1));
    RETURN_IF_FAILED(m_pControlMng->prepareMacroblockForCoding(*neighbourhood, mbY, mbX, false, false));
    // The picture holds the input samples and receives the reconstruction; the decision reads the macroblock's
    // input before it stores the winner over it.
    double cost = 0;
    RETURN_IF_FAILED(m_pMbEncoder->encodeAvcMb(*neighbourhood, *picture, picture, list0, list1, lambda, cost));
    linkReferencePictures(*neighbourhood, sliceHeader);
    RETURN_IF_FAILED(m_pSyntaxCoder->encode(*neighbourhood, nullptr, address == last, true));
    setLumaBlockMapFromLevels(neighbourhood->current());
  }
  return StatusCode::Ok;
}

StatusCode SliceCoder::encodeAvcSliceMbaff(SliceHeader& sliceHeader, Frame* source, Frame* picture,
                                           PictureMacroblockData* mbData, ReferenceFrameArray& list0,
                                           ReferenceFrameArray& list1, unsigned widthInMbs, double lambda) {
  // Both macroblocks of a pair are in the pair's slice group (H.264 clause 8.2.2.8): the walk goes from pair to
  // pair of the slice's group.
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  if (source == picture) {
    return fail(StatusCode::Failure, "slice coder: an MBAFF slice needs its input samples apart from the picture");
  }
  // The field lists of each parity: every frame gives its field of the macroblock's parity first.
  ReferenceFrameArray fieldLists[2][2];
  buildFieldReferenceLists(fieldLists[0][0], fieldLists[1][0], &list0);
  buildFieldReferenceLists(fieldLists[0][1], fieldLists[1][1], &list1);

  std::array<MbDataStore, 2> fieldTrial;
  std::array<MbBuffer16, 2> fieldSamples;
  // A field macroblock is coded in its field, a frame macroblock in the frame: the views of trials 0 to 3 are the
  // top field, the bottom field and twice the frame.
  RETURN_IF_FAILED(source->createFieldChildren());
  RETURN_IF_FAILED(picture->createFieldChildren());
  const unsigned first = sliceHeader.first_mb_in_slice & ~1u;
  const unsigned last = sliceHeader.m_uiLastMbInSlice;
  const unsigned pairsPerRow = widthInMbs;
  for (unsigned pairTop = first; pairTop <= last;
       pairTop = static_cast<unsigned>(map->getNextMb(static_cast<int>(pairTop + 1)))) {
    const unsigned pair = pairTop / 2;
    const int mbX = static_cast<int>(pair % pairsPerRow);
    const int topY = static_cast<int>(2 * (pair / pairsPerRow));
    std::array<double, 2> cost{0, 0};  // field, frame
    std::array<bool, 4> skipped{};
    bool inferred = false;
    for (int trial = 0; trial < 4; ++trial) {
      const bool field = trial < 2;
      const int bottom = trial & 1;
      const int mbY = topY + bottom;
      MacroblockNeighbourhood* neighbourhood = nullptr;
      RETURN_IF_FAILED(mbData->prepareMacroblock(neighbourhood, mbY, mbX, -1));
      RETURN_IF_FAILED(m_pControlMng->prepareMacroblockForCoding(*neighbourhood, mbY, mbX, true, field));
      if (trial == 0) {
        inferred = neighbourhood->inferFieldFlag();
      }
      const ReferenceFrameArray& trialList0 = field ? fieldLists[bottom][0] : list0;
      const ReferenceFrameArray& trialList1 = field ? fieldLists[bottom][1] : list1;
      double trialCost = 0;
      const PictureStructure structure = kMbaffTrialStructure[static_cast<unsigned>(trial)];
      Frame* trialPicture = picture->getPictureOfStructure(structure);
      RETURN_IF_FAILED(m_pMbEncoder->encodeAvcMb(*neighbourhood, *source->getPictureOfStructure(structure),
                                                 trialPicture, trialList0, trialList1, lambda, trialCost));
      linkReferencePictures(*neighbourhood, sliceHeader);
      setLumaBlockMapFromLevels(neighbourhood->current());
      skipped[static_cast<unsigned>(trial)] = isSkippedMacroblock(*neighbourhood);
      cost[field ? 0 : 1] += trialCost;
      if (field) {
        fieldTrial[static_cast<unsigned>(bottom)].data.copyAll(neighbourhood->current());
        PictureBuffer16& reconstruction = trialPicture->getFullSamplePicture();
        RETURN_IF_FAILED(reconstruction.layout().setMacroblock(mbY, mbX, true));
        fieldSamples[static_cast<unsigned>(bottom)].loadFromPicture(reconstruction);
      }
    }
    const bool field = choosePairKind(cost, skipped, inferred);
    for (int bottom = 0; bottom < 2; ++bottom) {
      const int mbY = topY + bottom;
      const unsigned address = pairTop + static_cast<unsigned>(bottom);
      MacroblockNeighbourhood* neighbourhood = nullptr;
      RETURN_IF_FAILED(mbData->prepareMacroblock(neighbourhood, mbY, mbX, -1));
      if (field) {
        neighbourhood->current().copyAll(fieldTrial[static_cast<unsigned>(bottom)].data);
      }
      RETURN_IF_FAILED(m_pControlMng->prepareMacroblockForCoding(*neighbourhood, mbY, mbX, true, field));
      if (field) {
        PictureBuffer16& reconstruction =
            picture->getPictureOfStructure(kMbaffTrialStructure[static_cast<unsigned>(bottom)])->getFullSamplePicture();
        RETURN_IF_FAILED(reconstruction.layout().setMacroblock(mbY, mbX, true));
        reconstruction.storeMbBuffer(fieldSamples[static_cast<unsigned>(bottom)]);
      }
      RETURN_IF_FAILED(m_pSyntaxCoder->encode(*neighbourhood, nullptr, address == last, bottom == 1));
      setLumaBlockMapFromLevels(neighbourhood->current());
    }
  }
  RETURN_IF_FAILED(source->releaseFieldChildren());
  return picture->releaseFieldChildren();
}

StatusCode SliceCoder::initWeightedPrediction(SliceHeader& sliceHeader, Frame* picture, ReferenceFrameArray& list0,
                                              ReferenceFrameArray& list1) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice coder: not initialised");
  }
  for (unsigned list = 0; list < 2; ++list) {
    PredictionWeightTable& table = sliceHeader.getPredWeightTable(list);
    table.release();
    RETURN_IF_FAILED(table.allocate(sliceHeader.getNumRefIdxActive(list)));
  }
  if (sliceHeader.slice_type == 2) {
    return StatusCode::Ok;
  }
  const unsigned layer = std::min<unsigned>(sliceHeader.dependency_id, kMaxLayers - 1);
  const SliceCoderLayerSettings settings = m_pConfig ? m_pConfig->sliceCoderSettings[layer] : SliceCoderLayerSettings();
  sliceHeader.luma_log_weight_denom = weightDenominator(settings.m_iLumaLog2WeightDenom);
  sliceHeader.chroma_log_weight_denom = weightDenominator(settings.m_iChromaLog2WeightDenom);
  RETURN_IF_FAILED(m_pControlMng->prepareSliceForWeighting(sliceHeader));

  const PictureParameterSet& pps = sliceHeader.getPps();
  const bool explicitWeights = (sliceHeader.slice_type == 0 && pps.weighted_pred_flag) ||
                               (sliceHeader.slice_type == 1 && pps.weighted_bipred_idc == 1);
  if (!explicitWeights) {
    return StatusCode::Ok;
  }
  if (picture == nullptr) {
    return fail(StatusCode::Failure, "slice coder: weights for a missing picture");
  }
  const unsigned lumaDenominator = sliceHeader.luma_log_weight_denom;
  const unsigned chromaDenominator = sliceHeader.chroma_log_weight_denom;
  const int lumaDefault = 1 << lumaDenominator;
  const int chromaDefault = 1 << chromaDenominator;
  const bool bSlice = sliceHeader.slice_type == 1;
  if (bSlice) {
    sliceHeader.getPredWeightTable(1).initDefault(lumaDenominator, chromaDenominator);
  }
  sliceHeader.getPredWeightTable(0).initDefault(lumaDenominator, chromaDenominator);

  for (int list = bSlice ? 1 : 0; list >= 0; --list) {
    std::array<double, 3 * ReferenceFrameArray::kCapacity> weights;
    for (unsigned i = 0; i < ReferenceFrameArray::kCapacity; ++i) {
      weights[3 * i] = lumaDefault;
      weights[3 * i + 1] = weights[3 * i + 2] = chromaDefault;
    }
    RETURN_IF_FAILED(m_pMbEncoder->estimateWeights(sliceHeader, weights.data(), *picture, list == 0 ? list0 : list1));
    // A weight is coded as se(v) in -128..127.
    for (double& weight : weights) {
      weight = std::clamp(weight, -128.0, 127.0);
    }
    RETURN_IF_FAILED(sliceHeader.getPredWeightTable(static_cast<unsigned>(list))
                         .setWeights(lumaDefault, chromaDefault, weights.data()));
  }
  return StatusCode::Ok;
}

}  // namespace h264
