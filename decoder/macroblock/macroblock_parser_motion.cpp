// The motion syntax of a macroblock: reference indices, vector differences and motion prediction flags, of H.264
// and scalable macroblocks, and of the motion refinement in refinement slices.

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/mb_syntax_reader_if.h"
#include "decoder/macroblock/macroblock_parser.h"

namespace h264 {
namespace {

// The four 4x4 blocks of each sub-partition of an 8x8 block, by sub-macroblock mode.
constexpr int kSubOffsets[4] = {0, 1, 4, 5};

}  // namespace

// Stores one reference index per partition for one list. The stored index counts from 1, so the
// list's first picture is 1, and -1 marks a partition that does not use the list. With a single
// active picture the bitstream carries no index and 1 is filled in; otherwise the reader stores
// it. The picture is attached only after the index is known. A mode without inter partitions
// fails, so callers must sort out intra and skipped macroblocks first.
StatusCode MacroblockParser::readRefIdxAvc(MacroblockNeighbourhood& mb, int list) {
  MacroblockData& current = mb.current();
  MbMotionRecord& motion = *current.m_apMotion[list];
  const bool single = mb.getNumRefIdxActive(list) == 1;
  switch (current.m_iMbMode) {
    case kMb16x16:
      if (!current.usesList(0, list)) {
        motion.setRefIdxAll(-1);
        return StatusCode::Ok;
      }
      if (single) {
        motion.setRefIdxAll(1);
      } else {
        RETURN_IF_FAILED(m_pReader->readRefIdx16x16(mb, list));
      }
      attachReference(mb, list, 0, true);
      return StatusCode::Ok;
    case kMb16x8:
      // Blocks are numbered in raster order, four to a row, so the upper 16x8 partition starts at
      // 0 and the lower at 8. Each covers two 8x8 blocks side by side, and so the picture is
      // attached at blk and at blk + 2: 8 and 10 for the lower one.
      for (const int blk : {0, 8}) {
        if (!current.usesList(kBlock8x8Of[blk], list)) {
          motion.setRefIdx16x8(-1, blk);
          continue;
        }
        if (single) {
          motion.setRefIdx16x8(1, blk);
        } else {
          RETURN_IF_FAILED(m_pReader->readRefIdx16x8(mb, list, blk));
        }
        attachReference(mb, list, blk, false);
        attachReference(mb, list, blk + 2, false);
      }
      return StatusCode::Ok;
    case kMb8x16:
      // The two 8x16 partitions start at columns 0 and 2 of the first row. The second 8x8 block of
      // each lies two block rows down, at blk + 8: 2 and 10 for the right one.
      for (const int blk : {0, 2}) {
        if (!current.usesList(kBlock8x8Of[blk], list)) {
          motion.setRefIdx8x16(-1, blk);
          continue;
        }
        if (single) {
          motion.setRefIdx8x16(1, blk);
        } else {
          RETURN_IF_FAILED(m_pReader->readRefIdx8x16(mb, list, blk));
        }
        attachReference(mb, list, blk, false);
        attachReference(mb, list, blk + 8, false);
      }
      return StatusCode::Ok;
    case kMb8x8:
      for (const int blk : kFirstBlockOf8x8) {
        if (!current.usesList(kBlock8x8Of[blk], list)) {
          motion.setRefIdx8x8(-1, blk);
          continue;
        }
        if (single) {
          motion.setRefIdx8x8(1, blk);
        } else {
          RETURN_IF_FAILED(m_pReader->readRefIdx8x8(mb, list, blk));
        }
        attachReference(mb, list, blk, false);
      }
      return StatusCode::Ok;
    // This mode says that its indices are all the first picture, so nothing is read even when
    // several pictures are active. Reading one here would put the reader out of step with the
    // bitstream.
    case kMb8x8Ref0:
      motion.setRefIdxAll(1);
      attachReference(mb, list, 0, true);
      return StatusCode::Ok;
    default:
      return fail(StatusCode::Failure, "reference indices of macroblock mode %d", current.m_iMbMode);
  }
}

// Scalable counterpart of readRefIdxAvc(). A partition for which fromBase() holds reads no index
// and its record is left untouched, so the base layer's index has to be put there separately:
// before this call by readMotionPredFlagsRefinement(), or later when the reconstructor applies the
// inter-layer motion. The prediction flags must therefore be in the record before this runs. No
// pictures are attached here.
StatusCode MacroblockParser::readRefIdxScalable(MacroblockNeighbourhood& mb, int list) {
  MacroblockData& current = mb.current();
  MbMotionRecord& motion = *current.m_apMotion[list];
  const bool single = mb.getNumRefIdxActive(list) == 1;
  const bool adaptive = mb.sliceHeader().adaptive_prediction_flag;
  const auto fromBase = [&](int blk) { return adaptive && motion.getMotionPredFlag(blk); };
  switch (current.m_iMbMode) {
    case kMb16x16:
      if (!current.usesList(0, list)) {
        motion.setRefIdxAll(-1);
      } else if (!fromBase(0)) {
        if (single) {
          motion.setRefIdxAll(1);
        } else {
          RETURN_IF_FAILED(m_pReader->readRefIdx16x16(mb, list));
        }
      }
      return StatusCode::Ok;
    case kMb16x8:
    case kMb8x16:
      for (const int blk : current.m_iMbMode == kMb16x8 ? std::array{0, 8} : std::array{0, 2}) {
        const bool horizontal = current.m_iMbMode == kMb16x8;
        if (!current.usesList(kBlock8x8Of[blk], list)) {
          horizontal ? motion.setRefIdx16x8(-1, blk) : motion.setRefIdx8x16(-1, blk);
        } else if (!fromBase(blk)) {
          if (single) {
            horizontal ? motion.setRefIdx16x8(1, blk) : motion.setRefIdx8x16(1, blk);
          } else if (horizontal) {
            RETURN_IF_FAILED(m_pReader->readRefIdx16x8(mb, list, blk));
          } else {
            RETURN_IF_FAILED(m_pReader->readRefIdx8x16(mb, list, blk));
          }
        }
      }
      return StatusCode::Ok;
    case kMb8x8:
      for (const int blk : kFirstBlockOf8x8) {
        const int blk8x8 = kBlock8x8Of[blk];
        // A direct block has no index in the bitstream. Skipping it also keeps the index that
        // readSubMacroblockModes() gave it, which the -1 branch below could otherwise overwrite.
        if (current.m_aiSubMbMode[blk8x8] == kSubMbDirect) {
          continue;
        }
        if (!current.usesList(blk8x8, list)) {
          motion.setRefIdx8x8(-1, blk);
        } else if (!fromBase(blk)) {
          if (single) {
            motion.setRefIdx8x8(1, blk);
          } else {
            RETURN_IF_FAILED(m_pReader->readRefIdx8x8(mb, list, blk));
          }
        }
      }
      return StatusCode::Ok;
    case kMb8x8Ref0:
      motion.setRefIdxAll(1);
      return StatusCode::Ok;
    default:
      return fail(StatusCode::Failure, "reference indices of macroblock mode %d", current.m_iMbMode);
  }
}

// Reads the vector differences of one list, one per partition or sub-partition that uses it. The
// vectors themselves are not formed here. The reader consumes symbols in bitstream order, so the
// indices of both lists must have been read before the first difference. Modes without partitions
// of their own read nothing and succeed, unlike in the index functions.
StatusCode MacroblockParser::readMvds(MacroblockNeighbourhood& mb, int list) {
  MacroblockData& current = mb.current();
  switch (current.m_iMbMode) {
    case kMb16x16:
      return current.usesList(0, list) ? m_pReader->readMvd16x16(mb, list) : StatusCode::Ok;
    case kMb16x8:
      for (const int blk : {0, 8}) {
        if (current.usesList(kBlock8x8Of[blk], list)) {
          RETURN_IF_FAILED(m_pReader->readMvd16x8(mb, list, blk));
        }
      }
      return StatusCode::Ok;
    case kMb8x16:
      for (const int blk : {0, 2}) {
        if (current.usesList(kBlock8x8Of[blk], list)) {
          RETURN_IF_FAILED(m_pReader->readMvd8x16(mb, list, blk));
        }
      }
      return StatusCode::Ok;
    case kMb8x8:
    // Only the indices are inferred in this mode; its sub-macroblocks still have differences like
    // those of an ordinary 8x8 macroblock.
    case kMb8x8Ref0:
      for (const int blk : kFirstBlockOf8x8) {
        const int blk8x8 = kBlock8x8Of[blk];
        if (!current.usesList(blk8x8, list)) {
          continue;
        }
        switch (current.m_aiSubMbMode[blk8x8]) {
          case kSubMb8x8:
            RETURN_IF_FAILED(m_pReader->readMvd8x8(mb, list, blk));
            break;
          case kSubMb8x4:
            // The last argument is the offset of the sub-partition's first 4x4 block inside the
            // 8x8 block. One block row down is 4, so 0 and 4 are the upper and lower halves.
            RETURN_IF_FAILED(m_pReader->readMvd8x4(mb, list, blk, 0));
            RETURN_IF_FAILED(m_pReader->readMvd8x4(mb, list, blk, 4));
            break;
          case kSubMb4x8:
            // Here the halves lie side by side, so the second one is a single block to the right,
            // at offset 1.
            RETURN_IF_FAILED(m_pReader->readMvd4x8(mb, list, blk, 0));
            RETURN_IF_FAILED(m_pReader->readMvd4x8(mb, list, blk, 1));
            break;
          case kSubMb4x4:
            // Raster offsets of the four blocks: for the 8x8 block that starts at 10 they are
            // blocks 10, 11, 14 and 15.
            for (const int offset : kSubOffsets) {
              RETURN_IF_FAILED(m_pReader->readMvd4x4(mb, list, blk, offset));
            }
            break;
          case kSubMbDirect:
            break;
          default:
            return fail(StatusCode::Failure, "sub-macroblock mode %d", current.m_aiSubMbMode[blk8x8]);
        }
      }
      return StatusCode::Ok;
    default:
      return StatusCode::Ok;
  }
}

// Decides for each partition whether its motion is predicted from the base layer. Without a base
// layer the flags stay as they were. Otherwise the slice's default applies to the whole
// macroblock, unless the slice codes the flags one by one.
StatusCode MacroblockParser::readMotionPredFlags(MacroblockNeighbourhood& mb, int list) {
  MacroblockData& current = mb.current();
  const SliceHeader& header = mb.sliceHeader();
  if (header.m_iBaseLayerDependencyId < 0 || !current.m_bBaseLayerAvailable) {
    return StatusCode::Ok;
  }
  MbMotionRecord& motion = *current.m_apMotion[list];
  motion.setMotionPredFlagAll(header.default_motion_prediction_flag);
  if (!header.adaptive_motion_prediction_flag) {
    return StatusCode::Ok;
  }
  // The default must not survive once flags are coded: partitions that do not use the list, and
  // direct 8x8 blocks, read no flag below and have to end up false.
  motion.setMotionPredFlagAll(false);
  switch (current.m_iMbMode) {
    case kMb16x16:
      return current.usesList(0, list) ? m_pReader->readMotionPredFlag16x16(mb, list) : StatusCode::Ok;
    case kMb16x8:
      for (const int blk : {0, 8}) {
        if (current.usesList(kBlock8x8Of[blk], list)) {
          RETURN_IF_FAILED(m_pReader->readMotionPredFlag16x8(mb, list, blk));
        }
      }
      return StatusCode::Ok;
    case kMb8x16:
      for (const int blk : {0, 2}) {
        if (current.usesList(kBlock8x8Of[blk], list)) {
          RETURN_IF_FAILED(m_pReader->readMotionPredFlag8x16(mb, list, blk));
        }
      }
      return StatusCode::Ok;
    case kMb8x8:
    case kMb8x8Ref0:
      for (const int blk : kFirstBlockOf8x8) {
        const int blk8x8 = kBlock8x8Of[blk];
        if (current.m_aiSubMbMode[blk8x8] != kSubMbDirect && current.usesList(blk8x8, list)) {
          RETURN_IF_FAILED(m_pReader->readMotionPredFlag8x8(mb, list, blk));
        }
      }
      return StatusCode::Ok;
    default:
      return StatusCode::Ok;
  }
}

// Reads new motion for a macroblock that the quality below has already described. Three outcomes
// are possible: base mode keeps that motion, an intra mode falls back to it, and an inter mode
// replaces it. An intra macroblock has no motion to refine and is refused before a symbol is read.
StatusCode MacroblockParser::parseMotionRefinement(MacroblockNeighbourhood& mbRef, MacroblockNeighbourhood& mbBase) {
  RETURN_IF_FAILED(checkStarted());
  MacroblockData& current = mbRef.current();
  const MacroblockData& base = mbBase.current();
  if (current.isIntra()) {
    return fail(StatusCode::Failure, "motion refinement of an intra macroblock");
  }
  bool baseMode = false;
  RETURN_IF_FAILED(m_pReader->readBaseModeFlag(mbRef, baseMode));
  if (baseMode) {
    // The refinement keeps the quality below's motion.
    current.m_bBaseModeFlag = 1;
    return StatusCode::Ok;
  }
  const bool bSlice = mbRef.slice().sliceType == SliceType::B;
  // Old motion is wiped before the new mode is read, because the readers below write only the
  // partitions that are coded. List 1 of a P slice, for instance, is not touched again and must
  // say -1. Base mode has returned by now, so its motion is not lost.
  for (int list = 0; list < 2; ++list) {
    current.m_apMotion[list]->reset(-1);
    current.m_apMotion[list]->setMotionPredFlagAll(false);
    current.m_apMvd[list]->clear();
  }
  current.m_bBaseModeFlag = 0;
  RETURN_IF_FAILED(m_pReader->readMbMode(mbRef));
  if (current.isIntra()) {
    // Refined motion cannot turn a macroblock intra: it keeps the quality below's.
    RETURN_IF_FAILED(current.copyModeAndMotion(base));
    current.m_bBaseModeFlag = 1;
    return StatusCode::Ok;
  }
  const int mode = current.m_iMbMode;
  if (mode == kMb8x8 || mode == kMb8x8Ref0) {
    RETURN_IF_FAILED(readSubMacroblockModes(mbRef));
  }
  if (mode == kMbSkip) {
    // One hexadecimal digit per 8x8 block, with bit 0 for list 0 and bit 1 for list 1: 3 uses both
    // lists in a B slice, 1 only list 0 in a P slice. The indices set next have to agree with it.
    current.m_usBlockDirections = bSlice ? 0x3333 : 0x1111;
    current.m_apMotion[0]->reset(1);
    current.m_apMotion[1]->reset(bSlice ? 1 : -1);
  } else {
    const int lists = bSlice ? 2 : 1;
    // Three separate passes, because the syntax carries the flags of both lists, then the indices
    // of both, then the differences. The flags also decide which indices are present at all, so
    // merging the loops would misread a B slice.
    for (int list = 0; list < lists; ++list) {
      RETURN_IF_FAILED(readMotionPredFlagsRefinement(mbRef, base, list));
    }
    for (int list = 0; list < lists; ++list) {
      RETURN_IF_FAILED(readRefIdxScalable(mbRef, list));
    }
    for (int list = 0; list < lists; ++list) {
      RETURN_IF_FAILED(readMvds(mbRef, list));
    }
  }
  return m_pReader->readResidualPredictionFlagRefinement(mbRef, ((base.m_uiCbp >> 24) & 0xFF) != 0);
}

StatusCode MacroblockParser::readMotionPredFlagsRefinement(MacroblockNeighbourhood& mb, const MacroblockData& base,
                                                           int list) {
  // Per partition only where both the refinement and the quality below use the list. A partition predicted from the
  // quality below takes its reference index from there: no index of its own is read.
  MacroblockData& current = mb.current();
  MbMotionRecord& motion = *current.m_apMotion[list];
  const MbMotionRecord& baseMotion = *base.m_apMotion[list];
  // Testing the base as well matters for the copy below: where the base does not use the list its
  // index is -1, and copying that would leave a partition that uses the list without a picture.
  const auto uses = [&](int blk8x8) { return current.usesList(blk8x8, list) && base.usesList(blk8x8, list); };
  switch (current.m_iMbMode) {
    case kMb16x16:
      if (uses(0)) {
        RETURN_IF_FAILED(m_pReader->readMotionPredFlag16x16(mb, list));
        // The flag just read is taken back from the record. If it is set, the base's index is
        // stored now, since readRefIdxScalable() can then pass over the partition.
        if (motion.getMotionPredFlag(0)) {
          motion.setRefIdxAll(baseMotion.getRefIdx(0));
        }
      }
      return StatusCode::Ok;
    case kMb16x8:
      for (const int blk : {0, 8}) {
        if (uses(kBlock8x8Of[blk])) {
          RETURN_IF_FAILED(m_pReader->readMotionPredFlag16x8(mb, list, blk));
          if (motion.getMotionPredFlag(blk)) {
            motion.setRefIdx16x8(baseMotion.getRefIdx(blk), blk);
          }
        }
      }
      return StatusCode::Ok;
    case kMb8x16:
      for (const int blk : {0, 2}) {
        if (uses(kBlock8x8Of[blk])) {
          RETURN_IF_FAILED(m_pReader->readMotionPredFlag8x16(mb, list, blk));
          if (motion.getMotionPredFlag(blk)) {
            motion.setRefIdx8x16(baseMotion.getRefIdx(blk), blk);
          }
        }
      }
      return StatusCode::Ok;
    case kMb8x8:
    case kMb8x8Ref0:
      for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
        const int blk = kFirstBlockOf8x8[blk8x8];
        if (current.m_aiSubMbMode[blk8x8] != kSubMbDirect && uses(blk8x8)) {
          RETURN_IF_FAILED(m_pReader->readMotionPredFlag8x8(mb, list, blk));
          if (motion.getMotionPredFlag(blk)) {
            motion.setRefIdx8x8(baseMotion.getRefIdx(blk), blk);
          }
        }
      }
      return StatusCode::Ok;
    default:
      // The caller has dealt with skipped and intra macroblocks before this, so another mode here
      // is an error rather than a macroblock without flags.
      return fail(StatusCode::InvalidValue, "motion-prediction flags of macroblock mode %d", current.m_iMbMode);
  }
}

}  // namespace h264
