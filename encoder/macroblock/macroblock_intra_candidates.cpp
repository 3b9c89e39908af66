// The intra candidates (Intra16x16, Intra8x8, Intra4x4) and the chroma mode choice they share.

#include <cstring>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/picture_buffer16.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/encoder_intra_predictor.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"

namespace h264 {
namespace {

constexpr int kIntraY4x4 = 0;
constexpr int kIntraY8x8 = 6;

/// The first sample of 4x4 block `blk` (raster index) of a buffer's luma.
int16_t* lumaBlockOf(MbBuffer16& buffer, int blk) {
  return buffer.luma().data + 4 * (blk >> 2) * MbBuffer16::kStride + 4 * (blk & 3);
}

/// One N x N luma block of an intra mode trial in the macroblock buffer: its prediction (taken before the residual is
/// added), then its levels (in the block's order, N * N of them), level sum and reconstruction when the mode is the
/// best so far.
template <int N>
struct BlockTrial {
  static constexpr int kStride = MbBuffer16::kStride;
  int16_t prediction[N * N];
  int16_t reconstruction[N * N];
  int16_t levels[N * N];
  int sum = 0;
  bool held = false;

  void takePrediction(const int16_t* block) {
    for (int y = 0; y < N; ++y) {
      std::memcpy(prediction + N * y, block + y * kStride, N * sizeof(int16_t));
    }
  }
  void take(const BlockTrial& trial, const int16_t* block, const int16_t* blockLevels, int levelSum) {
    std::memcpy(prediction, trial.prediction, sizeof(prediction));
    for (int y = 0; y < N; ++y) {
      std::memcpy(reconstruction + N * y, block + y * kStride, N * sizeof(int16_t));
    }
    std::memcpy(levels, blockLevels, sizeof(levels));
    sum = levelSum;
    held = true;
  }
  void restore(int16_t* block, int16_t* predictionBlock, int16_t* blockLevels, int& levelSum) const {
    for (int y = 0; y < N; ++y) {
      std::memcpy(block + y * kStride, reconstruction + N * y, N * sizeof(int16_t));
      std::memcpy(predictionBlock + y * kStride, prediction + N * y, N * sizeof(int16_t));
    }
    std::memcpy(blockLevels, levels, sizeof(levels));
    levelSum = sum;
  }
};

/// The bits of a 4x4 or 8x8 block's intra mode as the CAVLC writer counts them: prev_intra_pred_mode_flag alone for
/// the predicted mode, with the 3-bit rem_intra_pred_mode otherwise. The predicted mode comes from the blocks left of
/// and above the block's first 4x4 block, which lie outside the block being chosen: one look-up serves all nine modes.
uint32_t intraModeBits(int mode, int predictedMode) {
  return mode == predictedMode ? 1 : 4;
}

}  // namespace

void MacroblockEncoder::startIntraCandidate(MbTrialData& candidate) {
  candidate.clear();
  if (m_pNeighbourPicture != nullptr) {
    candidate.loadIntraNeighbours(*m_pNeighbourPicture);
  }
}

StatusCode MacroblockEncoder::estimateIntra16x16(MbTrialData*& working, MbTrialData*& best, bool bSliceCodes) {
  MbTrialData& candidate = *working;
  startIntraCandidate(candidate);
  MacroblockData& mb = candidate.mb();
  mb.resetIntraPredModes(false);
  mb.m_iMbMode = kMbIntra16x16;
  const uint8_t* weights = scalingList(kIntraY4x4);
  int16_t* levels = candidate.m_cCoeffs.m_asCoeff.data();

  uint32_t bestCost = UINT32_MAX;
  int bestMode = -1;
  uint32_t bestBits = 0;
  // The best mode's prediction, levels and reconstruction are kept as they are found, so that it is not coded again.
  BlockTrial<16> trial;
  BlockTrial<16> kept;
  for (int mode = 0; mode < 4; ++mode) {
    bool possible = false;
    RETURN_IF_FAILED(m_pIntraPredictor->predictLuma16x16(candidate, mode, possible));
    if (!possible) {
      continue;
    }
    trial.takePrediction(candidate.luma().data);
    int dcSum = 0;
    int acSum = 0;
    RETURN_IF_FAILED(m_pTransformQuantizer->codeIntra16x16Luma(*m_pSourceMb, candidate, levels, weights, dcSum, acSum));
    const uint32_t distortion =
        static_cast<uint32_t>(m_pDistortion->getLumaDistortion16x16(candidate.luma().data, MbBuffer16::kStride, kSse));
    m_cBitCounter.resetCount();
    RETURN_IF_FAILED(m_cSyntaxCoder.writeIntra16x16Residual(candidate.neighbourhood(), acSum != 0));
    const uint32_t bits = static_cast<uint32_t>(m_cBitCounter.getCount());
    const uint32_t cost = static_cast<uint32_t>(m_pRdCostModel->getCost(bits, distortion));
    if (cost < bestCost) {
      bestCost = cost;
      bestMode = mode;
      bestBits = bits;
      kept.take(trial, candidate.luma().data, levels, acSum);
    }
  }
  if (bestMode < 0) {
    return StatusCode::Ok;
  }

  int acSum = 0;
  kept.restore(candidate.luma().data, candidate.prediction().luma().data, levels, acSum);
  const bool acPresent = acSum != 0;

  mb.m_iMbMode = kMbIntraNxN;
  uint32_t mask = acPresent ? 0xFFFFu : 0;
  uint32_t bits = bestBits;
  RETURN_IF_FAILED(chooseChromaMode(candidate, mask, bits));
  const int chromaValue = static_cast<int>((mask >> 16) & 3);
  mb.m_iMbMode = kMbIntra16x16 + bestMode + 4 * chromaValue + (acPresent ? 12 : 0);
  mb.m_uiCbp = buildCbpWord(mask);
  mb.m_bBaseModeFlag = 0;
  candidate.m_acMotion[0].m_usMotionPredMask = 0;
  candidate.m_acMotion[1].m_usMotionPredMask = 0;
  RETURN_IF_FAILED(finishRdCost(candidate, bits, bSliceCodes, false));
  compareAndSwap(working, best);
  return StatusCode::Ok;
}

StatusCode MacroblockEncoder::chooseIntra4x4Block(MbTrialData& candidate, int blk, uint32_t& bits,
                                                  uint32_t& codedMask) {
  MacroblockData& mb = candidate.mb();
  const uint8_t* weights = scalingList(kIntraY4x4);
  int16_t* levels = candidate.m_cCoeffs.lumaBlock(blk);
  candidate.setBlockPosition(blk);
  m_pSourceMb->setBlockPosition(blk);

  double bestCost = RdCostRecord::kNoCost;
  int bestMode = 2;
  uint32_t bestBits = 0;
  // The best mode's prediction, levels and reconstruction are kept as they are found, so that it is not coded again.
  BlockTrial<4> trial;
  BlockTrial<4> kept;
  const int predictedMode = candidate.neighbourhood().getPredIntraPredMode(blk);
  for (int mode = 0; mode < 9; ++mode) {
    bool possible = false;
    RETURN_IF_FAILED(m_pIntraPredictor->predictLuma4x4(candidate, mode, blk, possible));
    if (!possible) {
      continue;
    }
    trial.takePrediction(candidate.m_pLumaPos);
    int sum = 0;
    RETURN_IF_FAILED(m_pTransformQuantizer->codeLuma4x4(*m_pSourceMb, candidate, levels, weights, sum, nullptr));
    const uint32_t distortion =
        static_cast<uint32_t>(m_pDistortion->getLumaDistortion4x4(candidate.m_pLumaPos, MbBuffer16::kStride, kSse));
    mb.m_aucIntraPredMode[blk] = static_cast<uint8_t>(mode);
    uint32_t blockBits = intraModeBits(mode, predictedMode) + 1;
    if (sum != 0) {
      m_cBitCounter.resetCount();
      RETURN_IF_FAILED(m_cSyntaxCoder.writeLumaBlock4x4(candidate.neighbourhood(), blk));
      blockBits += static_cast<uint32_t>(m_cBitCounter.getCount()) - 1;
    }
    const double cost = m_pRdCostModel->getFCost(blockBits, distortion);
    if (cost < bestCost) {
      bestCost = cost;
      bestMode = mode;
      bestBits = blockBits;
      kept.take(trial, candidate.m_pLumaPos, levels, sum);
    }
  }

  int sum = 0;
  if (kept.held) {
    kept.restore(candidate.m_pLumaPos, lumaBlockOf(candidate.prediction(), blk), levels, sum);
  } else {
    bool possible = false;
    RETURN_IF_FAILED(m_pIntraPredictor->predictLuma4x4(candidate, bestMode, blk, possible));
    candidate.prediction().copyBlock4x4(candidate, blk);
    RETURN_IF_FAILED(m_pTransformQuantizer->codeLuma4x4(*m_pSourceMb, candidate, levels, weights, sum, nullptr));
  }
  mb.m_aucIntraPredMode[blk] = static_cast<uint8_t>(bestMode);
  if (sum != 0) {
    codedMask |= 1u << blk;
  }
  bits += bestBits;
  return StatusCode::Ok;
}

bool MacroblockEncoder::intraCandidateLoses(const MbTrialData& best, uint32_t fewestBits) const {
  // Only once the first intra candidate has made the chroma choice: the candidate that makes it keeps the chroma
  // trials' coefficient counts, so it must stay the same one.
  return m_pChromaCache != nullptr && best.getCost() <= m_pRdCostModel->getCost(fewestBits, 0);
}

StatusCode MacroblockEncoder::estimateIntra4x4(MbTrialData*& working, MbTrialData*& best, bool bSliceCodes) {
  // At least a bit per 4x4 block for its mode (after the "no levels" bits an 8x8 block without levels does not
  // send), one for the chroma mode, mb_type and coded_block_pattern, and the one finishRdCost adds.
  if (intraCandidateLoses(*best, 16 + 1 + 2 + 1)) {
    return StatusCode::Ok;
  }
  MbTrialData& candidate = *working;
  startIntraCandidate(candidate);
  MacroblockData& mb = candidate.mb();
  mb.resetIntraPredModes(false);
  mb.m_iMbMode = kMbIntraNxN;
  mb.m_bTransform8x8 = 0;

  uint32_t bits = 0;
  uint32_t mask = 0;
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    uint32_t groupBits = 0;
    uint32_t groupMask = 0;
    for (int i = 0; i < 4; ++i) {
      RETURN_IF_FAILED(chooseIntra4x4Block(candidate, kBlockIn8x8MajorOrder[4 * blk8x8 + i], groupBits, groupMask));
    }
    if (groupMask != 0) {
      bits += groupBits;
      mask |= groupMask;
    } else {
      // An 8x8 block without levels sends no "no levels" code for its four 4x4 blocks.
      bits += groupBits - 4;
    }
  }
  RETURN_IF_FAILED(chooseChromaMode(candidate, mask, bits));
  mb.m_uiCbp = buildCbpWord(mask);
  candidate.m_acMotion[0].m_usMotionPredMask = 0;
  candidate.m_acMotion[1].m_usMotionPredMask = 0;
  RETURN_IF_FAILED(finishRdCost(candidate, bits, bSliceCodes, false));
  compareAndSwap(working, best);
  return StatusCode::Ok;
}

StatusCode MacroblockEncoder::chooseIntra8x8Block(MbTrialData& candidate, int blk8x8, uint32_t& bits,
                                                  uint32_t& codedMask) {
  MacroblockData& mb = candidate.mb();
  const int blk = kFirstBlockOf8x8[blk8x8];
  const int position = 4 * blk8x8;
  const uint8_t* weights = scalingList(kIntraY8x8);
  int16_t* levels = candidate.m_cCoeffs.luma8x8Block(blk8x8);
  auto setMode = [&mb, blk](int mode) {
    for (const int offset : {0, 1, 4, 5}) {
      mb.m_aucIntraPredMode[blk + offset] = static_cast<uint8_t>(mode);
    }
  };

  double bestCost = RdCostRecord::kNoCost;
  int bestMode = 2;
  uint32_t bestBits = 0;
  BlockTrial<8> trial;
  BlockTrial<8> kept;
  const int predictedMode = candidate.neighbourhood().getPredIntraPredMode(blk);
  for (int mode = 0; mode < 9; ++mode) {
    bool possible = false;
    RETURN_IF_FAILED(m_pIntraPredictor->predictLuma8x8(candidate, mode, blk, position, possible));
    if (!possible) {
      continue;
    }
    candidate.setBlockPosition(blk);
    m_pSourceMb->setBlockPosition(blk);
    trial.takePrediction(candidate.m_pLumaPos);
    int sum = 0;
    RETURN_IF_FAILED(m_pTransformQuantizer->codeLuma8x8(*m_pSourceMb, candidate, levels, weights, sum, nullptr));
    const uint32_t distortion =
        static_cast<uint32_t>(m_pDistortion->getLumaDistortion8x8(candidate.m_pLumaPos, MbBuffer16::kStride, kSse));
    setMode(mode);
    uint32_t blockBits = intraModeBits(mode, predictedMode) + 1;
    if (sum != 0) {
      m_cBitCounter.resetCount();
      RETURN_IF_FAILED(
          m_cVlcWriter.writeLumaBlock8x8(candidate.neighbourhood(), blk, position, MbSyntaxWriterIf::kLuma4x4));
      blockBits += static_cast<uint32_t>(m_cBitCounter.getCount()) - 1;
    }
    const double cost = m_pRdCostModel->getFCost(blockBits, distortion);
    if (cost < bestCost) {
      bestCost = cost;
      bestMode = mode;
      bestBits = blockBits;
      kept.take(trial, candidate.m_pLumaPos, levels, sum);
    }
  }

  int sum = 0;
  candidate.setBlockPosition(blk);
  m_pSourceMb->setBlockPosition(blk);
  if (kept.held) {
    kept.restore(candidate.m_pLumaPos, lumaBlockOf(candidate.prediction(), blk), levels, sum);
  } else {
    bool possible = false;
    RETURN_IF_FAILED(m_pIntraPredictor->predictLuma8x8(candidate, bestMode, blk, position, possible));
    candidate.prediction().copyBlock8x8(candidate, blk);
    RETURN_IF_FAILED(m_pTransformQuantizer->codeLuma8x8(*m_pSourceMb, candidate, levels, weights, sum, nullptr));
  }
  setMode(bestMode);
  if (sum != 0) {
    codedMask |= kQuadrantMask[blk8x8];
  }
  bits += bestBits;
  return StatusCode::Ok;
}

StatusCode MacroblockEncoder::estimateIntra8x8(MbTrialData*& working, MbTrialData*& best, bool bSliceCodes) {
  if (!m_pSliceHeader->getPps().transform_8x8_mode_flag) {
    return StatusCode::Ok;
  }
  // At least two bits per 8x8 block (its mode and "no levels"), one for the chroma mode, mb_type and
  // coded_block_pattern, and the one finishRdCost adds.
  if (intraCandidateLoses(*best, 8 + 1 + 2 + 1)) {
    return StatusCode::Ok;
  }
  MbTrialData& candidate = *working;
  startIntraCandidate(candidate);
  MacroblockData& mb = candidate.mb();
  mb.resetIntraPredModes(true);
  mb.m_iMbMode = kMbIntraNxN;
  mb.m_bTransform8x8 = 1;

  uint32_t bits = 0;
  uint32_t mask = 0;
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    RETURN_IF_FAILED(chooseIntra8x8Block(candidate, blk8x8, bits, mask));
  }
  RETURN_IF_FAILED(chooseChromaMode(candidate, mask, bits));
  mb.m_uiCbp = buildCbpWord(mask);
  candidate.m_acMotion[0].m_usMotionPredMask = 0;
  candidate.m_acMotion[1].m_usMotionPredMask = 0;
  RETURN_IF_FAILED(finishRdCost(candidate, bits, bSliceCodes, false));
  compareAndSwap(working, best);
  return StatusCode::Ok;
}

StatusCode MacroblockEncoder::chooseChromaMode(MbTrialData& candidate, uint32_t& codedMask, uint32_t& bits) {
  if (m_pChromaCache == nullptr) {
    m_pChromaCache = &m_aTrial[kNumTrials - 1];
    MacroblockData& mb = candidate.mb();
    double bestCost = RdCostRecord::kNoCost;
    for (int mode = 0; mode < 4; ++mode) {
      bool possible = false;
      RETURN_IF_FAILED(m_pIntraPredictor->predictChroma(candidate, mode, possible));
      if (!possible) {
        continue;
      }
      candidate.prediction().copyChroma(candidate);
      uint32_t mask = 0;
      uint32_t residualBits = 0;
      RETURN_IF_FAILED(codeChromaResidual(candidate, mask, residualBits, nullptr));
      mb.m_ucIntraChromaPredMode = static_cast<uint8_t>(mode);
      m_cBitCounter.resetCount();
      RETURN_IF_FAILED(m_cVlcWriter.writeIntraPredModeChroma(candidate.neighbourhood()));
      const uint32_t modeBits = static_cast<uint32_t>(m_cBitCounter.getCount());
      const double cost =
          m_pRdCostModel->getCost(modeBits + residualBits, candidate.getCbDistortion() + candidate.getCrDistortion());
      if (cost < bestCost) {
        bestCost = cost;
        m_pChromaCache->copyChromaFrom(candidate);
        m_uiChromaValue = (mask >> 16) & 3;
        m_uiChromaBits = modeBits + residualBits;
      }
    }
  }
  candidate.copyChromaFrom(*m_pChromaCache);
  codedMask |= m_uiChromaValue << 16;
  bits += m_uiChromaBits;
  return StatusCode::Ok;
}

}  // namespace h264
