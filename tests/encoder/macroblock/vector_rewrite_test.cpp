// Re-encodes every slice of the conformance streams: the decoder parses a macroblock, and the syntax coder writes
// the parsed record again through the CAVLC or CABAC writer and the NAL unit writer. The rewritten NAL unit must
// equal the original byte for byte, which proves element order, binarisations, code tables, contexts, the
// arithmetic coder, the skip runs, the stop bit and emulation prevention against streams of an outside encoder.

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/block_index.h"
#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/payload_buffer.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/entropy/cabac_syntax_reader.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/entropy/vlc_syntax_reader.h"
#include "decoder/macroblock/macroblock_parser.h"
#include "decoder/macroblock/slice_syntax_reader.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/cabac_syntax_writer.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "encoder/macroblock/mb_syntax_coder.h"

namespace h264 {
namespace {

// Cuts a byte stream at its 00 00 01 start codes and returns the NAL units without them. For
// example, 00 00 00 01 67 42 00 00 00 01 68 gives the units 67 42 and 68. Bytes before the first
// start code are ignored.
std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  size_t start = std::string::npos;
  for (size_t i = 0; i + 2 < stream.size();) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (start != std::string::npos) {
        size_t end = i;
        // A NAL unit cannot end in a zero byte, so zeros before a start code belong to the byte
        // stream, such as the first byte of a four-byte start code. Left in, they would make every
        // comparison fail on length.
        while (end > start && stream[end - 1] == 0) {
          --end;
        }
        units.emplace_back(stream.begin() + static_cast<long>(start), stream.begin() + static_cast<long>(end));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // No start code follows the last unit, so it runs to the end of the stream.
  if (start != std::string::npos && start < stream.size()) {
    units.emplace_back(stream.begin() + static_cast<long>(start), stream.end());
  }
  return units;
}

// The decoder's rule (8.3.1.1, 8.3.2.1): the record holds 255 or rem_intra_pred_mode as parsed.
int predictedIntraMode(const MacroblockNeighbourhood& mb, int blk, bool block8x8) {
  const MacroblockData& current = mb.current();
  const bool constrained = mb.slice().constrainedIntraPred;
  // Both indices go in as the current block and come back as the index of the neighbouring block
  // inside the macroblock returned, which may be the current one.
  int leftBlk = blk;
  int aboveBlk = blk;
  const MacroblockData& left = mb.getLeftBlockMb(leftBlk);
  const MacroblockData& above = mb.getAboveBlockMb(aboveBlk);
  // A neighbour counts when it belongs to the same slice. Under constrained intra prediction an
  // inter macroblock counts as missing as well.
  const auto available = [&](const MacroblockData& n) {
    return n.m_iSliceId >= 0 && n.m_iSliceId == current.m_iSliceId && !(constrained && n.isInter());
  };
  // One missing neighbour is enough to make the prediction DC (mode 2), whatever the other one
  // holds.
  if (!available(left) || !available(above)) {
    return 2;
  }
  const auto modeOf = [&](const MacroblockData& n, int nBlk, int offset) {
    // An available neighbour that is not I_NxN has no block modes of its own and stands in as DC.
    // Unlike a missing one, it still lets the other neighbour take part in the minimum.
    if (n.m_iMbMode != kMbIntraNxN) {
      return 2;
    }
    // An 8x8 block next to a macroblock with 4x4 modes takes the mode of one fixed block of the
    // neighbouring quadrant: its top right one for the left neighbour, its bottom left one for the
    // neighbour above. A left index of 7 lies in quadrant 1, whose first block is 2, and so
    // becomes 2 + 1 = 3.
    if (block8x8 && &n != &current && !n.m_bTransform8x8) {
      nBlk = kFirstBlockOf8x8[kBlock8x8Of[nBlk]] + offset;
    }
    return static_cast<int>(n.m_aucIntraPredMode[nBlk]);
  };
  return std::min(modeOf(left, leftBlk, 1), modeOf(above, aboveBlk, 4));
}

// Turns the parsed mode codes into real prediction modes in place. It has to run once per
// macroblock and before the next one is resolved, because predictedIntraMode reads the finished
// modes of the neighbours.
void resolveIntraModes(MacroblockNeighbourhood& mb) {
  MacroblockData& current = mb.current();
  if (current.m_iMbMode != kMbIntraNxN) {
    return;
  }
  // A coded value skips the predicted mode, which has its own code of 255. With a prediction of 2,
  // 255 gives 2, 1 stays 1, and 2 becomes 3.
  const auto resolve = [](int coded, int predicted) {
    return coded == 255 ? predicted : coded < predicted ? coded : coded + 1;
  };
  if (current.m_bTransform8x8) {
    for (const int blk : kFirstBlockOf8x8) {
      const int mode = resolve(current.m_aucIntraPredMode[blk], predictedIntraMode(mb, blk, true));
      // The mode is spread over all four 4x4 entries, so a later block can look up its neighbour
      // by 4x4 index whichever transform size that neighbour has.
      for (const int n : {blk, blk + 1, blk + 4, blk + 5}) {
        current.m_aucIntraPredMode[n] = static_cast<uint8_t>(mode);
      }
    }
  } else {
    // Raster order is enough here, since the left and the upper block both have a lower index and
    // are already resolved.
    for (int blk = 0; blk < 16; ++blk) {
      current.m_aucIntraPredMode[blk] =
          static_cast<uint8_t>(resolve(current.m_aucIntraPredMode[blk], predictedIntraMode(mb, blk, false)));
    }
  }
}

/// Hands out records as the decoder's control manager does, and writes each parsed macroblock again just before
/// the next one is prepared (the neighbourhood object is reused).
class RewritingControl : public ControlMngInterface {
public:
  // Runs one macroblock behind the parser. The record handed out is still empty and is filled
  // after the return, so it can be written no earlier than the next call. The last macroblock of a
  // slice has no next call and is written by rewriteStream.
  StatusCode prepareMacroblockForParsing(MacroblockNeighbourhood*& out, uint32_t mbAddress) override {
    if (m_pPending != nullptr) {
      RETURN_IF_FAILED(writePending(false));
    }
    // The row comes first and the column second: address 13 in a picture 11 macroblocks wide is
    // row 1, column 2.
    RETURN_IF_FAILED(m_pData->prepareMacroblock(out, static_cast<int>(mbAddress / m_uiWidth),
                                                static_cast<int>(mbAddress % m_uiWidth)));
    m_pPending = out;
    return StatusCode::Ok;
  }
  PictureMacroblockData* getPictureMbData() override { return m_pData; }

  // Writes the pending macroblock and checks that writing left its record as the parser had it.
  // `last` tells the syntax coder to close the slice after this macroblock. A macroblock must be
  // pending when this is called.
  StatusCode writePending(bool last) {
    MacroblockNeighbourhood& mb = *m_pPending;
    // Cleared before anything can fail, so that no macroblock is written twice and the next slice
    // starts with none pending.
    m_pPending = nullptr;
    resolveIntraModes(mb);
    MacroblockData& current = mb.current();
    if (mb.slice().sliceType == SliceType::B && current.m_iMbMode == kMbSkip && !current.m_bSkipFlag) {
      // A B_Direct_16x16 without residual, which the encoder itself would send as skipped: the residual-prediction
      // bit (never sent in these slices) keeps it from the skip test.
      current.m_usResidualPredictionMask = 1;
    }
    // Each PCM macroblock ends an arithmetic code word ahead of its samples, and sameNalUnit
    // allows for one more differing byte per code word end.
    m_iPcmCount += current.isPcm() ? 1 : 0;
    // In an MBAFF frame the end-of-slice flag follows a whole pair, so none is coded after the top
    // macroblock.
    const bool endOfSliceCoded = !(mb.isMbaff() && mb.isTop());
    // The writers keep the same per-block state in the record as the readers: the contexts of later macroblocks
    // (and deblocking) read it.
    const uint32_t codedBlockFlags = current.m_uiCodedBlockFlags;
    const auto totalCoeff = current.m_pCoeff->m_aucTotalCoeff;
    const uint8_t skipFlag = current.m_bSkipFlag;
    // A CAVLC macroblock measured through the counter costs the bits the stream writer then writes; a counter does
    // not know where bytes begin, so it leaves out the pcm_alignment_zero_bits.
    const int counted = m_pCounter->getCount();
    if (m_bCounting) {
      RETURN_IF_FAILED(m_pCountingCoder->encode(mb, nullptr, last, endOfSliceCoded));
    }
    // Both bit totals keep growing over the slice, so the cost of one macroblock is the difference
    // around its encode call. A skipped macroblock may add no bits at all until its run is
    // written.
    const uint32_t before = m_pStreamWriter->getWrittenBitCount();
    RETURN_IF_FAILED(m_pCoder->encode(mb, nullptr, last, endOfSliceCoded));
    if (m_bCounting && !current.isPcm() &&
        static_cast<uint32_t>(m_pCounter->getCount() - counted) != m_pStreamWriter->getWrittenBitCount() - before) {
      return fail(StatusCode::Failure, "macroblock (%d, %d) counted as %d bits; %u written", mb.mbX(), mb.mbY(),
                  m_pCounter->getCount() - counted, m_pStreamWriter->getWrittenBitCount() - before);
    }
    if (current.m_uiCodedBlockFlags != codedBlockFlags || current.m_pCoeff->m_aucTotalCoeff != totalCoeff ||
        current.m_bSkipFlag != skipFlag) {
      return fail(StatusCode::Failure,
                  "macroblock (%d, %d) of mode %d: the writer leaves coded-block flags 0x%x, the "
                  "reader 0x%x (skip %d, %d)",
                  mb.mbX(), mb.mbY(), current.m_iMbMode, current.m_uiCodedBlockFlags, codedBlockFlags,
                  current.m_bSkipFlag, skipFlag);
    }
    return StatusCode::Ok;
  }

  // All pointers are borrowed from rewriteStream. The coders and writers are set once per stream,
  // while the picture data, the width, the counting switch and the PCM count are set again for
  // each slice.
  PictureMacroblockData* m_pData = nullptr;
  unsigned m_uiWidth = 0;
  MbSyntaxCoder* m_pCoder = nullptr;
  MbSyntaxCoder* m_pCountingCoder = nullptr;
  CountingBitWriter* m_pCounter = nullptr;
  BitBufferWriter* m_pStreamWriter = nullptr;
  bool m_bCounting = false;
  MacroblockNeighbourhood* m_pPending = nullptr;
  int m_iPcmCount = 0;
};

/// Whether the rewritten NAL unit equals the original. Arithmetic code words may end differently and still decode
/// alike: ours ends as H.264's EncodeFlush does, other encoders flush more bits. So for CABAC the byte where a code
/// word ends (at the slice end and before PCM samples) may differ below our last one bit.
bool sameNalUnit(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs, bool cabac, int codeWordEnds,
                 size_t& at) {
  // Even the CABAC allowance covers only the value of a byte, never the length. On a mismatch `at`
  // is where the shorter unit ends.
  if (ours.size() != theirs.size()) {
    at = std::min(ours.size(), theirs.size());
    return false;
  }
  int tolerated = 0;
  for (at = 0; at < ours.size(); ++at) {
    if (ours[at] == theirs[at]) {
      continue;
    }
    // The shift drops the zeros below our last one bit, and what remains must match, that one bit
    // included. With ours 0xB0 the shift is 4: 0xB7 is accepted because both give 0xB, while 0xA8
    // gives 0xA and is refused. A zero byte has no one bit to mark an end and is refused as well.
    const int shift = ours[at] == 0 ? 8 : std::countr_zero(ours[at]);
    if (!cabac || ++tolerated > codeWordEnds || shift == 8 || (ours[at] >> shift) != (theirs[at] >> shift)) {
      return false;
    }
  }
  return true;
}

// An empty failure text means success. `slices` counts the slices that matched, and so is also the
// index of the slice that failed.
struct RewriteResult {
  int slices = 0;
  std::string failure;
};

// Decodes and rewrites a whole stream, stopping at the first unit that fails or differs. Parameter
// sets are read, written, compared and stored; slices are parsed while `control` writes each
// macroblock behind the parser.
RewriteResult rewriteStream(const std::vector<uint8_t>& stream) {
  RewriteResult result;
  BitReadBuffer bits;
  NalUnitReader nal;
  VlcSyntaxReader vlc;
  CabacSyntaxReader cabac;
  MacroblockParser parser;
  ParameterSetStore store;
  RewritingControl control;
  SliceSyntaxReader sliceReader;
  // All readers share one bit buffer, which openNalUnit loads, so slice data is read on from where
  // the header parser stopped. The CAVLC and CABAC writers share one stream writer in the same
  // way.
  EXPECT_FALSE(failed(nal.init(&bits)));
  EXPECT_FALSE(failed(vlc.init(&bits)));
  EXPECT_FALSE(failed(cabac.init(&bits)));
  EXPECT_FALSE(failed(parser.init(reinterpret_cast<TransformQuantizer*>(&parser))));
  EXPECT_FALSE(failed(sliceReader.init(&vlc, &store, &parser, &control)));

  BitBufferWriter streamBits;
  CountingBitWriter counter;
  VlcSyntaxWriter vlcWriter;
  VlcSyntaxWriter countingWriter(false);
  CabacSyntaxWriter cabacWriter;
  NalUnitWriter nalWriter;
  MbSyntaxCoder coder;
  EXPECT_FALSE(failed(vlcWriter.init(&streamBits)));
  EXPECT_FALSE(failed(countingWriter.init(&counter)));
  EXPECT_FALSE(failed(cabacWriter.init(&streamBits)));
  EXPECT_FALSE(failed(nalWriter.init(&streamBits, &vlcWriter, &countingWriter)));
  // The macroblock comparison has its own counter and writer, so it does not disturb the ones the
  // NAL unit writer uses.
  CountingBitWriter macroblockCounter;
  VlcSyntaxWriter macroblockCountingWriter(false);
  MbSyntaxCoder countingCoder;
  EXPECT_FALSE(failed(macroblockCountingWriter.init(&macroblockCounter)));
  control.m_pCoder = &coder;
  control.m_pCountingCoder = &countingCoder;
  control.m_pCounter = &macroblockCounter;
  control.m_pStreamWriter = &streamBits;
  // The coder keeps the cost model for the slice and never calls it.
  RdCostModelIf* costModel = reinterpret_cast<RdCostModelIf*>(&coder);
  PayloadBuffer output;
  output.assign(new uint8_t[1 << 16](), 1 << 16);

  PictureMacroblockData pictureData;
  const SequenceParameterSet* activeSps = nullptr;
  const SliceHeader* previous = nullptr;
  std::unique_ptr<SliceHeader> last;
  const auto failure = [&](const std::string& what) {
    result.failure = "slice " + std::to_string(result.slices) + ": " + what;
    return result;
  };

  for (std::vector<uint8_t> unit : splitAnnexB(stream)) {
    // openNalUnit works on a buffer it may change, so the comparison needs an untouched copy with
    // its emulation prevention bytes.
    const std::vector<uint8_t> original = unit;
    uint32_t removed = 0;
    if (failed(nal.openNalUnit(unit.data(), unit.size(), removed))) {
      return failure("open: " + failureReason());
    }
    const unsigned type = nal.getNalUnitType();
    if (type == 7 || type == 8) {
      // Parameter sets are written again by their own writers through the header syntax writer.
      auto sps = std::make_unique<SequenceParameterSet>();
      auto pps = std::make_unique<PictureParameterSet>();
      StatusCode status = type == 7 ? sps->read(vlc, type) : pps->read(vlc, type);
      // After a completed unit the buffer's size is the length of that unit. Assigning the same
      // memory again restores the full 64 KiB without a new allocation.
      output.assign(output.getData(), 1 << 16, output.getOwner(), 1 << 16);
      uint32_t nalBits = 0;
      if (!failed(status)) {
        status = nalWriter.startNalUnit(&output);
      }
      if (!failed(status)) {
        status = type == 7 ? nalWriter.writeSps(*sps) : nalWriter.writePps(*pps);
      }
      if (!failed(status)) {
        status = nalWriter.completeNalUnit(nalBits);
      }
      // Scaling lists have more than one valid form; the stream's need not be the writer's.
      const bool oneForm = type == 7 || !pps->pic_scaling_matrix_present_flag;
      // Storing moves the set away, so the writing above and the look at the scaling matrix flag
      // have to come first.
      if (!failed(status)) {
        status = type == 7 ? store.storeSps(std::move(sps)) : store.storePps(std::move(pps));
      }
      if (failed(status)) {
        return failure("parameter set: " + failureReason());
      }
      const std::vector<uint8_t> rewritten(output.getData(), output.getData() + output.getSize());
      if (oneForm && rewritten != original) {
        return failure("parameter set of type " + std::to_string(type) + " written as " +
                       std::to_string(rewritten.size()) + " bytes; " + std::to_string(original.size()) +
                       " in the stream");
      }
      continue;
    }
    // Only non-IDR (1) and IDR (5) slices are rewritten; other unit types are passed over.
    if (type != 1 && type != 5) {
      continue;
    }
    std::unique_ptr<SliceHeader> header;
    if (failed(sliceReader.readSliceHeader(nal, header))) {
      return failure("header: " + failureReason());
    }
    SliceHeader& slice = *header;
    // Read straight after the header, this is the header's length in bits. It is counted from
    // behind the NAL unit header byte, which is why that byte is written separately below.
    const uint32_t headerBits = bits.getBitsRead();
    const uint8_t* rbsp = bits.getBuffer();
    // The macroblock records are set up again only when a slice refers to another sequence
    // parameter set object than the one before.
    if (activeSps != &slice.getSps()) {
      activeSps = &slice.getSps();
      if (failed(pictureData.init(*activeSps))) {
        return failure(failureReason());
      }
    }
    // The first slice has no predecessor to compare with and always starts a picture.
    bool newPicture = true;
    bool newFrame = true;
    if (previous != nullptr && failed(slice.detectNewPicture(previous, newPicture, newFrame))) {
      return failure(failureReason());
    }
    // Records and slice numbers are kept across the slices of one picture, because neighbour
    // availability is decided by slice number. They start afresh with a new picture.
    if (newPicture) {
      (void)pictureData.reset();
      pictureData.resetSliceCounters();
    }
    control.m_pData = &pictureData;
    control.m_uiWidth = slice.getSps().PicWidthInMbs;
    const bool cabacSlice = slice.getPps().entropy_coding_mode_flag;
    // Reader and writer are chosen by the same flag, so a slice is written with the entropy coder
    // it was read with.
    MbSyntaxReaderIf& reader = cabacSlice ? static_cast<MbSyntaxReaderIf&>(cabac) : vlc;
    MbSyntaxWriterIf& writer = cabacSlice ? static_cast<MbSyntaxWriterIf&>(cabacWriter) : vlcWriter;

    output.assign(output.getData(), 1 << 16, output.getOwner(), 1 << 16);
    // The rewritten NAL unit: the original header byte and slice header bits, then the slice data written anew.
    if (failed(nalWriter.startNalUnit(&output)) || failed(streamBits.write(original[0], 8))) {
      return failure("start: " + failureReason());
    }
    // Copies the header bit by bit, highest bit first, as it may end in the middle of a byte. Bit
    // 10, for instance, is in byte 1 at shift 7 - 2 = 5. The source is the payload without
    // emulation prevention, which the NAL unit writer has to insert again.
    for (uint32_t i = 0; i < headerBits; ++i) {
      (void)streamBits.write((rbsp[i / 8] >> (7 - i % 8)) & 1, 1);
    }
    control.m_iPcmCount = 0;
    StatusCode status = pictureData.prepareSlice(slice, MbAccessMode::Parse);
    if (!failed(status)) {
      status = reader.startSlice(slice);
    }
    if (!failed(status)) {
      status = parser.setSymbolReader(&reader);
    }
    if (!failed(status)) {
      status = writer.openSlice(slice);
    }
    if (!failed(status)) {
      status = coder.prepareSlice(slice, &writer, costModel);
    }
    // Only CAVLC spends a whole number of bits on each macroblock; under CABAC several may share a
    // bit, so a count per macroblock would mean nothing.
    control.m_bCounting = !cabacSlice;
    if (!failed(status) && !cabacSlice) {
      status = macroblockCountingWriter.openSlice(slice);
    }
    if (!failed(status) && !cabacSlice) {
      status = countingCoder.prepareSlice(slice, &macroblockCountingWriter, costModel);
    }
    unsigned count = 0;
    if (!failed(status)) {
      // Parsing calls back into `control` for each macroblock, which writes all but the last one
      // on the way.
      status = sliceReader.readSliceData(slice, count);
    }
    if (!failed(status)) {
      // Only now is it known that no macroblock follows, so the last one can be written with the
      // end of the slice.
      status = control.writePending(true);
    }
    if (!failed(status) && !coder.isSliceClosed()) {
      status = fail(StatusCode::Failure, "the last macroblock did not close the slice");
    }
    // Closing again changes nothing.
    if (!failed(status)) {
      status = writer.closeSlice();
    }
    uint32_t nalBits = 0;
    if (!failed(status)) {
      status = nalWriter.completeNalUnit(nalBits);
    }
    if (failed(status)) {
      return failure(failureReason());
    }
    const std::vector<uint8_t> rewritten(output.getData(), output.getData() + output.getSize());
    size_t at = 0;
    // One code word ends with the slice, and one more ends before the samples of each PCM
    // macroblock.
    if (!sameNalUnit(rewritten, original, cabacSlice, 1 + control.m_iPcmCount, at)) {
      // A value of -1 in the message means that this unit had already ended at the reported byte.
      return failure("rewritten NAL unit of " + std::to_string(rewritten.size()) + " bytes differs from the original " +
                     std::to_string(original.size()) + " at byte " + std::to_string(at) + " (slice header " +
                     std::to_string(headerBits) + " bits, " + std::to_string(count) +
                     " macroblocks): " + std::to_string(at < rewritten.size() ? rewritten[at] : -1) + " for " +
                     std::to_string(at < original.size() ? original[at] : -1));
    }
    ++result.slices;
    // `previous` points into `last`, so the header must outlive this round for detectNewPicture to
    // compare the next slice with it.
    last = std::move(header);
    previous = last.get();
  }
  return result;
}

class VectorRewrite : public testing::TestWithParam<const char*> {};

TEST_P(VectorRewrite, EverySliceIsWrittenAgainBitExactly) {
  const std::string path = std::string(SOURCE_FOLDER) + "/tests/data/vectors/" + GetParam();
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file.good()) << path << " is missing";
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const RewriteResult result = rewriteStream(bytes);
  EXPECT_EQ(result.failure, "");
  // A file without start codes or slices also ends with no failure text, so at least one rewritten
  // slice is required.
  EXPECT_GT(result.slices, 0);
}

INSTANTIATE_TEST_SUITE_P(Vectors, VectorRewrite,
                         testing::Values("intra-cavlc.264", "p-cavlc.264", "b-cavlc-8x8.264", "qp-1-cavlc.264",
                                         "long-run.264", "pcm-cavlc.264", "mbaff-cavlc.264", "intra-cabac-8x8.264",
                                         "cabac-init-1.264", "cabac-init-2.264", "p-cabac-slices.264", "pcm-cabac.264",
                                         "mbaff-cabac-b.264", "b-pyramid.264", "b-temporal-direct.264",
                                         "b-constrained-intra.264", "p-constrained-intra.264", "p-weighted.264",
                                         "qp-51.264", "scaling-default.264", "scaling-explicit.264",
                                         "mbaff-implicit-temporal.264"));

}  // namespace
}  // namespace h264
