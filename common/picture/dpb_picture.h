#pragma once

#include <cstdint>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/picture/picture_buffer8.h"

namespace h264 {

class DpbEntry;
class SubPelInterpolator;

/// The frame, top-field or bottom-field view of a decoded picture buffer entry: the 8-bit samples that prediction
/// reads, with the view's POC. Reference lists and motion records hold a view together with its generation, which
/// moves on whenever the view is released, loses its reference marking or its entry starts a new picture, so that an
/// old pair is seen to be stale.
class DpbPicture {
public:
  DpbPicture(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout, PictureStructure structure);
  virtual ~DpbPicture() = default;
  DpbPicture(const DpbPicture&) = delete;
  DpbPicture& operator=(const DpbPicture&) = delete;

  /// Attaches `memory` (memory of its own for null) to the full-sample picture. Failure without an owner.
  StatusCode attach(uint8_t* memory, DpbEntry* owner);
  /// Leaves the memory of both pictures, clears the POC and the owner, moves the generation on.
  void release();

  void setPoc(int poc) {
    m_iPoc = poc;
    m_bPocValid = true;
  }
  int getPoc() const { return m_iPoc; }
  bool isPocValid() const { return m_bPocValid; }

  /// Every field of the view is marked used for short-term reference.
  bool isUsedForReference() const;
  /// Any field of the view has any reference marking.
  bool isReference() const;
  bool hasSamples() const { return m_cFullSample.hasMemory(); }

  PictureBuffer8& getFullSamplePicture() { return m_cFullSample; }
  const PictureBuffer8& getFullSamplePicture() const { return m_cFullSample; }
  PictureBuffer8& getHalfSamplePicture() { return m_cHalfSample; }
  const PictureBuffer8& getHalfSamplePicture() const { return m_cHalfSample; }

  DpbEntry* getOwner() const { return m_pOwner; }
  /// Binds the view to its entry without sample memory: an identity for reference lists and motion records (the
  /// encoder's stored pictures keep their samples elsewhere).
  void setOwner(DpbEntry* owner) { m_pOwner = owner; }
  uint32_t getGeneration() const { return m_uiGeneration; }
  void setGeneration(uint32_t generation) { m_uiGeneration = generation; }
  void advanceGeneration() { ++m_uiGeneration; }
  PictureStructure getStructure() const { return m_eStructure; }

  /// Pads the view for prediction (and builds its half-sample picture with an interpolator). The fields of a frame
  /// view, unless the sequence is frame-only, get a copy of their own with field padding; a field view that
  /// completes a field pair gives the frame view a copy of both fields with frame padding. `secondSet` names the
  /// entry's second views as the ones to fill.
  StatusCode padAndInterpolate(SubPelInterpolator* interpolator, bool frameMbsOnly, bool secondSet);

private:
  PictureBuffer8 m_cFullSample;
  PictureBuffer8 m_cHalfSample;
  DpbEntry* m_pOwner = nullptr;
  bool m_bPocValid = false;
  int m_iPoc = 0;
  uint32_t m_uiGeneration = 0;
  PictureStructure m_eStructure;
};

}  // namespace h264
