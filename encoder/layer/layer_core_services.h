#pragma once

#include "common/base/status.h"
#include "common/base/types.h"

namespace h264 {

/// What a layer encoder asks of the scalable encoder core, which holds all layers: layer encoders never hold each
/// other. The core implements it.
class LayerCoreServices {
public:
  virtual ~LayerCoreServices() = default;

  /// The base layer of the picture with absolute POC `poc` of `layer`: in `baseLayer` the layer its inter-layer
  /// prediction uses (given the configured base, -1 none), in `motionBaseLayer` that of motion and residual
  /// prediction, and the spatial scalability type.
  virtual StatusCode getBaseLayerPredictionIds(int& baseLayer, int& motionBaseLayer, int& spatialType, unsigned layer,
                                               int poc, PictureStructure structure) = 0;
};

}  // namespace h264
