#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "common/picture/payload_buffer.h"
#include "common/syntax/sei/non_required_layer_sei.h"
#include "encoder/control/encoder_lists.h"

namespace h264 {

/// One access unit being assembled: the NAL units of all layers' pictures with the same picture order count.
struct AccessUnitEntry {
  /// The absolute picture order count of the access unit's pictures (for a frame the smaller field count); no
  /// reset of the counter changes it, so the layers agree on it across IDR pictures.
  int key = 0;
  /// In the order appended; the blocks and views belong to the list.
  AccessUnitList nalUnits;
  /// The non-required-layer message, shared by all layers of the access unit; null until a layer needs one.
  std::unique_ptr<NonRequiredLayerSei> nonRequiredSei;

  AccessUnitEntry() = default;
  explicit AccessUnitEntry(int accessUnitKey) : key(accessUnitKey) {}
  ~AccessUnitEntry();
  AccessUnitEntry(const AccessUnitEntry&) = delete;
  AccessUnitEntry& operator=(const AccessUnitEntry&) = delete;
};

/// The access units of the open group, in the order of their first NAL unit.
class AccessUnitQueue {
public:
  AccessUnitQueue() = default;
  AccessUnitQueue(const AccessUnitQueue&) = delete;
  AccessUnitQueue& operator=(const AccessUnitQueue&) = delete;

  /// The entry whose key is `key`; a new one is appended at the end when there is none. References stay valid until
  /// the entry is flushed or the queue cleared.
  AccessUnitEntry& getAccessUnit(int key);
  /// Moves every entry's NAL units in queue order to the end of `output` and removes the entries.
  void flush(AccessUnitList& output);
  /// Removes every entry and frees the NAL units not handed out.
  void clear();

  bool isEmpty() const { return m_lEntries.empty(); }
  std::size_t size() const { return m_lEntries.size(); }
  const std::list<AccessUnitEntry>& getEntries() const { return m_lEntries; }

private:
  std::list<AccessUnitEntry> m_lEntries;
};

/// A `PayloadBuffer` that lends a block it does not own (the layer's NAL-unit buffer) to the NAL unit writer: it
/// forgets the block on every rebinding and at its end instead of freeing it.
class BorrowedPayload {
public:
  BorrowedPayload() = default;
  ~BorrowedPayload() { forget(); }
  BorrowedPayload(const BorrowedPayload&) = delete;
  BorrowedPayload& operator=(const BorrowedPayload&) = delete;

  /// Binds the whole block: data = owner, size = owner size = `size`.
  void lend(uint8_t* data, uint32_t size);
  /// Lets go of the block without freeing it.
  void forget();
  PayloadBuffer& get() { return m_cBuffer; }
  const PayloadBuffer& get() const { return m_cBuffer; }

private:
  PayloadBuffer m_cBuffer;
};

/// Frees one NAL unit of an access-unit list: its block (`delete[]`) and its view.
void freeNalUnit(TaggedPayloadView* unit);

}  // namespace h264
