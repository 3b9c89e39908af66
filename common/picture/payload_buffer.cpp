/*
 * PayloadBuffer owns a new[] block in which the payload may start at an offset, and gives it away
 * through detach or release, after which it holds no payload. PayloadView keeps the same four
 * values without owning them, so the block has to outlive the view.
 */
#include "common/picture/payload_buffer.h"

#include <cstring>
#include <new>

namespace h264 {

PayloadBuffer::~PayloadBuffer() {
  delete[] m_pucOwner;
}

void PayloadBuffer::assign(uint8_t* data, uint32_t size, uint8_t* owner, uint32_t ownerSize) {
  if (owner == nullptr) {
    owner = data;
  }
  // Passing the current block again lets the payload move inside it. For data at offset 4 of a
  // 100-byte block, owner must be the block's start: with null, data itself would become the
  // address given to delete[].
  if (owner != m_pucOwner) {
    delete[] m_pucOwner;
  }
  m_pucOwner = owner;
  m_uiSize = size;
  m_uiOwnerSize = ownerSize != 0 ? ownerSize : size;
  m_pucData = data;
}

void PayloadBuffer::takeFrom(PayloadIf& other) {
  // Otherwise detach would hand back the block just deleted.
  if (&other == this) {
    return;
  }
  delete[] m_pucOwner;
  (void)other.detach(m_pucData, m_uiSize, m_pucOwner, m_uiOwnerSize);
}

// The caller takes over the block and has to free owner, not data, which may point inside it.
StatusCode PayloadBuffer::detach(uint8_t*& data, uint32_t& size, uint8_t*& owner, uint32_t& ownerSize) {
  data = m_pucData;
  size = m_uiSize;
  owner = m_pucOwner;
  ownerSize = m_uiOwnerSize;
  m_pucData = m_pucOwner = nullptr;
  m_uiSize = m_uiOwnerSize = 0;
  return StatusCode::Ok;
}

void PayloadBuffer::release(uint8_t*& data, uint32_t& size) {
  // The caller gets no owner pointer, so data must itself be an address that delete[] accepts.
  if (m_pucData == m_pucOwner) {
    data = m_pucData;
    size = m_uiSize;
  } else {
    // The payload starts inside its block: hand out a block of its own. Without memory for it the payload is lost
    // and the caller gets nothing.
    uint8_t* copy = m_uiSize != 0 ? new (std::nothrow) uint8_t[m_uiSize] : nullptr;
    if (copy != nullptr) {
      std::memcpy(copy, m_pucData, m_uiSize);
    }
    data = copy;
    size = copy != nullptr ? m_uiSize : 0;
    delete[] m_pucOwner;
  }
  m_pucData = m_pucOwner = nullptr;
  m_uiSize = 0;
}

void PayloadBuffer::clear() {
  delete[] m_pucOwner;
  m_pucData = m_pucOwner = nullptr;
  m_uiSize = m_uiOwnerSize = 0;
}

void PayloadView::init(const uint8_t* data, uint32_t size, const uint8_t* owner, uint32_t ownerSize) {
  m_pucData = data;
  m_uiSize = size;
  m_pucOwner = owner != nullptr ? owner : data;
  m_uiOwnerSize = ownerSize != 0 ? ownerSize : size;
}

void PayloadView::copyTo(PayloadView& target) const {
  target.init(m_pucData, m_uiSize, m_pucOwner, m_uiOwnerSize);
}

StatusCode PayloadView::clear() {
  m_pucData = m_pucOwner = nullptr;
  m_uiSize = m_uiOwnerSize = 0;
  return StatusCode::Ok;
}

}  // namespace h264
