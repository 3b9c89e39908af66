#include "encoder/macroblock/mb_syntax_coder.h"

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/entropy/mb_syntax_writer_if.h"

namespace h264 {
namespace {

using ResidualType = MbSyntaxWriterIf::ResidualType;

constexpr int kSubOffsets[4] = {0, 1, 4, 5};

bool hasBaseLayer(const SliceHeader& header) {
  return !header.layer_base_flag && header.m_iBaseLayerDependencyId >= 0;
}

// The partitions of an inter mode by their first 4x4 block and the 8x8 block whose direction nibble they use.
struct Partition {
  int block;
  int blk8x8;
};

}  // namespace

StatusCode MbSyntaxCoder::prepareSlice(const SliceHeader& sliceHeader, MbSyntaxWriterIf* writer,
                                       RdCostModelIf* costModel) {
  if (writer == nullptr || costModel == nullptr) {
    return fail(StatusCode::Failure, "macroblock syntax coder without a writer or a cost model");
  }
  m_pWriter = writer;
  m_pCostModel = costModel;
  m_pSliceHeader = &sliceHeader;
  m_bEntropyCodingMode = sliceHeader.getPps().entropy_coding_mode_flag;
  m_bPrevMbSkipped = false;
  m_bSliceClosed = false;
  m_bPrepared = true;
  return StatusCode::Ok;
}

StatusCode MbSyntaxCoder::uninit() {
  m_pWriter = nullptr;
  m_pCostModel = nullptr;
  m_pSliceHeader = nullptr;
  m_bPrepared = false;
  return StatusCode::Ok;
}

StatusCode MbSyntaxCoder::closeSlice() {
  if (!m_bPrepared) {
    return fail(StatusCode::Failure, "slice closed before it was prepared");
  }
  if (m_bSliceClosed) {
    return StatusCode::Ok;
  }
  m_bSliceClosed = true;
  return m_pWriter->closeSlice();
}

void MbSyntaxCoder::clearUnusedMotionPredFlags(MacroblockData& current, bool bSlice) const {
  const int mode = current.m_iMbMode;
  if (current.m_bBaseModeFlag || mode == kMbSkip || mode > kMb8x8Ref0) {
    current.m_apMotion[0]->m_usMotionPredMask = 0;
    current.m_apMotion[1]->m_usMotionPredMask = 0;
    return;
  }
  if (!bSlice) {
    return;
  }
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    const bool direct = current.is8x8Partitioned() && current.m_aiSubMbMode[blk8x8] == kSubMbDirect;
    for (int list = 0; list < 2; ++list) {
      if (direct || !current.usesList(blk8x8, list)) {
        current.m_apMotion[list]->setMotionPredFlag8x8(false, kFirstBlockOf8x8[blk8x8]);
      }
    }
  }
}

StatusCode MbSyntaxCoder::encode(MacroblockNeighbourhood& mb, MacroblockNeighbourhood*, bool lastMacroblock,
                                 bool writeEndOfSlice) {
  if (!m_bPrepared) {
    return fail(StatusCode::Failure, "macroblock coded before its slice was prepared");
  }
  MbSyntaxWriterIf& writer = *m_pWriter;
  const SliceHeader& header = mb.sliceHeader();
  MacroblockData& current = mb.current();
  const bool bSlice = mb.slice().sliceType == SliceType::B;
  current.m_uiCodedBlockFlags = 0;

  const bool skipped = isSkippedMacroblock(mb);
  RETURN_IF_FAILED(writer.writeSkipFlag(mb, false));
  if (skipped) {
    // As the decoder records a skipped macroblock: no block has levels.
    current.m_pCoeff->setAllCoeffCounts(0);
  } else {
    if (header.isMbaffFrame() && (mb.isTop() || m_bPrevMbSkipped)) {
      RETURN_IF_FAILED(writer.writeFieldFlag(mb));
    }
    // The decoder reads base_mode_flag exactly when the slice has a base layer and the macroblock's up-sampled base
    // data is there: the same test keeps the two in step.
    const bool baseUsable = hasBaseLayer(header) && current.m_bBaseLayerAvailable;
    if (baseUsable) {
      if (header.adaptive_prediction_flag) {
        RETURN_IF_FAILED(writer.writeBaseModeFlag(mb));
      } else if (current.m_bBaseModeFlag != header.default_base_mode_flag) {
        return fail(StatusCode::Failure, "base_mode_flag %d differs from the slice's inferred value",
                    current.m_bBaseModeFlag);
      }
    } else if (current.m_bBaseModeFlag) {
      return fail(StatusCode::Failure, "base_mode_flag set where the slice cannot send it");
    }
    const bool baseMode = current.m_bBaseModeFlag;
    const int mode = current.m_iMbMode;
    if (!baseMode) {
      if (mode == kMbIntraBase) {
        return fail(StatusCode::Failure, "an inter-layer intra macroblock without base_mode_flag");
      }
      RETURN_IF_FAILED(writer.writeMbMode(mb));
    }
    clearUnusedMotionPredFlags(current, bSlice);
    if (!baseMode) {
      if (current.is8x8Partitioned()) {
        RETURN_IF_FAILED(writer.writeBlockModes(mb));
      }
      if (mode == kMbPcm) {
        RETURN_IF_FAILED(writer.writePcmSamples(mb));
        // As the parser records it: every block of an I_PCM macroblock counts as coded.
        current.m_uiCodedBlockFlags = 0x7FFFFFFF;
      } else if (mode >= kMbIntraNxN) {
        RETURN_IF_FAILED(writeIntraModes(mb));
      } else {
        const int lists = bSlice ? 2 : 1;
        for (int list = 0; list < lists; ++list) {
          RETURN_IF_FAILED(writeMotionPredFlags(mb, mode, list));
        }
        for (int list = 0; list < lists; ++list) {
          RETURN_IF_FAILED(writeRefIndices(mb, mode, list));
        }
        for (int list = 0; list < lists; ++list) {
          RETURN_IF_FAILED(writeMvds(mb, mode, list));
        }
      }
    }
    if (baseMode || mode != kMbPcm) {
      const bool allowed =
          header.getPps().transform_8x8_mode_flag &&
          (baseMode || (current.isTransform8x8Allowed(mb.slice().direct8x8Inference) && mode != kMbIntraNxN));
      RETURN_IF_FAILED(writeResidual(mb, allowed));
    }
  }
  m_bPrevMbSkipped = skipped;

  if (writeEndOfSlice) {
    RETURN_IF_FAILED(writer.writeTerminatingBit(lastMacroblock));
    if (lastMacroblock) {
      RETURN_IF_FAILED(closeSlice());
    }
  }
  return StatusCode::Ok;
}

StatusCode MbSyntaxCoder::writeIntraModes(MacroblockNeighbourhood& mb) {
  MbSyntaxWriterIf& writer = *m_pWriter;
  const MacroblockData& current = mb.current();
  if (current.m_iMbMode == kMbIntraNxN) {
    if (mb.sliceHeader().getPps().transform_8x8_mode_flag) {
      RETURN_IF_FAILED(writer.writeTransform8x8Flag(mb));
    } else if (current.m_bTransform8x8) {
      return fail(StatusCode::Failure,
                  "an Intra8x8 macroblock where the picture parameter set allows no 8x8 "
                  "transform");
    }
    if (current.m_bTransform8x8) {
      for (const int blk : kFirstBlockOf8x8) {
        RETURN_IF_FAILED(writer.writeIntraPredModeLuma(mb, blk));
      }
    } else {
      for (const int blk : kBlockIn8x8MajorOrder) {
        RETURN_IF_FAILED(writer.writeIntraPredModeLuma(mb, blk));
      }
    }
  }
  if (current.m_iMbMode <= 30) {
    RETURN_IF_FAILED(writer.writeIntraPredModeChroma(mb));
  }
  return StatusCode::Ok;
}

StatusCode MbSyntaxCoder::writeMotionPredFlagsIf(MacroblockNeighbourhood& mb, int mode, int list,
                                                 const MacroblockData* base) {
  MbSyntaxWriterIf& writer = *m_pWriter;
  const MacroblockData& current = mb.current();
  const auto uses = [&](int blk8x8) {
    return current.usesList(blk8x8, list) && (base == nullptr || base->usesList(blk8x8, list));
  };
  switch (mode) {
    case kMbSkip:
      return StatusCode::Ok;
    case kMb16x16:
      return uses(0) ? writer.writeMotionPredFlag16x16(mb, list) : StatusCode::Ok;
    case kMb16x8:
      for (const Partition p : {Partition{0, 0}, Partition{8, 2}}) {
        if (uses(p.blk8x8)) {
          RETURN_IF_FAILED(writer.writeMotionPredFlag16x8(mb, list, p.block));
        }
      }
      return StatusCode::Ok;
    case kMb8x16:
      for (const Partition p : {Partition{0, 0}, Partition{2, 1}}) {
        if (uses(p.blk8x8)) {
          RETURN_IF_FAILED(writer.writeMotionPredFlag8x16(mb, list, p.block));
        }
      }
      return StatusCode::Ok;
    case kMb8x8:
    case kMb8x8Ref0:
      for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
        if (current.m_aiSubMbMode[blk8x8] != kSubMbDirect && uses(blk8x8)) {
          RETURN_IF_FAILED(writer.writeMotionPredFlag8x8(mb, list, kFirstBlockOf8x8[blk8x8]));
        }
      }
      return StatusCode::Ok;
    default:
      return fail(StatusCode::Failure, "motion-prediction flags of macroblock mode %d", mode);
  }
}

StatusCode MbSyntaxCoder::writeMotionPredFlags(MacroblockNeighbourhood& mb, int mode, int list) {
  const SliceHeader& header = mb.sliceHeader();
  if (!hasBaseLayer(header) || !mb.current().m_bBaseLayerAvailable || !header.adaptive_motion_prediction_flag) {
    return mode > kMb8x8Ref0 ? fail(StatusCode::Failure, "motion-prediction flags of macroblock mode %d", mode)
                             : StatusCode::Ok;
  }
  return writeMotionPredFlagsIf(mb, mode, list, nullptr);
}

StatusCode MbSyntaxCoder::writeRefIndices(MacroblockNeighbourhood& mb, int mode, int list) {
  MbSyntaxWriterIf& writer = *m_pWriter;
  const MacroblockData& current = mb.current();
  if (mode > kMb8x8Ref0) {
    return fail(StatusCode::Failure, "reference indices of macroblock mode %d", mode);
  }
  // P_8x8ref0 has all indices 0 and codes none; one active reference needs none either.
  if (mode == kMbSkip || mode == kMb8x8Ref0 || mb.getNumRefIdxActive(list) == 1) {
    return StatusCode::Ok;
  }
  const bool adaptive = mb.sliceHeader().adaptive_prediction_flag;
  const MbMotionRecord& motion = *current.m_apMotion[list];
  const auto coded = [&](int block, int blk8x8) {
    return current.usesList(blk8x8, list) && !(adaptive && motion.getMotionPredFlag(block));
  };
  switch (mode) {
    case kMb16x16:
      return coded(0, 0) ? writer.writeRefIdx16x16(mb, list) : StatusCode::Ok;
    case kMb16x8:
      for (const Partition p : {Partition{0, 0}, Partition{8, 2}}) {
        if (coded(p.block, p.blk8x8)) {
          RETURN_IF_FAILED(writer.writeRefIdx16x8(mb, list, p.block));
        }
      }
      return StatusCode::Ok;
    case kMb8x16:
      for (const Partition p : {Partition{0, 0}, Partition{2, 1}}) {
        if (coded(p.block, p.blk8x8)) {
          RETURN_IF_FAILED(writer.writeRefIdx8x16(mb, list, p.block));
        }
      }
      return StatusCode::Ok;
    default:
      for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
        const int block = kFirstBlockOf8x8[blk8x8];
        if (current.m_aiSubMbMode[blk8x8] != kSubMbDirect && coded(block, blk8x8)) {
          RETURN_IF_FAILED(writer.writeRefIdx8x8(mb, list, block));
        }
      }
      return StatusCode::Ok;
  }
}

StatusCode MbSyntaxCoder::writeMvds(MacroblockNeighbourhood& mb, int mode, int list) {
  MbSyntaxWriterIf& writer = *m_pWriter;
  const MacroblockData& current = mb.current();
  switch (mode) {
    case kMbSkip:
      return StatusCode::Ok;
    case kMb16x16:
      return current.usesList(0, list) ? writer.writeMvd16x16(mb, list) : StatusCode::Ok;
    case kMb16x8:
      for (const Partition p : {Partition{0, 0}, Partition{8, 2}}) {
        if (current.usesList(p.blk8x8, list)) {
          RETURN_IF_FAILED(writer.writeMvd16x8(mb, list, p.block));
        }
      }
      return StatusCode::Ok;
    case kMb8x16:
      for (const Partition p : {Partition{0, 0}, Partition{2, 1}}) {
        if (current.usesList(p.blk8x8, list)) {
          RETURN_IF_FAILED(writer.writeMvd8x16(mb, list, p.block));
        }
      }
      return StatusCode::Ok;
    case kMb8x8:
    case kMb8x8Ref0:
      for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
        const int block = kFirstBlockOf8x8[blk8x8];
        const int subMode = current.m_aiSubMbMode[blk8x8];
        if (subMode == kSubMbDirect || !current.usesList(blk8x8, list)) {
          if (subMode != kSubMbDirect && subMode != kSubMb8x8 && subMode != kSubMb8x4 && subMode != kSubMb4x8 &&
              subMode != kSubMb4x4) {
            return fail(StatusCode::Failure, "sub-macroblock mode %d", subMode);
          }
          continue;
        }
        switch (subMode) {
          case kSubMb8x8:
            RETURN_IF_FAILED(writer.writeMvd8x8(mb, list, block));
            break;
          case kSubMb8x4:
            RETURN_IF_FAILED(writer.writeMvd8x4(mb, list, block, 0));
            RETURN_IF_FAILED(writer.writeMvd8x4(mb, list, block, 4));
            break;
          case kSubMb4x8:
            RETURN_IF_FAILED(writer.writeMvd4x8(mb, list, block, 0));
            RETURN_IF_FAILED(writer.writeMvd4x8(mb, list, block, 1));
            break;
          case kSubMb4x4:
            for (const int offset : kSubOffsets) {
              RETURN_IF_FAILED(writer.writeMvd4x4(mb, list, block, offset));
            }
            break;
          default:
            return fail(StatusCode::Failure, "sub-macroblock mode %d", subMode);
        }
      }
      return StatusCode::Ok;
    default:
      return fail(StatusCode::Failure, "vector differences of macroblock mode %d", mode);
  }
}

StatusCode MbSyntaxCoder::writeResidual(MacroblockNeighbourhood& mb, bool transform8x8Allowed) {
  MbSyntaxWriterIf& writer = *m_pWriter;
  MacroblockData& current = mb.current();
  const bool baseMode = current.m_bBaseModeFlag;
  const int mode = current.m_iMbMode;
  const bool intra16x16 = current.isIntra16x16() && !baseMode;
  bool deltaQpNeeded = true;
  if (!intra16x16) {
    RETURN_IF_FAILED(writer.writeCbp(mb));
    deltaQpNeeded = ((current.m_uiCbp >> 24) & 0x3F) != 0;
  }
  const bool lumaCoded = !intra16x16 && current.getCbpLuma() != 0;
  if (transform8x8Allowed && lumaCoded) {
    if (!baseMode && mode >= kMbIntraNxN && mode <= 30) {
      return fail(StatusCode::Failure, "transform_size_8x8_flag of intra macroblock mode %d", mode);
    }
    RETURN_IF_FAILED(writer.writeTransform8x8Flag(mb));
  } else if (lumaCoded && current.m_bTransform8x8 && (baseMode || mode != kMbIntraNxN)) {
    return fail(StatusCode::Failure, "8x8 transform of macroblock mode %d where it cannot be signalled", mode);
  }
  if (deltaQpNeeded) {
    RETURN_IF_FAILED(writer.writeDeltaQp(mb));
  }
  // Only a macroblock inside the base layer's window sends it (InCropWindow, Annex G).
  if ((baseMode || mode < kMbIntraNxN) && mb.sliceHeader().adaptive_residual_prediction_flag &&
      mb.slice().sliceType != SliceType::I && current.m_bBaseLayerAvailable && hasBaseLayer(mb.sliceHeader())) {
    RETURN_IF_FAILED(writer.writeResidualPredictionFlag(mb));
  }

  if (intra16x16) {
    RETURN_IF_FAILED(writeIntra16x16Residual(mb, current.getIntra16x16LumaCbp()));
    return writeChroma(mb, current.getIntra16x16ChromaCbp());
  }
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    if (!current.getCbpLuma8x8(blk8x8)) {
      continue;
    }
    if (current.m_bTransform8x8) {
      RETURN_IF_FAILED(writer.writeLumaBlock8x8(mb, kFirstBlockOf8x8[blk8x8], 4 * blk8x8, MbSyntaxWriterIf::kLuma4x4));
    } else {
      for (int i = 0; i < 4; ++i) {
        RETURN_IF_FAILED(writeLumaBlock4x4(mb, kBlockIn8x8MajorOrder[4 * blk8x8 + i]));
      }
    }
  }
  return writeChroma(mb, current.getCbpChroma() & 3);
}

StatusCode MbSyntaxCoder::writeChroma(MacroblockNeighbourhood& mb, int chroma) {
  if (chroma == 0) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(writeChromaDc(mb));
  if (chroma == 2) {
    RETURN_IF_FAILED(writeChromaAcCb(mb));
    RETURN_IF_FAILED(writeChromaAcCr(mb));
  }
  return StatusCode::Ok;
}

StatusCode MbSyntaxCoder::writeLumaBlock4x4(MacroblockNeighbourhood& mb, int block) {
  return m_pWriter->writeLumaBlock(mb, block, MbSyntaxWriterIf::kLuma4x4);
}

StatusCode MbSyntaxCoder::writeChromaDc(MacroblockNeighbourhood& mb) {
  RETURN_IF_FAILED(m_pWriter->writeChromaBlock(mb, 0, MbSyntaxWriterIf::kChromaDc));
  return m_pWriter->writeChromaBlock(mb, 4, MbSyntaxWriterIf::kChromaDc);
}

StatusCode MbSyntaxCoder::writeChromaAcCb(MacroblockNeighbourhood& mb) {
  for (int block = 0; block < 4; ++block) {
    RETURN_IF_FAILED(m_pWriter->writeChromaBlock(mb, block, MbSyntaxWriterIf::kChromaAc));
  }
  return StatusCode::Ok;
}

StatusCode MbSyntaxCoder::writeChromaAcCr(MacroblockNeighbourhood& mb) {
  for (int block = 4; block < 8; ++block) {
    RETURN_IF_FAILED(m_pWriter->writeChromaBlock(mb, block, MbSyntaxWriterIf::kChromaAc));
  }
  return StatusCode::Ok;
}

StatusCode MbSyntaxCoder::writeIntra16x16Residual(MacroblockNeighbourhood& mb, bool acPresent) {
  RETURN_IF_FAILED(m_pWriter->writeLumaBlock(mb, 0, MbSyntaxWriterIf::kLumaDc));
  if (acPresent) {
    for (const int block : kBlockIn8x8MajorOrder) {
      RETURN_IF_FAILED(m_pWriter->writeLumaBlock(mb, block, MbSyntaxWriterIf::kLumaAc));
    }
  }
  return StatusCode::Ok;
}

StatusCode MbSyntaxCoder::encodeMotion(MacroblockNeighbourhood& mb, const MacroblockData& base) {
  if (!m_bPrepared) {
    return fail(StatusCode::Failure, "macroblock coded before its slice was prepared");
  }
  MbSyntaxWriterIf& writer = *m_pWriter;
  MacroblockData& current = mb.current();
  if (current.isIntra()) {
    return fail(StatusCode::Failure, "motion refinement of an intra macroblock");
  }
  RETURN_IF_FAILED(writer.writeBaseModeFlag(mb));
  if (current.m_bBaseModeFlag) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(writer.writeMbMode(mb));
  const int mode = current.m_iMbMode;
  if (current.is8x8Partitioned()) {
    RETURN_IF_FAILED(writer.writeBlockModes(mb));
  }
  const bool bSlice = mb.slice().sliceType == SliceType::B;
  const int lists = bSlice ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    if (mb.sliceHeader().adaptive_prediction_flag) {  // motion_refinement_flag
      RETURN_IF_FAILED(writeMotionPredFlagsIf(mb, mode, list, &base));
    }
  }
  for (int list = 0; list < lists; ++list) {
    RETURN_IF_FAILED(writeRefIndices(mb, mode, list));
  }
  for (int list = 0; list < lists; ++list) {
    RETURN_IF_FAILED(writeMvds(mb, mode, list));
  }
  return writer.writeResidualPredictionFlagRefinement(mb, ((base.m_uiCbp >> 24) & 0xFF) != 0);
}

}  // namespace h264
