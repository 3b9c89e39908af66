#pragma once

#include <array>
#include <vector>

#include "common/base/status.h"

namespace h264 {

class HeaderSyntaxWriterIf;
class HeaderSyntaxReaderIf;

/// The explicit weights of one reference (H.264 clause 7.3.3.2); chroma index 0 is Cb, 1 is Cr.
struct PredictionWeightEntry {
  bool luma_weight_flag = false;
  bool chroma_weight_flag = false;
  int luma_weight = 0;
  int luma_offset = 0;
  std::array<int, 2> chroma_weight{};
  std::array<int, 2> chroma_offset{};

  bool operator==(const PredictionWeightEntry&) const = default;
};

/// pred_weight_table() of one reference list.
class PredictionWeightTable {
public:
  static constexpr unsigned kMaxEntries = 64;

  /// Creates `count` zeroed entries; Failure when the table has entries already.
  StatusCode allocate(unsigned count);
  void release() { m_aEntries.clear(); }
  bool isEmpty() const { return m_aEntries.empty(); }
  unsigned getCount() const { return static_cast<unsigned>(m_aEntries.size()); }

  /// Every entry: luma weight 1 << lumaDenominator, chroma weights 1 << chromaDenominator, offsets 0; flags untouched.
  void initDefault(unsigned lumaDenominator, unsigned chromaDenominator);
  /// Encoder test mode: flags, offsets and weights from rand(); Failure for an empty table.
  StatusCode initRandom();
  /// Per entry the triplet (luma, Cb, Cr weight) truncated; a flag is set where a weight differs from its default.
  StatusCode setWeights(int lumaDefault, int chromaDefault, const double* triplets);
  /// Flags, weights and offsets of the first entries of both tables.
  void copyFrom(const PredictionWeightTable& other);

  /// The first `count` entries.
  StatusCode write(HeaderSyntaxWriterIf& writer, unsigned count) const;
  /// The first `count` entries; refuses (InvalidValue) a weight or offset outside -128..127.
  StatusCode read(HeaderSyntaxReaderIf& reader, unsigned count);

  PredictionWeightEntry& operator[](unsigned index) { return m_aEntries[index]; }
  const PredictionWeightEntry& operator[](unsigned index) const { return m_aEntries[index]; }

private:
  std::vector<PredictionWeightEntry> m_aEntries;
};

}  // namespace h264
