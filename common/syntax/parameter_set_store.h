#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"

namespace h264 {

/// The sequence and picture parameter sets of a stream by id. A set replaced by a different one with the same id is
/// parked, not destroyed, and stays valid for whoever still points at it until uninit() (or the store's end).
class ParameterSetStore {
public:
  static constexpr unsigned kSpsSlots = 32;
  static constexpr unsigned kPpsSlots = 256;

  ParameterSetStore() = default;
  virtual ~ParameterSetStore() = default;
  ParameterSetStore(const ParameterSetStore&) = delete;
  ParameterSetStore& operator=(const ParameterSetStore&) = delete;

  /// Takes the set into the slot of its id (Failure for a null set or an id out of range). A set whose syntax equals
  /// the stored one is dropped and the stored one, with its layer index, stays; `repeated` then says so.
  StatusCode storeSps(std::unique_ptr<SequenceParameterSet> sps, bool* repeated = nullptr);
  StatusCode storePps(std::unique_ptr<PictureParameterSet> pps, bool* repeated = nullptr);
  /// Failure for an id out of range or an empty slot.
  StatusCode getSps(const SequenceParameterSet*& sps, unsigned id) const;
  StatusCode getPps(const PictureParameterSet*& pps, unsigned id) const;
  SequenceParameterSet* findSps(unsigned id) const { return id < kSpsSlots ? m_apSps[id].get() : nullptr; }
  PictureParameterSet* findPps(unsigned id) const { return id < kPpsSlots ? m_apPps[id].get() : nullptr; }
  /// Parks the stored set and empties the slot; an empty slot is no error.
  StatusCode releaseSps(unsigned id);
  StatusCode releasePps(unsigned id);
  /// Every stored set, in increasing id order.
  StatusCode listParameterSets(std::vector<const SequenceParameterSet*>& spsList,
                               std::vector<const PictureParameterSet*>& ppsList) const;
  /// Destroys every stored and parked set; the store can be filled again.
  StatusCode uninit();

  std::size_t getPendingSpsCount() const { return m_apPendingSps.size(); }
  std::size_t getPendingPpsCount() const { return m_apPendingPps.size(); }

private:
  std::array<std::unique_ptr<SequenceParameterSet>, kSpsSlots> m_apSps;
  std::array<std::unique_ptr<PictureParameterSet>, kPpsSlots> m_apPps;
  std::vector<std::unique_ptr<SequenceParameterSet>> m_apPendingSps;
  std::vector<std::unique_ptr<PictureParameterSet>> m_apPendingPps;
};

}  // namespace h264
