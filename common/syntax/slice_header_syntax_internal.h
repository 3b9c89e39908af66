#pragma once

#include "common/base/types.h"

namespace h264 {

// The slice types as slice_type codes them (modulo 5), shared by the header's reader and writer.
constexpr unsigned kP = static_cast<unsigned>(SliceType::P);
constexpr unsigned kB = static_cast<unsigned>(SliceType::B);
constexpr unsigned kI = static_cast<unsigned>(SliceType::I);
constexpr unsigned kRefinement = static_cast<unsigned>(SliceType::Refinement);
// A reference list holds 64 pictures.
constexpr unsigned kReferenceListCapacity = 64;

}  // namespace h264
