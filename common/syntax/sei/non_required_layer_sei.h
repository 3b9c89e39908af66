#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// The layers that a layer does not need (payload type 24).
class NonRequiredLayerSei final : public SeiMessage {
public:
  NonRequiredLayerSei() : SeiMessage(kNonRequiredLayer) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  struct NonRequiredPicture {
    int NonRequiredPicDependencyId = -1;
    int NonRequiredPicQulityLevel = -1;
    int NonRequiredFragmentOrder = -1;
  };

  int NumInfoEntriesMinus1 = -1;  ///< Up to 7.
  std::array<int, 8> EntryDependencyId{-1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int, 8> NumNonRequiredPicsMinus1{-1, -1, -1, -1, -1, -1, -1, -1};  ///< Up to 31 each.
  std::array<std::array<NonRequiredPicture, 32>, 8> pictures{};
};

}  // namespace h264
