#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// Scalable nesting around another message (payload type 28). The nested message is read and dropped;
/// writeNestedSceneInfoSei() writes one with a scene-information message inside.
class ScalableNestingSei final : public SeiMessage {
public:
  ScalableNestingSei() : SeiMessage(kScalableNesting) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  bool AllPicturesInAuFlag = false;
  unsigned NumPictures = 0;  ///< 1..50 without AllPicturesInAuFlag.
  std::array<unsigned, 50> DependencyId{};
  std::array<unsigned, 50> QualityLevel{};
};

}  // namespace h264
