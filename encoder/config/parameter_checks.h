#pragma once

#include "common/base/status.h"

// Every refusal prints "\n<reason>\n" on standard output and returns InvalidValue, already reported, so that
// printFailure adds nothing.

namespace h264 {

struct EncodingConfig;
struct LayerConfig;

/// log2(b / a) when that is an integer (within 0.0001), else -1. A ratio below 1 gives a negative result (one half
/// gives -1, the same as the failure value); a value that is not positive and finite gives -1.
int log2Ratio(double a, double b);

/// The whole configuration check, run once after the last command-line option. It refuses what the encoder cannot
/// code and what would give a stream that a decoder cannot read, and on the way computes the derived fields of the
/// sequence and of every layer in use (temporal stages, rate ratios, delay limits, spatial ratios, crop windows, the
/// interleaved-ROI slice division). InvalidValue for a refusal; Failure when the motion-search or loop-filter group
/// refuses.
StatusCode checkEncodingConfig(EncodingConfig& config);
/// One layer in use of the scalable mode; also builds its interleaved-ROI division.
StatusCode checkLayerConfig(LayerConfig& layer);

/// The loop-filter group: Ok or InvalidValue.
StatusCode checkDeblockConfig(const EncodingConfig& config);
/// The motion-search group: Ok or InvalidValue.
StatusCode checkSearchConfig(const EncodingConfig& config);

/// AVC mode: what the frame sequence does to the stream, over its first `FramesToBeEncoded` frames in coding order.
/// Refuses picture order counts that pic_order_cnt_lsb cannot carry, temporal levels without a QP offset (above 5),
/// more reordering commands than active references, marking that names no reference or leaves more than
/// `NumRefFrames`, and a decoded picture buffer (the frames of the level that `DPBSize` selects) so small that a
/// picture leaves it before one that precedes it in output order, in the encoder's own store or in a decoder's.
/// Expects a `SequenceFormatString` that FrameSequence::check accepts.
StatusCode checkFrameSequenceStream(const EncodingConfig& config);

}  // namespace h264
