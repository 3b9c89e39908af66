/*
 * Checks one layer's slice-group layout and its regions of interest against a picture size. The
 * size is first turned into a number of map units, the yardstick for the run lengths, boxes,
 * change rate and id list; which of these is tested depends on the map type. The regions are then
 * checked against the number of groups.
 */
#include "encoder/config/slice_group_checks.h"

#include <cinttypes>
#include <cstddef>

#include "encoder/config/config_check_support.h"
#include "encoder/config/layer_config.h"

namespace h264::config_checks {
namespace {

constexpr uint32_t kMaxRois = 8;

}  // namespace

StatusCode checkSliceGroupsAndRois(const LayerConfig& layer, uint32_t sourceWidth, uint32_t sourceHeight) {
  // The field holds the number of groups minus one, hence the comparison with >=. The bound also
  // limits the group indices used in the loops below.
  if (layer.NumSlicGrpMns1 >= kMaxSliceGroups) {
    return refuse("Number of slice groups not supported");
  }
  if (layer.NumROI > kMaxRois) {
    return refuse("Number of ROIs not supported");
  }
  const unsigned groups = layer.NumSlicGrpMns1 + 1;
  const bool interlaced = layer.MbAff != 0 || layer.Paff != 0;
  // A picture of 352 x 288 samples is 22 macroblocks wide and 18 high: 396 map units, or 22 * 9 =
  // 198 when interlaced.
  const uint64_t width = sourceWidth / 16;
  // Map units are macroblock pairs in an interlaced sequence.
  const uint64_t mapUnits = width * ((sourceHeight / 16) >> (interlaced ? 1 : 0));
  if (groups > 1) {
    const unsigned type = layer.SlcGrpMapType;
    if (type > 6) {
      return refuse("Slice group map type %u not supported; 0 to 6", type);
    }
    if (type >= 3 && type <= 5 && groups != 2) {
      return refuse("Slice group map types 3 to 5 need exactly two slice groups");
    }
    if (type >= 3 && type <= 5 && layer.SlcGrpChgRtMus1 >= mapUnits) {
      return refuse("SlcGrpChgRtMus1 must be less than the %" PRIu64 " map units of the picture", mapUnits);
    }
    if (type == 0) {
      for (unsigned g = 0; g < groups; ++g) {
        // The stored value is the length minus one, so 395 is still a run that fits into 396
        // units.
        if (layer.runLengthMinus1[g] >= mapUnits) {
          return refuse("The run length of slice group %u exceeds the %" PRIu64 " map units of the picture", g,
                        mapUnits);
        }
      }
    }
    if (type == 2) {
      // The last group has no box: it takes whatever the boxes leave over.
      for (unsigned g = 0; g + 1 < groups; ++g) {
        const uint64_t topLeft = layer.topLeft[g];
        const uint64_t bottomRight = layer.bottomRight[g];
        // Both corners are raster positions, so rows and columns are compared separately. With a
        // width of 22, corners 23 and 66 are in ascending order but lie in columns 1 and 0, and
        // the box is refused. A width of 0 makes mapUnits 0, and the first test then ends the
        // condition before the remainder is taken.
        if (topLeft >= mapUnits || bottomRight >= mapUnits || topLeft > bottomRight ||
            topLeft % width > bottomRight % width) {
          return refuse("The box of slice group %u (map units %" PRIu64 " to %" PRIu64 ") does not lie in the picture",
                        g, topLeft, bottomRight);
        }
      }
    }
    if (type == 6) {
      if (layer.sliceGroupIds.size() != mapUnits) {
        return refuse("The slice-group file gives %zu slice group ids for %" PRIu64 " map units",
                      layer.sliceGroupIds.size(), mapUnits);
      }
      for (std::size_t unit = 0; unit < layer.sliceGroupIds.size(); ++unit) {
        if (layer.sliceGroupIds[unit] >= groups) {
          return refuse("Map unit %zu is in slice group %u; the picture has %u", unit, layer.sliceGroupIds[unit],
                        groups);
        }
      }
    }
  }
  for (unsigned i = 0; i < layer.NumROI; ++i) {
    // roi_id is a 3-bit field of the scalability information.
    if (layer.roiFirst[i] < 0 || layer.roiFirst[i] > 7) {
      return refuse("ROI %u has the id %d; 0 to 7", i, layer.roiFirst[i]);
    }
    // The sign is tested first, so the cast cannot turn a negative number into a valid one. With a
    // single slice group, 0 is the one value accepted.
    if (layer.roiSecond[i] < 0 || static_cast<unsigned>(layer.roiSecond[i]) >= groups) {
      return refuse("ROI %u names slice group %d; the picture has %u", i, layer.roiSecond[i], groups);
    }
    if (layer.roiThird[i] < 0) {
      return refuse("ROI %u names the layer %d", i, layer.roiThird[i]);
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264::config_checks
