// The refinement coder's lifecycle and picture stores, how the stores are addressed, and the significance they hold
// for the coders' contexts.

#include "common/refinement/fgs_coder_base.h"

#include <algorithm>

#include "common/macroblock/block_index.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/refinement/fgs_coder_internal.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"

namespace h264 {

using fgs_internal::kHeaderCoded;
using fgs_internal::scan4x4;
using fgs_internal::scan8x8;

// Defined here because the header only forward-declares Frame, and destroying a unique_ptr to it
// needs the complete type.
FgsCoderBase::FgsCoderBase() = default;
FgsCoderBase::~FgsCoderBase() = default;

StatusCode FgsCoderBase::init(YuvBufferLayout* const* layouts, TransformQuantizer* transformQuantizer) {
  if (layouts == nullptr || transformQuantizer == nullptr) {
    return fail(StatusCode::Failure, "refinement coder without layouts or transform");
  }
  m_ppLayouts = layouts;
  m_pTransformQuantizer = transformQuantizer;
  m_bInitialised = 1;
  // With both sizes at zero, collectSliceMbs yields no addresses until a picture's size is set.
  m_uiWidthMbs = m_uiHeightMbs = 0;
  m_pCurrMbData = nullptr;
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::uninit() {
  // This is the one step that can fail, so it runs first: on an error the other members are still
  // untouched.
  RETURN_IF_FAILED(m_cMbData.uninit());
  m_pStore.reset();
  m_pStoreSaved.reset();
  m_uiStoreCount = 0;
  m_pBaseRefFrame.reset();
  m_bInitialised = 0;
  m_bPictureReady = 0;
  m_ppLayouts = nullptr;
  m_pTransformQuantizer = nullptr;
  m_pCurrMbData = nullptr;
  m_pSliceHeader = nullptr;
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::allocatePictureStores(const SequenceParameterSet& sps) {
  const uint32_t count = sps.getMbCount();
  if (!m_cMbData.isInitialised() || m_cMbData.getMbCount() != count) {
    RETURN_IF_FAILED(m_cMbData.init(sps));
  }
  // The stores only grow, while the records must match the macroblock count exactly. Going from
  // 396 macroblocks to 99 initialises the records again but keeps both stores, along with their
  // old contents; newly allocated ones start value-initialised.
  if (count > m_uiStoreCount) {
    m_pStore = std::make_unique<FgsMbState[]>(count);
    m_pStoreSaved = std::make_unique<FgsMbState[]>(count);
    m_uiStoreCount = count;
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::createBaseReferenceFrame(unsigned layer) {
  if (m_ppLayouts == nullptr || layer >= 8 || m_ppLayouts[layer] == nullptr) {
    return fail(StatusCode::Failure, "no layout for the base-reference frame of layer %u", layer);
  }
  // The frame of the last picture serves again for a picture of the same layer: only its samples are cleared.
  if (!m_pBaseRefFrame || m_uiLayer != layer) {
    m_uiLayer = layer;
    m_pBaseRefFrame = std::make_unique<Frame>(*m_ppLayouts[layer], *m_ppLayouts[layer], PictureStructure::Frame);
    RETURN_IF_FAILED(m_pBaseRefFrame->init());
  }
  // Runs for a new frame as well as a reused one, so the caller gets cleared samples either way.
  return m_pBaseRefFrame->clearPicture();
}

void FgsCoderBase::copyStore() {
  if (m_pStore && m_pStoreSaved) {
    // Copies the full capacity, which may exceed the current picture; both stores are allocated
    // together with that length.
    std::copy_n(m_pStore.get(), m_uiStoreCount, m_pStoreSaved.get());
  }
}

void FgsCoderBase::swapStores() {
  // Only the pointers change hands, so a reference obtained earlier from getState now refers to
  // the saved store.
  std::swap(m_pStore, m_pStoreSaved);
}

bool FgsCoderBase::isHeaderCoded(uint32_t storeIndex) const {
  return (m_pStore[storeIndex].uiFlags & kHeaderCoded) != 0;
}

uint32_t FgsCoderBase::pictureIndex(uint32_t storeIndex) const {
  // Field pictures interleave their rows in the frame-ordered records.
  if (m_pSliceHeader == nullptr || !m_pSliceHeader->field_pic_flag) {
    return storeIndex;
  }
  const uint32_t row = storeIndex / m_uiWidthMbs;
  const uint32_t column = storeIndex % m_uiWidthMbs;
  // With a width of 10, store entry 23 is row 2, column 3: record 43 in a top field, 53 in a
  // bottom field.
  return (2 * row + (m_pSliceHeader->bottom_field_flag ? 1 : 0)) * m_uiWidthMbs + column;
}

void FgsCoderBase::collectSliceMbs(const SliceHeader& sliceHeader, std::vector<uint32_t>& addresses) const {
  addresses.clear();
  const uint32_t total = m_uiWidthMbs * m_uiHeightMbs;
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  uint32_t address = sliceHeader.first_mb_in_slice;
  // Both limits apply: a count of 0 allows the whole picture, and the address test ends the list
  // at its edge. Starting at 5 of 12 macroblocks with count 0 and no map gives 5 to 11.
  for (uint32_t count = sliceHeader.num_mbs_in_slice != 0 ? sliceHeader.num_mbs_in_slice : total;
       count > 0 && address < total; --count) {
    addresses.push_back(address);
    if (map == nullptr) {
      ++address;
      continue;
    }
    const int next = map->getNextMb(static_cast<int>(address));
    // A negative successor ends the list even when the count is not used up.
    if (next < 0) {
      return;
    }
    address = static_cast<uint32_t>(next);
  }
}

// --- Significance readouts ---------------------------------------------------------------------------------------

StatusCode FgsCoderBase::getSignificance4x4(int x, int y, int position, uint8_t out[16], bool frame) const {
  const FgsMbState& state = m_pStore[static_cast<uint32_t>(y) * m_uiWidthMbs + static_cast<uint32_t>(x)];
  const uint8_t* scan = scan4x4(!frame);
  // `position` is a raster 4x4 index, but the state bytes go quadrant by quadrant, 16 per block.
  // Raster block 2 opens quadrant 1, so its bytes start at 64.
  const int j = kRasterTo8x8Major[position];
  for (int k = 0; k < 16; ++k) {
    // States are stored in scan order and written out in raster order, so `frame` must match the
    // scan the states were built with.
    out[scan[k]] = state.aucState[16 * j + k] & FgsMbState::kSignificant;
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::getSignificance8x8(int x, int y, int position, uint8_t out[64], bool frame) const {
  const FgsMbState& state = m_pStore[static_cast<uint32_t>(y) * m_uiWidthMbs + static_cast<uint32_t>(x)];
  const uint8_t* scan = scan8x8(!frame);
  // Any 4x4 raster index inside the quadrant will do: 10, 11, 14 and 15 all give q = 3, whose 64
  // states start at 192.
  const int q = ((position >> 3) & 1) * 2 + ((position >> 1) & 1);
  for (int k = 0; k < 64; ++k) {
    out[scan[k]] = state.aucState[64 * q + k] & FgsMbState::kSignificant;
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::getSignificanceChroma(int x, int y, int block, uint8_t out[16], bool frame) const {
  const FgsMbState& state = m_pStore[static_cast<uint32_t>(y) * m_uiWidthMbs + static_cast<uint32_t>(x)];
  const uint8_t* scan = scan4x4(!frame);
  for (int k = 0; k < 16; ++k) {
    // The DC state, at k = 0, goes to entry 0 under either scan; the AC states follow the scan.
    out[k == 0 ? 0 : scan[k]] = state.aucState[FgsMbState::kChromaOffset + 16 * block + k] & FgsMbState::kSignificant;
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::getSignificanceChromaPlane(int x, int y, int plane, uint8_t out[64], bool frame) const {
  for (int m = 0; m < 4; ++m) {
    // The result is four 4x4 blocks in a row, not an 8x8 raster: for plane 1, m = 2 reads block 6
    // into out[32] to out[47].
    RETURN_IF_FAILED(getSignificanceChroma(x, y, 4 * plane + m, out + 16 * m, frame));
  }
  return StatusCode::Ok;
}

}  // namespace h264
