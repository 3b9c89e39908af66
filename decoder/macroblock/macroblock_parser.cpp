/*
 * Reads the syntax of one macroblock at a time from a borrowed symbol reader into the current
 * macroblock's mode, motion and coefficient records. A slice starts with `setSymbolReader`; then
 * each call of `parseAvcMacroblock` or `parseScalableMacroblock` takes the skip flag, the field
 * flag, the mode, the motion and the residual in bitstream order, so moving a read would misread
 * the symbols after it. Both share the intra, residual and chroma helpers, and `m_bPrevMbSkipped`
 * carries the skip state from one macroblock to the next. `concealMacroblock` stands apart: it
 * fills in a macroblock without reading a symbol.
 */
#include "decoder/macroblock/macroblock_parser.h"

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/mb_syntax_reader_if.h"

namespace h264 {
namespace {

// Every level of a macroblock starts at zero: the readers write only the blocks that are coded.
void clearCoefficients(MacroblockData& mb) {
  mb.m_pCoeff->clear();
}

bool isBSlice(const MacroblockNeighbourhood& mb) {
  return mb.slice().sliceType == SliceType::B;
}

}  // namespace

StatusCode MacroblockParser::init(TransformQuantizer* transform) {
  if (transform == nullptr) {
    return fail(StatusCode::Failure, "macroblock parser without a transform");
  }
  m_pTransform = transform;
  return StatusCode::Ok;
}

// Drops the borrowed pointers without deleting them. Clearing `m_bStarted` as well makes both
// parse methods fail until a new reader is set, instead of using a null one.
StatusCode MacroblockParser::uninit() {
  m_pTransform = nullptr;
  m_pReader = nullptr;
  m_bStarted = false;
  return StatusCode::Ok;
}

StatusCode MacroblockParser::setSymbolReader(MbSyntaxReaderIf* reader) {
  if (reader == nullptr) {
    return fail(StatusCode::Failure, "macroblock parser without a symbol reader");
  }
  m_pReader = reader;
  // The skip state must not leak from the last macroblock of one slice into the first of the next,
  // where it would take part in the field flag decision.
  m_bPrevMbSkipped = false;
  m_bStarted = true;
  return StatusCode::Ok;
}

// Both parse methods call this before anything else, because they and their helpers use
// `m_pReader` without testing it.
StatusCode MacroblockParser::checkStarted() const {
  if (!m_bStarted) [[unlikely]] {
    return fail(StatusCode::Failure, "macroblock parsed before a slice started");
  }
  return StatusCode::Ok;
}

// Looks up the picture for the reference index already stored at `blk`, so the index has to be set
// first. Indices count from 1: an index of 0, -1 or above `kMaxLength` gives an empty entry rather
// than a read outside the list. With `wholeMacroblock` the entry found for `blk` goes to every
// block.
void MacroblockParser::attachReference(MacroblockNeighbourhood& mb, int list, int blk, bool wholeMacroblock) {
  MbMotionRecord& motion = *mb.current().m_apMotion[list];
  const int refIdx = motion.getRefIdx(blk);
  const ReferencePictureList& references = mb.sliceHeader().getRefList(mb.getPictureStructure(), list);
  const ReferencePictureEntry entry =
      refIdx >= 1 && refIdx <= ReferencePictureList::kMaxLength ? references[refIdx] : ReferencePictureEntry{};
  if (wholeMacroblock) {
    motion.setRefPicAll(entry);
  } else {
    motion.setRefPic(entry, blk);
  }
}

// Gives a macroblock without mode syntax its inferred state. In a P slice that is the first
// picture of list 0 (index 1) and list 1 unused (-1); in a B slice the motion records are left
// alone. With `avcSlice` the picture itself is attached at once, otherwise the entry is emptied.
void MacroblockParser::setSkippedMbMode(MacroblockNeighbourhood& mb, bool avcSlice) {
  MacroblockData& current = mb.current();
  if (isBSlice(mb)) {
    current.m_iMbMode = kMbSkip;
    current.m_usBlockDirections = 0;
  } else {
    current.m_iMbMode = kMbSkip;
    // The directions take one nibble per 8x8 block, so 0x1111 sets the value 1, list 0 only, in
    // all four.
    current.m_usBlockDirections = 0x1111;
    current.m_apMotion[0]->setRefIdxAll(1);
    if (avcSlice) {
      attachReference(mb, 0, 0, true);
    } else {
      current.m_apMotion[0]->setRefPicAll(ReferencePictureEntry{});
    }
    current.m_apMotion[1]->setRefIdxAll(-1);
  }
  current.setCbp(0);
}

StatusCode MacroblockParser::readMacroblockMode(MacroblockNeighbourhood& mb) {
  RETURN_IF_FAILED(m_pReader->readMbMode(mb));
  const int mode = mb.current().m_iMbMode;
  if (mode == kMb8x8 || mode == kMb8x8Ref0) {
    RETURN_IF_FAILED(m_pReader->readBlockModes(mb));
  }
  return StatusCode::Ok;
}

// Does nothing for an inter macroblock. The transform size has to be read before the prediction
// modes, since it decides whether four 8x8 modes or sixteen 4x4 modes follow.
StatusCode MacroblockParser::readIntraModes(MacroblockNeighbourhood& mb) {
  MacroblockData& current = mb.current();
  if (current.m_iMbMode == kMbIntraNxN) {
    if (mb.sliceHeader().getPps().transform_8x8_mode_flag) {
      RETURN_IF_FAILED(m_pReader->readTransformSize8x8Flag(mb));
    }
    if (current.m_bTransform8x8) {
      for (const int blk : kFirstBlockOf8x8) {
        RETURN_IF_FAILED(m_pReader->readIntra8x8PredMode(mb, blk));
      }
    } else {
      for (const int blk : kBlockIn8x8MajorOrder) {
        RETURN_IF_FAILED(m_pReader->readIntra4x4PredMode(mb, blk));
      }
    }
  }
  if (current.m_iMbMode >= kMbIntraNxN && current.m_iMbMode <= 30) {
    RETURN_IF_FAILED(m_pReader->readIntraChromaPredMode(mb));
  }
  return StatusCode::Ok;
}

// A direct sub-macroblock has no reference index or vector difference in the stream, so its values
// are filled in here, before the motion of the other blocks is read: index 1 and a zero difference
// in both lists.
StatusCode MacroblockParser::readSubMacroblockModes(MacroblockNeighbourhood& mb) {
  RETURN_IF_FAILED(m_pReader->readBlockModes(mb));
  MacroblockData& current = mb.current();
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    if (current.m_aiSubMbMode[blk8x8] == kSubMbDirect) {
      const int blk = kFirstBlockOf8x8[blk8x8];
      for (int list = 0; list < 2; ++list) {
        current.m_apMotion[list]->setRefIdx8x8(1, blk);
        current.m_apMvd[list]->set8x8(MotionVector(), blk);
      }
      // Replaces only this block's nibble. For block 2 the shift is 8: the mask clears bits 8 to
      // 11, and `kDirectionBi` goes into them while the other three blocks keep their directions.
      current.m_usBlockDirections = static_cast<uint16_t>((current.m_usBlockDirections & ~(0xF << (4 * blk8x8))) |
                                                          (kDirectionBi << (4 * blk8x8)));
    }
  }
  return StatusCode::Ok;
}

// `chroma` is 0 for no levels, 1 for DC only and 2 for DC and AC. The DC blocks of both components
// come before any AC block; indices 0 to 3 belong to the first component and 4 to 7 to the second.
StatusCode MacroblockParser::readChroma(MacroblockNeighbourhood& mb, int chroma) {
  if (chroma == 0) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(m_pReader->readChromaBlock(mb, 0, MbSyntaxReaderIf::kChromaDc));
  RETURN_IF_FAILED(m_pReader->readChromaBlock(mb, 4, MbSyntaxReaderIf::kChromaDc));
  if (chroma == 2) {
    for (int block = 0; block < 8; ++block) {
      RETURN_IF_FAILED(m_pReader->readChromaBlock(mb, block, MbSyntaxReaderIf::kChromaAc));
    }
  }
  return StatusCode::Ok;
}

// Reads everything from the coded block pattern to the last chroma level. `allowTransform8x8`
// tells whether a transform flag may be present here, and `scalable` turns on the residual
// prediction step. The prediction flag is taken after the QP and before the first level.
StatusCode MacroblockParser::readResidual(MacroblockNeighbourhood& mb, bool allowTransform8x8, bool hasBaseLayer,
                                          bool scalable) {
  MacroblockData& current = mb.current();
  // The mode of an Intra16x16 macroblock already carries its coded block pattern, so none is read,
  // and a QP delta is read even if no AC level follows. A base mode macroblock takes the ordinary
  // path whatever its mode field holds.
  const bool intra16x16 = current.isIntra16x16() && !current.m_bBaseModeFlag;
  bool hasResidual = true;
  if (!intra16x16) {
    RETURN_IF_FAILED(m_pReader->readCbp(mb));
    hasResidual = ((current.m_uiCbp >> 24) & 0x3F) != 0;
  }
  if (allowTransform8x8 && current.getCbpLuma() != 0) {
    RETURN_IF_FAILED(m_pReader->readTransformSize8x8Flag(mb));
  }
  if (hasResidual) {
    RETURN_IF_FAILED(m_pReader->readDeltaQp(mb));
  } else {
    // No QP delta is present when nothing is coded, so the predicted QP becomes this macroblock's
    // own.
    current.m_ucQp = mb.getQpPred();
  }
  if (scalable && (current.isInter() || current.m_bBaseModeFlag)) {
    const SliceHeader& header = mb.sliceHeader();
    // Only a macroblock inside the base layer's window has residual prediction (InCropWindow, Annex G).
    if (header.adaptive_residual_prediction_flag) {
      if (mb.slice().sliceType != SliceType::I && current.m_bBaseLayerAvailable) {
        RETURN_IF_FAILED(m_pReader->readResidualPredictionFlag(mb));
      }
      current.m_bBilinearPrediction = 0;
    } else if (hasBaseLayer && current.m_bBaseLayerAvailable) {
      current.setResidualPredictionFlag(true);
      current.m_bBilinearPrediction = 0;
    }
  }

  if (intra16x16) {
    uint32_t unused = 0;
    RETURN_IF_FAILED(m_pReader->readLumaBlock(mb, 0, MbSyntaxReaderIf::kLumaDc, unused));
    // The DC levels are read in every case, the AC levels only when the mode announces them.
    if (current.getIntra16x16LumaCbp()) {
      for (const int blk : kBlockIn8x8MajorOrder) {
        RETURN_IF_FAILED(m_pReader->readLumaBlock(mb, blk, MbSyntaxReaderIf::kLumaAc, unused));
      }
    }
    const int chroma = current.getIntra16x16ChromaCbp();
    // Stores the pattern in its compact form, chroma in the upper two bits and luma in the lower
    // four: chroma 2 gives 16 * 2 + 15 = 47 (0x2F). The luma bits are all set even when no AC
    // levels were read.
    current.setCbp(static_cast<uint32_t>(16 * chroma + 15));
    return readChroma(mb, chroma);
  }

  if (current.m_bTransform8x8) {
    for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
      if (!current.getCbpLuma8x8(blk8x8)) {
        continue;
      }
      const int blk = kFirstBlockOf8x8[blk8x8];
      RETURN_IF_FAILED(m_pReader->readLumaBlock8x8(mb, blk, 4 * blk8x8));
      const int16_t* levels = current.m_pCoeff->luma8x8Block(blk8x8);
      int16_t any = 0;  // an OR of the levels in their own width (no early exit), which the compiler vectorises
      for (int i = 0; i < 64; ++i) {
        any = static_cast<int16_t>(any | levels[i]);
      }
      // A quadrant announced as coded may still hold only zero levels. Its bits are then cleared,
      // so the pattern ends up describing what was found rather than what was announced.
      if (any == 0) {
        current.m_uiCbp &= ~kQuadrantMask[blk8x8];
      }
    }
  } else {
    // The reader updates this copy of the sixteen luma bits while the loop keeps testing the
    // announced pattern in `m_uiCbp`. The result is merged back afterwards, with the bits above 15
    // preserved.
    uint32_t map = current.m_uiCbp & 0xFFFF;
    for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
      if (!current.getCbpLuma8x8(blk8x8)) {
        continue;
      }
      for (int i = 0; i < 4; ++i) {
        RETURN_IF_FAILED(
            m_pReader->readLumaBlock(mb, kBlockIn8x8MajorOrder[4 * blk8x8 + i], MbSyntaxReaderIf::kLuma4x4, map));
      }
    }
    current.m_uiCbp = (current.m_uiCbp & ~0xFFFFu) | map;
  }
  return readChroma(mb, current.getCbpChroma());
}

StatusCode MacroblockParser::parseAvcMacroblock(MacroblockNeighbourhood& mb, bool& endOfSlice) {
  RETURN_IF_FAILED(checkStarted());
  MacroblockData& current = mb.current();
  const MbSliceContext& slice = mb.slice();
  const bool bSlice = slice.sliceType == SliceType::B;
  const bool pSlice = slice.sliceType == SliceType::P;
  current.clearModeData();
  clearCoefficients(current);
  current.m_apMvd[0]->clear();
  current.m_apMvd[1]->clear();

  bool skipped = false;
  RETURN_IF_FAILED(m_pReader->readSkipFlag(mb, skipped));
  if (skipped) {
    current.resetIntraPredModes(true);
    setSkippedMbMode(mb, true);
    current.m_ucQp = mb.getQpPred();
    m_bPrevMbSkipped = true;
  } else {
    // A pair shares one field flag. It is read at the top macroblock, or at the bottom one if the
    // top was skipped and so carried none.
    if (slice.mbaff && (mb.isTop() || m_bPrevMbSkipped)) {
      RETURN_IF_FAILED(m_pReader->readMbFieldDecodingFlag(mb));
    }
    RETURN_IF_FAILED(readMacroblockMode(mb));
    if (current.isIntra()) {
      current.m_apMotion[0]->setRefIdxAll(-1);
      current.m_apMotion[1]->setRefIdxAll(-1);
    } else if (current.m_iMbMode == kMbSkip) {
      // B_Direct_16x16: the motion comes from direct prediction.
    } else {
      // The indices of both lists come before the first vector difference in the stream, so the
      // two lists cannot be handled one after the other.
      RETURN_IF_FAILED(readRefIdxAvc(mb, 0));
      if (bSlice) {
        RETURN_IF_FAILED(readRefIdxAvc(mb, 1));
      } else if (pSlice) {
        current.m_apMotion[1]->setRefIdxAll(-1);
      }
      RETURN_IF_FAILED(readMvds(mb, 0));
      if (bSlice) {
        RETURN_IF_FAILED(readMvds(mb, 1));
      }
    }
    if (current.isPcm()) {
      RETURN_IF_FAILED(m_pReader->readPcmSamples(mb));
      // An I_PCM macroblock counts as fully coded for its neighbours' contexts; its QP stays the predicted one.
      current.setCbp(0x2F);
      current.m_uiCodedBlockFlags = 0x7FFFFFFF;
      current.m_ucQp = mb.getQpPred();
    } else {
      RETURN_IF_FAILED(readIntraModes(mb));
      // `kMbIntraNxN` is excluded because `readIntraModes` has already taken its transform flag; a
      // second read would consume a symbol belonging to the next element.
      const bool allow8x8 = mb.sliceHeader().getPps().transform_8x8_mode_flag &&
                            current.isTransform8x8Allowed(slice.direct8x8Inference) && current.m_iMbMode != kMbIntraNxN;
      RETURN_IF_FAILED(readResidual(mb, allow8x8, false, false));
    }
    m_bPrevMbSkipped = false;
  }

  endOfSlice = false;
  // No end-of-slice symbol follows the top macroblock of an MBAFF pair, so a slice can end only
  // after a whole pair.
  if (slice.mbaff && mb.isTop()) {
    return StatusCode::Ok;
  }
  return m_pReader->isEndOfSlice(endOfSlice);
}

// `m_bBaseLayerAvailable` is read but not set here, so the caller must have settled it for this
// macroblock beforehand; it decides whether base mode and residual prediction are possible.
StatusCode MacroblockParser::parseScalableMacroblock(MacroblockNeighbourhood& mb, bool& endOfSlice) {
  RETURN_IF_FAILED(checkStarted());
  MacroblockData& current = mb.current();
  const MbSliceContext& slice = mb.slice();
  const SliceHeader& header = mb.sliceHeader();
  const bool bSlice = slice.sliceType == SliceType::B;
  const bool hasBaseLayer = header.m_iBaseLayerDependencyId >= 0;
  clearCoefficients(current);

  bool skipped = false;
  RETURN_IF_FAILED(m_pReader->readSkipFlag(mb, skipped));
  if (skipped) {
    current.resetIntraPredModes(true);
    setSkippedMbMode(mb, false);
    current.m_bBaseModeFlag = 0;
    current.m_usResidualPredictionMask = 0;
    current.m_bBilinearPrediction = 0;
    // Overrides the directions left by `setSkippedMbMode`, which are zero in a B slice: 0x3333
    // marks both lists as used in each 8x8 block.
    current.m_usBlockDirections = bSlice ? 0x3333 : 0x1111;
    current.m_apMotion[0]->reset(1);
    current.m_apMvd[0]->clear();
    if (bSlice) {
      current.m_apMotion[1]->reset(1);
    }
    current.m_apMvd[1]->clear();
    current.m_ucQp = mb.getQpPred();
    m_bPrevMbSkipped = true;
  } else {
    if (slice.mbaff && (mb.isTop() || m_bPrevMbSkipped)) {
      RETURN_IF_FAILED(m_pReader->readMbFieldDecodingFlag(mb));
    }
    // Stays false outside the base layer's window. Inside it, the flag is read per macroblock if
    // prediction is adaptive, otherwise the slice's default applies.
    bool baseMode = false;
    if (hasBaseLayer && current.m_bBaseLayerAvailable) {
      if (header.adaptive_prediction_flag) {
        RETURN_IF_FAILED(m_pReader->readBaseModeFlag(mb, baseMode));
      } else {
        baseMode = header.default_base_mode_flag;
      }
    }
    current.m_bBaseModeFlag = baseMode;
    if (baseMode) {
      // Base mode has no mode or motion syntax; only the vector differences are set, to zero.
      current.m_apMvd[0]->clear();
      current.m_apMvd[1]->clear();
    } else {
      RETURN_IF_FAILED(m_pReader->readMbMode(mb));
      const int mode = current.m_iMbMode;
      if (mode == kMb8x8 || mode == kMb8x8Ref0) {
        RETURN_IF_FAILED(readSubMacroblockModes(mb));
      }
      // An I_PCM macroblock never reaches `readResidual`, so this predicted QP is the one it
      // keeps.
      current.m_ucQp = mb.getQpPred();
      if (current.isIntra()) {
        current.m_apMotion[0]->reset(-1);
        current.m_apMvd[0]->clear();
        if (bSlice) {
          current.m_apMotion[1]->reset(-1);
          current.m_apMvd[1]->clear();
        }
      } else if (mode == kMbSkip) {
        current.m_usBlockDirections = bSlice ? 0x3333 : 0x1111;
        current.m_apMotion[0]->reset(1);
        current.m_apMotion[1]->reset(bSlice ? 1 : -1);
        current.m_apMvd[0]->clear();
        current.m_apMvd[1]->clear();
      } else {
        const int lists = bSlice ? 2 : 1;
        // Three separate loops, because the stream holds the prediction flags of both lists, then
        // all indices, then all differences.
        for (int list = 0; list < lists; ++list) {
          RETURN_IF_FAILED(readMotionPredFlags(mb, list));
        }
        for (int list = 0; list < lists; ++list) {
          RETURN_IF_FAILED(readRefIdxScalable(mb, list));
        }
        for (int list = 0; list < lists; ++list) {
          RETURN_IF_FAILED(readMvds(mb, list));
        }
      }
    }
    if (!baseMode && current.isPcm()) {
      RETURN_IF_FAILED(m_pReader->readPcmSamples(mb));
      current.setCbp(0x2F);
      current.m_uiCodedBlockFlags = 0x7FFFFFFF;
    } else {
      if (!baseMode) {
        RETURN_IF_FAILED(readIntraModes(mb));
      }
      const bool allow8x8 =
          header.getPps().transform_8x8_mode_flag &&
          (baseMode || (current.isTransform8x8Allowed(slice.direct8x8Inference) && current.m_iMbMode != kMbIntraNxN));
      RETURN_IF_FAILED(readResidual(mb, allow8x8, hasBaseLayer, true));
    }
    m_bPrevMbSkipped = false;
  }
  // The motion records were reset above: in an MBAFF frame they take the pair's field flag again, which the motion
  // vector prediction of later macroblocks reads (H.264 8.4.1.3.1).
  if (slice.mbaff) {
    current.m_apMotion[0]->m_bFieldMb = current.m_bFieldMb;
    current.m_apMotion[1]->m_bFieldMb = current.m_bFieldMb;
  }

  endOfSlice = false;
  if (slice.mbaff && mb.isTop()) {
    return StatusCode::Ok;
  }
  return m_pReader->isEndOfSlice(endOfSlice);
}

// Works without a started slice or a reader. An unlisted `mode` leaves the macroblock as it was
// and still succeeds.
StatusCode MacroblockParser::concealMacroblock(MacroblockNeighbourhood& mb, const MacroblockData* baseMbFrame,
                                               const MacroblockData* baseMbField, int mode) {
  MacroblockData& current = mb.current();
  const bool bSlice = mb.slice().sliceType == SliceType::B;
  switch (mode) {
    case kConcealBaseMotion: {
      // The base motion is kept in a frame and a field form, and the macroblock's own field flag
      // picks one. Only the picked one has to be non-null.
      const MacroblockData* base = current.m_bFieldMb ? baseMbField : baseMbFrame;
      if (base == nullptr) {
        return fail(StatusCode::Failure, "concealment from the base layer without a base macroblock");
      }
      RETURN_IF_FAILED(current.copyModeAndMotion(*base));
      current.m_bBaseModeFlag = 1;
      // The copied mode decides the rest: inter macroblocks also take the base residual, while
      // intra ones are turned into `kMbIntraBase`, as their own prediction modes are not to be
      // used.
      if (current.isInter()) {
        current.setResidualPredictionFlag(true);
      } else {
        current.m_iMbMode = kMbIntraBase;
      }
      return StatusCode::Ok;
    }
    case kConcealPictureCopy:
      // Zero vectors and index 1 make the block a plain copy of the same position in the first
      // reference picture, in both lists for a B slice.
      current.m_iMbMode = kMb16x16;
      for (int list = 0; list < (bSlice ? 2 : 1); ++list) {
        current.m_apMotion[list]->setAll(MotionVector());
        current.m_apMotion[list]->setRefIdxAll(1);
        current.m_apMvd[list]->clear();
      }
      return StatusCode::Ok;
    case kConcealMode0:
      current.m_iMbMode = kMbSkip;
      return StatusCode::Ok;
    default:
      return StatusCode::Ok;
  }
}

}  // namespace h264
