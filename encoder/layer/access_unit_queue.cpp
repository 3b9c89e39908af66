/*
 * Keeps the NAL units of open access units by key and settles who frees them: a unit left in an
 * entry dies with it, one flushed belongs to the receiving list, and a lent buffer is never freed
 * here.
 */
#include "encoder/layer/access_unit_queue.h"

#include "common/picture/payload_buffer.h"

namespace h264 {

void freeNalUnit(TaggedPayloadView* unit) {
  if (unit == nullptr) {
    return;
  }
  delete[] unit->getOwner();
  delete unit;
}

void BorrowedPayload::lend(uint8_t* data, uint32_t size) {
  forget();
  m_cBuffer.assign(data, size, data, size);
}

void BorrowedPayload::forget() {
  // The detached pointers land in locals and are dropped on purpose.
  uint8_t* data = nullptr;
  uint8_t* owner = nullptr;
  uint32_t size = 0;
  uint32_t ownerSize = 0;
  (void)m_cBuffer.detach(data, size, owner, ownerSize);
}

AccessUnitEntry::~AccessUnitEntry() {
  for (TaggedPayloadView* unit : nalUnits) {
    freeNalUnit(unit);
  }
}

AccessUnitEntry& AccessUnitQueue::getAccessUnit(int key) {
  for (AccessUnitEntry& entry : m_lEntries) {
    if (entry.key == key) {
      return entry;
    }
  }
  return m_lEntries.emplace_back(key);
}

void AccessUnitQueue::flush(AccessUnitList& output) {
  while (!m_lEntries.empty()) {
    AccessUnitEntry& entry = m_lEntries.front();
    // Splicing empties the entry's list, so the destructor run by pop_front frees none of the
    // moved units.
    output.splice(output.end(), entry.nalUnits);
    m_lEntries.pop_front();
  }
}

void AccessUnitQueue::clear() {
  m_lEntries.clear();
}

}  // namespace h264
