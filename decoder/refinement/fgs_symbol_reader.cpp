/*
 * Supplies the symbols that the refinement walk asks for, from either a CABAC code word or
 * variable-length codes. Both readers share the bit buffer, the fragment counter, the exhausted
 * flag and the motion decoder, which lends the macroblock parser whichever syntax reader fits the
 * slice. A reader must be bound to a buffer before startSlice, and symbols must be requested in
 * stream order, because contexts, statistics and buffered groups carry over between calls. Running
 * out of input yields EndOfBitstream, while impossible values yield InvalidValue.
 */
#include "decoder/refinement/fgs_symbol_reader.h"

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/macroblock/macroblock_parser.h"
#include "decoder/macroblock/macroblock_reconstructor.h"

namespace h264 {

void setDirectionsFromMotion(MacroblockData& mb, bool bSlice) {
  mb.m_usBlockDirections = 0;
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    const int blk = kFirstBlockOf8x8[blk8x8];
    // Each 8x8 block is judged by its first 4x4 block. An index of 0 or less means the list is
    // unused: in a B slice, indices 1 and 0 give kDirectionL0 alone. List 1 is looked at only for
    // B slices.
    int direction = mb.motion(0).getRefIdx(blk) > 0 ? kDirectionL0 : 0;
    if (bSlice && mb.motion(1).getRefIdx(blk) > 0) {
      direction |= kDirectionL1;
    }
    mb.addDirection(blk8x8, direction);
  }
}

StatusCode FgsMotionDecoder::decode(MbSyntaxReaderIf& reader, MacroblockNeighbourhood& refinement,
                                    MacroblockNeighbourhood& base) {
  if (parser == nullptr || reconstructor == nullptr) {
    return fail(StatusCode::Failure, "refined motion without a macroblock parser and reconstructor");
  }
  // The reader is installed on every call, since the one parser serves both the CABAC and the
  // variable-length reader.
  RETURN_IF_FAILED(parser->setSymbolReader(&reader));
  StatusCode status = parser->parseMotionRefinement(refinement, base);
  if (status == StatusCode::Ok) {
    status = reconstructor->deriveMotion(refinement, &base.current());
  }
  MacroblockData& refined = refinement.current();
  // A macroblock that kept base mode retains its directions; one with motion of its own gets them
  // from the vectors and indices just derived, so this must follow deriveMotion.
  if (status == StatusCode::Ok && !refined.m_bBaseModeFlag) {
    setDirectionsFromMotion(refined, refinement.sliceHeader().slice_type == 1);
  }
  // Whatever the data made the parser refuse is damage: the slice ends there as a cut one does.
  if (status != StatusCode::Ok && status != StatusCode::EndOfBitstream) {
    // Folding the parser's various errors into InvalidValue matters to decodeSlice, which ends the
    // slice quietly on that code but passes others up. EndOfBitstream goes through unchanged.
    return fail(StatusCode::InvalidValue, "refined motion unreadable: %s", failureReason().c_str());
  }
  return status;
}

// --- Both --------------------------------------------------------------------------------------------------------

StatusCode FgsSymbolReaderBase::endOfInput(const char* reason) {
  m_bExhausted = true;
  return fail(StatusCode::EndOfBitstream, "%s", reason);
}

StatusCode FgsSymbolReaderBase::startFragments(const SliceHeader& refinement) {
  m_uiFragment = 0;
  // Without cycle-aligned fragments no limit is set, and the reads run on through the whole slice
  // data.
  return refinement.m_cFgsVectorMode.fgs_cycle_aligned_fragment ? m_pReader->limitToFragment(0) : StatusCode::Ok;
}

// --- CABAC -------------------------------------------------------------------------------------------------------

StatusCode FgsCabacSymbolReader::checkInput() {
  // The engine notes an overrun rather than failing at once, so this check follows the bins of a
  // symbol and decides whether its value may be used.
  if (m_cEngine.hasOverrun()) {
    return endOfInput("refinement slice data ends inside a symbol");
  }
  return StatusCode::Ok;
}

StatusCode FgsCabacSymbolReader::startSlice(const SliceHeader& refinement, const SliceHeader& base) {
  if (m_pReader == nullptr) {
    return fail(StatusCode::Failure, "refinement CABAC reader without a bit reader");
  }
  m_bExhausted = false;
  // The contexts come first because the slice QP they hold initialises the embedded macroblock
  // contexts below. The fragment limit in turn precedes the engine's start, which already consumes
  // bits.
  m_cContexts.startSlice(refinement, base);
  if (refinement.adaptive_prediction_flag && base.slice_type != 2) {
    RETURN_IF_FAILED(m_cEngine.initEmbeddedContexts(refinement, base.cabac_init_idc, m_cContexts.getSliceQp()));
  }
  RETURN_IF_FAILED(m_cEngine.setBitReader(m_pReader));
  RETURN_IF_FAILED(startFragments(refinement));
  if (failed(m_cEngine.start())) {
    return endOfInput("refinement slice data too short to start CABAC");
  }
  return StatusCode::Ok;
}

StatusCode FgsCabacSymbolReader::codeMotionRefinement(MacroblockNeighbourhood& refinement,
                                                      MacroblockNeighbourhood& base) {
  const StatusCode status = m_cMotion.decode(m_cEngine, refinement, base);
  // The overrun check outranks the motion status: a value refused because it was read past the end
  // is reported as end of input, not as invalid.
  RETURN_IF_FAILED(checkInput());
  return status;
}

StatusCode FgsCabacSymbolReader::codeCycleParameter(int& value) {
  // One or two bypass bins: 0 gives 1, 10 gives 2 and 11 gives 3.
  value = m_cEngine.decodeBypass() == 0 ? 1 : 2 + m_cEngine.decodeBypass();
  return checkInput();
}

StatusCode FgsCabacSymbolReader::codeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block,
                                                bool& value) {
  value = m_cEngine.decodeBin(m_cContexts.headerFlag(flag, refinement, block).m_ucState) != 0;
  return checkInput();
}

StatusCode FgsCabacSymbolReader::codeDeltaQp(int& delta) {
  CabacContextState* contexts = m_cContexts.deltaQp;
  uint32_t k = 0;
  if (m_cEngine.decodeBin(contexts[0].m_ucState) != 0) {
    k = 1;
    // A unary count: the first bin uses context 0, the second context 2 and the rest context 3.
    // The limit of 104, tested together with the overrun flag, keeps damaged data from looping on.
    while (m_cEngine.decodeBin(contexts[k == 1 ? 2 : 3].m_ucState) != 0) {
      if (++k > 104 || m_cEngine.hasOverrun()) {
        return m_cEngine.hasOverrun() ? checkInput()
                                      : fail(StatusCode::InvalidValue, "refinement mb_qp_delta out of range");
      }
    }
  }
  RETURN_IF_FAILED(checkInput());
  // Odd counts are positive and even ones negative or zero: 1, 2, 3, 4 map to 1, -1, 2, -2, and
  // 104 to -52.
  delta = (k & 1) ? static_cast<int>((k + 1) / 2) : -static_cast<int>(k / 2);
  return StatusCode::Ok;
}

StatusCode FgsCabacSymbolReader::codeSignificanceRun(const FgsRunRequest& request, int& run, bool& endOfBlock) {
  endOfBlock = false;
  // On end of block, `run` is left unwritten, so the caller must look at `endOfBlock` first.
  if (request.endOfBlockAllowed &&
      m_cEngine.decodeBin(m_cContexts.lastAt(request.kind, request.lastNewPosition).m_ucState) != 0) {
    endOfBlock = true;
    return checkInput();
  }
  // When all earlier positions read as zero, the last one must be the significant one and has no
  // bin. With count 4, bins 0 0 0 give run 3 and bins 0 1 give run 1; with count 1 nothing is
  // read.
  run = request.count - 1;
  for (int i = 0; i < request.count - 1; ++i) {
    if (m_cEngine.decodeBin(m_cContexts.significanceAt(request.kind, request.positions[i]).m_ucState) != 0) {
      run = i;
      break;
    }
  }
  return checkInput();
}

StatusCode FgsCabacSymbolReader::codeLevel(FgsBlockKind kind, bool& negative, int& magnitude) {
  negative = m_cEngine.decodeBypass() != 0;
  CabacContextState* contexts = m_cContexts.level[static_cast<int>(kind)];
  magnitude = 1;
  // A first bin of 0 means magnitude 1. Otherwise up to 13 further ones are counted and 2 is
  // added: bins 1, 1, 1, 0 give a count of 2 and magnitude 4.
  if (m_cEngine.decodeBin(contexts[1].m_ucState) != 0) {
    uint32_t value = 0;
    while (value < 13 && m_cEngine.decodeBin(contexts[5].m_ucState) != 0) {
      ++value;
    }
    // Thirteen ones announce an Exp-Golomb suffix in bypass bins: a suffix of 5 gives 13 + 5 + 2 =
    // 20. Overrun is tested before the suffix and again on its failure, so a short input is not
    // taken for a bad value.
    if (value == 13) {
      uint32_t suffix = 0;
      RETURN_IF_FAILED(checkInput());
      if (failed(m_cEngine.decodeExpGolombBypass(suffix, 0)) || suffix > 32000) {
        RETURN_IF_FAILED(checkInput());
        return fail(StatusCode::InvalidValue, "refinement level out of range");
      }
      value += suffix;
    }
    magnitude = static_cast<int>(value) + 2;
  }
  return checkInput();
}

StatusCode FgsCabacSymbolReader::codeRefinement(FgsBlockKind kind, int contextIndex, int& symbol) {
  (void)kind;
  symbol = 0;
  // Each context index owns a pair of states, one for each bin: 0 gives symbol 0, 10 gives 1 and
  // 11 gives 2.
  if (m_cEngine.decodeBin(m_cContexts.refinement[2 * contextIndex].m_ucState) != 0) {
    symbol = 1 + m_cEngine.decodeBin(m_cContexts.refinement[2 * contextIndex + 1].m_ucState);
  }
  return checkInput();
}

StatusCode FgsCabacSymbolReader::endCycle(bool fragmentEnd) {
  if (!fragmentEnd) {
    return StatusCode::Ok;
  }
  // The fragment ends with a terminating bin, the code word's last bits and a one bit (the decoder has read that
  // one already), then zero bits to the byte.
  const int terminate = m_cEngine.decodeTerminate();
  RETURN_IF_FAILED(checkInput());
  // The counter steps before the call, so it names the fragment being entered. A missing
  // terminating bin or next fragment exhausts the reader.
  if (terminate != 1 || failed(m_cEngine.finish()) || failed(m_pReader->enterFragment(++m_uiFragment))) {
    return endOfInput("refinement fragment ends without its terminating bits");
  }
  // The next fragment is a code word of its own: contexts are restarted and the engine is started
  // afresh, once the buffer stands in that fragment.
  m_cContexts.restart();
  if (failed(m_cEngine.start())) {
    return endOfInput("refinement fragment too short to start CABAC");
  }
  return StatusCode::Ok;
}

// --- Variable-length codes ---------------------------------------------------------------------------------------

StatusCode FgsVlcSymbolReader::readBit(bool& bit) {
  uint32_t value = 0;
  // Testing the bits left first turns the end of data into EndOfBitstream with the exhausted flag
  // set, whatever error the buffer itself would give.
  if (m_pReader->getBitsLeft() == 0) {
    return endOfInput("refinement slice data ends inside a symbol");
  }
  RETURN_IF_FAILED(m_pReader->getBit(value));
  bit = value != 0;
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::readUe(uint32_t& value) {
  int zeros = 0;
  bool bit = false;
  RETURN_IF_FAILED(readBit(bit));
  while (!bit) {
    // The cap bounds the work on damaged data and keeps the shifts below well inside 32 bits; the
    // largest value possible is 131070.
    if (++zeros > 16) {
      return fail(StatusCode::InvalidValue, "refinement Exp-Golomb code of more than 16 leading zeros");
    }
    RETURN_IF_FAILED(readBit(bit));
  }
  uint32_t suffix = 0;
  for (int i = 0; i < zeros; ++i) {
    RETURN_IF_FAILED(readBit(bit));
    suffix = (suffix << 1) | (bit ? 1 : 0);
  }
  // For bits 00101 there are two zeros and a suffix of 01, so the value is 4 - 1 + 1 = 4.
  value = (1u << zeros) - 1 + suffix;
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::codeLumaCodedBlockPattern(int& pattern) {
  int coded = 0;
  bool bit = false;
  if (m_cPatterns.variable()) {
    // Bit-serial search of the pattern codes.
    uint32_t value = 0;
    int length = 0;
    // One bit is added per turn, up to nine, and both length and value must match, since codes of
    // different lengths can have equal numeric values.
    for (coded = -1; coded < 0 && length < 9;) {
      RETURN_IF_FAILED(readBit(bit));
      value = (value << 1) | (bit ? 1 : 0);
      ++length;
      for (int p = 0; p < 16; ++p) {
        if (kFgsPatternLength[p] == length && kFgsPatternCode[p] == value) {
          coded = p;
          break;
        }
      }
    }
    if (coded < 0) {
      return fail(StatusCode::InvalidValue, "no luma coded-block pattern matches");
    }
  } else {
    for (int i = 0; i < 4; ++i) {
      RETURN_IF_FAILED(readBit(bit));
      coded = (coded << 1) | (bit ? 1 : 0);
    }
  }
  // Inversion flips all four block bits, so a coded 5 stands for 10. The statistics count the real
  // pattern, which must be the one the next codes adapt to.
  pattern = m_cPatterns.invert() ? coded ^ 15 : coded;
  m_cPatterns.count(pattern);
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::startSlice(const SliceHeader& refinement, const SliceHeader& base) {
  m_cPatterns = FgsPatternStatistics();
  m_cGroups = FgsGroupStatistics();
  // 3 marks the group as used up, so the first refinement symbol of the slice reads a new code
  // word.
  m_iBuffered = 3;
  if (m_pReader == nullptr) {
    return fail(StatusCode::Failure, "refinement VLC reader without a bit reader");
  }
  m_bExhausted = false;
  RETURN_IF_FAILED(startFragments(refinement));
  if (refinement.adaptive_prediction_flag && base.slice_type != 2) {
    // The motion reader works on the same bit buffer as the symbols, and is set up at each slice
    // because bind() may have supplied another one.
    RETURN_IF_FAILED(m_cMotionReader.init(m_pReader));
    RETURN_IF_FAILED(m_cMotionReader.startSlice(refinement));
  }
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::codeMotionRefinement(MacroblockNeighbourhood& refinement,
                                                    MacroblockNeighbourhood& base) {
  const StatusCode status = m_cMotion.decode(m_cMotionReader, refinement, base);
  if (status == StatusCode::EndOfBitstream) {
    // The motion reader reports the end of data by status alone, without passing through
    // endOfInput, so the flag is set here.
    m_bExhausted = true;
  }
  return status;
}

StatusCode FgsVlcSymbolReader::codeCycleParameter(int& value) {
  bool bit = false;
  RETURN_IF_FAILED(readBit(bit));
  if (!bit) {
    value = 1;
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(readBit(bit));
  value = bit ? 3 : 2;
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::codeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block,
                                              bool& value) {
  (void)flag;
  (void)refinement;
  (void)block;
  return readBit(value);
}

StatusCode FgsVlcSymbolReader::codeDeltaQp(int& delta) {
  uint32_t k = 0;
  RETURN_IF_FAILED(readUe(k));
  if (k > 104) {
    return fail(StatusCode::InvalidValue, "refinement mb_qp_delta code %u", k);
  }
  delta = (k & 1) ? static_cast<int>((k + 1) / 2) : -static_cast<int>(k / 2);
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::codeSignificanceRun(const FgsRunRequest& request, int& run, bool& endOfBlock) {
  uint32_t value = 0;
  RETURN_IF_FAILED(readUe(value));
  endOfBlock = false;
  // With end of block allowed, code 0 is taken by it and runs move up by one: code 3 means run 2.
  // Otherwise code 3 means run 3.
  if (request.endOfBlockAllowed) {
    if (value == 0) {
      endOfBlock = true;
      return StatusCode::Ok;
    }
    --value;
  }
  // Checked while still unsigned, before the cast; a run must index one of the open positions, 0
  // to count - 1.
  if (value >= static_cast<uint32_t>(request.count)) {
    return fail(StatusCode::InvalidValue, "refinement run %u past the block's %d open positions", value, request.count);
  }
  run = static_cast<int>(value);
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::codeLevel(FgsBlockKind kind, bool& negative, int& magnitude) {
  (void)kind;
  RETURN_IF_FAILED(readBit(negative));
  uint32_t value = 0;
  RETURN_IF_FAILED(readUe(value));
  if (value > 32000) {
    return fail(StatusCode::InvalidValue, "refinement level %u out of range", value);
  }
  // A level is never zero, so code 0 means magnitude 1 and the highest accepted code, 32000, means
  // 32001.
  magnitude = static_cast<int>(value) + 1;
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::codeRefinement(FgsBlockKind kind, int contextIndex, int& symbol) {
  (void)kind;
  (void)contextIndex;
  if (m_iBuffered == 3) {
    // A code word of three symbols: bit-serial search of the table in use.
    const int table = m_cGroups.table;
    uint32_t value = 0;
    int group = -1;
    bool bit = false;
    // At most 12 bits are tried. The table is chosen once per group, so the whole code word is
    // matched against the same one.
    for (int length = 1; group < 0 && length <= 12; ++length) {
      RETURN_IF_FAILED(readBit(bit));
      value = (value << 1) | (bit ? 1 : 0);
      for (int g = 0; g < 27; ++g) {
        if (kFgsGroupLength[table][g] == length && kFgsGroupCode[table][g] == value) {
          group = g;
          break;
        }
      }
    }
    if (group < 0) {
      return fail(StatusCode::InvalidValue, "no refinement symbol group matches");
    }
    // The group number is three base-3 digits, first symbol highest: group 14 unpacks to 1, 1, 2.
    m_aiGroup = {group / 9, (group / 3) % 3, group % 3};
    m_cGroups.count(m_aiGroup[0], m_aiGroup[1], m_aiGroup[2]);
    m_iBuffered = 0;
  }
  // After the third symbol the index reaches 3, and the next call fetches a new group.
  symbol = m_aiGroup[static_cast<size_t>(m_iBuffered++)];
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::beginMacroblockPass(const int* symbols, int count) {
  (void)symbols;
  (void)count;
  // Symbols left from an earlier pass are dropped, so that a group does not span two passes.
  m_iBuffered = 3;
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::endMacroblockPass() {
  // Adapting only here keeps one table in use throughout a pass, while the counts gathered in it
  // choose for the next.
  m_cGroups.adapt();
  m_iBuffered = 3;
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolReader::endCycle(bool fragmentEnd) {
  if (!fragmentEnd) {
    return StatusCode::Ok;
  }
  bool bit = false;
  // A fragment closes with a one bit, after which reading moves to the next fragment. Unlike the
  // CABAC contexts, the pattern and group statistics are kept across this boundary.
  RETURN_IF_FAILED(readBit(bit));
  if (!bit || failed(m_pReader->enterFragment(++m_uiFragment))) {
    return endOfInput("refinement fragment ends without its padding");
  }
  return StatusCode::Ok;
}

}  // namespace h264
