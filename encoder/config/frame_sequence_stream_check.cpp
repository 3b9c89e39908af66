/*
 * Walks the configured frame sequence once and refuses it at the first frame that breaks a rule.
 * The walk carries the state a decoder would rebuild: the reference pictures in storage order, the
 * running frame_num and the last reference picture order count. Each frame is tested against what
 * the frames before it left behind, then updates that state. It then goes, with the numbers of the
 * frames it unmarks, to two buffer models, one for the encoder's store and one for a decoder,
 * which can refuse it too.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/syntax/sequence_parameter_set.h"
#include "encoder/config/config_check_support.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/frame_sequence.h"
#include "encoder/config/parameter_checks.h"
#include "encoder/config/picture_buffer_models.h"

namespace h264 {
namespace {

using config_checks::BufferedPicture;
using config_checks::DecoderBufferModel;
using config_checks::EncoderStoreModel;
using config_checks::refuse;

/// Temporal levels with a QP offset key (`DeltaLayer0Quant` .. `DeltaLayer5Quant`).
constexpr int kMaxTemporalLevel = 5;
/// The AVC-mode encoder gives frame n the picture order count 2n.
constexpr int64_t kPocPerFrame = 2;

// A closing entry with idc 3 ends the list and reorders nothing, so it is left out: idcs 0, 1, 3
// count as 2, and so do 0, 1 without the end entry. A null list counts as 0.
unsigned reorderingCommandCount(const RefPicListReordering* list) {
  if (list == nullptr) {
    return 0;
  }
  const unsigned count = list->getCommandCount();
  return count > 0 && list->get(count - 1).reordering_of_pic_nums_idc == 3 ? count - 1 : count;
}

/// The frames of the level that the encoder's sequence parameter set will carry; 0 when no level fits (the encoder
/// then refuses to write the sequence parameter set).
unsigned dpbFramesOfLevel(const EncodingConfig& config) {
  const unsigned widthMbs = config.SourceWidth / 16;
  const unsigned heightMbs = config.SourceHeight / 16;
  // The frame rate is rounded up, so 29.97 is judged as 30 and not cut to 29.
  const int level = SequenceParameterSet::findMinimumLevel(
      widthMbs, heightMbs, static_cast<unsigned>(std::ceil(config.FrameRate)), config.SearchRange, config.DPBSize);
  if (level < 0) {
    return 0;
  }
  SequenceParameterSet sps;
  sps.level_idc = level;
  sps.PicWidthInMbs = widthMbs;
  sps.FrameHeightInMbs = heightMbs;
  return sps.getMaxDpbFrames();
}

}  // namespace

StatusCode checkFrameSequenceStream(const EncodingConfig& config) {
  FrameSequence sequence;
  if (failed(sequence.init(config.SequenceFormatString, config.FramesToBeEncoded))) {
    return refuse("%s", failureReason().c_str());
  }
  // With Log2MaxFrameNum 4, frame_num runs from 0 to 15 and then wraps to 0. The exponent must
  // stay below 32 for this shift to be defined.
  const uint32_t maxFrameNum = 1u << config.Log2MaxFrameNum;
  const int64_t maxPocLsb = int64_t{1} << config.Log2MaxPocLsb;
  const unsigned dpbFrames = dpbFramesOfLevel(config);
  EncoderStoreModel store(dpbFrames, config.DPBSize);
  DecoderBufferModel decoder(dpbFrames, config.DPBSize);

  struct Reference {
    int frameNumber;
    uint32_t frameNum;
  };
  std::vector<Reference> references;  // in storage order, the oldest first
  std::vector<int> unmarked;
  uint32_t frameNumCounter = 0;
  int64_t pocBase = 0;
  int64_t previousMsb = 0;
  int64_t previousLsb = 0;
  int64_t previousReferencePoc = 0;

  for (const FrameSpec* frame = &sequence.nextFrame(); frame->isValid(); frame = &sequence.nextFrame()) {
    const int number = frame->getFrameNumber();
    const bool idr = frame->getNalUnitType() == 5;
    const bool reference = frame->getNalRefIdc() != 0;
    if (frame->getLevel() > kMaxTemporalLevel) {
      return refuse("SequenceFormatString: frame %d has temporal level %d; levels above 5 have no QP offset", number,
                    frame->getLevel());
    }

    // Reordering: at most one command per active reference; the active count is cut to the references there are.
    const int sliceType = frame->getSliceType();
    const unsigned lists = sliceType == 1 ? 2 : sliceType == 0 ? 1 : 0;
    const unsigned active[2] = {sliceType == 1 ? config.MaxRefIdxActiveBL0 : config.MaxRefIdxActiveP,
                                config.MaxRefIdxActiveBL1};
    for (unsigned list = 0; list < lists; ++list) {
      // `references` still holds only earlier frames, because marking comes further down. With 4
      // active entries but 2 stored references, 3 commands are refused.
      const unsigned commands = reorderingCommandCount(frame->getReorderingList(list));
      const unsigned available = std::min<unsigned>(active[list], static_cast<unsigned>(references.size()));
      if (commands > available) {
        return refuse(
            "SequenceFormatString: frame %d reorders list %u with %u commands; it has %u active "
            "references",
            number, list, commands, available);
      }
    }

    // Picture order count: pic_order_cnt_lsb must let a decoder find the count again (H.264 clause 8.2.1.1).
    if (idr) {
      // Counts restart at each IDR frame. If frame 8 is IDR the base is 16, so frame 10 gets count
      // 4, and frame 7 coded after it gets -2.
      pocBase = kPocPerFrame * number;
      previousMsb = previousLsb = previousReferencePoc = 0;
    }
    const int64_t poc = kPocPerFrame * number - pocBase;
    if (!idr) {
      // The unsigned mask gives a non-negative remainder for negative counts too: -2 with
      // maxPocLsb 16 becomes 14.
      const int64_t lsb = static_cast<int64_t>(static_cast<uint64_t>(poc) & static_cast<uint64_t>(maxPocLsb - 1));
      int64_t msb = previousMsb;
      // With maxPocLsb 16 and a previous reference at 14, count 18 has lsb 2; the drop of 12 is
      // read as a wrap, so msb becomes 16 and 16 + 2 matches. From a previous reference at 0, the
      // same count gives msb 0 and 2, and is refused.
      if (previousLsb - lsb >= maxPocLsb / 2) {
        msb += maxPocLsb;
      } else if (lsb - previousLsb > maxPocLsb / 2) {
        msb -= maxPocLsb;
      }
      if (msb + lsb != poc) {
        return refuse(
            "Log2MaxPocLsb %u is too small for SequenceFormatString: frame %d is %lld picture order counts "
            "from the reference picture before it; at most %lld fit",
            config.Log2MaxPocLsb, number, static_cast<long long>(poc - previousReferencePoc),
            static_cast<long long>(maxPocLsb / 2));
      }
      // Only reference pictures move the prediction state, so a run of non-reference frames is
      // measured from the same earlier reference.
      if (reference) {
        previousMsb = msb;
        previousLsb = lsb;
        previousReferencePoc = poc;
      }
    }

    // Marking (H.264 clause 8.2.5): the sliding window, or the frame's own commands, which all are operation 1.
    unmarked.clear();
    if (idr) {
      references.clear();
      frameNumCounter = 0;
    } else if (reference) {
      // An "M" group without commands leaves the sliding window in force, as the encoder writes it.
      const MemoryManagementOps* commands = frame->getMmcoList();
      if (commands != nullptr && commands->getCount() > 0) {
        for (unsigned i = 0; i < commands->getCount(); ++i) {
          // The parameter is a distance minus 1. At frame_num 1 with maxFrameNum 16, param1 1
          // names picNum -1. The stored reference with frame_num 15 lies above the current number,
          // so it counts as 15 - 16 = -1 and matches.
          const int64_t picNum = int64_t{frameNumCounter} - (int64_t{commands->get(i).param1} + 1);
          const auto named = std::find_if(references.begin(), references.end(), [&](const Reference& ref) {
            const int64_t refPicNum =
                ref.frameNum > frameNumCounter ? int64_t{ref.frameNum} - maxFrameNum : int64_t{ref.frameNum};
            return refPicNum == picNum;
          });
          if (named == references.end()) {
            return refuse("SequenceFormatString: the marking of frame %d names no reference picture (N%u)", number,
                          commands->get(i).param1);
          }
          unmarked.push_back(named->frameNumber);
          // Erased at once, so a second command naming the same picture finds nothing and is
          // refused.
          references.erase(named);
        }
        // The extra 1 is the current frame, which is stored below.
        if (references.size() + 1 > config.NumRefFrames) {
          return refuse(
              "SequenceFormatString: the marking of frame %d leaves %zu reference pictures; NumRefFrames is "
              "%u",
              number, references.size() + 1, config.NumRefFrames);
        }
      } else {
        // With NumRefFrames 2 and frames 0 and 4 stored, a new reference frame 8 pushes out frame
        // 0. The test for empty ends the loop when NumRefFrames is 0.
        while (!references.empty() && references.size() >= config.NumRefFrames) {
          unmarked.push_back(references.front().frameNumber);
          references.erase(references.begin());
        }
      }
    }
    if (reference) {
      references.push_back({number, frameNumCounter});
      // Advancing after the frame is stored means that a non-reference frame has the same
      // frame_num as the next reference frame, unless that one is IDR.
      frameNumCounter = (frameNumCounter + 1) % maxFrameNum;
    }

    // Output order, in the encoder's store and in a decoder.
    if (dpbFrames > 0) {
      const BufferedPicture picture{.frameNumber = number, .poc = poc, .reference = reference};
      RETURN_IF_FAILED(store.add(picture, idr, unmarked));
      RETURN_IF_FAILED(decoder.add(picture, idr, unmarked));
    }
  }
  if (dpbFrames > 0) {
    RETURN_IF_FAILED(store.finish());
    RETURN_IF_FAILED(decoder.finish());
  }
  return StatusCode::Ok;
}

}  // namespace h264
