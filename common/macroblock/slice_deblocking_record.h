#pragma once

#include <memory>

#include "common/syntax/deblocking_parameters.h"

namespace h264 {

/// A slice's deblocking parameters, kept with the picture's macroblock data after the slice header is gone: the
/// slice's own set and the inter-layer set.
struct SliceDeblockingRecord {
  DeblockingParameters m_cDeblocking;
  DeblockingParameters m_cInterLayerDeblocking;

  SliceDeblockingRecord() = default;
  SliceDeblockingRecord(const DeblockingParameters& deblocking, const DeblockingParameters& interLayer)
      : m_cDeblocking(deblocking), m_cInterLayerDeblocking(interLayer) {}

  std::unique_ptr<SliceDeblockingRecord> clone() const { return std::make_unique<SliceDeblockingRecord>(*this); }
};

}  // namespace h264
