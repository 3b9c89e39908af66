#pragma once

#include "common/base/status.h"
#include "common/base/types.h"

namespace h264 {

class Frame;
class PictureMacroblockData;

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

  // The core's other services (each forwards to the layer encoder it names); the defaults offer nothing, and the
  // two data services fail (defined in the core's inter-layer services).
  /// The bits `layer` has not yet passed to the layer above, which are zero afterwards; 0 for an index of 8 or more.
  virtual unsigned takeLayerAccessUnitBits(unsigned /*layer*/) { return 0; }
  /// The key-picture reference of the lowest layer of the unbroken `BaseLayerId` chain below `layer`; null when the
  /// direct base layer offers none.
  virtual Frame* findBaseLayerKeyRefFrame(unsigned /*layer*/) { return nullptr; }
  /// The coded frame with absolute POC `poc` of the highest layer above `layer` of the same size; null when none.
  virtual Frame* findQualityLayerRefFrame(unsigned /*layer*/, int /*poc*/) { return nullptr; }
  /// The base layer's reconstruction, residual and macroblock data of the picture with absolute POC `poc`;
  /// `complete` tells whether all three exist. Failure for an index of 8 or more.
  virtual StatusCode getBaseLayerData(Frame*& reconstruction, Frame*& residual, PictureMacroblockData*& mbData,
                                      bool& constrainedIntra, bool& extraFlag, int spatialType, unsigned baseLayer,
                                      int poc, bool keepMbData, bool& complete, PictureStructure structure);
  /// The same for up-sampling, with the refined motion of progressive-refinement layers (the base-quality data
  /// where the base layer refines no motion).
  virtual StatusCode getBaseLayerDataWithFgsMotion(Frame*& reconstruction, Frame*& residual,
                                                   PictureMacroblockData*& baseMbData,
                                                   PictureMacroblockData*& refinedMbData, bool& constrainedIntra,
                                                   bool& extraFlag, bool deblockRequest, unsigned baseLayer, int poc,
                                                   bool keepMbData, PictureStructure structure);
};

}  // namespace h264
