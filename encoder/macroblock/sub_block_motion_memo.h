#pragma once

#include <array>
#include <cstdint>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/mb_motion_record.h"
#include "common/macroblock/motion_vector.h"

namespace h264 {

/// The motion that the 8x8 sub-macroblock search chose for each quadrant in the 4x4-transform assembly of one inter
/// decision, for the 8x8-transform assembly, which runs the same search on the same quadrant again.
///
/// That search reads the source, the references, the neighbouring macroblocks and, inside the macroblock, only the
/// motion of the quadrants before it: the left, above, above-right and above-left neighbours of an 8x8 block that lie
/// in its own macroblock all come earlier in coding order (the others count as unavailable). So where those
/// quadrants hold the same reference indices and vectors, it would find the same motion and the same bits. Its
/// owner clears the memo whenever anything else may change (macroblock, lists, base layer, search settings).
class SubBlockMotionMemo {
public:
  void clear() { m_uiHeld = 0; }

  /// Keeps the motion that the search has just written into quadrant `q` (0..3) of `mb`, with its bits, under the
  /// motion of the quadrants before it.
  void store(int q, const MacroblockData& mb, uint32_t bits) {
    Entry& entry = m_aEntries[static_cast<size_t>(q)];
    const int b = kFirstBlockOf8x8[q];
    for (int list = 0; list < 2; ++list) {
      entry.motion[list] = mb.motion(list);
      for (const int offset : kOffsets) {
        entry.mvd[list][static_cast<size_t>(offset)] = mb.mvd(list).getMv(b + offset);
      }
    }
    entry.bits = bits;
    m_uiHeld |= 1u << q;
  }

  /// When quadrant `q` is stored and the quadrants before it in `mb` hold the stored motion: writes what the search
  /// wrote into quadrant `q` (reference index, vectors, base-prediction flags and vector differences of both lists,
  /// nothing else) and its bits, and returns true.
  bool fetch(int q, MacroblockData& mb, uint32_t& bits) const {
    if ((m_uiHeld >> q & 1) == 0) {
      return false;
    }
    const Entry& entry = m_aEntries[static_cast<size_t>(q)];
    for (int list = 0; list < 2; ++list) {
      const MbMotionRecord& held = entry.motion[list];
      const MbMotionRecord& motion = mb.motion(list);
      if (held.m_bFieldMb != motion.m_bFieldMb) {
        return false;
      }
      for (int before = 0; before < q; ++before) {
        const int b = kFirstBlockOf8x8[before];
        if (held.m_acRefIdx[static_cast<size_t>(before)] != motion.m_acRefIdx[static_cast<size_t>(before)]) {
          return false;
        }
        for (const int offset : kOffsets) {
          if (!(held.getMv(b + offset) == motion.getMv(b + offset))) {
            return false;
          }
        }
      }
    }
    const int b = kFirstBlockOf8x8[q];
    for (int list = 0; list < 2; ++list) {
      const MbMotionRecord& held = entry.motion[list];
      MbMotionRecord& motion = mb.motion(list);
      motion.setRefIdx8x8(held.m_acRefIdx[static_cast<size_t>(q)], b);
      motion.setMotionPredFlag8x8(held.getMotionPredFlag(b), b);
      for (const int offset : kOffsets) {
        motion.setMv(held.getMv(b + offset), b + offset);
        mb.mvd(list).setMv(entry.mvd[list][static_cast<size_t>(offset)], b + offset);
      }
    }
    bits = entry.bits;
    return true;
  }

private:
  /// The 4x4 blocks of a quadrant from its first one.
  static constexpr std::array<int, 4> kOffsets = {0, 1, 4, 5};

  struct Entry {
    std::array<MbMotionRecord, 2> motion{};
    /// Vector differences of the quadrant's blocks, indexed by offset from its first block.
    std::array<std::array<MotionVector, 6>, 2> mvd{};
    uint32_t bits = 0;
  };
  std::array<Entry, 4> m_aEntries{};
  unsigned m_uiHeld = 0;
};

}  // namespace h264
