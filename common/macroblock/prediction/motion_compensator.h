#pragma once

#include <array>
#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/base/types.h"
#include "common/macroblock/motion_vector.h"
#include "common/macroblock/prediction/partition_motion_deriver.h"
#include "common/macroblock/prediction/weighted_predictor.h"

namespace h264 {

class Frame;
class MbBuffer16;
class MbBuffer8;
struct MbMotionRecord;
class ReferenceFrameArray;
class ResizeParameters;
class SubPelInterpolator;
class TransformQuantizer;

/// Builds the inter prediction of one macroblock (H.264 8.4.2): for every partition and used reference list it takes
/// the reference picture by reference index, clamps the vector into the picture's padded area, interpolates luma and
/// chroma and lets the weighted predictor combine the list predictions. It works on the 16-bit frames of the layer
/// paths into an MbBuffer16 and on the 8-bit pictures of the decoded picture buffer into an MbBuffer8 (or straight
/// into a picture).
class MotionCompensator : public PartitionMotionDeriver {
public:
  MotionCompensator() = default;
  ~MotionCompensator() override = default;

  /// Failure without an interpolator or weighted predictor; the transform may be null.
  StatusCode init(SubPelInterpolator* interpolator, TransformQuantizer* transformQuantizer,
                  WeightedPredictor* weightedPredictor);
  int uninit();

  /// Picture size, weighting and the number of lists of a slice; the chroma and luma tool flags of its SPS.
  StatusCode prepareSlice(const SliceHeader& sliceHeader);
  /// The vector window of the macroblock (quarter samples): a 16x16 block may reach 24 samples beyond each edge.
  StatusCode setMvLimits(int mbY, int mbX, const MacroblockNeighbourhood& neighbourhood);

  // --- 8-bit, the plain H.264 path -------------------------------------------------------------------------------
  /// Predicts the macroblock from the slice header's reference lists of its structure. With `deriveMotion` the
  /// motion is derived first (P_Skip, direct modes, partition vectors). InvalidValue when a partition's reference
  /// index names no picture, or when a partition uses no list.
  StatusCode buildMbInterPrediction8(MacroblockNeighbourhood& neighbourhood, MbBuffer8& dst, bool allowRefFallback,
                                     bool deriveMotion);
  /// The same into planes positioned at the macroblock (a picture, or a buffer).
  StatusCode buildMbInterPrediction8(MacroblockNeighbourhood& neighbourhood, YuvPlanes<uint8_t> dst,
                                     bool allowRefFallback, bool deriveMotion);

  // --- 16-bit, the layer paths -----------------------------------------------------------------------------------
  StatusCode buildMbInterPrediction(MacroblockNeighbourhood& neighbourhood, const ReferenceFrameArray* list0,
                                    const ReferenceFrameArray* list1, MbBuffer16& dst, bool useBilinear);
  StatusCode buildMbInterPredictionMode0to3(MacroblockNeighbourhood& neighbourhood, const ReferenceFrameArray* list0,
                                            const ReferenceFrameArray* list1, MbBuffer16& dst, bool deriveMotion,
                                            bool useBilinear);
  StatusCode compensate8x8Block(int blk, int scanIdx, MacroblockNeighbourhood& neighbourhood,
                                const ReferenceFrameArray* list0, const ReferenceFrameArray* list1, MbBuffer16& dst,
                                bool deriveMotion, bool useBilinear);

  /// Motion reconstruction by mode, without inter-layer predictor.
  StatusCode calcMbMotion(MacroblockNeighbourhood& neighbourhood, bool allowRefFallback);
  /// The same with the inter-layer predictor handed to every derivation.
  StatusCode calcMbMotionWithBase(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb);
  StatusCode calc8x8Mvs(int blk, int scanIdx, MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb);
  /// Extended spatial scalability: the parts over intra base-layer macroblocks. Not built yet.
  StatusCode fillIntraBaseRegions(MacroblockNeighbourhood& neighbourhood, MbBuffer16& dst, Frame* baseFrame);

  SubPelInterpolator* m_pInterpolator = nullptr;
  TransformQuantizer* m_pTransformQuantizer = nullptr;
  WeightedPredictor* m_pWeightedPredictor = nullptr;
  MotionVector m_cMvMin;
  MotionVector m_cMvMax;
  int m_iHeightInMbs = 0;
  int m_iWidthInMbs = 0;
  ResizeParameters* m_pResizeParameters = nullptr;
  bool m_bRcdoChroma = false;
  int m_iFrameNum = 0;
  /// Concealment mode of the slice (103: derive P_Skip and direct motion when predicting); set by the owner.
  int m_iConcealmentMode = 0;
  /// With mode 103: the POCs of the co-located picture's references, which find the pictures of its blocks in list 0
  /// (null: the first list-0 picture stands in); set by the owner.
  const std::array<std::array<int, 33>, 2>* m_pColocatedReferencePocs = nullptr;

private:
  /// One reference picture of a partition: its planes from the first sample of its own structure, and where the
  /// current macroblock lies in them.
  template <typename Sample>
  struct Reference {
    SourcePlanes<Sample> planes{};
    bool used = false;
    /// Added to the vertical chroma vector: a field predicting from the other parity (H.264 Table 8-10).
    int chromaOffset = 0;
    const PredictionWeights* weights = nullptr;
  };

  template <typename Sample>
  struct Partition {
    Reference<Sample> lists[2];
    PredictionWeights weights[2];
    const MbMotionRecord* motion[2] = {nullptr, nullptr};
    int lumaX = 0;  ///< the macroblock's first luma sample in the reference structure
    int lumaY = 0;
    /// The bilinear luma predictor of a macroblock flagged for it (16-bit only).
    bool bilinear = false;
    /// 16-bit only: the reference indices that `lists` and `weights` were set up from by an earlier partition of the
    /// same macroblock; -2 before the first. A partition lives for one macroblock, so its pictures cannot change.
    std::array<int, 2> refIdx{-2, -2};
  };

  /// What the references of the 8-bit partition were set up from: the slice, the structure and field flag of the
  /// macroblock and the reference index of each list. Most partitions name the same pictures as the one before, and
  /// then keep its planes and weights. Null header: nothing set up (prepareSlice and every failure forget it).
  struct ReferenceKey {
    const SliceHeader* header = nullptr;
    PictureStructure structure = PictureStructure::Frame;
    bool mbaffField = false;
    std::array<int, 2> refIdx{};
    bool operator==(const ReferenceKey&) const = default;
  };

  template <typename Sample>
  StatusCode predictPartition(const Partition<Sample>& partition, int blk, int width, int height,
                              YuvPlanes<Sample> dst);
  template <typename Sample>
  StatusCode predict8x8(const Partition<Sample>& partition, int blk, int subMode, bool direct8x8Inference,
                        YuvPlanes<Sample> dst);
  StatusCode referencesOf8(const MacroblockNeighbourhood& neighbourhood, int blk, Partition<uint8_t>& partition);
  StatusCode referencesOf16(const MacroblockNeighbourhood& neighbourhood, int blk, const ReferenceFrameArray* list0,
                            const ReferenceFrameArray* list1, Partition<int16_t>& partition);
  void computeMvLimits(int mbY, int mbX, bool fieldMb);

  const SliceHeader* m_pSliceHeader = nullptr;
  /// The 8-bit path's partition, kept from one macroblock to the next with the key of its references.
  Partition<uint8_t> m_cPartition8;
  ReferenceKey m_cReferenceKey8;
};

}  // namespace h264
