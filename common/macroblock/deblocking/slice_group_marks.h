#pragma once

#include <array>

namespace h264 {

/// Which slice groups of the current picture have received a slice. The slice reader clears the marks when a slice of
/// another picture arrives and marks the group of every slice it reads; deblocking and the refinement passes visit
/// only marked groups unless told to take all.
class SliceGroupCodedFlags {
public:
  static constexpr int kMaxSliceGroups = 8;

  static void clear() { s_abCoded.fill(false); }
  static void mark(int sliceGroup) { s_abCoded[sliceGroup] = true; }
  static bool isMarked(int sliceGroup) { return s_abCoded[sliceGroup]; }

private:
  static inline std::array<bool, kMaxSliceGroups> s_abCoded{};
};

}  // namespace h264
