/*
 * Steers the refinement of one picture from layer to layer. The caller's slice header becomes the
 * refinement header while a copy stands in for the quality below, and the records of that quality
 * seed the refinement records. Each slice coded is merged back into the base records, so the next
 * layer builds on it. init and setupFromSps come first, then preparePicture; each layer runs
 * finishPicture, the slice bounds, the slices and lowerQp, and closePicture ends the picture. The
 * header, the coefficient budget and the lambda carry over between layers. A slice that may be cut
 * is coded twice, with the picture's state saved and put back around it.
 */
#include "encoder/refinement/rq_fgs_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/bit_writer_if.h"
#include "encoder/refinement/fgs_symbol_writer.h"

namespace h264 {

RQFGSEncoder::RQFGSEncoder()
    : m_pCabacWriter(std::make_unique<FgsCabacSymbolWriter>()), m_pVlcWriter(std::make_unique<FgsVlcSymbolWriter>()) {}

RQFGSEncoder::~RQFGSEncoder() = default;

StatusCode RQFGSEncoder::init(const Collaborators& collaborators) {
  if (isInitialised()) {
    return fail(StatusCode::Failure, "refinement encoder initialised twice");
  }
  // These two are required. The macroblock encoder may be null: requantisePicture then takes every
  // macroblock's QP from the quality below instead of searching for one.
  if (collaborators.layouts == nullptr || collaborators.transformQuantizer == nullptr) {
    return fail(StatusCode::Failure, "refinement encoder without layouts or transform");
  }
  m_cCollaborators = collaborators;
  m_iBudget = 0;
  return FgsCoderBase::init(collaborators.layouts, collaborators.transformQuantizer);
}

StatusCode RQFGSEncoder::uninit() {
  // A prepared picture must go through closePicture first.
  if (m_bPictureReady || !isInitialised()) {
    return fail(StatusCode::Failure, "refinement encoder: uninit while a picture is prepared or not initialised");
  }
  m_cCollaborators = Collaborators();
  m_iBudget = 0;
  m_pAdaptiveReference = nullptr;
  m_pAdaptiveDifferences = nullptr;
  return FgsCoderBase::uninit();
}

StatusCode RQFGSEncoder::setupFromSps(const SequenceParameterSet& sps) {
  return allocatePictureStores(sps);
}

// Takes over the caller's header and derives the first layer's QP, lambda and budget from it. The
// pointers in `input` are kept until closePicture, so what they name must live that long.
StatusCode RQFGSEncoder::preparePicture(const PictureInput& input, bool& pictureDone) {
  if (m_bPictureReady || !isInitialised()) {
    return fail(StatusCode::Failure, "refinement encoder: a picture is prepared already, or not initialised");
  }
  if (input.sliceHeader == nullptr || input.mbData == nullptr || input.fraction < 0) {
    return fail(StatusCode::Failure, "refinement encoder: picture without slice header or macroblock data");
  }
  SliceHeader& sh = *input.sliceHeader;
  if (sh.isMbaffFrame()) {
    return fail(StatusCode::Failure, "progressive refinement of MBAFF frames is not supported");
  }
  const SequenceParameterSet& sps = sh.getSps();
  const uint32_t width = sps.PicWidthInMbs;
  // A field has half the macroblock rows of its frame: 68 rows become 34.
  const uint32_t height = sh.field_pic_flag ? sps.FrameHeightInMbs / 2 : sps.FrameHeightInMbs;
  if (!m_pStore || width * height > m_uiStoreCount || !m_cMbData.isInitialised()) {
    return fail(StatusCode::Failure, "refinement encoder: %ux%u macroblocks exceed the stores", width, height);
  }
  m_uiWidthMbs = width;
  m_uiHeightMbs = height;
  m_cInput = input;
  m_dLambda = input.lambda;
  m_pCurrMbData = input.mbData;
  // The quality below keeps the picture's own header; the caller's header becomes the refinement slices'.
  m_pBaseHeader = std::make_unique<SliceHeader>(sh);
  // The copy was taken before the slice type, NAL unit type and QP change below, so the base
  // header still describes the picture as its quality below was coded.
  m_pSliceHeader = m_pBaseHeader.get();
  m_pRefinementHeader = &sh;
  const uint32_t mbCount = sh.num_mbs_in_slice != 0 ? sh.num_mbs_in_slice : width * height;
  // A macroblock has 384 coefficients, 256 luma and 128 chroma, and the budget is the fraction of
  // them rounded to the nearest whole number. For 99 macroblocks, 0.5 gives 19008 and 2.5 gives
  // 95040. The one budget covers all layers of the picture.
  m_iBudget = input.unlimited ? INT32_MAX : static_cast<int64_t>(std::floor(input.fraction * 384.0 * mbCount + 0.5));
  m_bPictureReady = 1;
  // closePicture puts this type back. It does not undo the changes to the NAL unit type, QP delta
  // and quality level.
  m_uiSavedSliceType = sh.slice_type;
  sh.slice_type = 3;
  if (sh.nal_unit_type == 5) {
    sh.nal_unit_type = 21;
  } else if (sh.nal_unit_type == 1) {
    sh.nal_unit_type = 20;
  }
  sh.quality_level = 1;
  pictureDone = false;
  // The first layer already runs at the lower QP. `pictureDone` comes back true when the QP stood
  // at 0 before, yet the picture counts as prepared and still needs closePicture.
  lowerSliceQp(pictureDone);
  RETURN_IF_FAILED(createBaseReferenceFrame(sps.m_uiLayerIndex < 8 ? sps.m_uiLayerIndex : 0));
  RETURN_IF_FAILED(preparePictureScanStateForEncoding());
  return checkIntra16x16DcAll();
}

void RQFGSEncoder::lowerSliceQp(bool& pictureDone) {
  SliceHeader& sh = *m_pRefinementHeader;
  const int pic = sh.getPps().pic_init_qp;
  const int oldQp = pic + sh.slice_qp_delta;
  // With pic_init_qp 26 and a delta of 2, the QP goes from 28 to 22 and the delta becomes -4. From
  // 4 it goes to 0 and stays there.
  const int newQp = std::max(0, oldQp - 6);
  sh.slice_qp_delta = newQp - pic;
  // Lambda follows the QP step actually taken: a full 6 divides it by 4, a step of 4 by about
  // 2.52, and no step leaves it as it is.
  m_dLambda /= std::pow(2.0, (oldQp - newQp) / 3.0);
  pictureDone = newQp == oldQp;
}

StatusCode RQFGSEncoder::setAdaptiveReference(Frame* reference, const ReferenceFrameArray* differences) {
  // Without a prepared picture, or without the flag in its header, both pointers become null,
  // which also drops those of an earlier layer. The objects stay the caller's.
  const bool adaptive = m_pRefinementHeader != nullptr && m_pRefinementHeader->adaptive_ref_fgs_flag;
  m_pAdaptiveReference = adaptive ? reference : nullptr;
  m_pAdaptiveDifferences = adaptive ? differences : nullptr;
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::setSliceGroupBounds(int sliceGroup) {
  if (m_pRefinementHeader == nullptr) {
    return fail(StatusCode::Failure, "refinement encoder: no picture prepared");
  }
  const SliceGroupMap* map = m_pRefinementHeader->getSliceGroupMap();
  // Without a map the slice covers the whole picture and `sliceGroup` is ignored.
  if (map == nullptr) {
    return setSliceBounds(0, m_uiWidthMbs * m_uiHeightMbs - 1);
  }
  if (map->isSliceGroupEmpty(sliceGroup)) {
    return fail(StatusCode::InvalidValue, "slice group %d is empty", sliceGroup);
  }
  return setSliceBounds(static_cast<unsigned>(map->getFirstMb(sliceGroup)),
                        static_cast<unsigned>(map->getLastMb(sliceGroup)));
}

StatusCode RQFGSEncoder::setSliceBounds(unsigned first, unsigned last) {
  if (m_pRefinementHeader == nullptr) {
    return fail(StatusCode::Failure, "refinement encoder: no picture prepared");
  }
  SliceHeader& sh = *m_pRefinementHeader;
  const unsigned total = m_uiWidthMbs * m_uiHeightMbs;
  // Both bounds are inclusive, so `last` may be at most the picture's macroblock count less 1.
  if (first >= total || last >= total || first > last) {
    return fail(StatusCode::InvalidValue, "refinement slice from macroblock %u to %u in a picture of %u", first, last,
                total);
  }
  sh.first_mb_in_slice = first;
  sh.m_uiLastMbInSlice = last;
  const SliceGroupMap* map = sh.getSliceGroupMap();
  // The range may also span macroblocks of other slice groups, so with a map they are counted
  // rather than subtracted: a group holding every second macroblock from 0 to 8 has 5.
  sh.num_mbs_in_slice =
      map != nullptr ? static_cast<unsigned>(map->countMbsInRange(static_cast<int>(first), static_cast<int>(last)))
                     : last - first + 1;
  if (sh.num_mbs_in_slice == 0) {
    return fail(StatusCode::InvalidValue, "refinement slice from macroblock %u to %u holds none", first, last);
  }
  return StatusCode::Ok;
}

// Rebuilds every refinement record from the base records. Those already contain the merged slices
// of earlier layers, so each layer starts from the quality reached so far.
StatusCode RQFGSEncoder::prepareRefinementRecords() {
  // Every macroblock starts the layer with the mode and motion of the quality below, no levels and the QP 6 lower.
  SliceHeader& sh = *m_pRefinementHeader;
  RETURN_IF_FAILED(m_cMbData.prepareSlice(sh, MbAccessMode::Read));
  const uint32_t total = m_uiWidthMbs * m_uiHeightMbs;
  for (uint32_t address = 0; address < total; ++address) {
    MacroblockData& base = m_pCurrMbData->getMbAt(pictureIndexOf(address));
    MacroblockData& refinement = m_cMbData.getMbAt(pictureIndexOf(address));
    // The records keep the base slices' numbers, as the reader's do.
    RETURN_IF_FAILED(refinement.copyModeAndMotion(base, refinementSliceId(base.m_iSliceId, sh.first_mb_in_slice)));
    refinement.m_usResidualPredictionMask = base.m_usResidualPredictionMask;
    refinement.m_pCoeff->clear();
    refinement.m_uiCbp = 0;
    refinement.m_uiCodedBlockFlags = 0;
    // Has to follow copyModeAndMotion, so that the QP set here is the one that stands. A base QP
    // below 6 gives 0.
    refinement.m_ucQp = static_cast<uint8_t>(base.m_ucQp >= 6 ? base.m_ucQp - 6 : 0);
    refinement.m_bTransform8x8 = base.m_bTransform8x8;
    refinement.m_bBaseModeFlag = base.isInter() ? 1 : 0;
  }
  return StatusCode::Ok;
}

// The order matters: refineMotion works on the fresh records and may change the prediction, and
// requantisePicture subtracts that prediction from the source.
StatusCode RQFGSEncoder::finishPicture(bool skipSetup, bool restoreBackup) {
  if (!m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement encoder: no picture prepared");
  }
  (void)restoreBackup;
  RETURN_IF_FAILED(prepareRefinementRecords());
  if (skipSetup) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(refineMotion());
  return requantisePicture();
}

StatusCode RQFGSEncoder::encodeProgressiveSlice(BitWriterIf& bitWriter, uint32_t bitLimit, int fragmentIndex,
                                                FILE* rateFile, SliceOutput& output) {
  if (!isInitialised() || !m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement slice without a prepared picture");
  }
  if (fragmentIndex != 0) {
    return fail(StatusCode::Failure, "continuing an interrupted refinement slice is not supported");
  }
  output = SliceOutput();
  SliceHeader& sh = *m_pRefinementHeader;
  collectSliceMbs(sh, m_auiAddresses);
  for (const uint32_t address : m_auiAddresses) {
    MacroblockData& refinement = m_cMbData.getMbAt(pictureIndexOf(address));
    const MacroblockData& base = m_pCurrMbData->getMbAt(pictureIndexOf(address));
    // Set again here because the number depends on first_mb_in_slice, which setSliceBounds may
    // have changed since the records were prepared.
    refinement.m_iSliceId = refinementSliceId(base.m_iSliceId, sh.first_mb_in_slice);
    refinement.m_uiCbp = 0;
    refinement.m_uiCodedBlockFlags = 0;
  }

  FgsSymbolWriterBase* writer = nullptr;
  if (sh.getPps().entropy_coding_mode_flag) {
    writer = m_pCabacWriter.get();
  } else {
    writer = m_pVlcWriter.get();
  }
  writer->bind(bitWriter, bitLimit);
  WalkResult result;
  // The budget is passed by address, so what this slice uses is gone for the slices and layers
  // after it.
  RETURN_IF_FAILED(codeSlice(*writer, sh, &m_iBudget, result));
  if (result.stopped) {
    RETURN_IF_FAILED(writer->finishSlice());
    // Must come before the merge below. Otherwise the base records would take on motion of
    // macroblocks whose headers never made it into the slice.
    RETURN_IF_FAILED(rollBackUnreachedMotion());
  }
  output.truncated = result.stopped;
  // A stopped slice ends the picture, and so does a budget used up exactly at the end of a
  // complete slice.
  output.pictureDone = result.stopped || m_iBudget == 0;
  output.cycleCount = sh.m_cFgsVectorMode.fgs_cycle_aligned_fragment ? writer->getFragmentCount() : 1;
  for (int i = 0; i < output.cycleCount && i < 16; ++i) {
    output.cycleStarts[i] = writer->getFragmentStarts()[i];
  }
  output.cycleStarts[output.cycleCount] = writer->getSliceBits();
  if (rateFile != nullptr && !result.stopped) {
    std::fprintf(rateFile, "\t%u", writer->getSliceBits());
  }
  if (result.absent) {
    // Not even the slice's start reaches a reader (a cut fragment): nothing to merge.
    return StatusCode::Ok;
  }
  // From here on the base records include this slice, and the scan state is rebuilt from them for
  // what is coded next.
  RETURN_IF_FAILED(mergeRefinementRange(&sh));
  return preparePictureScanState();
}

void RQFGSEncoder::MbRecordCopy::save(const MacroblockData& mb) {
  mode = mb.mode();
  // Copies the levels themselves, not the pointer. The record can be changed afterwards without
  // touching the copy.
  coeff = *mb.m_pCoeff;
  for (int list = 0; list < 2; ++list) {
    motion[list] = mb.motion(list);
    mvd[list] = mb.mvd(list);
  }
}

void RQFGSEncoder::MbRecordCopy::restore(MacroblockData& mb) const {
  mb.mode() = mode;
  *mb.m_pCoeff = coeff;
  for (int list = 0; list < 2; ++list) {
    mb.motion(list) = motion[list];
    mb.mvd(list) = mvd[list];
  }
}

// Covers records, refinement state and budget but no samples, so a caller that needs the
// prediction back must keep it separately.
void RQFGSEncoder::saveSnapshot(Snapshot& snapshot) const {
  const uint32_t total = m_uiWidthMbs * m_uiHeightMbs;
  snapshot.base.resize(total);
  snapshot.refinement.resize(total);
  snapshot.store.assign(m_pStore.get(), m_pStore.get() + total);
  snapshot.budget = m_iBudget;
  for (uint32_t i = 0; i < total; ++i) {
    snapshot.base[i].save(m_pCurrMbData->getMbAt(pictureIndexOf(i)));
    snapshot.refinement[i].save(m_cMbData.getMbAt(pictureIndexOf(i)));
  }
}

// Valid just for the picture the snapshot was taken from, as the sizes come from the current
// picture.
void RQFGSEncoder::restoreSnapshot(const Snapshot& snapshot) {
  const uint32_t total = m_uiWidthMbs * m_uiHeightMbs;
  std::copy(snapshot.store.begin(), snapshot.store.end(), m_pStore.get());
  m_iBudget = snapshot.budget;
  for (uint32_t i = 0; i < total; ++i) {
    snapshot.base[i].restore(m_pCurrMbData->getMbAt(pictureIndexOf(i)));
    snapshot.refinement[i].restore(m_cMbData.getMbAt(pictureIndexOf(i)));
  }
}

namespace {

/// A writer on `buffer` that stands at bit `start`, as the slice's own writer does after the header.
StatusCode startScratch(BitBufferWriter& writer, std::vector<uint8_t>& buffer, uint32_t start, std::size_t bytes) {
  buffer.assign(bytes, 0);
  // The writer keeps a pointer into `buffer`, so the vector must not be resized while the writer
  // is in use. The size is rounded down to a multiple of 4.
  RETURN_IF_FAILED(writer.init(buffer.data(), static_cast<uint32_t>(buffer.size() & ~std::size_t{3})));
  // Zero bits stand in for the header, at most 32 per call: a start of 70 takes writes of 32, 32
  // and 6.
  for (uint32_t left = start; left > 0;) {
    const int n = static_cast<int>(std::min<uint32_t>(left, 32));
    RETURN_IF_FAILED(writer.write(0, n));
    left -= static_cast<uint32_t>(n);
  }
  return StatusCode::Ok;
}

}  // namespace

// Codes the slice whole, picks the cut from its bytes, goes back to the start and codes it again
// up to the cut for `atPoint`. At the end it returns to the state after the whole slice.
StatusCode RQFGSEncoder::encodeInterruptibleSlice(uint32_t startBit, uint32_t bitLimit, uint32_t pointBits,
                                                  FILE* rateFile, SliceOutput& output,
                                                  const std::function<StatusCode()>& atPoint) {
  if (!isInitialised() || !m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement slice without a prepared picture");
  }
  const bool cabac = m_pRefinementHeader->getPps().entropy_coding_mode_flag;
  FgsSymbolWriterBase* writer = cabac ? static_cast<FgsSymbolWriterBase*>(m_pCabacWriter.get())
                                      : static_cast<FgsSymbolWriterBase*>(m_pVlcWriter.get());
  // Room for the header bits rounded up to bytes, 1024 bytes per macroblock and 4096 more: bit 37
  // and 99 macroblocks give 5 + 101376 + 4096 = 105477.
  const std::size_t bytes = (startBit + 7) / 8 + 1024 * std::size_t{m_uiWidthMbs} * m_uiHeightMbs + 4096;
  // An empty range until the whole slice is coded. If coding fails, writeInterruptibleSlice has
  // nothing to write.
  m_uiScratchStart = m_uiScratchEnd = startBit;
  saveSnapshot(m_cBefore);
  // The whole slice, at the bit positions it will have: the cut is chosen from its bytes.
  BitBufferWriter wholeWriter;
  RETURN_IF_FAILED(startScratch(wholeWriter, m_aucScratch, startBit, bytes));
  RETURN_IF_FAILED(encodeProgressiveSlice(wholeWriter, bitLimit, 0, rateFile, output));
  // Read before the flush, so whatever that adds does not count as slice data.
  const uint32_t end = wholeWriter.getWrittenBitCount();
  RETURN_IF_FAILED(wholeWriter.flush());
  m_uiScratchEnd = end;

  output.pointByte = 0;
  output.pointBefore = false;
  // The sum is taken in 64 bits so that a large `pointBits` cannot wrap. A slice that ends within
  // the point returns here, and `atPoint` is not called.
  if (uint64_t{startBit} + pointBits >= end) {
    return StatusCode::Ok;
  }
  // The last byte of the first fragment lies wholly in the slice data and is not zero.
  const std::vector<uint8_t>& whole = m_aucScratch;
  // Start bit 37 and 1000 point bits give 1037 / 8 = 129, so bytes 0 to 128 form the first
  // fragment. The search back over zero bytes gives up once `cut` falls below 37 / 8 + 2 = 6.
  uint32_t cut = (startBit + pointBits) / 8;
  while (cut >= startBit / 8 + 2 && whole[cut - 1] == 0) {
    --cut;
  }
  output.pointBefore = cut < startBit / 8 + 2;
  output.pointByte = output.pointBefore ? 0 : cut;
  saveSnapshot(m_cAfter);
  // A slice that stops gives the macroblocks it did not reach their unrefined prediction back: the whole slice's
  // prediction is kept apart meanwhile.
  Frame* prediction = m_bMotionKept ? m_cInput.prediction : nullptr;
  if (prediction != nullptr) {
    // Allocated at first use and kept for later slices.
    if (m_pWholePrediction == nullptr) {
      m_pWholePrediction =
          std::make_unique<Frame>(prediction->getFullSamplePicture().layout(),
                                  prediction->getHalfSamplePicture().layout(), PictureStructure::Frame);
      RETURN_IF_FAILED(m_pWholePrediction->init());
    }
    RETURN_IF_FAILED(m_pWholePrediction->copySamplesFrom(*prediction, PictureStructure::Frame));
  }
  restoreSnapshot(m_cBefore);
  if (!output.pointBefore) {
    // The slice again as a reader of the first fragment alone sees it: its bits end with the last one bit of the
    // fragment (the reader takes that for the stop bit and counts it), and a CABAC reader holds 9 bits ahead of the
    // last bin it decoded.
    const uint32_t readerBits = 8 * (cut - 1) + 8 - static_cast<uint32_t>(std::countr_zero(whole[cut - 1]));
    BitBufferWriter pointWriter;
    RETURN_IF_FAILED(startScratch(pointWriter, m_aucPointScratch, startBit, bytes));
    writer->setCutoff(readerBits, cabac ? 9 : 0);
    SliceOutput point;
    // Writes to its own scratch buffer and output and passes no rate file, so the whole slice's
    // bytes, results and logged rate stay as they are.
    const StatusCode status = encodeProgressiveSlice(pointWriter, bitLimit, 0, nullptr, point);
    // Lifted before the status is checked, so that a failed run leaves no cutoff behind for later
    // slices.
    writer->setCutoff(0, 0);
    RETURN_IF_FAILED(status);
  }
  RETURN_IF_FAILED(atPoint());
  // Brings back the whole slice's records, state and budget. The prediction has to follow
  // separately because the snapshot holds no samples.
  restoreSnapshot(m_cAfter);
  if (prediction != nullptr) {
    RETURN_IF_FAILED(prediction->copySamplesFrom(*m_pWholePrediction, PictureStructure::Frame));
  }
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::writeInterruptibleSlice(BitWriterIf& bitWriter) const {
  // The bits were coded for this exact position, so a writer standing elsewhere is refused.
  if (bitWriter.getWrittenBitCount() != m_uiScratchStart) {
    return fail(StatusCode::Failure, "refinement slice data for bit %u written at bit %u", m_uiScratchStart,
                bitWriter.getWrittenBitCount());
  }
  // The rest of the byte the writer stands in, whole bytes, the last bits.
  const std::vector<uint8_t>& whole = m_aucScratch;
  // Bits count from the top of each byte: bit 0 is 0x80 of the first byte.
  const auto bitAt = [&whole](uint32_t bit) { return (whole[bit / 8] >> (7 - bit % 8)) & 1u; };
  uint32_t position = m_uiScratchStart;
  // From bit 37 to 1100, bits 37 to 39 go singly, bytes 5 to 136 whole, and bits 1096 to 1099
  // singly again. A range that ends within its first byte finishes in this loop.
  for (; position < m_uiScratchEnd && position % 8 != 0; ++position) {
    RETURN_IF_FAILED(bitWriter.write(bitAt(position), 1));
  }
  for (; position + 8 <= m_uiScratchEnd; position += 8) {
    RETURN_IF_FAILED(bitWriter.write(whole[position / 8], 8));
  }
  for (; position < m_uiScratchEnd; ++position) {
    RETURN_IF_FAILED(bitWriter.write(bitAt(position), 1));
  }
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::lowerQp(bool truncated, bool& pictureDone, bool interruptMode, int fragmentIndex,
                                 bool lastSlice) {
  if (!m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement encoder: no picture prepared");
  }
  // Between the slices of a layer, and after a truncated first fragment in interrupt mode, nothing
  // changes and `pictureDone` keeps the caller's value.
  if (!lastSlice || (interruptMode && fragmentIndex == 0 && truncated)) {
    return StatusCode::Ok;
  }
  // Every lower QP is a new quality level.
  ++m_pRefinementHeader->quality_level;
  lowerSliceQp(pictureDone);
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::closePicture() {
  if (!m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement encoder: no picture prepared");
  }
  SliceHeader& sh = *m_pRefinementHeader;
  sh.slice_type = m_uiSavedSliceType;
  m_bPictureReady = 0;
  m_bMotionKept = false;
  m_pAdaptiveReference = nullptr;
  m_pAdaptiveDifferences = nullptr;
  m_uiWidthMbs = m_uiHeightMbs = 0;
  // This pointer refers to the object m_pBaseHeader owns, so it is cleared before that is freed.
  m_pSliceHeader = nullptr;
  m_pRefinementHeader = nullptr;
  m_pBaseHeader.reset();
  m_pCurrMbData = nullptr;
  // Drops the borrowed pointers. The scratch slice data is not touched, so writeInterruptibleSlice
  // can still deliver it.
  m_cInput = PictureInput();
  return StatusCode::Ok;
}

}  // namespace h264
