/*
 * Reads slices from the bitstream: first the header, then the macroblocks, which the macroblock
 * parser writes into the picture's records. A reader must be initialised first, and a slice's
 * header must be read before its data, since the data loops start from the address and slice-group
 * map that the header step prepares. The parameter-set ids and picture order count of the latest
 * non-scalable header are kept between calls, because a scalable companion NAL unit carries none
 * of its own. Concealment fills a whole picture through the same parser without reading any slice
 * data.
 */
#include "decoder/macroblock/slice_syntax_reader.h"

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/macroblock/macroblock_parser.h"

namespace h264 {
namespace {

// NAL unit types 20 and 21 take the scalable paths. Only type 20 can carry base-representation
// marking, which the callers test separately.
bool isScalableType(unsigned nalUnitType) {
  return nalUnitType == 20 || nalUnitType == 21;
}

// The marking of a base representation: adaptive_ref_pic_marking_mode_flag and, when set, its operations.
StatusCode readBaseMarking(HeaderSyntaxReaderIf& reader, SliceHeader& header) {
  bool adaptive = false;
  RETURN_IF_FAILED(reader.readFlag(adaptive, "DRPM: adaptive_ref_pic_marking_mode_flag"));
  header.adaptive_ref_pic_marking_mode_flag = adaptive;
  if (adaptive) {
    // The operations follow in the bitstream only when the flag is set; reading them otherwise
    // would consume bits of the next element.
    RETURN_IF_FAILED(header.m_cBaseMmcoOps.read(reader));
  }
  return StatusCode::Ok;
}

}  // namespace

// Records that the slice's group received data, which SliceReconstructor::buildBaseLayerPrediction
// later uses to decide which groups to predict. Without a control manager or bound macroblock data
// nothing is recorded.
void SliceSyntaxReader::markSliceGroup(const SliceHeader& sliceHeader) {
  PictureMacroblockData* pictureData = m_pControl != nullptr ? m_pControl->getPictureMbData() : nullptr;
  if (pictureData != nullptr) {
    pictureData->getCodedSliceGroups().markSlice(sliceHeader, sliceHeader.first_mb_in_slice);
  }
}

// The pointers are kept, not owned, so the objects must outlive their use here. The parameter sets
// may be null at this point; readSliceHeader is the method that refuses to work without them.
StatusCode SliceSyntaxReader::init(HeaderSyntaxReaderIf* headerReader, ParameterSetStore* parameterSets,
                                   MacroblockParser* parser, ControlMngInterface* control) {
  if (m_bInitialised) {
    return fail(StatusCode::Failure, "slice syntax reader initialised twice");
  }
  if (headerReader == nullptr || parser == nullptr || control == nullptr) {
    return fail(StatusCode::Failure, "slice syntax reader without its header reader, parser or control manager");
  }
  m_pHeaderReader = headerReader;
  m_pParameterSets = parameterSets;
  m_pParser = parser;
  m_pControl = control;
  m_bInitialised = true;
  return StatusCode::Ok;
}

StatusCode SliceSyntaxReader::uninit() {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice syntax reader not initialised");
  }
  // Only the flag is cleared, which lets init run again. The values remembered from the last
  // non-scalable header stay.
  m_bInitialised = false;
  return StatusCode::Ok;
}

// Takes one of two ways. The companion of a base-layer picture gets a header built from remembered
// values, while every other slice has its header parsed in full. On success the caller owns the
// new header; a failure after its creation leaves a partly filled one in the pointer.
StatusCode SliceSyntaxReader::readSliceHeader(NalUnitReader& nalUnit, std::unique_ptr<SliceHeader>& sliceHeader,
                                              unsigned fragmentMbCount, bool fragmentFlag) {
  if (!m_bInitialised || m_pParameterSets == nullptr) {
    return fail(StatusCode::Failure, "slice syntax reader not initialised");
  }
  HeaderSyntaxReaderIf& reader = *m_pHeaderReader;
  const unsigned nalUnitType = nalUnit.getNalUnitType();
  const bool scalable = isScalableType(nalUnitType);
  unsigned tl0PicIdx = 0;
  const bool tl0Present = scalable && nalUnit.getTl0PicIdxPresentFlag();
  if (tl0Present) {
    // These 8 bits precede everything else in the payload, so they are read before the header
    // object exists and held until copyNalHeader stores them.
    RETURN_IF_FAILED(reader.readBits(tl0PicIdx, 8, "SH: tl0_pic_idx"));
  }

  // Shared by both ways of building a header. It runs right after construction, so the NAL unit's
  // values are in place before any further syntax is read.
  const auto copyNalHeader = [&](SliceHeader& header) {
    header.nal_unit_type = nalUnitType;
    header.nal_ref_idc = nalUnit.getNalRefIdc();
    header.dependency_id = nalUnit.getDependencyId();
    header.temporal_level = nalUnit.getTemporalLevel();
    header.quality_level = nalUnit.getQualityLevel();
    header.layer_base_flag = nalUnit.getLayerBaseFlag();
    header.use_base_prediction_flag = nalUnit.getUseBasePredictionFlag();
    // Only refinement slices send store_base_rep_flag: every other key picture stores its base representation.
    header.store_base_rep_flag = header.use_base_prediction_flag;
    header.discardable_flag = nalUnit.getDiscardableFlag();
    header.fgs_frag_flag = nalUnit.getFgsFragFlag();
    header.fgs_last_frag_flag = nalUnit.getFgsLastFragFlag();
    header.fgs_frag_order = nalUnit.getFgsFragOrder();
    header.priority_id = nalUnit.getPriorityId();
    header.tl0_pic_idx_present_flag = tl0Present;
    if (tl0Present) {
      header.tl0_pic_idx = tl0PicIdx;
    }
  };

  // Dependency 0 with quality 0 in a scalable NAL unit denotes the base layer itself, whose slices
  // arrive in ordinary NAL units.
  if (scalable && nalUnit.getDependencyId() == 0 && nalUnit.getQualityLevel() == 0) {
    // The companion of an H.264/AVC picture: only the marking of its base representation.
    const PictureParameterSet* pps = nullptr;
    const SequenceParameterSet* sps = nullptr;
    // The ids come from the latest non-scalable header, so that slice has to be read before its
    // companion.
    RETURN_IF_FAILED(m_pParameterSets->getPps(pps, m_uiAvcPpsId));
    RETURN_IF_FAILED(m_pParameterSets->getSps(sps, m_uiAvcSpsId));
    sliceHeader = std::make_unique<SliceHeader>(*sps, *pps);
    SliceHeader& header = *sliceHeader;
    copyNalHeader(header);
    header.dependency_id = 0;
    header.quality_level = 0;
    header.adaptive_ref_pic_marking_mode_flag = false;
    // The marking is present only for a reference picture that uses base prediction, in a type 20
    // unit. In all other cases the flag keeps the false set just above.
    if (nalUnit.getNalRefIdc() != 0 && nalUnit.getUseBasePredictionFlag() && nalUnitType == 20) {
      RETURN_IF_FAILED(readBaseMarking(reader, header));
    }
    // The companion sends no picture order count, so it takes that of the base-layer slice it
    // belongs to.
    header.pic_order_cnt_lsb = m_uiAvcPicOrderCntLsb;
    return StatusCode::Ok;
  }

  unsigned firstMb = 0;
  unsigned sliceType = 0;
  unsigned ppsId = 0;
  // These three elements are read here because the header object cannot be built without its
  // parameter sets. header.read continues in the bitstream after them.
  RETURN_IF_FAILED(reader.readUe(firstMb, "SH: first_mb_in_slice"));
  RETURN_IF_FAILED(reader.readUe(sliceType, "SH: slice_type"));
  RETURN_IF_FAILED(reader.readUe(ppsId, "SH: pic_parameter_set_id"));
  if (sliceType > 9) {
    return fail(StatusCode::InvalidValue, "SH: slice_type is %u; at most 9", sliceType);
  }
  if (!scalable) {
    if (sliceType > 4) {
      sliceType -= 5;
    }
    if (sliceType > 2) {
      return fail(StatusCode::InvalidValue, "SH: slice_type %u (%s) is not supported", sliceType,
                  sliceType == 3 ? "SP" : "SI");
    }
  } else if (sliceType > 3) {
    // Scalable types are not folded, so values 4 to 9 all end here, although 5 to 9 are accepted
    // in a non-scalable slice.
    return fail(StatusCode::InvalidValue, "SH: slice_type is %u in a scalable slice; at most 3", sliceType);
  }
  if (ppsId > 255) {
    return fail(StatusCode::InvalidValue, "SH: pic_parameter_set_id is %u; at most 255", ppsId);
  }
  const PictureParameterSet* pps = nullptr;
  const SequenceParameterSet* sps = nullptr;
  RETURN_IF_FAILED(m_pParameterSets->getPps(pps, ppsId));
  // The picture parameter set names its sequence parameter set, so it has to be found first.
  RETURN_IF_FAILED(m_pParameterSets->getSps(sps, static_cast<unsigned>(pps->seq_parameter_set_id)));
  sliceHeader = std::make_unique<SliceHeader>(*sps, *pps);
  SliceHeader& header = *sliceHeader;
  copyNalHeader(header);
  header.first_mb_in_slice = firstMb;
  header.slice_type = sliceType;
  header.pic_parameter_set_id = ppsId;
  header.m_cFgsVectorMode.fgs_cycle_aligned_fragment = true;
  // A fragment after the first takes its macroblock count from the caller. The count then also
  // decides below how the last macroblock is found.
  if (header.fgs_frag_order != 0) {
    header.num_mbs_in_slice = fragmentMbCount;
    static_cast<void>(fragmentFlag);
  }
  RETURN_IF_FAILED(header.read(reader));

  // Remembered only once the header has been read without error, so a broken header does not
  // disturb what the next companion uses.
  if (!scalable) {
    m_uiAvcPpsId = ppsId;
    m_uiAvcSpsId = static_cast<unsigned>(pps->seq_parameter_set_id);
    m_uiAvcPicOrderCntLsb = header.pic_order_cnt_lsb;
  }
  // In an MBAFF frame first_mb_in_slice counts macroblock pairs; from here on it is a macroblock address.
  if (header.isMbaffFrame()) {
    // A first_mb_in_slice of 10 names pair 10, whose top macroblock has address 20. This must
    // precede the map queries below, which expect addresses.
    header.first_mb_in_slice *= 2;
  }
  RETURN_IF_FAILED(header.prepareSliceGroupMap());
  const SliceGroupMap* map = header.getSliceGroupMap();
  if (map != nullptr) {
    const int first = static_cast<int>(header.first_mb_in_slice);
    // With a known count the last macroblock is found by running that many steps through the
    // group. With 0, meaning not known yet, the end of the whole group is taken, and the data
    // readers correct it as they parse.
    const int last = header.num_mbs_in_slice != 0
                         ? map->getLastMbOfRun(first, static_cast<int>(header.num_mbs_in_slice))
                         : map->getLastMb(map->getSliceGroup(first));
    // A negative answer from the map falls back to the first macroblock, so the unsigned field
    // never holds a wrapped negative number.
    header.m_uiLastMbInSlice = static_cast<unsigned>(last < 0 ? first : last);
  }
  return StatusCode::Ok;
}

// Reads the same marking as the companion path of readSliceHeader, but into a header that already
// exists and with the NAL unit's values given as arguments.
StatusCode SliceSyntaxReader::readBaseRepresentationMarking(unsigned nalUnitType, unsigned nalRefIdc,
                                                            unsigned dependencyId, unsigned qualityLevel,
                                                            bool useBasePredictionFlag, SliceHeader& sliceHeader) {
  if (!isScalableType(nalUnitType) || dependencyId != 0 || qualityLevel != 0) {
    return fail(StatusCode::Failure, "base-representation marking in a NAL unit of type %u, dependency %u, quality %u",
                nalUnitType, dependencyId, qualityLevel);
  }
  // Cleared first, so that a header which held an earlier marking does not keep its flag when no
  // marking is present.
  sliceHeader.adaptive_ref_pic_marking_mode_flag = false;
  if (nalRefIdc != 0 && useBasePredictionFlag && nalUnitType == 20) {
    RETURN_IF_FAILED(readBaseMarking(*m_pHeaderReader, sliceHeader));
  }
  sliceHeader.use_base_prediction_flag = useBasePredictionFlag;
  return StatusCode::Ok;
}

// Parses macroblocks until the parser reports the end of the slice. It then replaces the header's
// macroblock count with the number found, which the reconstruction passes rely on.
StatusCode SliceSyntaxReader::readSliceData(SliceHeader& sliceHeader, unsigned& mbCount) {
  markSliceGroup(sliceHeader);
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice syntax reader not initialised");
  }
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  const unsigned picSize = sliceHeader.getPicSizeInMbs();
  const bool mbaff = sliceHeader.isMbaffFrame();
  int address = static_cast<int>(sliceHeader.first_mb_in_slice);
  unsigned count = 0;
  // A macroblock that an earlier slice of the picture has coded keeps that slice's number.
  const PictureMacroblockData* pictureData = m_pControl->getPictureMbData();
  int sliceId = pictureData != nullptr ? pictureData->getSliceCount() : 0;
  bool endOfSlice = false;
  mbCount = 0;
  while (!endOfSlice) {
    // With 99 macroblocks, address 98 is the last one accepted. The count is tested as well, so
    // the loop ends even if the end of the slice is never reported.
    if (address < 0 || static_cast<unsigned>(address) >= picSize || count >= picSize) {
      return fail(StatusCode::InvalidValue, "slice data of the slice at macroblock %u runs past the last macroblock",
                  sliceHeader.first_mb_in_slice);
    }
    MacroblockNeighbourhood* mb = nullptr;
    RETURN_IF_FAILED(
        m_pControl->prepareMacroblockForParsing(mb, sliceHeader.getRasterMbAddress(static_cast<unsigned>(address))));
    MacroblockData& current = mb->current();
    // Without picture data there is no slice count to compare with, so the first macroblock's
    // number becomes the one that all the others must match.
    if (pictureData == nullptr && count == 0) {
      sliceId = current.m_iSliceId;
    }
    if (current.m_iSliceId != sliceId) {
      return fail(StatusCode::InvalidValue, "macroblock %d is in two slices of the picture", address);
    }
    // In an MBAFF frame the even address is the top of a pair. The flag is inferred before parsing
    // because a pair may not send one, for instance when both macroblocks are skipped; a flag that
    // is sent can still replace it.
    if (mbaff && (address & 1) == 0) {
      mb->setFieldMbFlag(mb->inferFieldFlag());
    }
    current.m_bAltValid = 0;
    RETURN_IF_FAILED(inContext(m_pParser->parseAvcMacroblock(*mb, endOfSlice), "macroblock %d", address));
    // Updated after each parsed macroblock, so after a failure it still names the last one that
    // was read completely.
    sliceHeader.m_uiLastMbInSlice = static_cast<unsigned>(address);
    address = map != nullptr ? map->getNextMb(address) : address + 1;
    ++count;
  }
  sliceHeader.num_mbs_in_slice = count;
  mbCount = count;
  return StatusCode::Ok;
}

// Differs from readSliceData in working on the given picture data: it binds the slice there itself
// and addresses records by row and column.
StatusCode SliceSyntaxReader::readScalableSliceData(SliceHeader& sliceHeader, PictureMacroblockData& pictureData, int,
                                                    unsigned& mbCount) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice syntax reader not initialised");
  }
  RETURN_IF_FAILED(pictureData.prepareSlice(sliceHeader, MbAccessMode::Parse));
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  const unsigned picSize = sliceHeader.getPicSizeInMbs();
  const bool mbaff = sliceHeader.isMbaffFrame();
  int address = static_cast<int>(sliceHeader.first_mb_in_slice);
  unsigned count = 0;
  bool endOfSlice = false;
  // The count is part of the loop condition, so a slice that has filled the whole picture ends
  // normally here, whereas readSliceData reports an error if the end was not signalled.
  while (!endOfSlice && count < picSize) {
    if (address < 0 || static_cast<unsigned>(address) >= picSize) {
      return fail(StatusCode::InvalidValue, "slice data of the slice at macroblock %u runs past the last macroblock",
                  sliceHeader.first_mb_in_slice);
    }
    unsigned row = 0;
    unsigned column = 0;
    sliceHeader.getMbPosition(row, column, static_cast<unsigned>(address));
    MacroblockNeighbourhood* mb = nullptr;
    RETURN_IF_FAILED(pictureData.prepareMacroblock(mb, static_cast<int>(row), static_cast<int>(column)));
    // A record already claimed by an earlier slice keeps its number, so a mismatch with the
    // current count shows an overlap.
    if (mb->current().m_iSliceId != pictureData.getSliceCount()) {
      return fail(StatusCode::InvalidValue, "macroblock %d is in two slices of the picture", address);
    }
    if (mbaff && (address & 1) == 0) {
      mb->setFieldMbFlag(mb->inferFieldFlag());
    }
    mb->current().m_bAltValid = 0;
    RETURN_IF_FAILED(inContext(m_pParser->parseScalableMacroblock(*mb, endOfSlice), "macroblock %d", address));
    sliceHeader.m_uiLastMbInSlice = static_cast<unsigned>(address);
    address = map != nullptr ? map->getNextMb(address) : address + 1;
    ++count;
  }
  sliceHeader.num_mbs_in_slice = count;
  mbCount = count;
  // Marked only after the loop, so a slice that fails to parse leaves its group as it was.
  markSliceGroup(sliceHeader);
  return StatusCode::Ok;
}

// Goes over every macroblock of the picture in raster order, regardless of the header's first
// macroblock and slice groups. The parser fills in each record according to the mode and the base
// records it is given.
StatusCode SliceSyntaxReader::concealPicture(SliceHeader& sliceHeader, PictureMacroblockData& pictureData,
                                             const PictureMacroblockData* colocated,
                                             const PictureMacroblockData* baseFirst,
                                             const PictureMacroblockData* baseSecond, int mode, bool,
                                             unsigned& mbCounter) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "slice syntax reader not initialised");
  }
  RETURN_IF_FAILED(pictureData.prepareSlice(sliceHeader, MbAccessMode::Parse, true));
  const SequenceParameterSet& sps = sliceHeader.getSps();
  const unsigned width = sps.PicWidthInMbs;
  const unsigned total = sps.getMbCount();
  for (unsigned address = 0; address < total; ++address) {
    // Set before the work on each macroblock, so after a failure it names the one that failed.
    // After success it holds the last address, total - 1.
    mbCounter = address;
    // With a width of 11, address 25 gives row 2 and column 3.
    const int row = static_cast<int>(address / width);
    const int column = static_cast<int>(address % width);
    // A record that joins the picture here starts without levels (a parsed one is cleared by the parser).
    const MacroblockData* record = pictureData.getSliceMbAt(static_cast<unsigned>(row), static_cast<unsigned>(column));
    // The number is looked at before the prepare call, which can assign one; afterwards a new
    // record could no longer be told from one that an earlier slice had coded.
    const bool joins = record != nullptr && record->m_iSliceId == 0;
    MacroblockNeighbourhood* mb = nullptr;
    // The co-located picture is used only when this mode is chosen and one was supplied; otherwise
    // the macroblock is prepared in the ordinary way.
    if (mode == MacroblockParser::kConcealMode0 && colocated != nullptr) {
      RETURN_IF_FAILED(pictureData.prepareMacroblockWithColocated(mb, colocated, row, column));
    } else {
      RETURN_IF_FAILED(pictureData.prepareMacroblock(mb, row, column));
    }
    if (joins) {
      mb->current().m_pCoeff->clear();
    }
    mb->current().m_bAltValid = 0;
    // Both base records are taken at the same raster address as the macroblock being concealed, so
    // the base data must cover the same macroblock grid. A missing source is passed on as null.
    const MacroblockData* frameBase = baseFirst != nullptr ? &baseFirst->getMbAt(address) : nullptr;
    const MacroblockData* fieldBase = baseSecond != nullptr ? &baseSecond->getMbAt(address) : nullptr;
    RETURN_IF_FAILED(m_pParser->concealMacroblock(*mb, frameBase, fieldBase, mode));
  }
  return StatusCode::Ok;
}

}  // namespace h264
