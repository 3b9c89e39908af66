#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// The layer of a sub-picture (region of interest) (payload type 23).
class SubPictureLayerSei final : public SeiMessage {
public:
  SubPictureLayerSei() : SeiMessage(kSubPictureLayer) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  unsigned m_uiLayerId = 0;
};

}  // namespace h264
