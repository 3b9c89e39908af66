/*
 * Decodes the syntax elements of a macroblock from CABAC bins and stores them in the current
 * macroblock, where later elements and neighbours find them for their context choice. startSlice()
 * sets the context states and starts the arithmetic decoder; the readers then have to run in
 * bitstream order, as each bin changes both. Longer readers work on a local copy of the engine
 * window and must write it back before anything uses the engine's own. The flag that the last
 * mb_qp_delta was non-zero is carried from macroblock to macroblock. Past the end of the data the
 * engine delivers zeros, so truncation shows up only in the overrun checks.
 */
#include "decoder/entropy/cabac_syntax_reader.h"

#include <algorithm>
#include <bit>

#include "common/macroblock/block_index.h"
#include "common/macroblock/cabac_tables.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/syntax/slice_header.h"

namespace h264 {

using namespace cabac;

namespace {

// The largest magnitude that fits int16_t with either sign.
constexpr int kMaxLevel = 32767;
constexpr int kMinQpDelta = -26;
constexpr int kMaxQpDelta = 25;

}  // namespace

// Compares the engine's own window with the data size, so a local window must be written back
// first. Several one-bin readers skip this check and leave an overrun to the next reader that
// makes it.
StatusCode CabacSyntaxReader::checkOverrun(const char* element) const {
  if (hasOverrun()) [[unlikely]] {
    return fail(StatusCode::EndOfBitstream, "%s: CABAC decoding ran past the end of the slice data", element);
  }
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::initContexts(const SliceHeader& sliceHeader) {
  return initContexts(sliceHeader.slice_type, sliceHeader.cabac_init_idc, sliceHeader.getSliceQp());
}

// Prepares contexts and slice state like startSlice(), but leaves the arithmetic decoder where it
// is and takes cabac_init_idc and QP from the caller instead of the header.
StatusCode CabacSyntaxReader::initEmbeddedContexts(const SliceHeader& sliceHeader, unsigned cabacInitIdc, int qp) {
  m_eSliceType = static_cast<SliceType>(sliceHeader.slice_type);
  m_bPrevDeltaQpNonZero = false;
  return initContexts(sliceHeader.slice_type, cabacInitIdc, qp);
}

StatusCode CabacSyntaxReader::initContexts(unsigned sliceType, unsigned cabacInitIdc, int sliceQp) {
  // Only the values 0 (P), 1 (B) and 2 (I) pass; the equivalent codes 5 to 9 have to be reduced by
  // the caller.
  if (sliceType > 2) {
    return fail(StatusCode::Failure, "CABAC for slice type %u: SP and SI slices are not supported", sliceType);
  }
  if (cabacInitIdc > 2) {
    return fail(StatusCode::InvalidValue, "cabac_init_idc is %u; at most 2", cabacInitIdc);
  }
  const int qp = std::clamp(sliceQp, 0, 51);
  const int16_t(*table)[2] = kCabacContextInit[sliceType == 2 ? 0 : 1 + cabacInitIdc];
  for (int i = 0; i < kCabacContextCount; ++i) {
    m_aContexts[i].init(table[i], qp);
  }
  const bool intra = sliceType == 2;
  // In the standard's (m, n) form, m = 0 makes the start independent of QP, and n = 64 gives
  // pStateIdx 0, the even probability.
  constexpr int16_t kEven[2] = {0, 64};
  // Runs before the specific starts below, so that those are the ones that last.
  for (int i = kCabacContextCount; i < kContextCount; ++i) {
    m_aContexts[i].init(kEven, qp);
  }
  if (!intra) {
    // By the same formula 100 and 80 start at pStateIdx 36 and 16 with valMPS 1, while 50 starts
    // at 13 with valMPS 0.
    constexpr int16_t kResidualPrediction[4][2] = {{0, 100}, {0, 80}, {0, 50}, {0, 50}};
    for (int i = 0; i < 4; ++i) {
      m_aContexts[kCtxResidualPrediction + i].init(kResidualPrediction[i], qp);
    }
  }
  constexpr int16_t kBilinear[2] = {0, 40};
  m_aContexts[kCtxBilinear].init(kBilinear, qp);
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::startSlice(const SliceHeader& sliceHeader) {
  // start() dereferences the reader without a check of its own.
  if (getBitReader() == nullptr) {
    return fail(StatusCode::Failure, "CABAC reader used before init");
  }
  m_bPrevDeltaQpNonZero = false;
  m_eSliceType = static_cast<SliceType>(sliceHeader.slice_type);
  RETURN_IF_FAILED(initContexts(sliceHeader));
  // Comes last because it fetches the first bytes of slice data; it also skips the alignment bits
  // before them.
  return start();
}

StatusCode CabacSyntaxReader::readSkipFlag(MacroblockNeighbourhood& mb, bool& skipped) {
  MacroblockData& current = mb.current();
  skipped = false;
  if (m_eSliceType != SliceType::I) {
    const int offset = m_eSliceType == SliceType::B ? kCtxSkipB : kCtxSkipP;
    skipped = bin(offset + mb.ctxIncSkipFlag()) != 0;
  }
  current.m_bSkipFlag = skipped;
  if (skipped) {
    // A skipped macroblock has neither mb_qp_delta nor levels; stale values would give the
    // following macroblocks wrong contexts.
    m_bPrevDeltaQpNonZero = false;
    current.m_uiCodedBlockFlags = 0;
  }
  return checkOverrun("mb_skip_flag");
}

StatusCode CabacSyntaxReader::readBaseModeFlag(MacroblockNeighbourhood& mb, bool& flag) {
  flag = bin(kCtxBaseMode + mb.ctxIncBaseModeFlag()) != 0;
  mb.current().m_bBaseModeFlag = flag;
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::isEndOfSlice(bool& endOfSlice) {
  // Uses the terminate bin, which has no context state. After a 1 the engine must not decode on
  // before a new start().
  endOfSlice = decodeTerminate() != 0;
  return checkOverrun("end_of_slice_flag");
}

StatusCode CabacSyntaxReader::readMbFieldDecodingFlag(MacroblockNeighbourhood& mb) {
  mb.setFieldMbFlag(bin(kCtxMbField + mb.ctxIncMbFieldFlag()) != 0);
  return StatusCode::Ok;
}

int CabacSyntaxReader::readIntraMbType(int ctxOffset, bool prefixOfI, MacroblockNeighbourhood& mb) {
  // Tables 9-36 and 9-39: in I slices the bins of mb_type; in P and B slices the suffix after the intra prefix.
  if (bin(prefixOfI ? ctxOffset + mb.ctxIncMbTypeI() : ctxOffset) == 0) {
    return 0;  // I_NxN
  }
  // I_PCM is signalled by a terminate bin so that the arithmetic decoder can stop before the raw
  // samples.
  if (decodeTerminate() != 0) {
    return 25;  // I_PCM
  }
  int luma = 0;
  int chroma = 0;
  int prediction = 0;
  if (prefixOfI) {
    luma = bin(ctxOffset + 3);
    chroma = bin(ctxOffset + 4);
    // Chroma is 0 for none, 1 for DC only and 2 for DC and AC; the second bin exists only after a
    // first bin of 1.
    if (chroma != 0) {
      chroma += bin(ctxOffset + 5);
    }
    prediction = bin(ctxOffset + 6) << 1;
    prediction |= bin(ctxOffset + 7);
  } else {
    luma = bin(ctxOffset + 1);
    chroma = bin(ctxOffset + 2);
    if (chroma != 0) {
      chroma += bin(ctxOffset + 2);
    }
    prediction = bin(ctxOffset + 3) << 1;
    prediction |= bin(ctxOffset + 3);
  }
  // Example: prediction mode 2, chroma 1 and coded luma give 1 + 2 + 4 + 12 = 19. The largest sum
  // is 24, just below I_PCM.
  return 1 + prediction + 4 * chroma + 12 * luma;
}

StatusCode CabacSyntaxReader::readMbMode(MacroblockNeighbourhood& mb) {
  MacroblockData& current = mb.current();
  // Blocks that turn out not to be coded are never written later, so their flags and counts have
  // to be zero from here on.
  current.m_uiCodedBlockFlags = 0;
  current.m_pCoeff->m_aucTotalCoeff.fill(0);
  int code = 0;
  switch (m_eSliceType) {
    case SliceType::I:
      code = readIntraMbType(kCtxMbTypeI, true, mb);
      break;
    case SliceType::P:
      if (bin(kCtxMbTypeP) == 0) {
        // 000 16x16, 011 16x8, 010 8x16, 001 8x8.
        if (bin(kCtxMbTypeP + 1) == 0) {
          // The third bin has a context of its own in each branch: +2 after a second bin of 0, +3
          // after a 1.
          code = bin(kCtxMbTypeP + 2) != 0 ? 3 : 0;
        } else {
          code = bin(kCtxMbTypeP + 3) != 0 ? 1 : 2;
        }
      } else {
        // Intra types follow the five inter codes 0 to 4 of P slices, so I_NxN becomes 5 and I_PCM
        // 30.
        code = 5 + readIntraMbType(kCtxMbTypeSuffixP, false, mb);
      }
      break;
    case SliceType::B: {
      if (bin(kCtxMbTypeB + mb.ctxIncMbTypeB()) == 0) {
        code = 0;
      } else if (bin(kCtxMbTypeB + 3) == 0) {
        // Gives 1 or 2, the 16x16 types that predict from one list.
        code = 1 + bin(kCtxMbTypeB + 5);
      } else {
        // Four bins select a group: 0 to 7 map to codes 3 to 10, 13 to intra, 14 to 11 and 15 to
        // 22. The remaining values 8 to 12 need one more bin.
        int bits = bin(kCtxMbTypeB + 4) << 3;
        bits |= bin(kCtxMbTypeB + 5) << 2;
        bits |= bin(kCtxMbTypeB + 5) << 1;
        bits |= bin(kCtxMbTypeB + 5);
        if (bits < 8) {
          code = 3 + bits;
        } else if (bits == 13) {
          // B slices have 23 inter codes, 0 to 22, ahead of the intra types.
          code = 23 + readIntraMbType(kCtxMbTypeSuffixB, false, mb);
        } else if (bits == 14) {
          code = 11;
        } else if (bits == 15) {
          code = 22;
        } else {
          // Covers codes 12 to 21. Example: bits = 10 and a last bin of 1 give 12 + 4 + 1 = 17.
          code = 12 + ((bits - 8) << 1) + bin(kCtxMbTypeB + 5);
        }
      }
      break;
    }
    default:
      return fail(StatusCode::Failure, "CABAC mb_type in a slice of type %d", static_cast<int>(m_eSliceType));
  }
  // Checked before the code is used, so that truncated data is reported as such and not as a bad
  // mb_type.
  RETURN_IF_FAILED(checkOverrun("mb_type"));
  if (failed(mb.setMbTypeCode(code))) {
    return fail(StatusCode::InvalidValue, "mb_type is %d; out of range in a slice of type %d", code,
                static_cast<int>(m_eSliceType));
  }
  return StatusCode::Ok;
}

// Reads the four sub_mb_type elements in a row, before any reference index or mvd of the
// macroblock. Slices that are not P take the B binarisation.
StatusCode CabacSyntaxReader::readBlockModes(MacroblockNeighbourhood& mb) {
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    int code = 0;
    if (m_eSliceType == SliceType::P) {
      // 1 8x8, 00 8x4, 011 4x8, 010 4x4.
      if (bin(kCtxSubMbTypeP) != 0) {
        code = 0;
      } else if (bin(kCtxSubMbTypeP + 1) == 0) {
        code = 1;
      } else {
        code = bin(kCtxSubMbTypeP + 2) != 0 ? 2 : 3;
      }
    } else if (bin(kCtxSubMbTypeB) == 0) {
      code = 0;
    } else if (bin(kCtxSubMbTypeB + 1) == 0) {
      // One more bin chooses between codes 1 and 2.
      code = 1 + bin(kCtxSubMbTypeB + 3);
    } else if (bin(kCtxSubMbTypeB + 2) != 0) {
      if (bin(kCtxSubMbTypeB + 3) != 0) {
        // Codes 11 and 12, the end of the B table.
        code = 11 + bin(kCtxSubMbTypeB + 3);
      } else {
        // Two more bins give codes 7 to 10. Example: the bins 1 1 1 0 1 0 end here with 7 + 2 + 0
        // = 9.
        code = 7 + (bin(kCtxSubMbTypeB + 3) << 1);
        code += bin(kCtxSubMbTypeB + 3);
      }
    } else {
      // Two bins give codes 3 to 6, the higher bin first.
      code = 3 + (bin(kCtxSubMbTypeB + 3) << 1);
      code += bin(kCtxSubMbTypeB + 3);
    }
    if (failed(mb.setSubMbTypeCode(blk8x8, code))) {
      return fail(StatusCode::InvalidValue, "sub_mb_type is %d; out of range", code);
    }
  }
  return checkOverrun("sub_mb_type");
}

StatusCode CabacSyntaxReader::readResidualPredictionFlag(MacroblockNeighbourhood& mb) {
  MacroblockData& current = mb.current();
  // Picks context 0 or 1 by m_bBaseModeFlag, so that flag must be settled before this call.
  current.setResidualPredictionFlag(bin(kCtxResidualPrediction + (current.m_bBaseModeFlag ? 0 : 1)) != 0);
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::readResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool baseHasResidual) {
  // Refinement has contexts 2 and 3 for itself, chosen by whether the base has a residual.
  mb.current().setResidualPredictionFlag(bin(kCtxResidualPrediction + (baseHasResidual ? 2 : 3)) != 0);
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::readBilinearPredictionFlag(MacroblockNeighbourhood& mb) {
  mb.current().m_bBilinearPrediction = bin(kCtxBilinear) != 0;
  return StatusCode::Ok;
}

// --- Motion ----------------------------------------------------------------------------------------------------------

StatusCode CabacSyntaxReader::readMvdComponent(int ctxBase, int sum, int& value) {
  // Prefix TU with cMax 9, suffix UEG3, sign in bypass (clause 9.3.2.3).
  const int first = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
  // A neighbour sum of 0 to 2 selects increment 0, 3 to 32 increment 1 and larger sums increment
  // 2. A zero component ends here, without a sign bin.
  if (bin(ctxBase + first) == 0) {
    value = 0;
    return StatusCode::Ok;
  }
  // Increments for the second to ninth bin; from the fifth bin on they share one context.
  constexpr int kIncrement[8] = {3, 4, 5, 6, 6, 6, 6, 6};
  int prefix = 1;
  Window w = window();
  while (prefix < 9 && bin(w, ctxBase + kIncrement[prefix - 1]) != 0) {
    ++prefix;
  }
  // The bypass calls below work on the engine's own window, so the local copy has to be back in
  // place by now.
  setWindow(w);
  uint32_t magnitude = static_cast<uint32_t>(prefix);
  // Nine 1 bins with no closing 0 announce a suffix. Example: a suffix of 4 gives 9 + 4 = 13.
  if (prefix == 9) {
    uint32_t suffix = 0;
    RETURN_IF_FAILED(decodeExpGolombBypass(suffix, 3));
    magnitude += suffix;
  }
  // Tested while still unsigned, before the cast to int; 32768 is let through because -32768 is a
  // valid component.
  if (magnitude > 32768) {
    return fail(StatusCode::InvalidValue, "mvd magnitude is %u; at most 32768", magnitude);
  }
  value = decodeBypass() != 0 ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
  if (value > 32767) {
    return fail(StatusCode::InvalidValue, "mvd is %d; at most 32767", value);
  }
  return StatusCode::Ok;
}

// Reads the horizontal, then the vertical difference and stores the pair in every 4x4 block of the
// partition, where getMvdSum() can find it for later contexts. The mask describes the partition as
// if it began at block 0.
StatusCode CabacSyntaxReader::readMvd(MacroblockNeighbourhood& mb, int list, int block, uint32_t blockMask) {
  int x = 0;
  int y = 0;
  RETURN_IF_FAILED(readMvdComponent(kCtxMvdX, mb.getMvdSum(list, block, 0), x));
  RETURN_IF_FAILED(readMvdComponent(kCtxMvdY, mb.getMvdSum(list, block, 1), y));
  RETURN_IF_FAILED(checkOverrun("mvd"));
  const MotionVector mvd(x, y);
  MbMvArray& differences = *mb.current().m_apMvd[list];
  if (blockMask == 0xFFFF) {
    differences.setAll(mvd);  // 16x16, the most frequent partition
    return StatusCode::Ok;
  }
  // Blocks are numbered row by row, four to a row. Example: mask 0x33 at block 10 sets blocks 10,
  // 11, 14 and 15. Each pass clears the lowest set bit.
  for (uint32_t bits = blockMask << block; bits != 0; bits &= bits - 1) {
    differences.m_aMv[std::countr_zero(bits)] = mvd;
  }
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::readMvd4x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) {
  return readMvd(mb, list, block + subOffset, 0x1);
}
// Mask 0x11 is a block and the one below it, four positions on.
StatusCode CabacSyntaxReader::readMvd4x8(MacroblockNeighbourhood& mb, int list, int block, int subOffset) {
  return readMvd(mb, list, block + subOffset, 0x11);
}
StatusCode CabacSyntaxReader::readMvd8x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) {
  return readMvd(mb, list, block + subOffset, 0x3);
}
StatusCode CabacSyntaxReader::readMvd8x8(MacroblockNeighbourhood& mb, int list, int block) {
  return readMvd(mb, list, block, 0x33);
}
// Mask 0x3333 is two columns over all four rows; block 0 is the left half and block 2 the right.
StatusCode CabacSyntaxReader::readMvd8x16(MacroblockNeighbourhood& mb, int list, int block) {
  return readMvd(mb, list, block, 0x3333);
}
// Mask 0xFF is two full rows; block 0 is the upper half and block 8 the lower.
StatusCode CabacSyntaxReader::readMvd16x8(MacroblockNeighbourhood& mb, int list, int block) {
  return readMvd(mb, list, block, 0xFF);
}
StatusCode CabacSyntaxReader::readMvd16x16(MacroblockNeighbourhood& mb, int list) {
  return readMvd(mb, list, 0, 0xFFFF);
}

// Decodes a unary index and returns it plus one, so stored references count from 1. Example: with
// four active references the bins 1 1 1 0 give index 3 and refIdx 4. On failure refIdx is left
// unchanged.
StatusCode CabacSyntaxReader::readRefIdx(MacroblockNeighbourhood& mb, int list, int block, int& refIdx) {
  const int count = mb.getNumRefIdxActive(list);
  int index = 0;
  if (bin(kCtxRefIdx + mb.ctxIncRefIdx(list, block)) != 0) {
    index = 1;
    if (bin(kCtxRefIdx + 4) != 0) {
      index = 2;
      while (bin(kCtxRefIdx + 5) != 0) {
        // Ends a run of 1 bins as soon as the index is out of range, so damaged data cannot keep
        // the loop going.
        if (++index >= count) {
          break;
        }
      }
    }
  }
  RETURN_IF_FAILED(checkOverrun("ref_idx"));
  // Also catches the indices 1 and 2, which are set without a comparison above.
  if (index >= count) {
    return fail(StatusCode::InvalidValue, "ref_idx_l%d is %d or more; at most %d", list, index, count - 1);
  }
  refIdx = index + 1;
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::readRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) {
  int refIdx = 0;
  RETURN_IF_FAILED(readRefIdx(mb, list, block, refIdx));
  // Stored at once, because the context for the next partition's ref_idx depends on the references
  // of its neighbours.
  mb.current().m_apMotion[list]->setRefIdx8x8(refIdx, block);
  return StatusCode::Ok;
}
StatusCode CabacSyntaxReader::readRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) {
  int refIdx = 0;
  RETURN_IF_FAILED(readRefIdx(mb, list, block, refIdx));
  mb.current().m_apMotion[list]->setRefIdx8x16(refIdx, block);
  return StatusCode::Ok;
}
StatusCode CabacSyntaxReader::readRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) {
  int refIdx = 0;
  RETURN_IF_FAILED(readRefIdx(mb, list, block, refIdx));
  mb.current().m_apMotion[list]->setRefIdx16x8(refIdx, block);
  return StatusCode::Ok;
}
StatusCode CabacSyntaxReader::readRefIdx16x16(MacroblockNeighbourhood& mb, int list) {
  int refIdx = 0;
  RETURN_IF_FAILED(readRefIdx(mb, list, 0, refIdx));
  mb.current().m_apMotion[list]->setRefIdxAll(refIdx);
  return StatusCode::Ok;
}

// The contexts of the two lists lie four apart, and no neighbour takes part in the choice.
StatusCode CabacSyntaxReader::readMotionPredFlag(int list, bool& flag) {
  flag = bin(kCtxMotionPrediction + 4 * list) != 0;
  return StatusCode::Ok;
}
StatusCode CabacSyntaxReader::readMotionPredFlag8x8(MacroblockNeighbourhood& mb, int list, int block) {
  bool flag = false;
  RETURN_IF_FAILED(readMotionPredFlag(list, flag));
  mb.current().m_apMotion[list]->setMotionPredFlag8x8(flag, block);
  return StatusCode::Ok;
}
StatusCode CabacSyntaxReader::readMotionPredFlag8x16(MacroblockNeighbourhood& mb, int list, int block) {
  bool flag = false;
  RETURN_IF_FAILED(readMotionPredFlag(list, flag));
  mb.current().m_apMotion[list]->setMotionPredFlag8x16(flag, block);
  return StatusCode::Ok;
}
StatusCode CabacSyntaxReader::readMotionPredFlag16x8(MacroblockNeighbourhood& mb, int list, int block) {
  bool flag = false;
  RETURN_IF_FAILED(readMotionPredFlag(list, flag));
  mb.current().m_apMotion[list]->setMotionPredFlag16x8(flag, block);
  return StatusCode::Ok;
}
StatusCode CabacSyntaxReader::readMotionPredFlag16x16(MacroblockNeighbourhood& mb, int list) {
  bool flag = false;
  RETURN_IF_FAILED(readMotionPredFlag(list, flag));
  mb.current().m_apMotion[list]->setMotionPredFlagAll(flag);
  return StatusCode::Ok;
}

// --- Macroblock-level elements ---------------------------------------------------------------------------------------

StatusCode CabacSyntaxReader::readCbp(MacroblockNeighbourhood& mb) {
  // Clause 9.3.3.1.1.4: condTermFlagN is 1 when the neighbouring 8x8 block has no luma levels coded.
  Window w = window();
  // Bits decoded so far act as neighbours inside the macroblock; only the outer edges ask the
  // neighbouring macroblocks.
  int luma = 0;
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    const int first = kFirstBlockOf8x8[blk8x8];
    // Example: block 3 finds its left neighbour, block 2, at bit 2 and the one above, block 1, at
    // bit 1.
    const int left = (blk8x8 & 1) != 0 ? (luma >> (blk8x8 - 1)) & 1 : mb.getLeftCbpLumaBit(first);
    const int above = blk8x8 >= 2 ? (luma >> (blk8x8 - 2)) & 1 : mb.getAboveCbpLumaBit(first);
    // The increment rises for a neighbour without luma levels, the reverse of the chroma rule
    // below. Example: left 0 and above 1 give increment 1.
    luma |= bin(w, kCtxCbpLuma + (left == 0 ? 1 : 0) + (above == 0 ? 2 : 0)) << blk8x8;
  }
  const int leftChroma = mb.getLeftCbpChroma();
  const int aboveChroma = mb.getAboveCbpChroma();
  int chroma = 0;
  if (bin(w, kCtxCbpChroma + (leftChroma != 0 ? 1 : 0) + (aboveChroma != 0 ? 2 : 0)) != 0) {
    // The second bin separates DC only (1) from DC and AC (2), with contexts that ask whether the
    // neighbours had 2.
    chroma = 1 + bin(w, kCtxCbpChroma + 4 + (leftChroma == 2 ? 1 : 0) + (aboveChroma == 2 ? 2 : 0));
  }
  setWindow(w);
  // Luma takes bits 0 to 3 and chroma bits 4 and 5. Example: luma 5 with chroma 2 gives 37.
  const uint32_t cbp = static_cast<uint32_t>(luma | (chroma << 4));
  mb.current().setCbp(cbp);
  // Without coded blocks no mb_qp_delta follows here to update the flag, so it is cleared for the
  // next macroblock.
  if (cbp == 0) {
    m_bPrevDeltaQpNonZero = false;
  }
  return checkOverrun("coded_block_pattern");
}

StatusCode CabacSyntaxReader::readDeltaQp(MacroblockNeighbourhood& mb) {
  int count = 0;
  Window w = window();
  if (bin(w, kCtxDeltaQp + (m_bPrevDeltaQpNonZero ? 1 : 0)) != 0) {
    count = 1;
    if (bin(w, kCtxDeltaQp + 2) != 0) {
      count = 2;
      while (bin(w, kCtxDeltaQp + 3) != 0) {
        // The largest valid code has 52 ones, for -26. The limit stops an endless run in damaged
        // data; codes slightly too long fail the range test below.
        if (++count > 2 * 26 + 1) {
          setWindow(w);
          return fail(StatusCode::InvalidValue, "mb_qp_delta: unary code longer than %d bins", count);
        }
      }
    }
  }
  setWindow(w);
  RETURN_IF_FAILED(checkOverrun("mb_qp_delta"));
  // Odd counts are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2.
  const int delta = (count & 1) != 0 ? (count + 1) / 2 : -(count / 2);
  if (delta < kMinQpDelta || delta > kMaxQpDelta) {
    return fail(StatusCode::InvalidValue, "mb_qp_delta is %d; within %d..%d", delta, kMinQpDelta, kMaxQpDelta);
  }
  m_bPrevDeltaQpNonZero = delta != 0;
  // Adding 52 keeps the left operand from going negative. Example: a prediction of 50 and a delta
  // of 5 wrap to 107 % 52 = 3.
  mb.current().m_ucQp = static_cast<uint8_t>((mb.getQpPred() + delta + 52) % 52);
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::readIntra4x4PredMode(MacroblockNeighbourhood& mb, int block) {
  // The marker for using the predicted mode; an explicit remainder is 0 to 7 and cannot collide
  // with it.
  int mode = 255;
  if (bin(kCtxPrevIntraMode) == 0) {
    // The lowest bit comes first: the bins 1 0 1 give 5, and 0 1 1 give 6.
    mode = bin(kCtxRemIntraMode);
    mode |= bin(kCtxRemIntraMode) << 1;
    mode |= bin(kCtxRemIntraMode) << 2;
  }
  mb.current().m_aucIntraPredMode[block] = static_cast<uint8_t>(mode);
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::readIntra8x8PredMode(MacroblockNeighbourhood& mb, int block) {
  RETURN_IF_FAILED(readIntra4x4PredMode(mb, block));
  auto& modes = mb.current().m_aucIntraPredMode;
  // Repeats the mode over the 2x2 group of 4x4 blocks, so that block must be the group's upper
  // left one.
  modes[block + 1] = modes[block + 4] = modes[block + 5] = modes[block];
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::readIntraChromaPredMode(MacroblockNeighbourhood& mb) {
  int mode = 0;
  if (bin(kCtxIntraChroma + mb.ctxIncIntraChromaPredMode()) != 0) {
    mode = 1;
    // Mode 3 is the longest code and has no closing 0; reading one more bin would take it from the
    // next element.
    while (mode < 3 && bin(kCtxIntraChroma + 3) != 0) {
      ++mode;
    }
  }
  mb.current().m_ucIntraChromaPredMode = static_cast<uint8_t>(mode);
  return checkOverrun("intra_chroma_pred_mode");
}

StatusCode CabacSyntaxReader::readTransformSize8x8Flag(MacroblockNeighbourhood& mb) {
  mb.current().m_bTransform8x8 = bin(kCtxTransform8x8 + mb.ctxIncTransform8x8Flag()) != 0;
  return StatusCode::Ok;
}

// Leaves the arithmetic decoder, copies the samples from the bit reader and starts the decoder
// again behind them. The context states keep their values across the switch.
StatusCode CabacSyntaxReader::readPcmSamples(MacroblockNeighbourhood& mb) {
  // The terminate bin of I_PCM left the arithmetic decoder just before pcm_alignment_zero_bit.
  RETURN_IF_FAILED(finish());
  BitReadBuffer& reader = *getBitReader();
  RETURN_IF_FAILED(reader.skipBits(static_cast<uint32_t>(reader.getBitsToByteBoundary())));
  // 256 luma and 128 chroma samples of 8 bits; testing them together means a truncated macroblock
  // writes no samples.
  if (reader.getBitsLeft() < 384 * 8) {
    return fail(StatusCode::EndOfBitstream, "pcm_sample: %u bits left; 3072 needed", reader.getBitsLeft());
  }
  MacroblockData& current = mb.current();
  // The samples lie here as packed bytes, not as 16-bit levels, so whoever uses this storage must
  // first tell I_PCM apart.
  RETURN_IF_FAILED(reader.readBytes(reinterpret_cast<uint8_t*>(current.m_pCoeff->m_asCoeff.data()), 384));
  current.m_pCoeff->setAllCoeffCounts(16);
  // For the contexts of later macroblocks an I_PCM macroblock has every block coded and no mb_qp_delta.
  current.setCbp(0x2F);
  current.m_uiCodedBlockFlags = 0x7FFFFFFF;
  m_bPrevDeltaQpNonZero = false;
  // The engine had read ahead into the samples, so its window is worthless and has to be loaded
  // afresh.
  return start();
}

// --- Residual blocks, clause 9.3.2.7 and 9.3.3.1.3 -------------------------------------------------------------------

namespace {

// Where level k (in scan order) of a chroma DC block goes, from the Cb or Cr block 0: the DC of 4x4 block k.
constexpr std::array<uint8_t, 4> kChromaDcOffsets = {0, 16, 32, 48};

}  // namespace

// Reads one coded block in two passes: first the positions of the non-zero levels, then magnitudes
// and signs in reverse order. The scan turns a position into an index within block, and zero
// levels are not written. category selects the contexts, and maxCoeff is the number of positions
// the block can have.
template <typename Offset>
StatusCode CabacSyntaxReader::readResidualLevels(int category, int maxCoeff, bool field, const Offset* scan,
                                                 int16_t* block, int& levelCount) {
  // significant_coeff_flag and last_significant_coeff_flag: the scan positions of the levels, in increasing order.
  // Counted in a local: a store through the caller's int could alias the engine's members, which would then be
  // reloaded on every bin.
  int positions[64];
  int count = 0;
  int i = 0;
  // From here until the final write-back the engine's own window is out of date, except around the
  // suffix call.
  Window w = window();
  if (category == kCatLuma8x8) {
    const uint8_t* significanceMap = field ? kSignificance8x8Field : kSignificance8x8Frame;
    CabacContextState* significance = &m_aContexts[field ? kCtxSignificance8x8Field : kCtxSignificance8x8Frame];
    CabacContextState* last = &m_aContexts[field ? kCtxLast8x8Field : kCtxLast8x8Frame];
    // The last position has no flags of its own, so the loop ends before it.
    for (; i < 63; ++i) {
      if (decodeBin(w, significance[significanceMap[i]].m_ucState) != 0) {
        positions[count++] = i;
        if (decodeBin(w, last[kLast8x8[i]].m_ucState) != 0) {
          break;
        }
      }
    }
  } else {
    // In 4:2:0 the context increment of both flags is the scan position for every other category (a chroma DC block
    // has four levels, so Min(i, 2) is i below its last position).
    const int offset = kSignificanceOffset[category];
    CabacContextState* significance = &m_aContexts[(field ? kCtxSignificanceField : kCtxSignificanceFrame) + offset];
    CabacContextState* last = &m_aContexts[(field ? kCtxLastField : kCtxLastFrame) + offset];
    for (; i < maxCoeff - 1; ++i) {
      if (decodeBin(w, significance[i].m_ucState) != 0) {
        positions[count++] = i;
        if (decodeBin(w, last[i].m_ucState) != 0) {
          break;
        }
      }
    }
  }
  // Reached only if no level was marked as last; then the final position must hold one and is
  // implied. Example: a chroma DC block with the significance bins 0 0 0 has its single level at
  // position 3. A break leaves i smaller.
  if (i == maxCoeff - 1) {
    positions[count++] = maxCoeff - 1;
  }
  // coeff_abs_level_minus1 and coeff_sign_flag, from the last level back to the first.
  CabacContextState* level = &m_aContexts[category == kCatLuma8x8 ? kCtxLevel8x8 : kCtxLevel + kLevelOffset[category]];
  int greaterThanOne = 0;
  int equalToOne = 0;
  // Chroma DC has one context fewer for the later bins.
  const int restLimit = category == kCatChromaDc ? 3 : 4;
  for (int k = count - 1; k >= 0; --k) {
    int magnitudeMinus1 = 0;
    // Context 0 applies once a level above 1 was seen; until then the number of ones selects 1 to
    // 4. Example: after two ones it is 3.
    if (decodeBin(w, level[greaterThanOne != 0 ? 0 : std::min(4, 1 + equalToOne)].m_ucState) != 0) {
      uint8_t& rest = level[5 + std::min(restLimit, greaterThanOne)].m_ucState;
      magnitudeMinus1 = 1;
      // Up to 14 ones use contexts; a 0 before that ends the magnitude without a suffix.
      while (magnitudeMinus1 < 14 && decodeBin(w, rest) != 0) {
        ++magnitudeMinus1;
      }
      if (magnitudeMinus1 == 14) {
        uint32_t suffix = 0;
        // The suffix is decoded on the engine's window, so the local one is handed over and
        // fetched back afterwards.
        setWindow(w);
        RETURN_IF_FAILED(decodeExpGolombBypass(suffix, 0));
        w = window();
        // Tested before the addition, so that the cast to int and the sum stay in range.
        if (suffix > static_cast<uint32_t>(kMaxLevel)) {  // the engine holds the window here
          return fail(StatusCode::InvalidValue, "coeff_abs_level_minus1 is %u or more; at most %d", suffix + 14,
                      kMaxLevel - 1);
        }
        magnitudeMinus1 += static_cast<int>(suffix);
      }
      // Rejecting 32767 here limits the magnitude to 32767, which the cast to int16_t below keeps
      // for both signs.
      if (magnitudeMinus1 >= kMaxLevel) {
        setWindow(w);
        return fail(StatusCode::InvalidValue, "coeff_abs_level_minus1 is %d; at most %d", magnitudeMinus1,
                    kMaxLevel - 1);
      }
      ++greaterThanOne;
    } else {
      ++equalToOne;
    }
    const int magnitude = magnitudeMinus1 + 1;
    block[scan[positions[k]]] = static_cast<int16_t>(decodeBypass(w) != 0 ? -magnitude : magnitude);
  }
  setWindow(w);
  // The count is delivered even if the overrun check then fails.
  levelCount = count;
  return checkOverrun("residual");
}

// The parser clears a macroblock's levels before reading it (clearCoefficients), so the readers below write only the
// non-zero levels of coded blocks.

StatusCode CabacSyntaxReader::readLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type,
                                            uint32_t& cbpMap) {
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  const bool field = mb.isFieldStructure();
  int count = 0;
  if (type == kLumaDc) {
    const bool coded =
        bin(kCtxCodedBlockFlag + kCodedBlockFlagOffset[kCatLumaDc] + mb.ctxIncCodedBlockFlag(kCbfLumaDc));
    // Recorded for a 0 as well as a 1, because later blocks take their context from it.
    current.setCodedBlockFlagBit(kCbfLumaDc, coded);
    if (!coded) {
      return checkOverrun("coded_block_flag");
    }
    const uint16_t* scan = field ? kFieldScan4x4Offsets.data() : kZigZag4x4Offsets.data();
    // The DC offsets span the whole macroblock, so they count from its first level and not from a
    // 4x4 block. The number of DC levels is not recorded.
    return readResidualLevels(kCatLumaDc, 16, field, scan, record.m_asCoeff.data(), count);
  }
  const bool ac = type == kLumaAc;
  const int category = ac ? kCatLumaAc : kCatLuma4x4;
  const bool coded = bin(kCtxCodedBlockFlag + kCodedBlockFlagOffset[category] + mb.ctxIncCodedBlockFlag(block));
  current.setCodedBlockFlagBit(block, coded);
  if (!coded) {
    // Only plain 4x4 blocks withdraw their bit from the map; an AC block may still have a DC
    // level.
    if (type == kLuma4x4) {
      cbpMap &= ~(1u << block);
    }
    return checkOverrun("coded_block_flag");
  }
  // AC blocks begin one step into the scan, as position 0 belongs to the separately coded DC
  // level; 15 positions remain.
  const uint8_t* scan = (field ? kFieldScan4x4.data() : kZigZag4x4.data()) + (ac ? 1 : 0);
  RETURN_IF_FAILED(readResidualLevels(category, ac ? 15 : 16, field, scan, record.lumaBlock(block), count));
  record.m_aucTotalCoeff[block] = static_cast<uint8_t>(count);
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::readChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) {
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  // Blocks 0 to 3 are Cb and 4 to 7 are Cr. Example: block 6 is component 1, block 2 within it.
  const int component = block >> 2;
  const bool field = mb.isFieldStructure();
  int count = 0;
  if (type == kChromaDc) {
    const int bit = kCbfCbDc + component;
    const bool coded = bin(kCtxCodedBlockFlag + kCodedBlockFlagOffset[kCatChromaDc] + mb.ctxIncCodedBlockFlag(bit));
    current.setCodedBlockFlagBit(bit, coded);
    if (coded) {
      // The scan offsets step 16 levels at a time, so all four DC levels are written from block 0
      // of the component.
      RETURN_IF_FAILED(readResidualLevels(kCatChromaDc, 4, field, kChromaDcOffsets.data(),
                                          record.chromaBlock(component + 1, 0), count));
    }
    return checkOverrun("coded_block_flag");
  }
  const int bit = kCbfCbAc + block;
  const bool coded = bin(kCtxCodedBlockFlag + kCodedBlockFlagOffset[kCatChromaAc] + mb.ctxIncCodedBlockFlag(bit));
  current.setCodedBlockFlagBit(bit, coded);
  if (!coded) {
    return checkOverrun("coded_block_flag");
  }
  const uint8_t* scan = (field ? kFieldScan4x4.data() : kZigZag4x4.data()) + 1;
  RETURN_IF_FAILED(
      readResidualLevels(kCatChromaAc, 15, field, scan, record.chromaBlock(component + 1, block & 3), count));
  // AC counts of both components lie in a row from kCountCb, so the combined block number serves
  // as index.
  record.m_aucTotalCoeff[MbCoefficientRecord::kCountCb + block] = static_cast<uint8_t>(count);
  return StatusCode::Ok;
}

StatusCode CabacSyntaxReader::readLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int) {
  MacroblockData& current = mb.current();
  const int blk8x8 = kBlock8x8Of[block];
  // No coded_block_flag for 8x8 blocks in 4:2:0: a coded quadrant has levels, and its four 4x4 blocks count as coded
  // for the contexts of their neighbours.
  current.m_uiCodedBlockFlags |= kQuadrantMask[blk8x8] | (1u << (kCbfLuma8x8 + blk8x8));
  const bool field = mb.isFieldStructure();
  // The scan covers all 64 positions at once, so the quadrant's levels form one 8x8 array instead
  // of four 4x4 blocks.
  const uint8_t* scan = field ? kFieldScan8x8.data() : kZigZag8x8.data();
  int count = 0;
  return readResidualLevels(kCatLuma8x8, 64, field, scan, current.m_pCoeff->luma8x8Block(blk8x8), count);
}

}  // namespace h264
