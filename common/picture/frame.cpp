/*
 * Holds a picture's full-sample and half-sample planes and hands out its two fields either as
 * children on the frame's memory or as separately padded copies. init or attach supplies the
 * samples; createFieldChild binds a child to them, and the operations by structure reach their
 * operands through view, which does that first. padAndInterpolate replaces the children with
 * padded copies once the samples are final, and a later createFieldChild turns those back into
 * views of the frame's memory. Frame and children share one sample stamp, kept in the frame, so
 * that a change to either outdates copies taken earlier.
 */
#include "common/picture/frame.h"

#include <algorithm>
#include <cstring>

#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/syntax/slice_header.h"

namespace h264 {

Frame::Frame(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout, PictureStructure structure)
    : m_pFullLayout(&fullLayout),
      m_pHalfLayout(&halfLayout),
      m_cFullSample(fullLayout, structure),
      m_cHalfSample(halfLayout, structure),
      m_eStructure(structure) {
  renewSampleStamp();
}

// A child writes the stamp into its parent, where sampleStamp also reads it, so touching one field
// outdates copies of the whole frame. The first stamp given is 1, which leaves 0 for a frame not
// yet stamped.
void Frame::renewSampleStamp() {
  // One counter for all frames: a stamp never returns, even to a frame made where another one was.
  static uint64_t s_uiLastStamp = 0;
  (m_pParent != nullptr ? m_pParent : this)->m_uiSampleStamp = ++s_uiLastStamp;
}

Frame::~Frame() = default;

StatusCode Frame::init(bool zeroed) {
  renewSampleStamp();
  m_cFullSample.release();
  RETURN_IF_FAILED(m_cFullSample.allocate(zeroed));
  forgetDerivedState();
  return StatusCode::Ok;
}

StatusCode Frame::attach(PictureBuffer16::Sample* memory) {
  renewSampleStamp();
  // The picture buffer takes null as a request for memory of its own, so null has to be refused
  // before allocate sees it.
  if (memory == nullptr) {
    return fail(StatusCode::Failure, "a frame attached to no memory");
  }
  m_cFullSample.release();
  RETURN_IF_FAILED(m_cFullSample.allocate(memory));
  forgetDerivedState();
  return StatusCode::Ok;
}

// Drops the flags but not the number: m_iPoc keeps its old value, so readers have to ask
// isPocValid. Both callers come here after allocate has succeeded; a failed one leaves the flags
// as they were.
void Frame::forgetDerivedState() {
  m_bHalfSampleValid = false;
  m_bPadded = false;
  m_bPocValid = false;
}

void Frame::uninit() {
  renewSampleStamp();
  // Children may point into this frame's memory, so they go before it is released. Child pointers
  // taken earlier dangle from here on.
  if (m_eStructure == PictureStructure::Frame) {
    m_pTopField.reset();
    m_pBottomField.reset();
  }
  m_cFullSample.release();
  m_cHalfSample.release();
  m_bHalfSampleValid = false;
  m_bPadded = false;
  m_bPocValid = false;
}

void Frame::freeMemory() {
  uninit();
  m_cFullSample.freeMemory();
  m_cHalfSample.freeMemory();
}

StatusCode Frame::allocateHalfSampleBuffer() {
  return attachHalfSampleBuffer(nullptr);
}

StatusCode Frame::attachHalfSampleBuffer(PictureBuffer16::Sample* memory) {
  renewSampleStamp();
  m_cHalfSample.release();
  RETURN_IF_FAILED(m_cHalfSample.allocate(memory));
  // The flag says that a buffer is attached; nothing has been interpolated into it yet.
  m_bHalfSampleValid = true;
  return StatusCode::Ok;
}

void Frame::releaseHalfSampleBuffer() {
  renewSampleStamp();
  m_cHalfSample.release();
  m_bHalfSampleValid = false;
  m_bPadded = false;
  if (m_eStructure == PictureStructure::Frame) {
    for (Frame* field : {m_pTopField.get(), m_pBottomField.get()}) {
      if (field != nullptr) {
        field->releaseHalfSampleBuffer();
      }
    }
  }
}

Frame* Frame::getPictureOfStructure(PictureStructure structure) {
  switch (structure) {
    case PictureStructure::TopField:
      return m_pTopField.get();
    case PictureStructure::BottomField:
      return m_pBottomField.get();
    case PictureStructure::Frame:
      return this;
  }
  return nullptr;
}

// A refresh keeps the child object, so pointers to it stay good, but resets its planes, flags and
// POC. With a frame POC of 8 the top child gets 8 and the bottom child 9; field POCs that differ
// from this have to be set after the call, not before.
StatusCode Frame::createFieldChild(PictureStructure structure) {
  renewSampleStamp();
  if (!isField(structure) || m_eStructure != PictureStructure::Frame) {
    return StatusCode::Ok;
  }
  std::unique_ptr<Frame>& field = child(structure);
  if (field) {
    // A child left by padAndInterpolate sits on memory of its own with field padding; it lets go
    // of that here, before it is bound to the frame's memory.
    field->uninit();
  } else {
    field = std::make_unique<Frame>(*m_pFullLayout, *m_pHalfLayout, structure);
    field->m_pParent = this;
  }
  field->m_pMacroblockData = m_pMacroblockData;
  PictureBuffer16::Sample* memory = m_cFullSample.samples();
  // Given null, allocate would make separate memory and the field would no longer alias the frame.
  if (memory == nullptr) {
    return fail(StatusCode::Failure, "a field of a frame without memory");
  }
  RETURN_IF_FAILED(field->m_cFullSample.allocate(memory));
  field->setPoc(structure == PictureStructure::TopField ? m_iPoc : m_iPoc + 1);
  return StatusCode::Ok;
}

StatusCode Frame::createFieldChildren() {
  RETURN_IF_FAILED(createFieldChild(PictureStructure::TopField));
  return createFieldChild(PictureStructure::BottomField);
}

StatusCode Frame::releaseFieldChild(PictureStructure structure) {
  if (isField(structure) && m_eStructure == PictureStructure::Frame) {
    child(structure).reset();
  }
  return StatusCode::Ok;
}

StatusCode Frame::releaseFieldChildren() {
  m_pTopField.reset();
  m_pBottomField.reset();
  return StatusCode::Ok;
}

// Without both children even the frame's own POC stays unchanged, so createFieldChildren has to
// come first. With the bottom child at a valid 9, a top POC of 8 gives the frame min(8, 9) = 8.
void Frame::setTopFieldPoc(int poc) {
  if (!m_pTopField || !m_pBottomField) {
    return;
  }
  m_pTopField->setPoc(poc);
  setPoc(m_pBottomField->isPocValid() ? std::min(poc, m_pBottomField->getPoc()) : poc);
}

void Frame::setBottomFieldPoc(int poc) {
  if (!m_pTopField || !m_pBottomField) {
    return;
  }
  m_pBottomField->setPoc(poc);
  setPoc(m_pTopField->isPocValid() ? std::min(poc, m_pTopField->getPoc()) : poc);
}

void Frame::setPocFromSliceHeader(const SliceHeader& sliceHeader) {
  switch (sliceHeader.getPictureStructure()) {
    case PictureStructure::Frame:
      // The second call settles the frame's POC. With children at 0 and 1 and 8 and 9 in the
      // header, the first call gives min(8, 1) = 1 and the second min(9, 8) = 8.
      setTopFieldPoc(sliceHeader.m_iTopFieldPoc);
      setBottomFieldPoc(sliceHeader.m_iBottomFieldPoc);
      break;
    case PictureStructure::TopField:
      setTopFieldPoc(sliceHeader.m_iTopFieldPoc);
      break;
    case PictureStructure::BottomField:
      setBottomFieldPoc(sliceHeader.m_iBottomFieldPoc);
      break;
  }
}

StatusCode Frame::view(PictureStructure structure, Frame*& picture) {
  if (structure == PictureStructure::Frame) {
    picture = this;
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(createFieldChild(structure));
  picture = child(structure).get();
  // Null means that this picture is itself a field: createFieldChild then succeeds without making
  // a child.
  return picture != nullptr ? StatusCode::Ok : fail(StatusCode::Failure, "no field of a field picture");
}

// The source is not const because view may create or rebind its field child, which renews the
// source's stamp too. The attribute goes to this frame even when one field is copied; the POC
// stays behind.
StatusCode Frame::copySamplesFrom(Frame& other, PictureStructure structure) {
  renewSampleStamp();
  Frame* target = nullptr;
  Frame* source = nullptr;
  RETURN_IF_FAILED(view(structure, target));
  RETURN_IF_FAILED(other.view(structure, source));
  m_ucAttribute = other.m_ucAttribute;
  target->m_cFullSample.copyPicture(source->m_cFullSample);
  return StatusCode::Ok;
}

StatusCode Frame::addSamples(Frame& other, PictureStructure structure) {
  renewSampleStamp();
  Frame* target = nullptr;
  Frame* source = nullptr;
  RETURN_IF_FAILED(view(structure, target));
  RETURN_IF_FAILED(other.view(structure, source));
  target->m_cFullSample.addSamples(source->m_cFullSample);
  return StatusCode::Ok;
}

StatusCode Frame::subtractByStructure(Frame& first, Frame& second, PictureStructure structure) {
  renewSampleStamp();
  Frame* target = nullptr;
  Frame* a = nullptr;
  Frame* b = nullptr;
  // One frame may serve as several operands: view then refreshes the same child object, so a
  // pointer fetched before still holds.
  RETURN_IF_FAILED(view(structure, target));
  RETURN_IF_FAILED(first.view(structure, a));
  RETURN_IF_FAILED(second.view(structure, b));
  // The second frame goes in first because it is the one subtracted from: samples of 100 in first
  // and 130 in second give 30.
  target->m_cFullSample.subtractPictures(b->m_cFullSample, a->m_cFullSample);
  return StatusCode::Ok;
}

StatusCode Frame::addClippedByStructure(Frame& first, Frame& second, PictureStructure structure) {
  renewSampleStamp();
  Frame* target = nullptr;
  Frame* a = nullptr;
  Frame* b = nullptr;
  RETURN_IF_FAILED(view(structure, target));
  RETURN_IF_FAILED(first.view(structure, a));
  RETURN_IF_FAILED(second.view(structure, b));
  target->m_cFullSample.setClippedSum(a->m_cFullSample, b->m_cFullSample);
  return StatusCode::Ok;
}

// The POC comes along with its validity, while the half-sample plane, the padded flag and the
// field children stay as they were. padAndInterpolate has to follow before anything predicts from
// the new samples.
StatusCode Frame::copyFrom(const Frame& other) {
  renewSampleStamp();
  m_ucAttribute = other.m_ucAttribute;
  m_iPoc = other.m_iPoc;
  m_bPocValid = other.m_bPocValid;
  m_cFullSample.copyPicture(other.m_cFullSample);
  return StatusCode::Ok;
}

StatusCode Frame::copyMasked(const Frame& other, const uint8_t* lumaMask, const uint8_t* chromaMask) {
  renewSampleStamp();
  m_ucAttribute = other.m_ucAttribute;
  m_cFullSample.copyMasked(other.m_cFullSample, lumaMask, chromaMask);
  return StatusCode::Ok;
}

StatusCode Frame::copyPictureToOwnSize(const Frame& other) {
  renewSampleStamp();
  m_cFullSample.copyPictureToOwnSize(other.m_cFullSample);
  return StatusCode::Ok;
}

StatusCode Frame::setDifference(const Frame& a, const Frame& b) {
  renewSampleStamp();
  m_cFullSample.setDifference(a.m_cFullSample, b.m_cFullSample);
  return StatusCode::Ok;
}

StatusCode Frame::clearPicture() {
  renewSampleStamp();
  m_cFullSample.clearPicture();
  return StatusCode::Ok;
}

StatusCode Frame::loadFrom8Bit(const PicBufferEntry* buffer) {
  renewSampleStamp();
  return m_cFullSample.loadFrom8Bit(buffer);
}

// Reading leaves the samples alone, so the stamp stays and copies taken under it still hold.
StatusCode Frame::storeTo8Bit(PicBufferEntry* buffer) const {
  return m_cFullSample.storeTo8Bit(buffer);
}

// Call this after the last write to the samples: the field copies and half-sample planes are made
// from them and do not follow later changes. With an interpolator, the frame's half-sample memory
// must already be attached, whereas the fields get theirs here.
StatusCode Frame::padAndInterpolate(SubPelInterpolator* interpolator, PictureStructure structure, bool frameOnly) {
  renewSampleStamp();
  (void)structure;
  // Child pointers taken earlier dangle after this, and with frameOnly the frame is left without
  // children.
  RETURN_IF_FAILED(releaseFieldChildren());
  m_cFullSample.pad();
  m_bPadded = true;
  if (frameOnly) {
    if (interpolator == nullptr) {
      return StatusCode::Ok;
    }
    if (!m_cHalfSample.hasMemory()) {
      return fail(StatusCode::Failure, "a half-sample picture without memory");
    }
    return interpolator->upsampleFrame16(m_cFullSample, m_cHalfSample);
  }

  // The fields get memory of their own whatever the picture's structure: padding them in the frame's memory would
  // overwrite the frame padding that frame pictures predicting from this one read.
  for (PictureStructure parity : kFields) {
    std::unique_ptr<Frame>& field = child(parity);
    field = std::make_unique<Frame>(*m_pFullLayout, *m_pHalfLayout, parity);
    // The link has to be in place before allocateHalfSampleBuffer runs on the field, so that the
    // new stamp lands in the frame.
    field->m_pParent = this;
    // Direct prediction of a field finds its co-located macroblocks through list 1's first field.
    field->m_pMacroblockData = m_pMacroblockData;
    RETURN_IF_FAILED(field->m_cFullSample.allocate());
    field->setPoc(parity == PictureStructure::TopField ? m_iPoc : m_iPoc + 1);
    RETURN_IF_FAILED(field->m_cFullSample.copyFieldWithPadding(m_cFullSample));
    field->m_bPadded = true;
  }
  if (interpolator == nullptr) {
    return StatusCode::Ok;
  }
  for (PictureStructure parity : kFields) {
    RETURN_IF_FAILED(child(parity)->allocateHalfSampleBuffer());
  }
  if (!m_cHalfSample.hasMemory()) {
    return fail(StatusCode::Failure, "a half-sample picture without memory");
  }
  RETURN_IF_FAILED(interpolator->upsampleFrame16(m_cFullSample, m_cHalfSample));
  for (PictureStructure parity : kFields) {
    Frame& field = *child(parity);
    RETURN_IF_FAILED(interpolator->upsampleFrame16(field.m_cFullSample, field.m_cHalfSample));
  }
  return StatusCode::Ok;
}

StatusCode Frame::allocateBlockMap() {
  if (m_piOwnBlockMap) {
    return StatusCode::Ok;
  }
  // A 1920 by 1088 layout gives 480 * 272 = 130560 entries, which make_unique sets to zero.
  m_uiBlockMapSize = static_cast<std::size_t>(m_pFullLayout->frameWidth() / 4) * (m_pFullLayout->frameHeight() / 4);
  m_piOwnBlockMap = std::make_unique<int[]>(m_uiBlockMapSize);
  m_piBlockMap = m_piOwnBlockMap.get();
  return StatusCode::Ok;
}

StatusCode Frame::copyBlockMap(const Frame& other) {
  if (other.m_piBlockMap == nullptr) {
    return fail(StatusCode::Failure, "copying a block map that is not there");
  }
  // A frame that has no map yet gets one of its own.
  if (m_piBlockMap == nullptr) {
    RETURN_IF_FAILED(allocateBlockMap());
  }
  // The maps may differ in size: the smaller count is copied, and the tail of a larger target
  // keeps its values.
  const std::size_t count = std::min(m_uiBlockMapSize, other.m_uiBlockMapSize);
  std::copy_n(other.m_piBlockMap, count, m_piBlockMap);
  return StatusCode::Ok;
}

// On a shared map this also zeroes what the lending frame sees, since both point at one array.
void Frame::clearBlockMap() {
  if (m_piBlockMap != nullptr) {
    std::fill_n(m_piBlockMap, m_uiBlockMapSize, 0);
  }
}

// The lender has to keep its map alive while it is borrowed here. A map this frame owns stays
// allocated meanwhile.
void Frame::shareBlockMap(const Frame* other) {
  m_piBlockMap = other != nullptr ? other->m_piBlockMap : nullptr;
  m_uiBlockMapSize = other != nullptr ? other->m_uiBlockMapSize : 0;
}

StatusCode collectFrameViews(std::array<Frame*, 4>& views, Frame* frame) {
  if (frame == nullptr) {
    views.fill(nullptr);
    return StatusCode::Ok;
  }
  // This rebinds the children to the frame's memory, so padded field copies made by
  // padAndInterpolate are given up. On failure views keeps its earlier content.
  RETURN_IF_FAILED(frame->createFieldChildren());
  views = {frame->getPictureOfStructure(PictureStructure::TopField),
           frame->getPictureOfStructure(PictureStructure::BottomField), frame, frame};
  return StatusCode::Ok;
}

}  // namespace h264
