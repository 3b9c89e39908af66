#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "common/base/status.h"
#include "common/base/types.h"

namespace h264 {

class RefPicListReordering;
class SliceHeader;

/// The reference-list reordering and marking commands of a layer's pictures. Inside a group a picture predicts only
/// from coarser temporal levels, nearest first; the commands turn the decoder's default lists into those lists, and
/// the marking of key pictures keeps only key pictures as references across groups (H.264 clauses 7.3.3.1, 8.2.5.4).
class ReferenceMarking {
public:
  /// What the commands need of one position of the group.
  struct PositionView {
    unsigned temporalLevel = 0;  ///< Of the frame or top-field header.
    unsigned frameNum = 0;
    bool fenced = false;  ///< Precedes an IDR picture in coding order: never a reference.
  };

  struct Settings {
    bool forceReordering = false;
    unsigned stages = 0;
    unsigned outputLevelShift = 0;
  };

  ReferenceMarking() = default;
  explicit ReferenceMarking(const Settings& settings) : m_cSettings(settings) {}

  /// The reordering and marking commands of the picture at `position`, for its header of `structure`.
  /// `frameIsIdr` says whether the position's frame or top-field header is an IDR picture.
  StatusCode setReferenceManagement(SliceHeader& header, PictureStructure structure, unsigned position, bool frameIsIdr,
                                    std::span<const PositionView> positions);

  /// Picture numbers of the candidates of list `list`, nearest first, up to the header's active count.
  StatusCode collectFramePicNums(const SliceHeader& header, unsigned list, unsigned position,
                                 std::span<const PositionView> positions, std::vector<unsigned>& numbers) const;
  /// As above, each frame giving its field of the same parity and then the opposite one.
  StatusCode collectFieldPicNums(const SliceHeader& header, unsigned list, unsigned position,
                                 std::span<const PositionView> positions, std::vector<unsigned>& numbers) const;
  /// Commands that reorder the default list into `numbers`; a frame whose default order already matches gets none.
  /// Failure when a number repeats its predecessor (no command can express it).
  StatusCode deriveRplrCommands(RefPicListReordering& reordering, std::span<const unsigned> numbers,
                                unsigned currPicNum, PictureStructure structure) const;
  StatusCode setKeyPictureMarking(SliceHeader& header);
  StatusCode setKeyFieldMarking(SliceHeader& header, PictureStructure structure);
  /// Marking of a key picture's base representation: the previous key picture (frame_num `previousKeyFrameNum`)
  /// stops being a reference.
  StatusCode setBaseRepMarking(SliceHeader& header, unsigned previousKeyFrameNum) const;

  /// frame_num of the key pictures that remain references, newest first.
  const std::deque<unsigned>& getKeyFrameNums() const { return m_lKeyFrameNums; }
  void resetKeyFrameNums() { m_lKeyFrameNums.clear(); }

private:
  /// Every candidate of list `list` in list order (list 0 backward first, list 1 forward first), fences skipped.
  void collectCandidates(const SliceHeader& header, unsigned list, unsigned position,
                         std::span<const PositionView> positions, std::vector<unsigned>& frameNums) const;
  StatusCode setListCommands(SliceHeader& header, unsigned list, unsigned position, PictureStructure structure,
                             std::span<const PositionView> positions);

  Settings m_cSettings;
  std::deque<unsigned> m_lKeyFrameNums;
};

}  // namespace h264
