#pragma once

#include <cstdint>
#include <vector>

#include "common/base/status.h"

namespace h264 {

/// The shape of one layer's group of pictures: positions 0 to 2^S, their temporal levels, the order in which they are
/// coded and how many references each may use. Position 0 of a later group is the previous group's key picture.
///
/// A non-key picture is also named by its decomposition level d = S - t and odd index j, position j * 2^d.
class GroupStructure {
public:
  struct Settings {
    unsigned stages = 0;            ///< S, at most 6.
    unsigned outputLevelShift = 0;  ///< The finest levels that are not coded.
    unsigned maxDelayFrames = 0;
    unsigned numRefFrames = 1;
    uint32_t intraPeriodInGops = ~0u;  ///< -1 none.
  };

  /// One picture of the coding order.
  struct CodedPicture {
    bool key = false;
    unsigned keyIndex = 0;  ///< Key pictures: the position is keyIndex * 2^S.
    unsigned level = 0;     ///< Non-key pictures: decomposition level d.
    unsigned index = 0;     ///< Non-key pictures: odd index j.
    unsigned position = 0;
    bool operator==(const CodedPicture&) const = default;
  };

  GroupStructure() = default;
  explicit GroupStructure(const Settings& settings) : m_cSettings(settings) {}

  const Settings& getSettings() const { return m_cSettings; }
  unsigned getStages() const { return m_cSettings.stages; }
  unsigned getFullGroupSize() const { return 1u << m_cSettings.stages; }

  /// Starts a group of `inputPictures` pictures in the input queue; the first group holds position 0 as well.
  void startGroup(unsigned inputPictures, bool firstGroup);
  /// Ends the group: later groups carry their key picture over as position 0.
  void finishGroup();

  unsigned getGopPictures() const { return m_uiGopPictures; }
  unsigned getGopCounter() const { return m_uiGopCounter; }
  bool isFirstGroup() const { return !m_bNotFirstGop; }
  bool isFullGroup() const { return m_uiGopPictures == getFullGroupSize(); }
  /// The first position loaded from the input: 0 in the first group, 1 later.
  unsigned getFirstNewPosition() const { return m_bNotFirstGop ? 1 : 0; }

  /// Temporal level t of a position: 0 for multiples of 2^S, S for odd positions.
  unsigned getTemporalLevel(unsigned position) const;
  /// Whether pictures of temporal level t are coded (t <= S - output level shift).
  bool isCodedLevel(unsigned temporalLevel) const {
    return m_cSettings.stages - temporalLevel >= m_cSettings.outputLevelShift && temporalLevel <= m_cSettings.stages;
  }

  /// Pictures in coding order: key pictures, then levels from the coarsest, positions left to right. The key picture
  /// carried over as position 0 of a later group is not part of it.
  std::vector<CodedPicture> getCodingOrder() const;
  /// Positions in the order their slice headers are set up: 0 (first group only), then by temporal level t = 0 .. S
  /// left to right, including levels that are not coded.
  std::vector<unsigned> getSetUpOrder() const;

  /// Numbers of list-0 and list-1 references of the picture at temporal level t and position p.
  void getReferenceCounts(unsigned temporalLevel, unsigned position, unsigned& count0, unsigned& count1) const;

private:
  Settings m_cSettings;
  unsigned m_uiGopPictures = 0;
  unsigned m_uiGopCounter = 0;
  bool m_bNotFirstGop = false;
};

/// An `IDRPeriod` (in pictures at the layer's own POC spacing) that puts an IDR picture between key pictures cannot be
/// coded: an IDR picture must be a key picture. `pocStep` is the POC distance of consecutive pictures; InvalidValue
/// with the line printed as the other parameter checks do.
StatusCode checkIdrPeriod(unsigned layer, unsigned idrPeriod, unsigned stages, unsigned pocStep);

}  // namespace h264
