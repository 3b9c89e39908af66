#pragma once

// The steps of the motion up-sampling (motion_upsampling.h) and what they share: the base records as read, the
// structure of both pictures, the base rebuilt in the layer's frame/field organisation, the same-resolution copy,
// the resampling and the windows that bound it. Only the files of the up-sampling include this.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/base/status.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/mb_motion_record.h"
#include "common/macroblock/mb_mv_array.h"
#include "common/macroblock/motion_vector.h"

namespace h264 {

class PictureMacroblockData;
class ResizeParameters;

namespace interlayer {

/// Records in frame order, read with their own width; positions outside are clamped onto the picture.
struct BaseRecords {
  const MacroblockData* records = nullptr;
  int width = 0;
  int count = 0;
  bool direct8x8Inference = false;

  int frameHeight() const { return width > 0 ? count / width : 0; }
  const MacroblockData& at(int index) const { return records[std::clamp(index, 0, count - 1)]; }
};

/// A copy of the base picture's records rebuilt in the enhancement's frame/field organisation; lives for one call.
class ConvertedBase {
public:
  explicit ConvertedBase(int count)
      : m_acRecords(static_cast<size_t>(count)),
        m_acMotion0(static_cast<size_t>(count)),
        m_acMotion1(static_cast<size_t>(count)),
        m_acMvd0(static_cast<size_t>(count)),
        m_acMvd1(static_cast<size_t>(count)) {
    for (size_t i = 0; i < m_acRecords.size(); i++) {
      m_acRecords[i].m_apMotion = {&m_acMotion0[i], &m_acMotion1[i]};
      m_acRecords[i].m_apMvd = {&m_acMvd0[i], &m_acMvd1[i]};
    }
  }
  MacroblockData& at(int index) { return m_acRecords[static_cast<size_t>(index)]; }
  const MacroblockData* data() const { return m_acRecords.data(); }

private:
  std::vector<MacroblockData> m_acRecords;
  std::vector<MbMotionRecord> m_acMotion0;
  std::vector<MbMotionRecord> m_acMotion1;
  std::vector<MbMvArray> m_acMvd0;
  std::vector<MbMvArray> m_acMvd1;
};

/// The structure flags of both pictures as the up-sampling sees them.
struct Organisation {
  bool enhancementField = false;  ///< field picture or field macroblocks of an MBAFF frame
  bool baseField = false;
  bool baseMbaff = false;
  bool enhancementMbaff = false;
};

/// The macroblocks [x0, x1) x [y0, y1) that resampling fills.
struct MacroblockWindow {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

/// The prediction directions of every 8x8 block from its reference indices.
void setDirectionsFromReferences(MacroblockData& mb);

/// The base and the layer differ in frame/field organisation, or one of them is an MBAFF frame.
bool needsConversion(const ResizeParameters& resize);
/// Rebuilds every base record in the layer's frame/field organisation.
void convertBase(ConvertedBase& converted, const BaseRecords& base, const Organisation& organisation,
                 const ResizeParameters& resize);

/// The records of the window at the base's resolution, each copied from the base record it lies on.
StatusCode copySameResolution(PictureMacroblockData& target, const BaseRecords& base, const ResizeParameters& resize);

/// Fills every record of `target`: resampled inside the window, cleared outside. `resize` holds the picture's window.
StatusCode resampleRecords(PictureMacroblockData& target, const BaseRecords& records, const ResizeParameters& resize,
                           const Organisation& organisation);

/// The macroblocks that lie wholly inside the picture's window, before any rounding to pairs of rows.
MacroblockWindow resampledMacroblocks(const ResizeParameters& resize);
/// With per-picture windows, the shift in quarter samples from the current picture's window to the window of the
/// reference `refIdx` of `list`, which the scaled vectors take on; no shift otherwise.
MotionVector referenceWindowOffset(const ResizeParameters& resize, int list, int refIdx);

}  // namespace interlayer

}  // namespace h264
