#pragma once

#include <array>
#include <vector>

#include "common/syntax/sei_message.h"

namespace h264 {

/// A change of layer dependencies (payload type 27).
class LayerDependencyChangeSei final : public SeiMessage {
public:
  LayerDependencyChangeSei() : SeiMessage(kLayerDependencyChange) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  struct Layer {
    unsigned layer_id = 0;
    bool layer_dependency_info_present_flag = false;
    unsigned num_directly_dependent_layers = 0;  ///< Up to 256.
    std::array<unsigned, 256> directly_dependent_layer_id_delta_minus1{};
    unsigned layer_dependency_info_src_layer_id_delta_minus1 = 0;
  };

  int num_layers_minus1 = -1;  ///< -1: none, which cannot be written.
  std::vector<Layer> layers = std::vector<Layer>(256);
};

}  // namespace h264
