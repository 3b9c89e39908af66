/*
 * Turns a macroblock's neighbour mask into per-block availability and forms the Intra4x4,
 * Intra8x8, Intra16x16 and chroma predictions in place in the given planes. Each prediction
 * follows one path: check the mode, work out the block's flags, gather the neighbouring samples
 * into an IntraEdge, mark which of them may be used, then run the kernel. The 16-bit and 8-bit
 * entry points share one template per block type. The mask and the corner row persist between
 * calls, so both have to be current before a macroblock is predicted.
 */
#include "common/macroblock/prediction/intra_predictor.h"

#include <array>

#include "common/macroblock/macroblock_neighbourhood.h"

namespace h264 {
namespace {

// A set bit means the neighbour is missing. The same four bits serve as a block's flags and as
// each nibble of the macroblock mask.
constexpr uint32_t kLeft = 1;
constexpr uint32_t kAbove = 2;
constexpr uint32_t kAboveLeft = 4;
constexpr uint32_t kAboveRight = 8;

/// The rule behind getBlockAvailability for block `blk` and the neighbour nibble of its half of the macroblock.
constexpr uint32_t availabilityRule(int blk, uint32_t nibble) {
  const int r = (blk >> 2) & 1;
  const int c = blk & 3;
  const bool left = nibble & kLeft;
  const bool above = nibble & kAbove;
  const bool aboveLeft = nibble & kAboveLeft;
  const bool aboveRight = nibble & kAboveRight;
  uint32_t flags = 0;
  if (c == 0 && left) {
    flags |= kLeft;
  }
  if (r == 0 && above) {
    flags |= kAbove;
  }
  // The corner sample belongs to the macroblock above for a block further along the top row, and
  // to the left macroblock for a block lower in the first column.
  if ((r == 0 && c == 0 && aboveLeft) || (r == 0 && c > 0 && above) || (r == 1 && c == 0 && left)) {
    flags |= kAboveLeft;
  }
  // In the second row an odd column has no above-right samples, whatever the nibble says: block 5
  // would need block 2, which belongs to the next 8x8 quadrant and is decoded later.
  if ((r == 0 && c < 3 && above) || (r == 0 && c == 3 && aboveRight) || (r == 1 && (c & 1) != 0)) {
    flags |= kAboveRight;
  }
  return flags;
}

// Every block and nibble, worked out at compile time: the lookup runs for each 4x4 and 8x8 intra block.
constexpr auto kAvailability = [] {
  std::array<std::array<uint8_t, 16>, 16> table{};
  for (int blk = 0; blk < 16; ++blk) {
    for (uint32_t nibble = 0; nibble < 16; ++nibble) {
      table[blk][nibble] = static_cast<uint8_t>(availabilityRule(blk, nibble));
    }
  }
  return table;
}();

}  // namespace

uint32_t IntraPredictor::getBlockAvailability(int blk, uint32_t mask) {
  return kAvailability[blk & 15][(blk < 8 ? mask : mask >> 4) & 15];
}

void IntraPredictor::setNeighbourhood(const MacroblockNeighbourhood& neighbourhood) {
  m_uiNeighbourMask = neighbourhood.getIntraAvailMask();
  // In the planes of the macroblock's own structure every neighbour of an MBAFF macroblock, the corner included, lies
  // next to it.
  m_iCornerRow = -1;
}

void IntraPredictor::setAvailability(IntraEdge& edge) const {
  edge.hasLeft = !(m_uiBlockFlags & kLeft);
  edge.hasAbove = !(m_uiBlockFlags & kAbove);
  edge.hasCorner = !(m_uiBlockFlags & kAboveLeft);
  edge.hasAboveRight = !(m_uiBlockFlags & kAboveRight);
  // One flag covers the whole left column here; predictChroma sets the two halves apart
  // afterwards, so it must call this first.
  edge.hasLeftLower = edge.hasLeft;
}

template <typename Sample>
StatusCode IntraPredictor::predictLuma4x4(Plane<Sample> block, int mode, int blk) {
  if (mode < 0 || mode > 8) {
    return fail(StatusCode::InvalidValue, "Intra4x4 prediction mode is %d; at most 8", mode);
  }
  m_uiBlockFlags = getBlockAvailability(blk, m_uiNeighbourMask);
  IntraEdge edge;
  // Only block 0 has the macroblock's corner as its own corner, so only it uses the corner row.
  gatherIntraEdge<Sample>(edge, block, 4, 8, blk == 0 ? m_iCornerRow : -1);
  setAvailability(edge);
  // H.264 repeats the last sample above the block when above-right is missing; without this the
  // diagonal modes would use whatever was gathered there.
  if (!edge.hasAboveRight) {
    for (int k = 4; k < 8; ++k) {
      edge.above[k] = edge.above[3];
    }
  }
  predictIntra4x4(block, mode, edge);
  return StatusCode::Ok;
}

template <typename Sample>
StatusCode IntraPredictor::predictLuma16x16(Plane<Sample> mb, int mode) {
  if (mode < 0 || mode > 3) {
    return fail(StatusCode::InvalidValue, "Intra16x16 prediction mode is %d; at most 3", mode);
  }
  // The macroblock is predicted whole, so a neighbour missing for either half counts as missing:
  // mask 0x10 folds to 1 and hasLeft becomes false.
  m_uiBlockFlags = (m_uiNeighbourMask | (m_uiNeighbourMask >> 4)) & 15;
  IntraEdge edge;
  gatherIntraEdge<Sample>(edge, mb, 16, 16, m_iCornerRow);
  setAvailability(edge);
  predictIntra16x16(mb, mode, edge);
  return StatusCode::Ok;
}

template <typename Sample>
StatusCode IntraPredictor::predictChroma(Plane<Sample> cb, Plane<Sample> cr, int mode) {
  if (mode < 0 || mode > 3) {
    return fail(StatusCode::InvalidValue, "intra_chroma_pred_mode is %d; at most 3", mode);
  }
  m_uiBlockFlags = (m_uiNeighbourMask | (m_uiNeighbourMask >> 4)) & 15;
  for (const Plane<Sample> plane : {cb, cr}) {
    IntraEdge edge;
    gatherIntraEdge<Sample>(edge, plane, 8, 8, m_iCornerRow);
    setAvailability(edge);
    // DC takes the left column of each half from its own neighbour.
    edge.hasLeft = !(m_uiNeighbourMask & 0x01);
    edge.hasLeftLower = !(m_uiNeighbourMask & 0x10);
    if (mode != kChromaDc) {
      edge.hasLeft = edge.hasLeftLower = edge.hasLeft && edge.hasLeftLower;
    }
    predictIntraChroma(plane, mode, edge);
  }
  return StatusCode::Ok;
}

StatusCode IntraPredictor::predLuma4x4(Plane<int16_t> block, int mode, int blk) {
  return predictLuma4x4(block, mode, blk);
}
StatusCode IntraPredictor::predLuma16x16(Plane<int16_t> mb, int mode) {
  // Only the low four bits select the mode, so 0x12 predicts with mode 2, and -1 becomes 15, which
  // is refused.
  return predictLuma16x16(mb, mode & 15);
}
StatusCode IntraPredictor::predChroma(Plane<int16_t> cb, Plane<int16_t> cr, int mode) {
  return predictChroma(cb, cr, mode);
}
StatusCode IntraPredictor::predLuma4x4Uchar(Plane<uint8_t> block, int mode, int blk) {
  return predictLuma4x4(block, mode, blk);
}
StatusCode IntraPredictor::predLuma16x16Uchar(Plane<uint8_t> mb, int mode) {
  return predictLuma16x16(mb, mode & 15);
}
StatusCode IntraPredictor::predChroma8(Plane<uint8_t> cb, Plane<uint8_t> cr, int mode) {
  return predictChroma(cb, cr, mode);
}

void IntraPredictor8x8::setBlock(int blk, int position) {
  m_uiBlockFlags = (getBlockAvailability(blk + 1, m_uiNeighbourMask) & kAboveRight) |
                   (getBlockAvailability(blk, m_uiNeighbourMask) & (kLeft | kAbove | kAboveLeft));
  m_bTopRightBlock = position >= 4 && position <= 7;
}

template <typename Sample>
StatusCode IntraPredictor8x8::predictBlock(Plane<Sample> samples, int mode, int blk, int position, bool inMbBuffer) {
  if (mode < 0 || mode > 8) {
    return fail(StatusCode::InvalidValue, "Intra8x8 prediction mode is %d; at most 8", mode);
  }
  setBlock(blk, position);
  IntraEdge edge;
  gatherIntraEdge<Sample>(edge, samples, 8, 16, blk == 0 ? m_iCornerRow : -1);
  // The macroblock buffer keeps these four samples in row 0, to the right of the macroblock, so
  // the gathered values are replaced before the kernel filters the edge.
  if (inMbBuffer && m_bTopRightBlock) {
    for (int k = 0; k < 4; ++k) {
      edge.above[12 + k] = samples.at(8 + k, 0);
    }
  }
  setAvailability(edge);
  predictIntra8x8(samples, mode, edge);
  // DC works with any set of neighbours, and a missing above-right neighbour does not make a mode
  // fail.
  bool available = true;
  switch (mode) {
    case kIntraVertical:
    case kIntraDiagonalDownLeft:
    case kIntraVerticalLeft:
      available = edge.hasAbove;
      break;
    case kIntraHorizontal:
    case kIntraHorizontalUp:
      available = edge.hasLeft;
      break;
    case kIntraDc:
      break;
    default:
      available = edge.hasLeft && edge.hasAbove && edge.hasCorner;
      break;
  }
  if (!available) {
    return fail(StatusCode::NotAvailable,
                "Intra8x8 prediction mode %d of block %d needs a neighbour that is not "
                "available",
                mode, blk);
  }
  return StatusCode::Ok;
}

StatusCode IntraPredictor8x8::predict(Plane<int16_t> samples, int mode, int blk, int position) {
  return predictBlock(samples, mode, blk, position, true);
}

StatusCode IntraPredictor8x8::predictUchar(Plane<uint8_t> samples, int mode, int blk, int position) {
  return predictBlock(samples, mode, blk, position, false);
}

}  // namespace h264
