/*
 * Builds and recycles the units that hold a stored picture. A unit owns its frame, macroblock data
 * and slice header, while the coefficient levels belong to the caller and are only pointed to. The
 * control data keeps raw pointers to the macroblock data and the header, so the methods that
 * change the header update both together.
 */
#include "decoder/layer/layer_picture_buffer_unit.h"

#include <cstddef>

#include "common/picture/frame.h"
#include "common/syntax/slice_header.h"

namespace h264 {

LayerPictureBufferUnit::~LayerPictureBufferUnit() = default;

// `out` is set only once every step has succeeded. Levels are bound after the macroblock data is
// initialised, since binding walks its macroblocks.
StatusCode LayerPictureBufferUnit::create(std::unique_ptr<LayerPictureBufferUnit>& out, YuvBufferLayout& layout,
                                          YuvBufferLayout& halfLayout, const SequenceParameterSet& sps,
                                          MbCoefficientRecord* levels) {
  auto unit = std::make_unique<LayerPictureBufferUnit>();
  unit->m_pcFrame = std::make_unique<Frame>(layout, halfLayout, PictureStructure::Frame);
  RETURN_IF_FAILED(unit->m_pcFrame->init());
  unit->m_pcMbData = std::make_unique<PictureMacroblockData>();
  RETURN_IF_FAILED(unit->m_pcMbData->init(sps, false));
  unit->bindLevels(levels);
  unit->m_cControlData.m_pMbData = unit->m_pcMbData.get();
  // Direct prediction of later pictures finds its co-located macroblocks through the reference frame.
  unit->m_pcFrame->setMacroblockData(unit->m_pcMbData.get());
  unit->reset();
  out = std::move(unit);
  return StatusCode::Ok;
}

void LayerPictureBufferUnit::bindLevels(MbCoefficientRecord* levels) {
  for (uint32_t i = 0; i < m_pcMbData->getMbCount(); i++) {
    m_pcMbData->getMbAt(i).m_pCoeff = &levels[i];
  }
}

std::array<std::array<int, 33>, 2> LayerPictureBufferUnit::noListPocs() {
  std::array<std::array<int, 33>, 2> pocs{};
  for (auto& list : pocs) {
    list.fill(-1);
  }
  return pocs;
}

// Entry 0 stays -1, as lists count from 1. A list with POCs 8 and 4 gives -1, 8, 4, then -1; a
// missing frame also leaves -1.
void LayerPictureBufferUnit::noteListPocs() {
  m_aaiListPocs = noListPocs();
  for (int list = 0; list < 2; list++) {
    const ReferenceFrameArray& frames = m_cControlData.getRefFrameList(list);
    auto& pocs = m_aaiListPocs[static_cast<std::size_t>(list)];
    for (int index = 1; index <= frames.size() && static_cast<std::size_t>(index) < pocs.size(); index++) {
      if (const Frame* frame = frames.getFrame(index); frame != nullptr) {
        pocs[static_cast<std::size_t>(index)] = frame->getPoc();
      }
    }
  }
}

// Quality level, nal_ref_idc, picture structure and slice header keep their values.
void LayerPictureBufferUnit::reset() {
  m_aaiListPocs = noListPocs();
  m_iFrameNum = -1;
  m_iTemporalLevel = -1;
  m_bUseBasePrediction = false;
  m_bNeededForOutput = false;
  m_bReference = false;
  m_bOutput = false;
  m_bBaseRepresentation = false;
  m_bConstrainedIntraPred = false;
  m_bSingleField = false;
}

void LayerPictureBufferUnit::adoptSliceHeader(std::unique_ptr<SliceHeader> sliceHeader) {
  // If the unit already owns this header, the argument gives it up, or it would be deleted while
  // still in use.
  if (sliceHeader.get() == m_pcSliceHeader.get()) {
    (void)sliceHeader.release();
    return;
  }
  m_pcSliceHeader = std::move(sliceHeader);
  m_cControlData.m_pSliceHeader = m_pcSliceHeader.get();
}

void LayerPictureBufferUnit::deleteSliceHeader() {
  m_cControlData.m_pSliceHeader = nullptr;
  m_pcSliceHeader.reset();
}

int LayerPictureBufferUnit::getPoc() const {
  return m_pcFrame->getPoc();
}

}  // namespace h264
