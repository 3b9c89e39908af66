/*
 * Writes the symbols of a quality refinement slice to a bit writer, either as CABAC bins or as
 * variable-length codes. The base class's code methods hand each symbol to the matching write
 * method of the derived writer and then test the bit count against the cut, so a symbol that
 * crosses it is reported after its bits are out. A writer needs bind before startSlice, because
 * startSlice fails without a bit writer. After that come the symbols, endCycle where cycles end,
 * and finishSlice. Refined motion takes another route, through a macroblock syntax coder attached
 * to the CABAC engine or to the VLC motion writer.
 */
#include "encoder/refinement/fgs_symbol_writer.h"

#include <algorithm>
#include <bit>

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/entropy/bit_writer_if.h"

namespace h264 {

// --- Both --------------------------------------------------------------------------------------------------------

void FgsSymbolWriterBase::bind(BitWriterIf& writer, uint32_t bitLimit) {
  m_pBitWriter = &writer;
  // The writer may already hold earlier bits, so slice sizes and fragment starts are measured from
  // this count.
  m_uiStartBits = writer.getWrittenBitCount();
  m_uiBitLimit = bitLimit;
  m_iFragmentCount = 1;
  m_auiFragmentStarts[0] = 0;
}

uint32_t FgsSymbolWriterBase::getBitCount() const {
  return m_pBitWriter->getWrittenBitCount();
}

uint32_t FgsSymbolWriterBase::getSliceBits() const {
  return getBitCount() - m_uiStartBits;
}

bool FgsSymbolWriterBase::isExhausted() const {
  // Reaching the limit exactly counts as exhausted: with a limit of 1000, a slice of 1000 bits is
  // full.
  return m_uiBitLimit != 0 && getSliceBits() >= m_uiBitLimit;
}

StatusCode FgsSymbolWriterBase::checkCutoff() const {
  // Compares the absolute count, not the slice's own. With a cut at 100 and a lookahead of 9, a
  // symbol ending at bit 91 passes and one ending at bit 92 fails.
  if (m_uiCutoffBits != 0 && getBitCount() + m_uiLookahead > m_uiCutoffBits) {
    return fail(StatusCode::EndOfBitstream, "refinement symbol beyond the cut");
  }
  return StatusCode::Ok;
}

StatusCode FgsSymbolWriterBase::codeCycleParameter(int& value) {
  // The write methods take their arguments by value, so the caller's variable comes back
  // unchanged.
  RETURN_IF_FAILED(writeCycleParameter(value));
  return checkCutoff();
}

StatusCode FgsSymbolWriterBase::codeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block,
                                               bool& value) {
  RETURN_IF_FAILED(writeHeaderFlag(flag, refinement, block, value));
  return checkCutoff();
}

StatusCode FgsSymbolWriterBase::codeDeltaQp(int& delta) {
  RETURN_IF_FAILED(writeDeltaQp(delta));
  return checkCutoff();
}

StatusCode FgsSymbolWriterBase::codeSignificanceRun(const FgsRunRequest& request, int& run, bool& endOfBlock) {
  RETURN_IF_FAILED(writeSignificanceRun(request, run, endOfBlock));
  return checkCutoff();
}

StatusCode FgsSymbolWriterBase::codeLevel(FgsBlockKind kind, bool& negative, int& magnitude) {
  RETURN_IF_FAILED(writeLevel(kind, negative, magnitude));
  return checkCutoff();
}

StatusCode FgsSymbolWriterBase::codeRefinement(FgsBlockKind kind, int contextIndex, int& symbol) {
  RETURN_IF_FAILED(writeRefinement(kind, contextIndex, symbol));
  return checkCutoff();
}

StatusCode FgsSymbolWriterBase::codeMotion(MbSyntaxWriterIf& writer, MacroblockNeighbourhood& refinement,
                                           MacroblockNeighbourhood& base) {
  // Normally startSlice has already attached the motion coder to this writer. Preparing again
  // happens only when it is unprepared or still bound to a different writer object.
  if (!m_cMotionCoder.isPrepared() || m_cMotionCoder.getWriter() != &writer) {
    RETURN_IF_FAILED(m_cMotionCoder.prepareSlice(refinement.sliceHeader(), &writer, &m_cMotionCosts));
  }
  RETURN_IF_FAILED(m_cMotionCoder.encodeMotion(refinement, base.current()));
  return checkCutoff();
}

StatusCode FgsSymbolWriterBase::closeFragment() {
  RETURN_IF_FAILED(m_pBitWriter->write(1, 1));
  RETURN_IF_FAILED(m_pBitWriter->alignWithZeros());
  // Entry 0 is the slice start, so at most 15 further starts are recorded. Later fragments still
  // get their closing bit and alignment, but no entry.
  if (m_iFragmentCount < 16) {
    m_auiFragmentStarts[m_iFragmentCount++] = m_pBitWriter->getWrittenBitCount() - m_uiStartBits;
  }
  return StatusCode::Ok;
}

// --- CABAC -------------------------------------------------------------------------------------------------------

uint32_t FgsCabacSymbolWriter::getBitCount() const {
  // Makes the limit and the cut follow the arithmetic coder's own count instead of the bit
  // writer's.
  return m_cEngine.getWrittenBitCount();
}

StatusCode FgsCabacSymbolWriter::startSlice(const SliceHeader& refinement, const SliceHeader& base) {
  if (m_pBitWriter == nullptr) {
    return fail(StatusCode::Failure, "refinement CABAC writer without a bit writer");
  }
  // Must precede the embedded context setup below, which takes the slice QP from these contexts.
  m_cContexts.startSlice(refinement, base);
  RETURN_IF_FAILED(m_cEngine.init(m_pBitWriter));
  if (refinement.adaptive_prediction_flag && base.slice_type != 2) {
    RETURN_IF_FAILED(m_cEngine.initEmbeddedContexts(refinement, base.cabac_init_idc, m_cContexts.getSliceQp()));
    RETURN_IF_FAILED(m_cMotionCoder.prepareSlice(refinement, &m_cEngine, &m_cMotionCosts));
  }
  return m_cEngine.start();
}

StatusCode FgsCabacSymbolWriter::codeMotionRefinement(MacroblockNeighbourhood& refinement,
                                                      MacroblockNeighbourhood& base) {
  return codeMotion(m_cEngine, refinement, base);
}

StatusCode FgsCabacSymbolWriter::writeCycleParameter(int value) {
  // Bypass bins: 1 becomes 0, 2 becomes 10 and 3 becomes 11.
  RETURN_IF_FAILED(m_cEngine.encodeBypass(value != 1));
  return value != 1 ? m_cEngine.encodeBypass(value == 3) : StatusCode::Ok;
}

StatusCode FgsCabacSymbolWriter::writeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block,
                                                 bool value) {
  return m_cEngine.encodeBin(value, m_cContexts.headerFlag(flag, refinement, block));
}

StatusCode FgsCabacSymbolWriter::writeDeltaQp(int delta) {
  // Folds the sign into an unsigned number: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4. It is then sent
  // in unary. A delta of 2 gives k = 3 and the bins 1 1 1 0 with contexts 0, 2, 3, 3.
  const uint32_t k = delta > 0 ? static_cast<uint32_t>(2 * delta - 1) : static_cast<uint32_t>(-2 * delta);
  CabacContextState* contexts = m_cContexts.deltaQp;
  RETURN_IF_FAILED(m_cEngine.encodeBin(k != 0, contexts[0]));
  if (k == 0) {
    return StatusCode::Ok;
  }
  for (uint32_t i = 1; i < k; ++i) {
    RETURN_IF_FAILED(m_cEngine.encodeBin(1, contexts[i == 1 ? 2 : 3]));
  }
  return m_cEngine.encodeBin(0, contexts[k == 1 ? 2 : 3]);
}

StatusCode FgsCabacSymbolWriter::writeSignificanceRun(const FgsRunRequest& request, int run, bool endOfBlock) {
  if (request.endOfBlockAllowed) {
    // The end-of-block bin comes before the run, and a 1 here leaves nothing more to write.
    RETURN_IF_FAILED(m_cEngine.encodeBin(endOfBlock, m_cContexts.lastAt(request.kind, request.lastNewPosition)));
    if (endOfBlock) {
      return StatusCode::Ok;
    }
  } else if (endOfBlock) {
    return fail(StatusCode::Failure, "refinement end of block before the block's first new coefficient");
  }
  // The last open position is significant without a bin.
  for (int i = 0; i < request.count - 1; ++i) {
    // With 5 open positions, run 2 gives 0 0 1, while run 4 gives 0 0 0 0 and the last position is
    // implied.
    RETURN_IF_FAILED(m_cEngine.encodeBin(i == run, m_cContexts.significanceAt(request.kind, request.positions[i])));
    if (i == run) {
      break;
    }
  }
  return StatusCode::Ok;
}

StatusCode FgsCabacSymbolWriter::writeLevel(FgsBlockKind kind, bool negative, int magnitude) {
  RETURN_IF_FAILED(m_cEngine.encodeBypass(negative));
  CabacContextState* contexts = m_cContexts.level[static_cast<int>(kind)];
  // The magnitude is at least 1. Magnitude 1 ends with this 0 bin; magnitude 4 sends a 1 and then
  // the prefix for 2.
  RETURN_IF_FAILED(m_cEngine.encodeBin(magnitude > 1, contexts[1]));
  return magnitude > 1 ? m_cEngine.writeLevelPrefix(static_cast<uint32_t>(magnitude - 2), contexts[5]) : StatusCode::Ok;
}

StatusCode FgsCabacSymbolWriter::writeRefinement(FgsBlockKind, int contextIndex, int symbol) {
  // Each context index owns two neighbouring contexts, one per bin: symbol 0 is 0, symbol 1 is 10
  // and symbol 2 is 11.
  RETURN_IF_FAILED(m_cEngine.encodeBin(symbol != 0, m_cContexts.refinement[2 * contextIndex]));
  return symbol != 0 ? m_cEngine.encodeBin(symbol == 2, m_cContexts.refinement[2 * contextIndex + 1]) : StatusCode::Ok;
}

StatusCode FgsCabacSymbolWriter::endCycle(bool fragmentEnd) {
  if (!fragmentEnd) {
    return StatusCode::Ok;
  }
  // The arithmetic code word has to be ended and flushed before closeFragment writes straight to
  // the bit writer. Contexts and engine then start anew, so the next fragment does not build on
  // the adapted state of this one.
  RETURN_IF_FAILED(m_cEngine.encodeTerminate(1));
  RETURN_IF_FAILED(m_cEngine.finish());
  RETURN_IF_FAILED(closeFragment());
  m_cContexts.restart();
  return m_cEngine.start();
}

StatusCode FgsCabacSymbolWriter::finishSlice() {
  RETURN_IF_FAILED(m_cEngine.encodeTerminate(1));
  return m_cEngine.finish();
}

// --- Variable-length codes ---------------------------------------------------------------------------------------

StatusCode FgsVlcSymbolWriter::writeUe(uint32_t value) {
  // Exp-Golomb code: value 4 gives code 5, binary 101, written with two leading zeros as 00101.
  const uint64_t code = uint64_t{value} + 1;
  const int length = 64 - std::countl_zero(code);
  // From 17 significant bits on, the whole word would take 33 bits or more, too many for one
  // 32-bit value, so the zeros go out separately.
  if (length > 16) {
    RETURN_IF_FAILED(m_pBitWriter->write(0, length - 1));
    return m_pBitWriter->write(static_cast<uint32_t>(code), length);
  }
  return m_pBitWriter->write(static_cast<uint32_t>(code), 2 * length - 1);
}

StatusCode FgsVlcSymbolWriter::codeLumaCodedBlockPattern(int& pattern) {
  // Inversion flips the four luma bits, so 14 is sent as 1.
  const int coded = (m_cPatterns.invert() ? pattern ^ 15 : pattern) & 15;
  const StatusCode status = m_cPatterns.variable()
                                ? m_pBitWriter->write(kFgsPatternCode[coded], kFgsPatternLength[coded])
                                : m_pBitWriter->write(static_cast<uint32_t>(coded), 4);
  RETURN_IF_FAILED(status);
  // Counts the pattern as given, not its inverted form, and only after writing, so a pattern never
  // influences the choice of its own code.
  m_cPatterns.count(pattern);
  return checkCutoff();
}

StatusCode FgsVlcSymbolWriter::startSlice(const SliceHeader& refinement, const SliceHeader& base) {
  // Adaptation starts from scratch in each slice.
  m_cPatterns = FgsPatternStatistics();
  m_cGroups = FgsGroupStatistics();
  if (m_pBitWriter == nullptr) {
    return fail(StatusCode::Failure, "refinement VLC writer without a bit writer");
  }
  if (refinement.adaptive_prediction_flag && base.slice_type != 2) {
    RETURN_IF_FAILED(m_cMotionWriter.init(m_pBitWriter));
    RETURN_IF_FAILED(m_cMotionWriter.openSlice(refinement));
    RETURN_IF_FAILED(m_cMotionCoder.prepareSlice(refinement, &m_cMotionWriter, &m_cMotionCosts));
  }
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolWriter::codeMotionRefinement(MacroblockNeighbourhood& refinement,
                                                    MacroblockNeighbourhood& base) {
  return codeMotion(m_cMotionWriter, refinement, base);
}

StatusCode FgsVlcSymbolWriter::writeCycleParameter(int value) {
  // 0 gives 1, 10 gives 2, 11 gives 3.
  return value == 1 ? m_pBitWriter->write(0, 1) : m_pBitWriter->write(value == 3 ? 3 : 2, 2);
}

StatusCode FgsVlcSymbolWriter::writeHeaderFlag(Flag, const MacroblockNeighbourhood&, int, bool value) {
  return m_pBitWriter->write(value ? 1 : 0, 1);
}

StatusCode FgsVlcSymbolWriter::writeDeltaQp(int delta) {
  // Same sign folding as with CABAC: 1 is written as 010 and -1 as 011.
  return writeUe(delta > 0 ? static_cast<uint32_t>(2 * delta - 1) : static_cast<uint32_t>(-2 * delta));
}

StatusCode FgsVlcSymbolWriter::writeSignificanceRun(const FgsRunRequest& request, int run, bool endOfBlock) {
  if (!request.endOfBlockAllowed) {
    if (endOfBlock) {
      return fail(StatusCode::Failure, "refinement end of block before the block's first new coefficient");
    }
    // The run is written even when it reaches the last open position, which CABAC leaves implicit.
    return writeUe(static_cast<uint32_t>(run));
  }
  // With end-of-block allowed, 0 ends the block and a run r is coded as r + 1.
  return writeUe(endOfBlock ? 0 : static_cast<uint32_t>(run + 1));
}

StatusCode FgsVlcSymbolWriter::writeLevel(FgsBlockKind, bool negative, int magnitude) {
  RETURN_IF_FAILED(m_pBitWriter->write(negative ? 1 : 0, 1));
  // Magnitudes start at 1, which costs a single bit here; 0 would wrap around in the unsigned
  // conversion.
  return writeUe(static_cast<uint32_t>(magnitude - 1));
}

StatusCode FgsVlcSymbolWriter::writeRefinement(FgsBlockKind, int, int symbol) {
  // Three symbols share a code word, written with the first of them.
  const int i = m_iPosition++;
  // The symbols must arrive in exactly the listed order, since the code word has already committed
  // to them. Outside a macroblock pass the count is 0, so this fails before the null list is read.
  if (i >= m_iSymbolCount || m_piSymbols[i] != symbol) {
    return fail(StatusCode::Failure, "refinement symbol %d was not listed for the macroblock", i);
  }
  if (i % 3 != 0) {
    return StatusCode::Ok;
  }
  const int a = m_piSymbols[i];
  // A short last group is padded with zeros. Symbols 1, 0, 2 form group 9 + 0 + 2 = 11, and a lone
  // final 2 forms group 18.
  const int b = i + 1 < m_iSymbolCount ? m_piSymbols[i + 1] : 0;
  const int c = i + 2 < m_iSymbolCount ? m_piSymbols[i + 2] : 0;
  const int group = 9 * a + 3 * b + c;
  RETURN_IF_FAILED(m_pBitWriter->write(kFgsGroupCode[m_cGroups.table][group], kFgsGroupLength[m_cGroups.table][group]));
  m_cGroups.count(a, b, c);
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolWriter::beginMacroblockPass(const int* symbols, int count) {
  // The list is borrowed, not copied, so it has to stay valid until endMacroblockPass drops the
  // pointer.
  m_piSymbols = symbols;
  m_iSymbolCount = count;
  m_iPosition = 0;
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolWriter::endMacroblockPass() {
  m_cGroups.adapt();
  m_piSymbols = nullptr;
  m_iSymbolCount = m_iPosition = 0;
  return StatusCode::Ok;
}

StatusCode FgsVlcSymbolWriter::endCycle(bool fragmentEnd) {
  // There is no arithmetic code word to end first, so closing the fragment is enough.
  return fragmentEnd ? closeFragment() : StatusCode::Ok;
}

StatusCode FgsVlcSymbolWriter::finishSlice() {
  return StatusCode::Ok;
}

}  // namespace h264
