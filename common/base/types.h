#pragma once

#include <array>
#include <cstdint>

namespace h264 {

inline constexpr int kMaxLayers = 8;

enum class PictureStructure : uint8_t { TopField = 1, BottomField = 2, Frame = 3 };

inline constexpr std::array kFields = {PictureStructure::TopField, PictureStructure::BottomField};
inline constexpr std::array kStructures = {PictureStructure::TopField, PictureStructure::BottomField,
                                           PictureStructure::Frame};

constexpr bool isField(PictureStructure structure) {
  return structure != PictureStructure::Frame;
}

constexpr PictureStructure oppositeField(PictureStructure field) {
  return field == PictureStructure::TopField ? PictureStructure::BottomField : PictureStructure::TopField;
}

/// "TOP_FIELD", "BOT_FIELD" or "FRAME", as the console lines spell them.
constexpr const char* structureName(PictureStructure structure) {
  return structure == PictureStructure::Frame      ? "FRAME"
         : structure == PictureStructure::TopField ? "TOP_FIELD"
                                                   : "BOT_FIELD";
}

/// One value for each picture structure.
template <typename Value>
struct PerStructure {
  std::array<Value, 3> values{};

  Value& operator[](PictureStructure structure) { return values[static_cast<int>(structure) - 1]; }
  const Value& operator[](PictureStructure structure) const { return values[static_cast<int>(structure) - 1]; }
};

enum class SliceType : uint8_t { P = 0, B = 1, I = 2, Refinement = 3 };

/// Where the samples of a macroblock lie: its column and row in the frame or field that `structure` names. A field
/// macroblock of an MBAFF frame lies in a field, at the row of its pair.
struct MbPosition {
  int x = 0;
  int y = 0;
  PictureStructure structure = PictureStructure::Frame;
};

}  // namespace h264
