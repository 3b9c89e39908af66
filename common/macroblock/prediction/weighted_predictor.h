#pragma once

#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/kernels/weighting.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/mb_buffer8.h"

namespace h264 {

class SliceHeader;
struct PredictionWeightEntry;

/// The weights of one reference picture for a partition: those of the slice's weight table (explicit), or the pair
/// that implicit weighting derives. A clear flag means the default weight 2^denominator and offset 0.
struct PredictionWeights {
  bool lumaFlag = false;
  bool chromaFlag = false;
  SampleWeight luma;
  SampleWeight cb;
  SampleWeight cr;

  /// From an entry of a slice's prediction weight table.
  static PredictionWeights of(const PredictionWeightEntry& entry);
  /// Implicit weight w with offset 0 on every component.
  static PredictionWeights implicit(int weight);
};

/// The weights of H.264 8.4.2.3.1 for implicit bi-prediction from POCs: the current picture or field, and the
/// list-0 and list-1 references. Returns w0 and w1 (32/32 when the references are equally far or too far apart).
struct ImplicitWeights {
  int w0 = 32;
  int w1 = 32;
};
ImplicitWeights implicitWeights(int currentPoc, int poc0, int poc1);

/// Combines the one or two motion-compensated predictions of a partition into the final prediction: the default
/// average for bi-prediction, explicit weights from the slice's table, or implicit weights (H.264 8.4.2.3). It also
/// keeps the buffers into which the list-1 prediction of a bi-predicted partition goes.
class WeightedPredictor {
public:
  WeightedPredictor() = default;
  virtual ~WeightedPredictor() = default;

  int initKernels() { return 0; }
  int uninit() { return 0; }

  /// The flags and denominators of a slice, from its type and PPS.
  StatusCode prepareSlice(const SliceHeader& sliceHeader);
  /// The same from plain values: slice_type (0 P, 1 B, 2 I), weighted_pred_flag, weighted_bipred_idc and the
  /// two log2 denominators of the slice header.
  void prepareSlice(int sliceType, bool weightedPredFlag, int weightedBipredIdc, int lumaLog2Denom,
                    int chromaLog2Denom);

  /// out[0] = dst; out[1] = the list-1 buffer when both lists are used, else dst.
  void getPredictionBuffers16(MbBuffer16* out[2], MbBuffer16& dst, const PredictionWeights* weights0,
                              const PredictionWeights* weights1);
  void getPredictionBuffers8(MbBuffer8* out[2], MbBuffer8& dst, const PredictionWeights* weights0,
                             const PredictionWeights* weights1);

  /// Combines in place at the partition's planes. `dst` holds the list-0 prediction (or the only one), `list1` the
  /// list-1 prediction when both weights are given. Luma is width x height, chroma half of each.
  template <typename Sample>
  void weightPartition(YuvPlanes<Sample> dst, SourcePlanes<Sample> list1, int width, int height,
                       const PredictionWeights* weights0, const PredictionWeights* weights1) const;
  template <typename Sample>
  void weightLuma(Plane<Sample> dst, SourcePlane<Sample> list1, int width, int height,
                  const PredictionWeights* weights0, const PredictionWeights* weights1) const;
  template <typename Sample>
  void weightChroma(Plane<Sample> cb, Plane<Sample> cr, SourcePlane<Sample> cb1, SourcePlane<Sample> cr1, int width,
                    int height, const PredictionWeights* weights0, const PredictionWeights* weights1) const;

  // The encoder's inverse weighting: the target that a single-list prediction should match. 16-bit, stride 24.
  void invertDefaultBiPred(int16_t* dst, const int16_t* target, const int16_t* otherPrediction, int height,
                           int width) const;
  void invertExplicitPredLuma(int16_t* dst, const int16_t* target, const PredictionWeights& weights, double& costScale,
                              int height, int width) const;
  void invertExplicitBiPredLuma(int16_t* dst, const int16_t* target, const int16_t* otherPrediction,
                                const PredictionWeights& weights0, const PredictionWeights& weights1, double& costScale,
                                int height, int width) const;
  /// Both chroma planes: dst and target point at Cb, Cr follows 12 samples to the right.
  void invertExplicitPredChroma(int16_t* dst, const int16_t* target, const PredictionWeights& weights,
                                double costScale[2], int height, int width) const;

  MbBuffer8 m_cList1Buffer8;
  MbBuffer16 m_cList1Buffer16;
  int m_iLumaLog2Denom = 5;
  int m_iChromaLog2Denom = 5;
  bool m_bExplicit = false;
  bool m_bNoUniWeighting = true;
  bool m_bDefaultBiAverage = true;
};

}  // namespace h264
