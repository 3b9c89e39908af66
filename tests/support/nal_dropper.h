#pragma once

#include <set>
#include <string>

namespace h264 {

/// Writes the Annex B stream `input` to `output` without the pictures of dependency layer `layer` whose indices (in
/// decoding order within that layer, from 0) are in `pictures`, as if their packets had been lost: their slice NAL
/// units go, and for layer 0 also the scalable NAL units of dependency 0 that follow an H.264/AVC picture. Every other
/// NAL unit is copied with a four-byte start code. False when a file cannot be read or written.
bool dropPictures(const std::string& input, const std::string& output, int layer, const std::set<int>& pictures);

}  // namespace h264
