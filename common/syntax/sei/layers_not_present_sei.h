#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// The layers missing from the stream (payload type 26).
class LayersNotPresentSei final : public SeiMessage {
public:
  LayersNotPresentSei() : SeiMessage(kLayersNotPresent) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  unsigned num_layers = 0;  ///< Up to 256.
  std::array<unsigned, 256> layer_id{};
};

}  // namespace h264
