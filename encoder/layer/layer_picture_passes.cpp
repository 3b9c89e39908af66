/*
 * Runs passes over the macroblocks of a picture: zeroing intra ones, clipping samples, and adding
 * or subtracting a base residual. These share one walker, which opens the view of the wanted
 * structure, points the sample layout at each macroblock and hands both to a callback; field views
 * are released after the walk, also when a macroblock failed. A separate pass touches no samples
 * and flags the macroblocks whose base-layer samples all belong to one slice.
 */
#include "encoder/layer/layer_picture_passes.h"

#include <algorithm>

#include "common/interlayer/constrained_intra_upsampling.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/resize_parameters.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/slice_header.h"

namespace h264::layer_passes {
namespace {

/// The structure whose view holds a macroblock: a field macroblock of an MBAFF frame lies in the field of its row's
/// parity, every other macroblock in the picture of the pass.
PictureStructure structureOfMacroblock(bool fieldMb, unsigned row, PictureStructure structure) {
  // The rows of an MBAFF pair differ in parity: for field macroblocks in rows 4 and 5, row 4 lies
  // in the top field and row 5 in the bottom field.
  if (!fieldMb) {
    return structure;
  }
  return (row & 1) != 0 ? PictureStructure::BottomField : PictureStructure::TopField;
}

/// Calls `visit(mb, picture, second)` for every macroblock of the structure with the layouts on the macroblock;
/// `second` is the same view of `secondFrame` (null without one).
template <typename Visit>
StatusCode forEachMacroblock(Frame& frame, PictureMacroblockData& mbData, SliceHeader& sliceHeader,
                             PictureStructure structure, Visit&& visit, Frame* secondFrame = nullptr) {
  // In an MBAFF frame every macroblock is addressed in the organisation it was coded in: a field macroblock's
  // samples are every second row of its pair, in the field view of its parity.
  const bool mbaff = sliceHeader.isMbaffFrame();
  RETURN_IF_FAILED(mbData.prepareSlice(sliceHeader, MbAccessMode::Read));
  Frame* picture = nullptr;
  RETURN_IF_FAILED(viewOfStructure(frame, structure, picture));
  Frame* secondPicture = nullptr;
  if (secondFrame != nullptr) {
    RETURN_IF_FAILED(viewOfStructure(*secondFrame, structure, secondPicture));
  }
  // Any macroblock of an MBAFF frame may be a field one, so both field views must exist before the
  // walk starts. For a frame pass viewOfStructure has created none.
  if (mbaff) {
    RETURN_IF_FAILED(frame.createFieldChildren());
    if (secondFrame != nullptr) {
      RETURN_IF_FAILED(secondFrame->createFieldChildren());
    }
  }
  const unsigned count = sliceHeader.getPicSizeInMbs();
  StatusCode status = StatusCode::Ok;
  for (unsigned address = 0; address < count && status == StatusCode::Ok; ++address) {
    unsigned row = 0;
    unsigned column = 0;
    sliceHeader.getMbPosition(row, column, address);
    MacroblockNeighbourhood* neighbourhood = nullptr;
    status = mbData.prepareMacroblock(neighbourhood, static_cast<int>(row), static_cast<int>(column));
    if (status != StatusCode::Ok) {
      break;
    }
    // The field flag belongs to the macroblock that prepareMacroblock has just made current, so it
    // cannot be read earlier.
    const bool fieldMb = mbaff && neighbourhood->current().m_bFieldMb;
    const PictureStructure mbStructure = structureOfMacroblock(fieldMb, row, structure);
    PictureBuffer16& samples = (fieldMb ? frame.getPictureOfStructure(mbStructure) : picture)->getFullSamplePicture();
    PictureBuffer16* second = nullptr;
    if (secondFrame != nullptr) {
      second = &(fieldMb ? secondFrame->getPictureOfStructure(mbStructure) : secondPicture)->getFullSamplePicture();
    }
    // The buffer loads and stores in the callbacks take no address; they work at the macroblock
    // the layout was last set to. This must therefore come before the visit.
    status = samples.layout().setMacroblock(static_cast<int>(row), static_cast<int>(column), fieldMb);
    // Two pictures may share one layout object, which the call above has then already positioned;
    // a second picture with its own layout needs its own call.
    if (status == StatusCode::Ok && second != nullptr && &second->layout() != &samples.layout()) {
      status = second->layout().setMacroblock(static_cast<int>(row), static_cast<int>(column), fieldMb);
    }
    if (status == StatusCode::Ok) {
      status = visit(neighbourhood->current(), samples, second);
    }
  }
  // Reached after a failed macroblock too, since the loop leaves by its condition or a break and
  // not by a return. A plain frame pass opened no field views and has nothing to release.
  if (structure != PictureStructure::Frame || mbaff) {
    for (Frame* released : {&frame, secondFrame}) {
      if (released == nullptr) {
        continue;
      }
      const StatusCode result = mbaff ? released->releaseFieldChildren() : released->releaseFieldChild(structure);
      // The first error wins: a failed release is reported only when nothing failed before it, and
      // the second frame is released in either case.
      if (status == StatusCode::Ok) {
        status = result;
      }
    }
  }
  return status;
}

void saturatingCombine(Plane<int16_t> target, Plane<const int16_t> other, int width, int height, int sign) {
  for (int y = 0; y < height; ++y) {
    int16_t* row = target.row(y);
    const int16_t* add = other.row(y);
    for (int x = 0; x < width; ++x) {
      // The sum is formed in int, so it cannot wrap before the clamp: 32000 + 1000 gives 32767,
      // not a negative sample.
      row[x] = static_cast<int16_t>(std::clamp(row[x] + sign * add[x], -32768, 32767));
    }
  }
}

}  // namespace

/// The picture of a structure: the frame, or its field child (created when missing).
StatusCode viewOfStructure(Frame& frame, PictureStructure structure, Frame*& picture) {
  // The frame itself is the result for a frame pass. A field child created here is left to the
  // caller to release, as forEachMacroblock does after its walk.
  picture = &frame;
  if (structure == PictureStructure::Frame) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(frame.createFieldChild(structure));
  picture = frame.getPictureOfStructure(structure);
  return picture != nullptr ? StatusCode::Ok : fail(StatusCode::Failure, "a frame without its field picture");
}

StatusCode clearIntraMacroblocks(Frame& frame, PictureMacroblockData& mbData, SliceHeader& sliceHeader,
                                 PictureStructure structure) {
  // One zeroed buffer serves the whole picture, since storing it does not change it. Inter
  // macroblocks keep their samples.
  MbBuffer16 cleared;
  cleared.clearAll();
  return forEachMacroblock(frame, mbData, sliceHeader, structure,
                           [&](const MacroblockData& mb, PictureBuffer16& samples, PictureBuffer16*) {
                             if (mb.isIntra()) {
                               samples.storeMbBuffer(cleared);
                             }
                             return StatusCode::Ok;
                           });
}

// Clips each chosen macroblock by loading it into a buffer and writing it back. `all` extends the
// pass from the intra macroblocks to every one of the structure.
StatusCode clipMacroblocks(Frame& frame, PictureMacroblockData& mbData, SliceHeader& sliceHeader, bool all,
                           PictureStructure structure) {
  MbBuffer16 buffer;
  return forEachMacroblock(frame, mbData, sliceHeader, structure,
                           [&](const MacroblockData& mb, PictureBuffer16& samples, PictureBuffer16*) {
                             if (all || mb.isIntra()) {
                               buffer.loadFromPicture(samples);
                               buffer.clip();
                               samples.storeMbBuffer(buffer);
                             }
                             return StatusCode::Ok;
                           });
}

// Adds or subtracts the residual sample by sample. Subtracting and then adding restores a sample
// unless it hit the 16-bit limits: 100 - 30 + 30 is 100 again, but 32760 + 20 stops at 32767, and
// taking 20 off leaves 32747.
StatusCode applyBaseResidual(Frame& frame, Frame& baseResidual, PictureMacroblockData& mbData, SliceHeader& sliceHeader,
                             bool subtract, PictureStructure structure) {
  MbBuffer16 current;
  MbBuffer16 residual;
  const int sign = subtract ? -1 : 1;
  return forEachMacroblock(
      frame, mbData, sliceHeader, structure,
      [&](const MacroblockData& mb, PictureBuffer16& samples, PictureBuffer16* base) {
        // Only inter macroblocks with the lowest bit of the mask set take part; the others keep
        // their samples, so an add and a subtract pass must see the same macroblock data to cancel
        // out.
        if (!mb.isInter() || (mb.m_usResidualPredictionMask & 1) == 0) {
          return StatusCode::Ok;
        }
        current.loadFromPicture(samples);
        residual.loadFromPicture(*base);
        // The const reference picks the read-only planes that saturatingCombine expects for its
        // second operand.
        const MbBuffer16& other = residual;
        saturatingCombine(current.luma(), other.luma(), 16, 16, sign);
        saturatingCombine(current.cb(), other.cb(), 8, 8, sign);
        saturatingCombine(current.cr(), other.cr(), 8, 8, sign);
        samples.storeMbBuffer(current);
        return StatusCode::Ok;
      },
      &baseResidual);
}

// Maps every luma sample of a macroblock to the base layer and compares the slice ids found there.
// One differing sample is enough for a flag of 0.
void markIntraBaseMacroblocks(std::vector<uint8_t>& flags, const PictureMacroblockData& baseMbData,
                              const ResizeParameters& resize, unsigned widthInMbs, unsigned heightInMbs) {
  const unsigned width = 16 * widthInMbs;
  const unsigned height = 16 * heightInMbs;
  // The tables cover the larger of the picture and the global size of the resize parameters, plus
  // a margin of 16; a negative global size counts as 0, so the cast to unsigned cannot blow up.
  std::vector<int> xPos(std::max<unsigned>(width, static_cast<unsigned>(std::max(resize.m_iGlobWidth, 0))) + 16);
  std::vector<int> yPos(std::max<unsigned>(height, static_cast<unsigned>(std::max(resize.m_iGlobHeight, 0))) + 16);
  LayerMbBuffer::computeBaseLayerPositions(resize, xPos.data(), yPos.data(), false);
  flags.assign(static_cast<std::size_t>(widthInMbs) * heightInMbs, 0);
  const int baseWidthInMbs = baseMbData.getWidthInMbs();
  const int baseMbCount = static_cast<int>(baseMbData.getMbCount());
  for (unsigned mbY = 0; mbY < heightInMbs; ++mbY) {
    for (unsigned mbX = 0; mbX < widthInMbs; ++mbX) {
      // 0 stands for no slice seen yet; the first mapped sample replaces it.
      int slice = 0;
      bool oneSlice = true;
      for (unsigned y = 16 * mbY; y < 16 * mbY + 16 && oneSlice; ++y) {
        // A negative position has no base sample and has no say. A macroblock without any mapped
        // sample thus keeps oneSlice and is flagged 1.
        if (yPos[y] < 0) {
          continue;
        }
        for (unsigned x = 16 * mbX; x < 16 * mbX + 16; ++x) {
          if (xPos[x] < 0) {
            continue;
          }
          const int address = inter_layer::baseMacroblockOfSample(baseMbData, baseWidthInMbs, resize.m_bBaseMbaffFrame,
                                                                  xPos[x], yPos[y], false);
          // An address past the last base macroblock counts as slice -1, so a macroblock that lies
          // partly beyond the base picture mixes -1 with a real id and gets 0.
          const int id = address < baseMbCount ? baseMbData.getMbAt(static_cast<uint32_t>(address)).m_iSliceId : -1;
          if (slice == 0) {
            slice = id;
          } else if (id != slice) {
            oneSlice = false;
            break;
          }
        }
      }
      // Flags are in raster order: in a picture 20 macroblocks wide, column 3 of row 2 is entry
      // 43.
      flags[mbY * widthInMbs + mbX] = oneSlice ? 1 : 0;
    }
  }
}

}  // namespace h264::layer_passes
