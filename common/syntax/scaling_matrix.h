#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/base/status.h"

namespace h264 {

class HeaderSyntaxWriterIf;
class HeaderSyntaxReaderIf;

/// One quantisation weighting list (H.264 clause 7.3.2.1.1.1) of `Size` weights in raster order.
template <std::size_t Size>
struct ScalingList {
  /// scaling_list_present_flag as coded: the list is in the parameter set.
  bool coded = false;
  /// The list was coded with its use-default signal (a first delta giving 0, clause 7.4.2.1.1).
  bool useDefault = true;
  /// The list holds explicit weights: coded and not useDefault.
  bool present = false;
  std::array<uint8_t, Size> weights = filled(16);

  static constexpr std::array<uint8_t, Size> filled(uint8_t value) {
    std::array<uint8_t, Size> list{};
    list.fill(value);
    return list;
  }

  bool operator==(const ScalingList&) const = default;
};

/// The weighting lists of a sequence or picture parameter set: six 4x4 lists (intra Y, Cb, Cr, inter Y, Cb, Cr),
/// then two 8x8 lists (intra Y, inter Y); index 0..5 are the 4x4 lists and 6, 7 the 8x8 ones.
class ScalingMatrix {
public:
  static constexpr int kListCount = 8;

  /// The explicit weights of list `index`, or null when it holds none.
  const uint8_t* getList(int index) const;
  /// The weights of list `index`, whatever its flags say.
  uint8_t* getWeights(int index);
  const uint8_t* getWeights(int index) const;
  static constexpr int getListSize(int index) { return index < 6 ? 16 : 64; }
  bool isCoded(int index) const { return index < 6 ? m_a4x4[index].coded : m_a8x8[index - 6].coded; }
  bool isUseDefault(int index) const { return index < 6 ? m_a4x4[index].useDefault : m_a8x8[index - 6].useDefault; }
  /// Sets list `index` to explicit weights, all `value`.
  void fillList(int index, uint8_t value);
  /// Sets list `index` to be coded with its use-default signal.
  void setUseDefault(int index);
  /// Every list back to its constructed state: not coded, weights 16.
  void setFlat();

  ScalingList<16>& list4x4(int index) { return m_a4x4[index]; }
  ScalingList<64>& list8x8(int index) { return m_a8x8[index]; }
  const ScalingList<16>& list4x4(int index) const { return m_a4x4[index]; }
  const ScalingList<64>& list8x8(int index) const { return m_a8x8[index]; }

  /// Lists 0..5, and 6, 7 when `with8x8`: a present flag each, then the list syntax of a coded list.
  StatusCode write(HeaderSyntaxWriterIf& writer, bool with8x8) const;
  StatusCode read(HeaderSyntaxReaderIf& reader, bool with8x8);

  bool operator==(const ScalingMatrix&) const = default;

private:
  std::array<ScalingList<16>, 6> m_a4x4{};
  std::array<ScalingList<64>, 2> m_a8x8{};
};

/// The default lists of H.264 Tables 7-3 and 7-4 in raster order, by list index 0..7 (Default_4x4_Intra for 0..2,
/// Default_4x4_Inter for 3..5, Default_8x8_Intra for 6, Default_8x8_Inter for 7).
const uint8_t* defaultScalingList(int index);

}  // namespace h264
