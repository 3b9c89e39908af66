#pragma once

#include <cstdint>

#include "common/base/status.h"
#include "common/base/types.h"

namespace h264 {

class ControlMngInterface;
struct EncodingConfig;
class Frame;
class MacroblockEncoder;
class MbSyntaxCoder;
class PictureControlData;
class PictureMacroblockData;
class PictureOrderCounter;
class ReferenceFrameArray;
class SliceHeader;
class TransformQuantizer;

/// Runs the macroblock loop of one slice: for every macroblock, in slice-group order, it prepares the macroblock's
/// data and neighbourhood, lets the macroblock encoder decide and code it, and writes the result through the
/// macroblock syntax coder. One loop per kind of picture; the single-layer encoder uses `encodeAvcSlice`. It also
/// estimates the explicit weighted-prediction tables of a slice.
///
/// Between calls it holds no slice state.
class SliceCoder {
public:
  SliceCoder() = default;
  virtual ~SliceCoder() = default;
  SliceCoder(const SliceCoder&) = delete;
  SliceCoder& operator=(const SliceCoder&) = delete;

  /// Failure when initialised already or a collaborator but the configuration is missing.
  StatusCode init(MacroblockEncoder* mbEncoder, MbSyntaxCoder* syntaxCoder, ControlMngInterface* controlMng,
                  const EncodingConfig* config, PictureOrderCounter* pocCounter,
                  TransformQuantizer* transformQuantizer);
  StatusCode uninit();
  bool isInitialised() const { return m_bInitialised; }

  /// Every macroblock of a single-layer slice, from first_mb_in_slice to the header's last macroblock in slice-group
  /// order, into `mbData`; `picture` holds the input samples and receives the reconstruction. In a B slice the
  /// co-located data of direct prediction is the macroblock data of list 1's first picture, which must have some.
  StatusCode encodeAvcSlice(SliceHeader& sliceHeader, Frame* picture, PictureMacroblockData* mbData,
                            ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned widthInMbs, double lambda,
                            Frame* source = nullptr);

  /// Fills the slice header's explicit weight tables: estimated per reference picture for a P slice with
  /// weighted_pred_flag or a B slice with weighted_bipred_idc 1; default-sized and cleared otherwise.
  StatusCode initWeightedPrediction(SliceHeader& sliceHeader, Frame* picture, ReferenceFrameArray& list0,
                                    ReferenceFrameArray& list1);

  /// The loops of the layer encoder's key pictures, frame or field (`structure`), and of its high-pass pictures
  /// (`bits` grows by the bits written). `working` holds the input samples and receives the reconstruction; the
  /// decision writes the residual into `second` and the prediction into `third`. The record gives the slice header
  /// (the bottom-field one for BOT_FIELD), the macroblock data, lambda and the inter-layer data. The MBAFF loops
  /// take the input samples from `source`, a copy apart from `working` (the trials overwrite it); the high-pass loop
  /// of an MBAFF frame keeps each pair's field flag from motion estimation.
  StatusCode encodeInterSlice(uint32_t& bits, Frame* working, Frame* second, Frame* third, PictureControlData& record,
                              ReferenceFrameArray& list0, ReferenceFrameArray& list1, PictureStructure structure);
  StatusCode encodeIntraSlice(uint32_t& bits, PictureControlData& record, Frame* working, Frame* second,
                              Frame* baseIntra, Frame* third, double lambda, PictureStructure structure);
  StatusCode encodeInterSliceMbaff(uint32_t& bits, Frame* source, Frame* working, Frame* second, Frame* third,
                                   PictureControlData& record, ReferenceFrameArray& list0, ReferenceFrameArray& list1);
  StatusCode encodeIntraSliceMbaff(uint32_t& bits, PictureControlData& record, Frame* source, Frame* working,
                                   Frame* second, Frame* baseIntra, Frame* third, double lambda);
  StatusCode encodeHighPassSlice(uint32_t& codedCount, uint32_t& bits, SliceHeader& sliceHeader, Frame* original,
                                 Frame* source, Frame* residual, Frame* cleared, Frame* prediction, Frame* baseResidual,
                                 Frame* baseIntra, PictureMacroblockData* mbData, PictureMacroblockData* baseMbData,
                                 double lambda, int qpSearchRange, int selector, PictureStructure structure);
  StatusCode encodeHighPassSliceMbaff(uint32_t& codedCount, uint32_t& bits, SliceHeader& sliceHeader, Frame* original,
                                      Frame* source, Frame* residual, Frame* cleared, Frame* prediction,
                                      Frame* baseResidual, Frame* baseIntra, PictureMacroblockData* mbData,
                                      PictureMacroblockData* baseFrameMbData, PictureMacroblockData* baseFieldMbData,
                                      double lambda, int qpSearchRange, int selector);

  /// The macroblock encoder (the layer encoder's picture-wide compensation uses its prediction builder).
  MacroblockEncoder* getMbEncoder() const { return m_pMbEncoder; }

  /// One byte per macroblock of the current layer picture; a non-zero byte allows the intra base-layer candidate.
  /// Borrowed.
  void setIntraBaseAvailability(const uint8_t* map) { m_pucIntraBaseAvailability = map; }

private:
  /// The MBAFF loop of `encodeAvcSlice`: each pair is decided as two field and as two frame macroblocks from the
  /// input samples of `source`, and the cheaper kind is written (the frame kind on a tie).
  StatusCode encodeAvcSliceMbaff(SliceHeader& sliceHeader, Frame* source, Frame* picture, PictureMacroblockData* mbData,
                                 ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned widthInMbs,
                                 double lambda);
  /// Common slice start of the layer loops: both macroblock data prepared, the slice set up, the bit count noted.
  StatusCode startLayerSlice(SliceHeader& sliceHeader, PictureMacroblockData& mbData, PictureMacroblockData* baseMbData,
                             uint32_t& startBits);
  /// The MBAFF key-picture loop; intra without list 0. Each pair is decided as two field and as two frame
  /// macroblocks from the input samples of `source`, and the cheaper kind is written (the frame kind on a tie).
  StatusCode encodeLayerSliceMbaff(uint32_t& bits, PictureControlData& record, Frame* source, Frame* working,
                                   Frame* second, Frame* third, Frame* baseIntra, ReferenceFrameArray* list0,
                                   ReferenceFrameArray* list1, double lambda);
  /// The high-pass loop of both kinds of frame; `baseFieldMbData` serves the field macroblocks of an MBAFF frame.
  StatusCode encodeHighPassLoop(uint32_t& codedCount, uint32_t& bits, SliceHeader& sliceHeader, Frame* source,
                                Frame* residual, Frame* cleared, Frame* prediction, Frame* baseResidual,
                                Frame* baseIntra, PictureMacroblockData* mbData, PictureMacroblockData* baseMbData,
                                PictureMacroblockData* baseFieldMbData, double lambda, int qpSearchRange,
                                PictureStructure structure);
  /// The key-picture loop; intra without list 0.
  StatusCode encodeLayerSlice(uint32_t& bits, PictureControlData& record, Frame* working, Frame* second, Frame* third,
                              Frame* baseIntra, ReferenceFrameArray* list0, ReferenceFrameArray* list1, double lambda,
                              PictureStructure structure);

  MacroblockEncoder* m_pMbEncoder = nullptr;
  MbSyntaxCoder* m_pSyntaxCoder = nullptr;
  ControlMngInterface* m_pControlMng = nullptr;
  const EncodingConfig* m_pConfig = nullptr;
  PictureOrderCounter* m_pPocCounter = nullptr;
  TransformQuantizer* m_pTransformQuantizer = nullptr;
  bool m_bInitialised = false;
  const uint8_t* m_pucIntraBaseAvailability = nullptr;
};

}  // namespace h264
