#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// A message of a payload type without a class of its own: written empty, its payload skipped on reading.
class ReservedSei final : public SeiMessage {
public:
  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  explicit ReservedSei(unsigned payloadSize) : SeiMessage(kReserved), m_uiPayloadSize(payloadSize) {}

  unsigned m_uiPayloadSize = 0;  ///< In bytes.
};

}  // namespace h264
