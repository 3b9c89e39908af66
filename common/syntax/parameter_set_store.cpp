/*
 * Keeps parameter sets in slots indexed by id and hands out plain pointers to them. The SPS and
 * PPS methods share the three templates below, which differ only in the slots, the pending list
 * and the name used in messages. A set leaving its slot by replacement or release moves to the
 * pending list, so pointers from the get, find and list methods outlive it. uninit() ends the life
 * of them all.
 */
#include "common/syntax/parameter_set_store.h"

namespace h264 {
namespace {

template <typename Set, std::size_t Slots>
StatusCode storeSet(std::array<std::unique_ptr<Set>, Slots>& slots, std::vector<std::unique_ptr<Set>>& pending,
                    std::unique_ptr<Set> set, int id, bool* repeated, const char* kind) {
  if (repeated) {
    *repeated = false;
  }
  if (!set) {
    return fail(StatusCode::Failure, "no %s to store", kind);
  }
  if (id < 0 || static_cast<std::size_t>(id) >= Slots) {
    return fail(StatusCode::Failure, "%s id %d is out of range; at most %zu", kind, id, Slots - 1);
  }
  std::unique_ptr<Set>& slot = slots[id];
  // A repeated set keeps the stored object, so existing pointers still lead to the current set and
  // the pending list does not grow. The new object dies with the parameter `set`.
  if (slot && slot->hasSameSyntax(*set)) {
    if (repeated) {
      *repeated = true;
    }
    return StatusCode::Ok;
  }
  if (slot) {
    // Only the owning pointer moves, here and when the vector grows; the set itself stays at its
    // address.
    pending.push_back(std::move(slot));
  }
  slot = std::move(set);
  return StatusCode::Ok;
}

template <typename Set, std::size_t Slots>
StatusCode getSet(const std::array<std::unique_ptr<Set>, Slots>& slots, const Set*& set, unsigned id,
                  const char* kind) {
  if (id >= Slots) {
    return fail(StatusCode::Failure, "%s id %u is out of range; at most %zu", kind, id, Slots - 1);
  }
  if (!slots[id]) {
    return fail(StatusCode::Failure, "%s %u has not been received", kind, id);
  }
  // Reached only on success; after a failure the caller's pointer is unchanged.
  set = slots[id].get();
  return StatusCode::Ok;
}

template <typename Set, std::size_t Slots>
StatusCode releaseSet(std::array<std::unique_ptr<Set>, Slots>& slots, std::vector<std::unique_ptr<Set>>& pending,
                      unsigned id, const char* kind) {
  if (id >= Slots) {
    return fail(StatusCode::Failure, "%s id %u is out of range; at most %zu", kind, id, Slots - 1);
  }
  if (slots[id]) {
    pending.push_back(std::move(slots[id]));
  }
  return StatusCode::Ok;
}

}  // namespace

StatusCode ParameterSetStore::storeSps(std::unique_ptr<SequenceParameterSet> sps, bool* repeated) {
  // The id is read before the set is moved away. For a null set the -1 is never judged, as
  // storeSet() tests the pointer first.
  const int id = sps ? sps->seq_parameter_set_id : -1;
  return storeSet(m_apSps, m_apPendingSps, std::move(sps), id, repeated, "SPS");
}

StatusCode ParameterSetStore::storePps(std::unique_ptr<PictureParameterSet> pps, bool* repeated) {
  const int id = pps ? pps->pic_parameter_set_id : -1;
  return storeSet(m_apPps, m_apPendingPps, std::move(pps), id, repeated, "PPS");
}

StatusCode ParameterSetStore::getSps(const SequenceParameterSet*& sps, unsigned id) const {
  return getSet(m_apSps, sps, id, "SPS");
}

StatusCode ParameterSetStore::getPps(const PictureParameterSet*& pps, unsigned id) const {
  return getSet(m_apPps, pps, id, "PPS");
}

StatusCode ParameterSetStore::releaseSps(unsigned id) {
  return releaseSet(m_apSps, m_apPendingSps, id, "SPS");
}

StatusCode ParameterSetStore::releasePps(unsigned id) {
  return releaseSet(m_apPps, m_apPendingPps, id, "PPS");
}

StatusCode ParameterSetStore::listParameterSets(std::vector<const SequenceParameterSet*>& spsList,
                                                std::vector<const PictureParameterSet*>& ppsList) const {
  spsList.clear();
  ppsList.clear();
  for (const auto& sps : m_apSps) {
    if (sps) {
      spsList.push_back(sps.get());
    }
  }
  for (const auto& pps : m_apPps) {
    if (pps) {
      ppsList.push_back(pps.get());
    }
  }
  return StatusCode::Ok;
}

// No pointer obtained from the store may be used after this call.
StatusCode ParameterSetStore::uninit() {
  for (auto& sps : m_apSps) {
    sps.reset();
  }
  for (auto& pps : m_apPps) {
    pps.reset();
  }
  m_apPendingSps.clear();
  m_apPendingPps.clear();
  return StatusCode::Ok;
}

}  // namespace h264
