/*
 * Writes and reads the scene-information payload, whose later fields depend on the earlier ones: a
 * cleared present flag ends it after one bit, and a transition type above 3 adds a second scene
 * id. Both directions must test the same conditions in the same order.
 */
#include "common/syntax/sei/scene_information_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode SceneInformationSei::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeFlag(SceneInfoPresentFlag, "SceneInfo: SceneInfoPresentFlag"));
  if (SceneInfoPresentFlag) {
    RETURN_IF_FAILED(writer.writeUe(SceneId, "SceneInfo: SceneId"));
    RETURN_IF_FAILED(writer.writeUe(SceneTransitionType, "SceneInfo: SceneTransitionType"));
    if (SceneTransitionType > 3) {
      RETURN_IF_FAILED(writer.writeUe(SecondSceneId, "SceneInfo: SecondSceneId"));
    }
  }
  return StatusCode::Ok;
}

StatusCode SceneInformationSei::read(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readFlag(SceneInfoPresentFlag, "SceneInfo: bSceneInfoPresentFlag"));
  if (SceneInfoPresentFlag) {
    RETURN_IF_FAILED(reader.readUe(SceneId, "SceneInfo: SceneId"));
    RETURN_IF_FAILED(reader.readUe(SceneTransitionType, "SceneInfo: SceneTransitionType "));
    // Types 0 to 3 carry no second id; `SecondSceneId` then keeps the value it had before the
    // call.
    if (SceneTransitionType > 3) {
      RETURN_IF_FAILED(reader.readUe(SecondSceneId, "SceneInfo: SecondSceneId"));
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
