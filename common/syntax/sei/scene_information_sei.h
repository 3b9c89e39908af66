/*
 * Holds the fields of a scene-information message, which `write` sends and `read` fills; with the
 * defaults the payload is a single 0 bit.
 */
#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// Scene information (payload type 9).
class SceneInformationSei final : public SeiMessage {
public:
  SceneInformationSei() : SeiMessage(kSceneInformation) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  bool SceneInfoPresentFlag = false;
  unsigned SceneId = 0;
  unsigned SceneTransitionType = 0;
  // Coded only when `SceneInfoPresentFlag` is set and `SceneTransitionType` exceeds 3.
  unsigned SecondSceneId = 0;
};

}  // namespace h264
