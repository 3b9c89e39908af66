/*
 * Holds one message as two parallel arrays, where entry i of both describes the same level and
 * only the first NumLevels entries are coded.
 */
#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// Quality-layer information (payload type 25).
class QualityLayerInfoSei final : public SeiMessage {
public:
  QualityLayerInfoSei() : SeiMessage(kQualityLayerInfo) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  unsigned DependencyId = 0;
  unsigned NumLevels = 0;  ///< Up to 15.
  std::array<unsigned, 50> QualityLevel{};
  std::array<unsigned, 50> DeltaBytesRateOfLevel{};
};

}  // namespace h264
