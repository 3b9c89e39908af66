/*
 * Keeps the crop-window file open by shared ownership and lends `resize` the plain pointer.
 */
#include "encoder/config/layer_config.h"

namespace h264 {

void LayerConfig::setPictureParameterFile(std::FILE* file) {
  m_pPictureParameterFile.reset(file, [](std::FILE* open) {
    // A shared_ptr given a null pointer and a deleter still runs the deleter.
    if (open != nullptr) {
      std::fclose(open);
    }
  });
  resize.m_pPictureParameterFile = file;
}

}  // namespace h264
