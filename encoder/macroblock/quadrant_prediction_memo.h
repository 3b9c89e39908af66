#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_mode_record.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/motion_vector.h"

namespace h264 {

/// The inter predictions of the 8x8 quadrants that one macroblock's inter decision has built, by the motion that
/// built them. The candidates of every shape, the sub-block trials of both transform sizes and the assembled 8x8
/// candidates predict the same quadrant from the same vectors again and again.
///
/// Motion compensation works sample by sample, so a quadrant's prediction depends only on the reference index of
/// each list and the vector that each of its 4x4 blocks is predicted with, whatever the partition shape; the key
/// holds those as the macroblock mode and sub-macroblock mode select them. Everything else (the macroblock, its
/// lists, its slice) must stay while the memo is used: its owner clears it when one of those may change.
class QuadrantPredictionMemo {
public:
  void clear() {
    m_aiCount.fill(0);
    m_aiNext.fill(0);
  }

  /// Copies the stored prediction of quadrant `q` (0..3) of `mb`'s motion, predicted as by macroblock mode `mode`,
  /// into `dst`; false when none is stored or the mode is not inter. The sub-block trials pass kMb8x8 whatever their
  /// record's mode: the quadrant is predicted by its sub-macroblock mode. `bSlice` and `direct8x8Inference` as of the
  /// slice.
  bool fetch(const MacroblockData& mb, int mode, int q, bool bSlice, bool direct8x8Inference, MbBuffer16& dst) const {
    Key key;
    if (!keyOf(mb, mode, q, bSlice, direct8x8Inference, key)) {
      return false;
    }
    const Entry* entry = find(q, key);
    if (entry == nullptr) {
      return false;
    }
    copyQuadrant(*entry, dst, q);
    return true;
  }

  /// The same for all four quadrants: copies only when every one is stored.
  bool fetchAll(const MacroblockData& mb, int mode, bool bSlice, bool direct8x8Inference, MbBuffer16& dst) const {
    const Entry* entries[4];
    for (int q = 0; q < 4; ++q) {
      Key key;
      if (!keyOf(mb, mode, q, bSlice, direct8x8Inference, key) || (entries[q] = find(q, key)) == nullptr) {
        return false;
      }
    }
    for (int q = 0; q < 4; ++q) {
      copyQuadrant(*entries[q], dst, q);
    }
    return true;
  }

  /// Keeps quadrant `q` of `src` as the prediction of `mb`'s motion there (the oldest entry gives way when full).
  void store(const MacroblockData& mb, int mode, int q, bool bSlice, bool direct8x8Inference, const MbBuffer16& src) {
    Key key;
    if (!keyOf(mb, mode, q, bSlice, direct8x8Inference, key) || find(q, key) != nullptr) {
      return;
    }
    int& count = m_aiCount[q];
    int& next = m_aiNext[q];
    Entry& entry = m_aEntries[q][count < kEntries ? count : next];
    if (count < kEntries) {
      ++count;
    } else {
      next = (next + 1) % kEntries;
    }
    entry.key = key;
    const int x = 8 * (q & 1);
    const int y = 8 * (q >> 1);
    for (int row = 0; row < 8; ++row) {
      std::memcpy(entry.luma + 8 * row, src.luma().row(y + row) + x, 8 * sizeof(int16_t));
    }
    for (int row = 0; row < 4; ++row) {
      std::memcpy(entry.cb + 4 * row, src.cb().row(y / 2 + row) + x / 2, 4 * sizeof(int16_t));
      std::memcpy(entry.cr + 4 * row, src.cr().row(y / 2 + row) + x / 2, 4 * sizeof(int16_t));
    }
  }

private:
  struct Key {
    std::array<int8_t, 2> refIdx{};
    std::array<MotionVector, 8> mv{};  // list 0's four 4x4 blocks in raster order, then list 1's
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    Key key;
    int16_t luma[64];
    int16_t cb[16];
    int16_t cr[16];
  };
  static constexpr int kEntries = 8;

  /// The reference indices and vectors quadrant `q` is predicted with, as the motion compensation picks them: the
  /// partition's first 4x4 block gives the indices, and each 4x4 block takes the vector of the first block of the
  /// partition or sub-partition it lies in. An unused list (index 0 or below) keys as index 0 without vectors.
  static bool keyOf(const MacroblockData& mb, int mode, int q, bool bSlice, bool direct8x8Inference, Key& key) {
    const int b = kFirstBlockOf8x8[q];
    int first = b;
    std::array<int, 4> from = {b, b + 1, b + 4, b + 5};
    const auto whole = [&](int block) {
      first = block;
      from.fill(block);
    };
    switch (mode) {
      case kMbSkip:
        if (!bSlice) {
          whole(0);
        } else if (direct8x8Inference) {
          whole(b);
        }
        break;
      case kMb16x16:
        whole(0);
        break;
      case kMb16x8:
        whole(q < 2 ? 0 : 8);
        break;
      case kMb8x16:
        whole((q & 1) != 0 ? 2 : 0);
        break;
      case kMb8x8:
      case kMb8x8Ref0:
        switch (mb.m_aiSubMbMode[q]) {
          case kSubMb8x8:
            whole(b);
            break;
          case kSubMb8x4:
            from = {b, b, b + 4, b + 4};
            break;
          case kSubMb4x8:
            from = {b, b + 1, b, b + 1};
            break;
          case kSubMbDirect:
            if (direct8x8Inference) {
              whole(b);
            }
            break;
          default:
            break;
        }
        break;
      default:
        return false;
    }
    for (int list = 0; list < 2; ++list) {
      const MbMotionRecord& motion = mb.motion(list);
      const int refIdx = motion.getRefIdx(first);
      key.refIdx[list] = static_cast<int8_t>(refIdx > 0 ? refIdx : 0);
      for (int i = 0; i < 4; ++i) {
        key.mv[4 * list + i] = refIdx > 0 ? motion.getMv(from[i]) : MotionVector();
      }
    }
    return true;
  }

  const Entry* find(int q, const Key& key) const {
    for (int i = 0; i < m_aiCount[q]; ++i) {
      if (m_aEntries[q][i].key == key) {
        return &m_aEntries[q][i];
      }
    }
    return nullptr;
  }

  static void copyQuadrant(const Entry& entry, MbBuffer16& dst, int q) {
    const int x = 8 * (q & 1);
    const int y = 8 * (q >> 1);
    for (int row = 0; row < 8; ++row) {
      std::memcpy(dst.luma().row(y + row) + x, entry.luma + 8 * row, 8 * sizeof(int16_t));
    }
    for (int row = 0; row < 4; ++row) {
      std::memcpy(dst.cb().row(y / 2 + row) + x / 2, entry.cb + 4 * row, 4 * sizeof(int16_t));
      std::memcpy(dst.cr().row(y / 2 + row) + x / 2, entry.cr + 4 * row, 4 * sizeof(int16_t));
    }
  }

  std::array<std::array<Entry, kEntries>, 4> m_aEntries{};
  std::array<int, 4> m_aiCount{};
  std::array<int, 4> m_aiNext{};
};

}  // namespace h264
