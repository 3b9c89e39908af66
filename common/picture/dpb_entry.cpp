/*
 * Carries a picture slot from its start to its return to the pool. A start either borrows a
 * program buffer or makes a gap frame, and both ways end in initPictureState, which clears the
 * marking and structure sum, so marking has to follow it. The POC setters, addStructure and the
 * marking methods then record the picture's progress, and attachSecondPicture adds the refined
 * version. Generation numbers on the primary views let holders of older references notice that a
 * view has been unmarked or reused.
 */
#include "common/picture/dpb_entry.h"

#include <algorithm>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/reference_picture_entry.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

// Slots of the view arrays: 0 frame, 1 top, 2 bottom. The constructor's kViews must keep the same
// order.
constexpr int index(PictureStructure structure) {
  return structure == PictureStructure::Frame ? 0 : structure == PictureStructure::BottomField ? 2 : 1;
}

/// The marking bits of the fields of a structure: bit 0 top, bit 1 bottom.
constexpr int fieldBits(PictureStructure structure) {
  return static_cast<int>(structure);
}

// The views are laid out for one fixed size, so an SPS with another size cannot use them. The
// height is that of the whole frame even for field pictures: 120 by 68 macroblocks is 1920x1088.
StatusCode checkPictureSize(const SequenceParameterSet& sps, const YuvBufferLayout& layout) {
  const int width = static_cast<int>(sps.PicWidthInMbs * 16);
  const int height = static_cast<int>(sps.FrameHeightInMbs * 16);
  if (width != layout.frameWidth() || height != layout.frameHeight()) {
    return fail(StatusCode::Failure, "SPS %d: pictures of %dx%d where the decoded pictures are %dx%d",
                sps.seq_parameter_set_id, width, height, layout.frameWidth(), layout.frameHeight());
  }
  return StatusCode::Ok;
}

}  // namespace

DpbEntry::DpbEntry(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout, bool spare)
    : m_pMbData(std::make_unique<PictureMacroblockData>()),
      m_bSpare(spare),
      m_cFirstWorkingFrame(fullLayout, halfLayout, PictureStructure::Frame),
      m_cSecondWorkingFrame(fullLayout, halfLayout, PictureStructure::Frame) {
  constexpr std::array<PictureStructure, 3> kViews = {PictureStructure::Frame, PictureStructure::TopField,
                                                      PictureStructure::BottomField};
  for (int i = 0; i < 3; ++i) {
    m_apPrimary[i] = std::make_unique<DpbPicture>(fullLayout, halfLayout, kViews[i]);
    m_apSecond[i] = std::make_unique<DpbPicture>(fullLayout, halfLayout, kViews[i]);
  }
}

DpbEntry::~DpbEntry() = default;

DpbPicture& DpbEntry::getPicture(PictureStructure structure) {
  return *m_apPrimary[index(structure)];
}

DpbPicture& DpbEntry::getSecondPicture(PictureStructure structure) {
  return *m_apSecond[index(structure)];
}

// The view is filled in either way; a generation of 0 reports that the key is out of date. A key
// with generation 5 gives 0 once the view has moved on to 6.
void DpbEntry::getViewPair(ReferencePictureEntry& pair, PictureStructure structure, const ReferencePictureEntry& key) {
  DpbPicture& view = getPicture(structure);
  pair.m_pFrame = &view;
  pair.m_uiGeneration = view.getGeneration() == key.m_uiGeneration ? view.getGeneration() : 0;
}

// A field change also outdates the frame view, which contains that field, but leaves the opposite
// field's view valid.
void DpbEntry::advanceGenerations(PictureStructure structure) {
  if (structure == PictureStructure::Frame) {
    for (auto& view : m_apPrimary) {
      view->advanceGeneration();
    }
  } else {
    getPicture(structure).advanceGeneration();
    getPicture(PictureStructure::Frame).advanceGeneration();
  }
}

StatusCode DpbEntry::initPictureState(SliceHeader& sliceHeader) {
  RETURN_IF_FAILED(
      checkPictureSize(sliceHeader.getSps(), getPicture(PictureStructure::Frame).getFullSamplePicture().layout()));
  RETURN_IF_FAILED(m_pMbData->init(sliceHeader.getSps()));
  // Set at once, so that uninit also cleans up the macroblock data when a later step here fails.
  m_bMbDataReady = true;
  m_iStructureSum = 0;
  m_iOutputPoc = 0;
  m_iMarking = 0;
  m_bFieldCoded = false;
  // Unmarking single fields lets the views' generations drift apart. Going one above the highest
  // brings them level and outdates references to the previous picture: 7, 6 and 5 all become 8.
  uint32_t generation = 0;
  for (auto& view : m_apPrimary) {
    generation = std::max(generation, view->getGeneration());
  }
  for (auto& view : m_apPrimary) {
    view->setGeneration(generation + 1);
  }
  m_pSecondBuffer = nullptr;
  m_bConstrainedIntraPred = sliceHeader.getPps().constrained_intra_pred_flag;
  if (m_bSidePictures) {
    // The residual frame is read at every macroblock that carries none, so it starts at zero. The refined frame is
    // rebuilt whole before it is read: zeroing it would be wasted.
    if (m_pResidualBlock != nullptr) {
      const YuvBufferLayout& layout = m_cFirstWorkingFrame.getFullSamplePicture().layout();
      PictureBuffer16::Sample* memory = m_pResidualBlock->obtain(layout.sampleCount(), true);
      if (memory == nullptr) {
        return fail(StatusCode::Failure, "out of memory for a residual picture");
      }
      RETURN_IF_FAILED(m_cFirstWorkingFrame.attach(memory));
    } else {
      RETURN_IF_FAILED(m_cFirstWorkingFrame.init());
    }
    RETURN_IF_FAILED(m_cSecondWorkingFrame.init(false));
    m_bWorkingFramesInitialised = true;
  }
  return StatusCode::Ok;
}

StatusCode DpbEntry::initForAccessUnit(SliceHeader& sliceHeader, PicBufferEntry* buffer) {
  if (buffer == nullptr || buffer->m_pucBuffer == nullptr) {
    return fail(StatusCode::Failure, "a picture started without a picture buffer");
  }
  if (m_pPrimaryBuffer != nullptr) {
    return fail(StatusCode::Failure, "a picture started in a decoded picture buffer entry that is in use");
  }
  m_pPrimaryBuffer = buffer;
  m_iFrameNum = static_cast<int>(sliceHeader.frame_num);
  for (auto& view : m_apPrimary) {
    RETURN_IF_FAILED(view->attach(buffer->m_pucBuffer, this));
  }
  // A code above 3 that comes with the buffer is kept by addStructure; lower ones are replaced
  // there.
  m_iPictureStructureCode = buffer->m_iStructureCode;
  ++buffer->m_iReferenceCount;
  return initPictureState(sliceHeader);
}

// m_pPrimaryBuffer stays null for a gap frame, and initialiseLists relies on that to leave it out
// of base prediction.
StatusCode DpbEntry::initAsGapFrame(SliceHeader& sliceHeader, DpbEntry* source) {
  if (m_pPrimaryBuffer != nullptr) {
    return fail(StatusCode::Failure, "a gap frame made in a decoded picture buffer entry that is in use");
  }
  m_iFrameNum = static_cast<int>(sliceHeader.frame_num);
  DpbPicture& frame = getPicture(PictureStructure::Frame);
  RETURN_IF_FAILED(frame.attach(nullptr, this));
  DpbPicture* sourceFrame = source != nullptr ? &source->getPicture(PictureStructure::Frame) : nullptr;
  if (sourceFrame != nullptr && sourceFrame->hasSamples()) {
    frame.getFullSamplePicture().copyPicture(sourceFrame->getFullSamplePicture());
  }
  frame.getFullSamplePicture().pad();
  const bool frameMbsOnly = sliceHeader.getSps().frame_mbs_only_flag;
  // With frame macroblocks only, the field views can share the frame's samples. Otherwise the
  // fields need padding of their own, so they go to a separate block that both parities share.
  uint8_t* fields = frameMbsOnly ? frame.getFullSamplePicture().samples() : copyBlock(false);
  if (fields == nullptr) {
    return fail(StatusCode::Failure, "out of memory for a gap frame");
  }
  for (PictureStructure parity : kFields) {
    DpbPicture& field = getPicture(parity);
    RETURN_IF_FAILED(field.attach(fields, this));
    if (!frameMbsOnly) {
      RETURN_IF_FAILED(field.getFullSamplePicture().copyFieldWithPadding(frame.getFullSamplePicture()));
    }
  }
  RETURN_IF_FAILED(initPictureState(sliceHeader));
  if (m_bWorkingFramesInitialised && source != nullptr && source->hasWorkingFrames()) {
    RETURN_IF_FAILED(m_cSecondWorkingFrame.copyFrom(source->getSecondWorkingFrame()));
    m_cSecondWorkingFrame.getFullSamplePicture().pad();
  }
  // Has to come after initPictureState, which zeroes the marking and would lose this bit.
  markOutput();
  return StatusCode::Ok;
}

// Drops the buffer pointers without lowering their reference counts, so the caller must fetch both
// buffers beforehand.
StatusCode DpbEntry::uninit() {
  m_iMarking = 0;
  m_pPrimaryBuffer = nullptr;
  m_pSecondBuffer = nullptr;
  for (auto& view : m_apSecond) {
    view->release();
  }
  m_cSecondWorkingFrame.uninit();
  m_pMbData->resetSliceCounters();
  m_iFrameNum = 0;
  m_iOutputPoc = 0;
  if (m_bMbDataReady) {
    RETURN_IF_FAILED(m_pMbData->uninit());
    m_bMbDataReady = false;
  }
  for (auto& view : m_apPrimary) {
    view->release();
  }
  m_cFirstWorkingFrame.uninit();
  m_bWorkingFramesInitialised = false;
  return StatusCode::Ok;
}

// The frame's POC is the lower of the two fields' and the output POC the higher; until the other
// field has a valid POC, both equal this one. Top 8 gives 8 and 8, then bottom 9 gives 8 and 9.
// setBottomFieldPoc mirrors this, so the order of the calls does not matter.
void DpbEntry::setTopFieldPoc(int poc) {
  getPicture(PictureStructure::TopField).setPoc(poc);
  DpbPicture& bottom = getPicture(PictureStructure::BottomField);
  getPicture(PictureStructure::Frame).setPoc(bottom.isPocValid() ? std::min(poc, bottom.getPoc()) : poc);
  m_iOutputPoc = bottom.isPocValid() ? std::max(poc, bottom.getPoc()) : poc;
}

void DpbEntry::setBottomFieldPoc(int poc) {
  getPicture(PictureStructure::BottomField).setPoc(poc);
  DpbPicture& top = getPicture(PictureStructure::TopField);
  getPicture(PictureStructure::Frame).setPoc(top.isPocValid() ? std::min(poc, top.getPoc()) : poc);
  m_iOutputPoc = top.isPocValid() ? std::max(poc, top.getPoc()) : poc;
}

// The structure values add up to 3 for a frame (3) as for a complete field pair (1 + 2). The
// resulting code is 0 for a frame, 1 or 2 for a lone top or bottom field, and 3 or 4 for a pair.
void DpbEntry::addStructure(PictureStructure structure, bool fieldCoded) {
  m_iStructureSum += static_cast<int>(structure);
  m_bFieldCoded = fieldCoded;
  if (m_iPictureStructureCode > 3) {
    return;
  }
  if (structure == PictureStructure::Frame) {
    m_iPictureStructureCode = 0;
  } else if (m_iStructureSum == 3) {
    // Both field POCs must be set before the second field is added. Top 8 with bottom 9 gives 3;
    // an equal or later top gives 4.
    m_iPictureStructureCode =
        getPicture(PictureStructure::TopField).getPoc() < getPicture(PictureStructure::BottomField).getPoc() ? 3 : 4;
  } else {
    m_iPictureStructureCode = static_cast<int>(structure);
  }
}

// The long-term bits lie two places above the short-term ones, so the bottom field's mask is 2 | 8
// = 10.
int DpbEntry::referenceBits(PictureStructure structure) const {
  const int fields = fieldBits(structure);
  return m_iMarking & (fields | fields << 2);
}

void DpbEntry::markShortTerm(PictureStructure structure) {
  const int fields = fieldBits(structure);
  m_iMarking = (m_iMarking | fields) & ~(fields << 2);
}

// The output bit and the other field's bits survive: unmarking the top field turns 19 into 18.
void DpbEntry::unmarkReference(PictureStructure structure) {
  const int fields = fieldBits(structure);
  m_iMarking &= ~(fields | fields << 2);
  advanceGenerations(structure);
}

// The first call takes over the buffer and counts it; later calls keep that buffer, leave the
// caller's pointer alone and just refresh samples and POCs.
StatusCode DpbEntry::attachSecondPicture(PicBufferEntry*& buffer) {
  if (m_pSecondBuffer == nullptr) {
    if (buffer == nullptr || buffer->m_pucBuffer == nullptr) {
      return fail(StatusCode::Failure, "a refined picture without a picture buffer");
    }
    m_pSecondBuffer = buffer;
    buffer = nullptr;
    for (auto& view : m_apSecond) {
      RETURN_IF_FAILED(view->attach(m_pSecondBuffer->m_pucBuffer, this));
    }
    ++m_pSecondBuffer->m_iReferenceCount;
  }
  if (m_bWorkingFramesInitialised) {
    RETURN_IF_FAILED(m_cSecondWorkingFrame.storeTo8Bit(m_pSecondBuffer));
  }
  // Repeated at each call, since a second field may have changed the primary POCs in the meantime.
  for (int i = 0; i < 3; ++i) {
    m_apSecond[i]->setPoc(m_apPrimary[i]->getPoc());
  }
  return StatusCode::Ok;
}

// The block is not zeroed, so whoever obtains it has to fill it before prediction reads it.
uint8_t* DpbEntry::copyBlock(bool secondSet) {
  const YuvBufferLayout& layout = getPicture(PictureStructure::Frame).getFullSamplePicture().layout();
  return m_aCopyBlocks[secondSet ? 1 : 0].obtain(layout.sampleCount(), false);
}

}  // namespace h264
