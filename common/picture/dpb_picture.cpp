#include "common/picture/dpb_picture.h"

#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/picture/dpb_entry.h"

namespace h264 {
namespace {

/// Gives `picture` the block `memory` in place of what it had.
StatusCode attachTo(PictureBuffer8& picture, uint8_t* memory) {
  if (memory == nullptr) {
    return fail(StatusCode::Failure, "out of memory for a reference picture");
  }
  picture.release();
  return picture.allocate(memory);
}

/// The half-sample picture of a view, built anew.
StatusCode interpolate(SubPelInterpolator& interpolator, DpbPicture& view) {
  PictureBuffer8& half = view.getHalfSamplePicture();
  half.release();
  RETURN_IF_FAILED(half.allocateUncleared());
  return interpolator.upsampleFrame8(view.getFullSamplePicture(), half);
}

}  // namespace

DpbPicture::DpbPicture(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout, PictureStructure structure)
    : m_cFullSample(fullLayout, structure), m_cHalfSample(halfLayout, structure), m_eStructure(structure) {}

StatusCode DpbPicture::attach(uint8_t* memory, DpbEntry* owner) {
  if (owner == nullptr) {
    return fail(StatusCode::Failure, "a reference picture view without its entry");
  }
  m_pOwner = owner;
  m_bPocValid = false;
  m_cFullSample.release();
  return m_cFullSample.allocate(memory);
}

void DpbPicture::release() {
  m_cFullSample.release();
  m_cHalfSample.release();
  m_bPocValid = false;
  m_iPoc = 0;
  m_pOwner = nullptr;
  ++m_uiGeneration;
}

bool DpbPicture::isUsedForReference() const {
  if (m_pOwner == nullptr) {
    return false;
  }
  const int fields = static_cast<int>(m_eStructure);
  return (m_pOwner->getMarking() & fields) == fields;
}

bool DpbPicture::isReference() const {
  return m_pOwner != nullptr && m_pOwner->referenceBits(m_eStructure) != 0;
}

StatusCode DpbPicture::padAndInterpolate(SubPelInterpolator* interpolator, bool frameMbsOnly, bool secondSet) {
  m_cFullSample.pad();
  if (m_pOwner == nullptr) {
    return fail(StatusCode::Failure, "padding a reference picture view without its entry");
  }
  DpbEntry& owner = *m_pOwner;
  auto viewOf = [&owner, secondSet](PictureStructure structure) -> DpbPicture& {
    return secondSet ? owner.getSecondPicture(structure) : owner.getPicture(structure);
  };

  if (m_eStructure == PictureStructure::Frame) {
    // Field prediction from a frame needs field padding, which would overwrite the frame padding in the frame's
    // memory: the fields get a copy of their own.
    if (!frameMbsOnly) {
      uint8_t* block = owner.copyBlock(secondSet);
      for (PictureStructure parity : kFields) {
        DpbPicture& field = viewOf(parity);
        RETURN_IF_FAILED(attachTo(field.m_cFullSample, block));
        RETURN_IF_FAILED(field.m_cFullSample.copyFieldWithPadding(m_cFullSample));
      }
    }
    if (interpolator == nullptr) {
      return StatusCode::Ok;
    }
    RETURN_IF_FAILED(interpolate(*interpolator, *this));
    if (!frameMbsOnly) {
      for (PictureStructure parity : kFields) {
        RETURN_IF_FAILED(interpolate(*interpolator, viewOf(parity)));
      }
    }
    return StatusCode::Ok;
  }

  if (interpolator != nullptr) {
    RETURN_IF_FAILED(interpolate(*interpolator, *this));
  }
  if (owner.getStructureSum() != 3) {
    return StatusCode::Ok;
  }
  // The second field completes a field pair. Frame prediction from the pair needs both fields with frame padding,
  // which would overwrite the field padding in the fields' memory: the frame gets a copy of its own.
  DpbPicture& frame = viewOf(PictureStructure::Frame);
  PictureBuffer8 pair(m_cFullSample.layout(), PictureStructure::Frame);
  uint8_t* fields = m_cFullSample.samples();
  RETURN_IF_FAILED(pair.allocate(fields));
  RETURN_IF_FAILED(attachTo(frame.m_cFullSample, owner.copyBlock(secondSet)));
  frame.m_cFullSample.copyPicture(pair);
  frame.m_cFullSample.pad();
  if (interpolator != nullptr) {
    RETURN_IF_FAILED(interpolate(*interpolator, frame));
  }
  return StatusCode::Ok;
}

}  // namespace h264
