/*
 * Copies an Annex B stream while leaving out chosen pictures of one layer, to imitate packet loss.
 * The stream is split into NAL units, and one pass over them counts the pictures of that layer and
 * carries a dropping state from unit to unit. Units that are kept come out in their old order.
 */
#include "tests/support/nal_dropper.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace h264 {
namespace {

/// The NAL units of an Annex B stream, without their start codes and trailing zero bytes.
std::vector<std::vector<uint8_t>> splitNalUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own step this moves past the start code.
      i += 2;
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    // Removes zeros before the next start code, among them the first byte of a four-byte one. The
    // last unit runs to the end of the stream untrimmed.
    while (end > starts[k] && k + 1 < starts.size() && stream[end - 1] == 0) {
      --end;
    }
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

}  // namespace

bool dropPictures(const std::string& input, const std::string& output, int layer, const std::set<int>& pictures) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    return false;
  }
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(output, std::ios::binary);
  if (!out) {
    return false;
  }
  // Starts at -1 so that the first picture found gets index 0.
  int picture = -1;
  bool dropping = false;
  for (const std::vector<uint8_t>& unit : splitNalUnits(stream)) {
    if (unit.empty()) {
      continue;
    }
    const int type = unit[0] & 0x1f;
    const bool scalable = (type == 20 || type == 21) && unit.size() >= 3;
    const int dependency = scalable ? (unit[2] >> 2) & 7 : 0;
    const int quality = scalable ? unit[2] & 3 : 0;
    const bool avcSlice = type == 1 || type == 5;
    // The companion of an H.264/AVC picture carries no slice of its own; it goes with its picture.
    const bool companion = scalable && dependency == 0 && quality == 0;
    if (avcSlice || (scalable && !companion && quality == 0)) {
      if (dependency == layer && (avcSlice || scalable)) {
        // A slice with first_mb_in_slice 0 starts a picture: its first payload bit is ue(v) 0, a one.
        const std::size_t payload = scalable ? 4 : 1;
        if (unit.size() > payload && (unit[payload] & 0x80) != 0) {
          ++picture;
        }
        // Decided anew for each slice from the current index. With picture 1 to drop, slices whose
        // first payload bits are 1, 0, 1, 0 belong to pictures 0, 0, 1, 1, and the last two go.
        dropping = pictures.count(picture) > 0;
      } else {
        dropping = false;
      }
    } else if (!companion) {
      dropping = false;
    }
    const bool mine = dependency == layer && (avcSlice || scalable) && !(companion && layer != 0);
    if (dropping && mine && (type == 1 || type == 5 || type == 20 || type == 21)) {
      continue;
    }
    static constexpr char kStartCode[4] = {0, 0, 0, 1};
    out.write(kStartCode, 4);
    out.write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
  }
  // A failed write leaves the stream in its error state, so one test here covers the writes of the
  // loop.
  return static_cast<bool>(out);
}

}  // namespace h264
