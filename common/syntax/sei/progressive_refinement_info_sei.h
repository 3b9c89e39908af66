#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// Progressive-refinement component information (payload type 29).
class ProgressiveRefinementInfoSei final : public SeiMessage {
public:
  ProgressiveRefinementInfoSei() : SeiMessage(kProgressiveRefinementInfo) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  unsigned NumDependencyIdMinus1 = 0;  ///< Up to 7.
  std::array<unsigned, 8> PrDependencyId{};
  std::array<unsigned, 8> NumQualityLevelsMinus1{};  ///< Up to 3 each.
  std::array<std::array<unsigned, 4>, 8> PrQualityLevel{};
  std::array<std::array<unsigned, 4>, 8> NumPrSliceMinus1{};  ///< Up to 3 each.
  std::array<std::array<std::array<unsigned, 4>, 4>, 8> ChromaOffset{};
};

}  // namespace h264
