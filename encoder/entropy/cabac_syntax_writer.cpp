/*
 * Turns the syntax elements of a macroblock into bins for the arithmetic coder and picks the
 * context of each. `openSlice` prepares contexts and coder, the element writers follow in syntax
 * order, `writeTerminatingBit` says whether the slice ends, and `closeSlice` flushes. Many
 * contexts depend on neighbouring macroblocks, so the writers also record skip flags, coded block
 * flags and coefficient counts in the current macroblock. `m_bPrevDeltaQpNonZero` carries over
 * from one macroblock to the next and picks the context of the next QP delta.
 */
#include "encoder/entropy/cabac_syntax_writer.h"

#include <algorithm>
#include <cstdlib>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/syntax/slice_header.h"

namespace h264 {

using namespace cabac;

namespace {

const uint8_t* scan4x4(const MacroblockNeighbourhood& mb) {
  // A decoder puts the levels back by the same choice of scan, so this must follow the
  // macroblock's field structure exactly as the residual contexts do.
  return mb.isFieldStructure() ? kFieldScan4x4.data() : kZigZag4x4.data();
}

}  // namespace

StatusCode CabacSyntaxWriter::initContexts(const SliceHeader& sliceHeader) {
  return initContexts(sliceHeader.slice_type, sliceHeader.cabac_init_idc, sliceHeader.getSliceQp());
}

StatusCode CabacSyntaxWriter::initEmbeddedContexts(const SliceHeader& sliceHeader, unsigned cabacInitIdc, int qp) {
  // Records the slice and clears the QP-delta history as `openSlice` does, but starts no coder and
  // writes no bits. `m_bSliceOpen` stays as it was, and cabac_init_idc and the QP come from the
  // caller instead of the header.
  m_pSliceHeader = &sliceHeader;
  m_eSliceType = static_cast<SliceType>(sliceHeader.slice_type);
  m_bPrevDeltaQpNonZero = false;
  return initContexts(sliceHeader.slice_type, cabacInitIdc, qp);
}

StatusCode CabacSyntaxWriter::initContexts(unsigned sliceType, unsigned cabacInitIdc, int sliceQp) {
  // The values are 0 for P, 1 for B and 2 for I. The alternative numbering 5 to 9 of the slice
  // header syntax is refused as well, so a caller must reduce it first.
  if (sliceType > 2) {
    return fail(StatusCode::Failure, "CABAC for slice type %u: SP and SI slices are not supported", sliceType);
  }
  if (cabacInitIdc > 2) {
    return fail(StatusCode::InvalidValue, "cabac_init_idc is %u; at most 2", cabacInitIdc);
  }
  // The H.264 start formula works on a QP of 0 to 51, so a value outside that range is clipped and
  // not refused.
  const int qp = std::clamp(sliceQp, 0, 51);
  const int16_t(*table)[2] = kCabacContextInit[sliceType == 2 ? 0 : 1 + cabacInitIdc];
  for (int i = 0; i < kCabacContextCount; ++i) {
    m_aContexts[i].init(table[i], qp);
  }
  // The contexts after the table start from one fixed pair. Its first number is the slope over QP,
  // so 0 makes the start the same at every QP; by the H.264 formula 64 gives state 0, the least
  // biased one.
  constexpr int16_t kEven[2] = {0, 64};
  for (int i = kCabacContextCount; i < kContextCount; ++i) {
    m_aContexts[i].init(kEven, qp);
  }
  if (sliceType != 2) {
    constexpr int16_t kResidualPrediction[4][2] = {{0, 100}, {0, 80}, {0, 50}, {0, 50}};
    for (int i = 0; i < 4; ++i) {
      m_aContexts[kCtxResidualPrediction + i].init(kResidualPrediction[i], qp);
    }
  }
  // Set for every slice type. As 40 is below 64, the context starts in state 63 - 40 = 23, leaning
  // to 0.
  constexpr int16_t kBilinear[2] = {0, 40};
  m_aContexts[kCtxBilinear].init(kBilinear, qp);
  return StatusCode::Ok;
}

// --- Slice control ---------------------------------------------------------------------------------------------------

StatusCode CabacSyntaxWriter::openSlice(const SliceHeader& sliceHeader) {
  if (m_pBitWriter == nullptr) {
    return fail(StatusCode::Failure, "CABAC writer used before init");
  }
  m_pSliceHeader = &sliceHeader;
  m_eSliceType = static_cast<SliceType>(sliceHeader.slice_type);
  // No QP delta precedes the first macroblock of a slice, so its context must not depend on the
  // slice before.
  m_bPrevDeltaQpNonZero = false;
  // Contexts come before the open mark: when the header is refused, this call neither marks the
  // slice open nor starts the coder.
  RETURN_IF_FAILED(initContexts(sliceHeader));
  m_bSliceOpen = true;
  return start();
}

StatusCode CabacSyntaxWriter::writeTerminatingBit(bool lastMacroblock) {
  // A 1 must be the last bin before `closeSlice`, whose flush writes out the interval that this
  // bin leaves.
  return encodeTerminate(lastMacroblock ? 1 : 0);
}

StatusCode CabacSyntaxWriter::closeSlice() {
  if (!m_bSliceOpen) {
    return StatusCode::Ok;
  }
  // Cleared before the flush, so a second call writes nothing, even after a flush that failed.
  m_bSliceOpen = false;
  return finish();
}

StatusCode CabacSyntaxWriter::alignWithOnes() {
  // Works on the bit writer alone and does not see bits the coder still gathers in its own byte,
  // so it fits before `start` or after `finish`. The same holds for `getPendingByte` and
  // `writeRaw`.
  return m_pBitWriter->alignWithOnes();
}

StatusCode CabacSyntaxWriter::getPendingByte(uint8_t& byte, int& numBits) const {
  return m_pBitWriter->getPendingByte(byte, numBits);
}

StatusCode CabacSyntaxWriter::writeRaw(uint32_t value, int numBits) {
  return m_pBitWriter->write(value & 0xFF, numBits);
}

// --- Macroblock type and prediction ----------------------------------------------------------------------------------

StatusCode CabacSyntaxWriter::writeSkipFlag(MacroblockNeighbourhood& mb, bool forceNotSkipped) {
  MacroblockData& current = mb.current();
  if (m_eSliceType == SliceType::I) {
    current.m_bSkipFlag = 0;
    return StatusCode::Ok;
  }
  // With `forceNotSkipped` a 0 is coded even for a macroblock that would qualify for skipping, and
  // its other elements must then follow.
  const bool skipped = !forceNotSkipped && isSkippedMacroblock(mb);
  const int offset = m_eSliceType == SliceType::B ? kCtxSkipB : kCtxSkipP;
  RETURN_IF_FAILED(bin(skipped, offset + mb.ctxIncSkipFlag()));
  current.m_bSkipFlag = skipped;
  if (skipped) {
    // A skipped macroblock sends no mb_qp_delta and counts as a delta of 0 when the next one picks
    // its context.
    m_bPrevDeltaQpNonZero = false;
  }
  return StatusCode::Ok;
}

StatusCode CabacSyntaxWriter::writeFieldFlag(MacroblockNeighbourhood& mb) {
  return bin(mb.current().m_bFieldMb ? 1 : 0, kCtxMbField + mb.ctxIncMbFieldFlag());
}

StatusCode CabacSyntaxWriter::writeBaseModeFlag(MacroblockNeighbourhood& mb) {
  return bin(mb.current().m_bBaseModeFlag ? 1 : 0, kCtxBaseMode + mb.ctxIncBaseModeFlag());
}

StatusCode CabacSyntaxWriter::writeIntraMbType(int code, int ctxOffset, bool prefixOfI, MacroblockNeighbourhood& mb) {
  // Tables 9-36 and 9-39: in I slices the bins of mb_type; in P and B slices the suffix after the intra prefix.
  RETURN_IF_FAILED(bin(code != 0, prefixOfI ? ctxOffset + mb.ctxIncMbTypeI() : ctxOffset));
  if (code == 0) {
    return StatusCode::Ok;  // I_NxN
  }
  // This bin takes the terminating path because a 1, for I_PCM, ends the arithmetic code word.
  // `writePcmSamples` relies on that when it flushes and restarts the coder.
  RETURN_IF_FAILED(encodeTerminate(code == 25));
  if (code == 25) {
    return StatusCode::Ok;  // I_PCM
  }
  // Codes 1 to 24 are the Intra16x16 types: 12 for coded luma, 4 for each step of chroma, plus the
  // prediction mode. Code 18 gives type 17 = 12 + 4 + 1, so luma 1, chroma 1 and prediction 1.
  const int type = code - 1;
  const int luma = type / 12;
  const int chroma = (type / 4) % 3;
  const int prediction = type % 4;
  if (prefixOfI) {
    RETURN_IF_FAILED(bin(luma, ctxOffset + 3));
    RETURN_IF_FAILED(bin(chroma != 0, ctxOffset + 4));
    if (chroma != 0) {
      RETURN_IF_FAILED(bin(chroma == 2, ctxOffset + 5));
    }
    RETURN_IF_FAILED(bin(prediction >> 1, ctxOffset + 6));
    return bin(prediction & 1, ctxOffset + 7);
  }
  RETURN_IF_FAILED(bin(luma, ctxOffset + 1));
  RETURN_IF_FAILED(bin(chroma != 0, ctxOffset + 2));
  if (chroma != 0) {
    RETURN_IF_FAILED(bin(chroma == 2, ctxOffset + 2));
  }
  RETURN_IF_FAILED(bin(prediction >> 1, ctxOffset + 3));
  return bin(prediction & 1, ctxOffset + 3);
}

StatusCode CabacSyntaxWriter::writeMbMode(MacroblockNeighbourhood& mb) {
  MacroblockData& current = mb.current();
  // The block writers set counts only for blocks they code, so the others must start from zero
  // here.
  current.m_pCoeff->setAllCoeffCounts(0);
  const int typeCode = mb.getMbTypeCode();
  if (typeCode < 0) {
    return fail(StatusCode::Failure, "macroblock mode %d has no mb_type", current.m_iMbMode);
  }
  switch (m_eSliceType) {
    case SliceType::I:
      return writeIntraMbType(typeCode, kCtxMbTypeI, true, mb);
    case SliceType::P: {
      const int code = typeCode - 1;
      if (code >= 5) {
        RETURN_IF_FAILED(bin(1, kCtxMbTypeP));
        return writeIntraMbType(code - 5, kCtxMbTypeSuffixP, false, mb);
      }
      // 000 16x16, 011 16x8, 010 8x16, 001 8x8.
      switch (code) {
        case 0:
          RETURN_IF_FAILED(bin(0, kCtxMbTypeP));
          RETURN_IF_FAILED(bin(0, kCtxMbTypeP + 1));
          return bin(0, kCtxMbTypeP + 2);
        case 1:
        case 2:
          RETURN_IF_FAILED(bin(0, kCtxMbTypeP));
          RETURN_IF_FAILED(bin(1, kCtxMbTypeP + 1));
          // The context of the third bin depends on the second: offset 3 after a 1 as here, offset
          // 2 after a 0 as in the other cases.
          return bin(code == 1, kCtxMbTypeP + 3);
        case 3:
          RETURN_IF_FAILED(bin(0, kCtxMbTypeP));
          RETURN_IF_FAILED(bin(0, kCtxMbTypeP + 1));
          return bin(1, kCtxMbTypeP + 2);
        default:
          return fail(StatusCode::Failure, "P_8x8ref0 has no CABAC binarisation");
      }
    }
    case SliceType::B: {
      const int code = typeCode - 1;
      RETURN_IF_FAILED(bin(code != 0, kCtxMbTypeB + mb.ctxIncMbTypeB()));
      if (code == 0) {
        return StatusCode::Ok;  // B_Direct_16x16
      }
      // Codes 1 and 2 need just one bin after this one: code 1 becomes 1 0 0 and code 2 becomes 1
      // 0 1.
      RETURN_IF_FAILED(bin(code > 2, kCtxMbTypeB + 3));
      if (code <= 2) {
        return bin(code - 1, kCtxMbTypeB + 5);
      }
      // Larger codes begin with 1 1 and go on with the four bins of `bits`; codes 12 to 21 add a
      // fifth in `extra`. Code 15 gives bits = 8 + 1 = 9 and extra = 1, so the whole string is 1 1
      // 1 0 0 1 1.
      int bits = 0;
      int extra = -1;
      if (code <= 10) {
        bits = code - 3;
      } else if (code == 11) {
        // Codes 12 to 21 use the patterns 8 to 12, which leaves 13 to 15 for the intra prefix and
        // for codes 11 and 22. A decoder tells from these four bins whether more follow.
        bits = 14;
      } else if (code == 22) {
        bits = 15;
      } else if (code >= 23) {
        bits = 13;
      } else {
        bits = 8 + ((code - 12) >> 1);
        extra = (code - 12) & 1;
      }
      RETURN_IF_FAILED(bin((bits >> 3) & 1, kCtxMbTypeB + 4));
      RETURN_IF_FAILED(bin((bits >> 2) & 1, kCtxMbTypeB + 5));
      RETURN_IF_FAILED(bin((bits >> 1) & 1, kCtxMbTypeB + 5));
      RETURN_IF_FAILED(bin(bits & 1, kCtxMbTypeB + 5));
      if (extra >= 0) {
        return bin(extra, kCtxMbTypeB + 5);
      }
      if (code >= 23) {
        return writeIntraMbType(code - 23, kCtxMbTypeSuffixB, false, mb);
      }
      return StatusCode::Ok;
    }
    default:
      return fail(StatusCode::Failure, "CABAC mb_type in a slice of type %d", static_cast<int>(m_eSliceType));
  }
}

StatusCode CabacSyntaxWriter::writeBlockModes(MacroblockNeighbourhood& mb) {
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    const int code = mb.getSubMbTypeCode(blk8x8);
    if (code < 0) {
      return fail(StatusCode::Failure, "sub-macroblock mode %d has no sub_mb_type", mb.current().m_aiSubMbMode[blk8x8]);
    }
    if (m_eSliceType != SliceType::B) {
      // 1 8x8, 00 8x4, 011 4x8, 010 4x4.
      RETURN_IF_FAILED(bin(code == 0, kCtxSubMbTypeP));
      if (code == 0) {
        continue;
      }
      RETURN_IF_FAILED(bin(code != 1, kCtxSubMbTypeP + 1));
      if (code != 1) {
        RETURN_IF_FAILED(bin(code == 2, kCtxSubMbTypeP + 2));
      }
      continue;
    }
    RETURN_IF_FAILED(bin(code != 0, kCtxSubMbTypeB));
    if (code == 0) {
      continue;
    }
    RETURN_IF_FAILED(bin(code > 2, kCtxSubMbTypeB + 1));
    if (code <= 2) {
      RETURN_IF_FAILED(bin(code - 1, kCtxSubMbTypeB + 3));
      continue;
    }
    // Codes 3 to 6 are 1 1 0 and two bits, 7 to 10 are 1 1 1 0 and two bits, 11 and 12 are 1 1 1 1
    // and one bit. Code 9 becomes 1 1 1 0 1 0.
    RETURN_IF_FAILED(bin(code > 6, kCtxSubMbTypeB + 2));
    if (code <= 6) {
      RETURN_IF_FAILED(bin((code - 3) >> 1, kCtxSubMbTypeB + 3));
      RETURN_IF_FAILED(bin((code - 3) & 1, kCtxSubMbTypeB + 3));
    } else if (code <= 10) {
      RETURN_IF_FAILED(bin(0, kCtxSubMbTypeB + 3));
      RETURN_IF_FAILED(bin((code - 7) >> 1, kCtxSubMbTypeB + 3));
      RETURN_IF_FAILED(bin((code - 7) & 1, kCtxSubMbTypeB + 3));
    } else {
      RETURN_IF_FAILED(bin(1, kCtxSubMbTypeB + 3));
      RETURN_IF_FAILED(bin(code - 11, kCtxSubMbTypeB + 3));
    }
  }
  return StatusCode::Ok;
}

StatusCode CabacSyntaxWriter::writeResidualPredictionFlag(MacroblockNeighbourhood& mb) {
  const MacroblockData& current = mb.current();
  // Only bit 0 of the mask is coded. The first two contexts separate macroblocks with and without
  // base mode; the refinement variant uses the next two, chosen by whether the base has a
  // residual.
  return bin(current.m_usResidualPredictionMask & 1, kCtxResidualPrediction + (current.m_bBaseModeFlag ? 0 : 1));
}

StatusCode CabacSyntaxWriter::writeResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool baseHasResidual) {
  return bin(mb.current().m_usResidualPredictionMask & 1, kCtxResidualPrediction + (baseHasResidual ? 2 : 3));
}

StatusCode CabacSyntaxWriter::writeAuxMbFlag(MacroblockNeighbourhood& mb) {
  // The bin carries the bilinear prediction flag on a single context, whatever the neighbours
  // hold.
  return bin(mb.current().m_bBilinearPrediction ? 1 : 0, kCtxBilinear);
}

// --- Motion ----------------------------------------------------------------------------------------------------------

StatusCode CabacSyntaxWriter::writeMvdComponent(int ctxBase, int sum, int value) {
  // Prefix TU with cMax 9 on the contexts of ctxIdxInc 0..6, suffix UEG3, sign in bypass (clause 9.3.2.3).
  const int magnitude = std::abs(value);
  // The three contexts of the first bin stand for a `sum` below 3, from 3 to 32, and above 32, so
  // a larger neighbouring motion difference moves to another statistic.
  RETURN_IF_FAILED(bin(magnitude != 0, ctxBase + (sum < 3 ? 0 : sum <= 32 ? 1 : 2)));
  if (magnitude == 0) {
    return StatusCode::Ok;
  }
  CabacContextState* const contexts[4] = {&m_aContexts[ctxBase + 3], &m_aContexts[ctxBase + 4],
                                          &m_aContexts[ctxBase + 5], &m_aContexts[ctxBase + 6]};
  // For -5 the first bin was 1, the prefix gets 4 and writes 1 1 1 1 0, and the sign follows as 1.
  // Zero has returned before this point, since it has no sign.
  RETURN_IF_FAILED(writeMvdPrefix(static_cast<uint32_t>(magnitude - 1), contexts));
  return encodeBypass(value < 0 ? 1 : 0);
}

StatusCode CabacSyntaxWriter::writeMvd(MacroblockNeighbourhood& mb, int list, int block) {
  const MotionVector& mvd = mb.current().m_apMvd[list]->m_aMv[block];
  // The horizontal component goes first, as the syntax demands. Each component has its own set of
  // contexts and its own neighbour sum.
  RETURN_IF_FAILED(writeMvdComponent(kCtxMvdX, mb.getMvdSum(list, block, 0), mvd.x));
  return writeMvdComponent(kCtxMvdY, mb.getMvdSum(list, block, 1), mvd.y);
}

StatusCode CabacSyntaxWriter::writeRefIdx(MacroblockNeighbourhood& mb, int list, int block) {
  // The motion data hold the index one above ref_idx, so a stored 0 becomes -1 and is refused
  // below, as is an index beyond the active references.
  const int refIdx = mb.current().m_apMotion[list]->getRefIdx(block) - 1;
  const int count = mb.getNumRefIdxActive(list);
  if (refIdx < 0 || refIdx >= count) {
    return fail(StatusCode::Failure, "ref_idx_l%d is %d; the list has %d active references", list, refIdx, count);
  }
  // Unary: ctxIdxInc from the neighbours, then 4, then 5 for every later bin.
  RETURN_IF_FAILED(bin(refIdx > 0, kCtxRefIdx + mb.ctxIncRefIdx(list, block)));
  if (refIdx == 0) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(bin(refIdx > 1, kCtxRefIdx + 4));
  if (refIdx == 1) {
    return StatusCode::Ok;
  }
  // A ref_idx of 3 comes out as 1 1 1 0: two bins above, one from this loop and the closing 0. A
  // ref_idx of 2 skips the loop.
  for (int i = 2; i < refIdx; ++i) {
    RETURN_IF_FAILED(bin(1, kCtxRefIdx + 5));
  }
  return bin(0, kCtxRefIdx + 5);
}

StatusCode CabacSyntaxWriter::writeRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) {
  // The partition shape does not change the bins. `block` alone selects the stored index and the
  // neighbours for the context, which is why the four variants share one routine.
  return writeRefIdx(mb, list, block);
}
StatusCode CabacSyntaxWriter::writeRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) {
  return writeRefIdx(mb, list, block);
}
StatusCode CabacSyntaxWriter::writeRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) {
  return writeRefIdx(mb, list, block);
}
StatusCode CabacSyntaxWriter::writeRefIdx16x16(MacroblockNeighbourhood& mb, int list) {
  return writeRefIdx(mb, list, 0);
}

StatusCode CabacSyntaxWriter::writeMotionPredFlag(MacroblockNeighbourhood& mb, int list, int block) {
  return bin(mb.current().m_apMotion[list]->getMotionPredFlag(block) ? 1 : 0, kCtxMotionPrediction + 4 * list);
}

// --- Macroblock-level elements ---------------------------------------------------------------------------------------

StatusCode CabacSyntaxWriter::writeCbp(MacroblockNeighbourhood& mb) {
  // Clause 9.3.3.1.1.4: condTermFlagN is 1 when the neighbouring 8x8 block has no luma levels coded.
  const MacroblockData& current = mb.current();
  // The pattern sits in the top byte: bits 24 to 27 hold one luma bit per 8x8 block, bits 28 and
  // 29 the chroma value.
  const int luma = static_cast<int>((current.m_uiCbp >> 24) & 0xF);
  const int chroma = static_cast<int>((current.m_uiCbp >> 28) & 3);
  if (chroma == 3) {
    return fail(StatusCode::Failure, "coded_block_pattern with chroma value 3");
  }
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    const int first = kFirstBlockOf8x8[blk8x8];
    // Blocks 1 and 3 have their left neighbour inside this macroblock, blocks 2 and 3 their upper
    // one, so those bits come from the pattern itself. With blocks 0 and 2 coded, block 3 sees
    // left 1 and above 0 and uses context offset 2.
    const int left = (blk8x8 & 1) != 0 ? (luma >> (blk8x8 - 1)) & 1 : mb.getLeftCbpLumaBit(first);
    const int above = blk8x8 >= 2 ? (luma >> (blk8x8 - 2)) & 1 : mb.getAboveCbpLumaBit(first);
    RETURN_IF_FAILED(bin((luma >> blk8x8) & 1, kCtxCbpLuma + (left == 0 ? 1 : 0) + (above == 0 ? 2 : 0)));
  }
  const int leftChroma = mb.getLeftCbpChroma();
  const int aboveChroma = mb.getAboveCbpChroma();
  // Chroma contexts count the other way round from luma: a neighbour with coded chroma raises the
  // offset. The second bin has its own four contexts and looks only for neighbours with value 2.
  RETURN_IF_FAILED(bin(chroma != 0, kCtxCbpChroma + (leftChroma != 0 ? 1 : 0) + (aboveChroma != 0 ? 2 : 0)));
  if (chroma != 0) {
    RETURN_IF_FAILED(bin(chroma == 2, kCtxCbpChroma + 4 + (leftChroma == 2 ? 1 : 0) + (aboveChroma == 2 ? 2 : 0)));
  }
  if (luma == 0 && chroma == 0) {
    // With nothing coded no mb_qp_delta follows, so the next macroblock must see a delta of 0.
    m_bPrevDeltaQpNonZero = false;
  }
  return StatusCode::Ok;
}

StatusCode CabacSyntaxWriter::writeTransform8x8Flag(MacroblockNeighbourhood& mb) {
  return bin(mb.current().m_bTransform8x8 ? 1 : 0, kCtxTransform8x8 + mb.ctxIncTransform8x8Flag());
}

StatusCode CabacSyntaxWriter::writeDeltaQp(MacroblockNeighbourhood& mb) {
  // QP differences wrap modulo 52 into -26 to 25: QP 50 against a prediction of 2 gives 48, which
  // is sent as -4.
  int delta = static_cast<int>(mb.current().m_ucQp) - static_cast<int>(mb.getQpPred());
  if (delta > 25) {
    delta -= 52;
  } else if (delta < -26) {
    delta += 52;
  }
  RETURN_IF_FAILED(bin(delta != 0, kCtxDeltaQp + (m_bPrevDeltaQpNonZero ? 1 : 0)));
  // Updated only now, because the bin above still needed the value left by the previous
  // macroblock.
  m_bPrevDeltaQpNonZero = delta != 0;
  if (delta == 0) {
    return StatusCode::Ok;
  }
  // Deltas 1, -1, 2, -2 map to 1, 2, 3, 4. Delta 2 maps to 3; its first bin is already out, so
  // `writeUnary` gets 2 and completes 1 1 1 0, with the second bin on offset 2 and later ones on
  // offset 3.
  const uint32_t mapped = delta > 0 ? static_cast<uint32_t>(2 * delta - 1) : static_cast<uint32_t>(-2 * delta);
  return writeUnary(mapped - 1, &m_aContexts[kCtxDeltaQp + 2], 1);
}

StatusCode CabacSyntaxWriter::writeIntraPredModeLuma(MacroblockNeighbourhood& mb, int block) {
  const int code = mb.getIntraPredModeCode(block);
  // A negative code means that the mode equals its prediction: a single 1 says so and no remainder
  // follows.
  RETURN_IF_FAILED(bin(code < 0, kCtxPrevIntraMode));
  if (code < 0) {
    return StatusCode::Ok;
  }
  if (code > 7) {
    return fail(StatusCode::Failure, "rem_intra_pred_mode is %d; at most 7", code);
  }
  // The remainder goes out least significant bit first, all on one context: 6 becomes 0, 1, 1.
  RETURN_IF_FAILED(bin(code & 1, kCtxRemIntraMode));
  RETURN_IF_FAILED(bin((code >> 1) & 1, kCtxRemIntraMode));
  return bin((code >> 2) & 1, kCtxRemIntraMode);
}

StatusCode CabacSyntaxWriter::writeIntraPredModeChroma(MacroblockNeighbourhood& mb) {
  const int mode = mb.current().m_ucIntraChromaPredMode;
  if (mode > 3) {
    return fail(StatusCode::Failure, "intra_chroma_pred_mode is %d; at most 3", mode);
  }
  RETURN_IF_FAILED(bin(mode != 0, kCtxIntraChroma + mb.ctxIncIntraChromaPredMode()));
  if (mode == 0) {
    return StatusCode::Ok;
  }
  // Mode 1 becomes 1 0 and mode 3 becomes 1 1 1 without a closing zero, as mode - 1 has reached
  // the maximum of 2. The offset of 0 keeps the later bins on one context.
  return writeUnaryMax(static_cast<uint32_t>(mode - 1), &m_aContexts[kCtxIntraChroma + 3], 0, 2);
}

StatusCode CabacSyntaxWriter::writePcmSamples(MacroblockNeighbourhood& mb) {
  // The terminating bin of I_PCM's mb_type has been coded: flush, then the samples at a byte boundary.
  RETURN_IF_FAILED(finish());
  // This 1 completes the flush of the code word, which `finish` leaves one bit short. The zero
  // bits after it reach the byte boundary that the samples need.
  RETURN_IF_FAILED(m_pBitWriter->write(1, 1));
  RETURN_IF_FAILED(m_pBitWriter->alignWithZeros());  // pcm_alignment_zero_bit
  MacroblockData& current = mb.current();
  // I_PCM counts as fully coded when later blocks choose their contexts, so all 31 flags are set
  // and the coefficient counts are 16.
  current.m_uiCodedBlockFlags = 0x7FFFFFFF;
  current.m_pCoeff->setAllCoeffCounts(16);
  // The samples lie as packed bytes at the start of the coefficient store: 256 luma and 2 * 64
  // chroma samples make 384.
  RETURN_IF_FAILED(m_pBitWriter->writeBytes(reinterpret_cast<const uint8_t*>(current.m_pCoeff->m_asCoeff.data()), 384));
  m_bPrevDeltaQpNonZero = false;
  // The coder's interval starts afresh after the samples, while the contexts keep their adapted
  // states. The writer is at a byte boundary here, so `start` adds no alignment bits.
  return start();
}

// --- Residual blocks, clause 9.3.2.7 and 9.3.3.1.3 -------------------------------------------------------------------

StatusCode CabacSyntaxWriter::writeResidualLevels(int category, int maxCoeff, bool field, const int16_t* levels) {
  int significanceBase = 0;
  int lastBase = 0;
  int levelBase = 0;
  const uint8_t* significanceMap = nullptr;
  const uint8_t* lastMap = nullptr;
  // The 64 positions of an 8x8 block share contexts through lookup maps. Smaller blocks use the
  // position itself as the offset, except chroma DC, which stops at 2.
  if (category == kCatLuma8x8) {
    significanceBase = field ? kCtxSignificance8x8Field : kCtxSignificance8x8Frame;
    lastBase = field ? kCtxLast8x8Field : kCtxLast8x8Frame;
    levelBase = kCtxLevel8x8;
    significanceMap = field ? kSignificance8x8Field : kSignificance8x8Frame;
    lastMap = kLast8x8;
  } else {
    significanceBase = (field ? kCtxSignificanceField : kCtxSignificanceFrame) + kSignificanceOffset[category];
    lastBase = (field ? kCtxLastField : kCtxLastFrame) + kSignificanceOffset[category];
    levelBase = kCtxLevel + kLevelOffset[category];
  }
  // At least one level must be nonzero. With none, the significance bins would make a decoder
  // infer a level at the last position, and no bins for it would follow.
  int last = maxCoeff - 1;
  while (last > 0 && levels[last] == 0) {
    --last;
  }
  // The last position gets no bin: when no earlier level is marked as last, a decoder infers that
  // it is significant. Levels 3, 0, -1, 0 give 1 0 for the 3, 0 for the zero and 1 1 for the -1,
  // which ends the loop.
  for (int i = 0; i < maxCoeff - 1; ++i) {
    const int significanceInc = significanceMap != nullptr ? significanceMap[i]
                                : category == kCatChromaDc ? std::min(i, 2)
                                                           : i;
    const bool significant = levels[i] != 0;
    RETURN_IF_FAILED(bin(significant, significanceBase + significanceInc));
    if (significant) {
      const int lastInc = lastMap != nullptr ? lastMap[i] : category == kCatChromaDc ? std::min(i, 2) : i;
      RETURN_IF_FAILED(bin(i == last, lastBase + lastInc));
      if (i == last) {
        break;
      }
    }
  }
  int greaterThanOne = 0;
  int equalToOne = 0;
  const int restLimit = category == kCatChromaDc ? 3 : 4;
  // Levels go out from the highest scan position down, the end where small magnitudes are usual.
  // The two counters of levels already coded then steer the contexts of the larger ones.
  for (int k = last; k >= 0; --k) {
    const int level = levels[k];
    if (level == 0) {
      continue;
    }
    const uint32_t magnitudeMinus1 = static_cast<uint32_t>(std::abs(level) - 1);
    // For 3, 0, -1, 0 the -1 comes first, a 0 on offset 1, then the 3, a 1 on offset 2. After a
    // first magnitude above 1 the offset stays 0 for the rest of the block.
    RETURN_IF_FAILED(bin(magnitudeMinus1 != 0, levelBase + (greaterThanOne != 0 ? 0 : std::min(4, 1 + equalToOne))));
    if (magnitudeMinus1 != 0) {
      // The level 3 passes 1 and gets the bins 1 0. Offsets 5 to 9 follow the number of larger
      // levels so far; chroma DC, with at most four levels, stops at 8.
      RETURN_IF_FAILED(
          writeLevelPrefix(magnitudeMinus1 - 1, m_aContexts[levelBase + 5 + std::min(restLimit, greaterThanOne)]));
      ++greaterThanOne;
    } else {
      ++equalToOne;
    }
    RETURN_IF_FAILED(encodeBypass(level < 0 ? 1 : 0));
  }
  return StatusCode::Ok;
}

StatusCode CabacSyntaxWriter::writeLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) {
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  const bool field = mb.isFieldStructure();
  const uint8_t* scan = scan4x4(mb);
  int16_t levels[16];
  int total = 0;
  if (type == kLumaDc) {
    // The DC levels are every sixteenth coefficient of the store, picked in scan order, so the
    // second one is at 16 * scan[1].
    for (int k = 0; k < 16; ++k) {
      levels[k] = record.m_asCoeff[16 * scan[k]];
      total += levels[k] != 0;
    }
    RETURN_IF_FAILED(
        bin(total != 0, kCtxCodedBlockFlag + kCodedBlockFlagOffset[kCatLumaDc] + mb.ctxIncCodedBlockFlag(kCbfLumaDc)));
    // Recorded because the contexts of coded_block_flag in neighbouring blocks depend on it. With
    // a total of 0, the bin above is all that is written for the block.
    current.setCodedBlockFlagBit(kCbfLumaDc, total != 0);
    return total != 0 ? writeResidualLevels(kCatLumaDc, 16, field, levels) : StatusCode::Ok;
  }
  if (type != kLumaAc && type != kLuma4x4) {
    return fail(StatusCode::Failure, "luma residual block of type %d", static_cast<int>(type));
  }
  // An AC block leaves out its DC level, which has a block of its own: 15 levels from scan
  // position 1, so levels[0] is coefficients[scan[1]].
  const int start = type == kLumaAc ? 1 : 0;
  const int count = 16 - start;
  const int category = type == kLumaAc ? kCatLumaAc : kCatLuma4x4;
  const int16_t* coefficients = record.lumaBlock(block);
  for (int k = 0; k < count; ++k) {
    levels[k] = coefficients[scan[k + start]];
    total += levels[k] != 0;
  }
  RETURN_IF_FAILED(
      bin(total != 0, kCtxCodedBlockFlag + kCodedBlockFlagOffset[category] + mb.ctxIncCodedBlockFlag(block)));
  current.setCodedBlockFlagBit(block, total != 0);
  record.m_aucTotalCoeff[block] = static_cast<uint8_t>(total);
  return total != 0 ? writeResidualLevels(category, count, field, levels) : StatusCode::Ok;
}

StatusCode CabacSyntaxWriter::writeChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) {
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  // Blocks 0 to 3 belong to the first chroma component and 4 to 7 to the second: block 6 is
  // component 1, block 2 within it. The record counts chroma components from 1.
  const int component = block >> 2;
  const bool field = mb.isFieldStructure();
  int16_t levels[16];
  int total = 0;
  if (type == kChromaDc) {
    // The four DC levels go in block order without a scan table; `field` still matters for them,
    // as it selects the contexts.
    for (int k = 0; k < 4; ++k) {
      levels[k] = record.chromaBlock(component + 1, k)[0];
      total += levels[k] != 0;
    }
    const int bit = kCbfCbDc + component;
    RETURN_IF_FAILED(
        bin(total != 0, kCtxCodedBlockFlag + kCodedBlockFlagOffset[kCatChromaDc] + mb.ctxIncCodedBlockFlag(bit)));
    current.setCodedBlockFlagBit(bit, total != 0);
    return total != 0 ? writeResidualLevels(kCatChromaDc, 4, field, levels) : StatusCode::Ok;
  }
  if (type != kChromaAc) {
    return fail(StatusCode::Failure, "chroma residual block of type %d", static_cast<int>(type));
  }
  const uint8_t* scan = scan4x4(mb);
  const int16_t* coefficients = record.chromaBlock(component + 1, block & 3);
  for (int k = 0; k < 15; ++k) {
    levels[k] = coefficients[scan[k + 1]];
    total += levels[k] != 0;
  }
  const int bit = kCbfCbAc + block;
  RETURN_IF_FAILED(
      bin(total != 0, kCtxCodedBlockFlag + kCodedBlockFlagOffset[kCatChromaAc] + mb.ctxIncCodedBlockFlag(bit)));
  current.setCodedBlockFlagBit(bit, total != 0);
  // The counts of both components lie in one run, so `block` from 0 to 7 indexes them directly.
  record.m_aucTotalCoeff[MbCoefficientRecord::kCountCb + block] = static_cast<uint8_t>(total);
  return total != 0 ? writeResidualLevels(kCatChromaAc, 15, field, levels) : StatusCode::Ok;
}

StatusCode CabacSyntaxWriter::writeLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int, ResidualType type) {
  if (type != kLuma4x4) {
    return fail(StatusCode::Failure, "8x8 luma residual block of type %d", static_cast<int>(type));
  }
  MacroblockData& current = mb.current();
  // `block` is a 4x4 index and is turned into its quadrant here; the unnamed parameter has no
  // effect.
  const int blk8x8 = kBlock8x8Of[block];
  // No coded_block_flag for 8x8 blocks in 4:2:0: the quadrant's four 4x4 blocks count as coded.
  current.m_uiCodedBlockFlags |= kQuadrantMask[blk8x8] | (1u << (kCbfLuma8x8 + blk8x8));
  const bool field = mb.isFieldStructure();
  const uint8_t* scan = field ? kFieldScan8x8.data() : kZigZag8x8.data();
  const int16_t* coefficients = current.m_pCoeff->luma8x8Block(blk8x8);
  int16_t levels[64];
  for (int k = 0; k < 64; ++k) {
    levels[k] = coefficients[scan[k]];
  }
  // No bin can announce an empty block here, so the caller must pass only quadrants that hold a
  // nonzero level.
  return writeResidualLevels(kCatLuma8x8, 64, field, levels);
}

}  // namespace h264
