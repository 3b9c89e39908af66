/*
 * Cuts an Annex B byte stream into NAL units and copies the wanted ones, each behind a fresh start
 * code, into a smaller stream. One filter keeps what a plain H.264 decoder can read, the other
 * drops high quality levels. Both work on offset and size pairs into the caller's buffer, so that
 * buffer must outlive the loop. Only parameter sets are parsed, and just far enough to learn their
 * ids.
 */
#include "tests/support/base_layer.h"

#include <fstream>
#include <iterator>
#include <set>

namespace h264 {
namespace {

constexpr unsigned kScalableBaselineProfile = 83;
constexpr unsigned kScalableHighProfile = 86;

/// Reads Exp-Golomb and fixed-length codes from a NAL unit payload, without its emulation prevention bytes.
class PayloadBits {
public:
  // The zero count restarts after a dropped 3, so 00 00 03 00 00 03 01 becomes 00 00 00 00 01.
  PayloadBits(const uint8_t* data, size_t size) {
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      m_aucBytes.push_back(data[i]);
    }
  }

  /// false past the end.
  bool bit(unsigned& value) {
    if (m_uiPosition >= 8 * m_aucBytes.size()) {
      return false;
    }
    // Bits come most significant first: position 10 is byte 1 shifted right by 5.
    value = (m_aucBytes[m_uiPosition / 8] >> (7 - m_uiPosition % 8)) & 1u;
    ++m_uiPosition;
    return true;
  }

  bool bits(unsigned count, unsigned& value) {
    value = 0;
    for (unsigned i = 0; i < count; ++i) {
      unsigned b = 0;
      if (!bit(b)) {
        return false;
      }
      value = value << 1 | b;
    }
    return true;
  }

  // The bits 00101 have two leading zeros and the rest 01, which gives 4 - 1 + 1 = 4.
  bool ue(unsigned& value) {
    unsigned leadingZeros = 0;
    unsigned b = 0;
    while (true) {
      if (!bit(b)) {
        return false;
      }
      if (b != 0) {
        break;
      }
      // With at most 31 leading zeros the shift below stays inside 32 bits and the largest value,
      // 2^32 - 2, still fits.
      if (++leadingZeros > 31) {
        return false;
      }
    }
    unsigned rest = 0;
    if (!bits(leadingZeros, rest)) {
      return false;
    }
    value = (1u << leadingZeros) - 1 + rest;
    return true;
  }

private:
  std::vector<uint8_t> m_aucBytes;
  size_t m_uiPosition = 0;
};

/// The NAL units of an Annex B byte stream, without start codes and trailing zero bytes.
std::vector<std::pair<size_t, size_t>> splitNalUnits(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::pair<size_t, size_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // Takes off a three-byte start code; the extra zero of a four-byte one goes with the trailing
    // zeros below.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) {
      --end;
    }
    // Empty units are dropped here, which lets callers read the header byte unchecked.
    if (end > starts[k]) {
      units.emplace_back(starts[k], end - starts[k]);
    }
  }
  return units;
}

}  // namespace

std::vector<uint8_t> extractBaseLayer(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> kept;
  // Ids of the sequence parameter sets kept so far. It fills in stream order, so a picture
  // parameter set is kept only when its sequence parameter set came earlier.
  std::set<unsigned> plainSets;
  for (const auto& [start, size] : splitNalUnits(stream)) {
    const uint8_t* unit = stream.data() + start;
    const unsigned type = unit[0] & 31u;
    bool keep = type == 1 || type == 5;
    if (type == 7 && size > 4 && unit[1] != kScalableBaselineProfile && unit[1] != kScalableHighProfile) {
      PayloadBits bits(unit + 4, size - 4);  // after profile_idc, the constraint flags and level_idc
      unsigned id = 0;
      if (bits.ue(id)) {
        plainSets.insert(id);
        keep = true;
      }
    } else if (type == 8) {
      PayloadBits bits(unit + 1, size - 1);
      unsigned ppsId = 0;
      unsigned spsId = 0;
      // The picture parameter set's own id must be read first to reach the sequence id behind it;
      // a truncated unit is left out.
      keep = bits.ue(ppsId) && bits.ue(spsId) && plainSets.count(spsId) != 0;
    }
    if (keep) {
      kept.insert(kept.end(), {0, 0, 0, 1});
      kept.insert(kept.end(), unit, unit + size);
    }
  }
  return kept;
}

bool writeWithoutQualityLevelsAbove(const std::string& input, const std::string& output, unsigned quality) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    return false;
  }
  const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<uint8_t> kept;
  for (const auto& [start, size] : splitNalUnits(stream)) {
    const uint8_t* unit = stream.data() + start;
    const unsigned type = unit[0] & 31u;
    // The third byte of a scalable unit's header ends with its two bits of quality_id.
    if ((type == 20 || type == 21) && size > 2 && (unit[2] & 3u) > quality) {
      continue;
    }
    kept.insert(kept.end(), {0, 0, 0, 1});
    kept.insert(kept.end(), unit, unit + size);
  }
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(kept.data()), static_cast<std::streamsize>(kept.size()));
  // A file that did not open also shows here, since writing to a failed stream leaves it failed.
  return static_cast<bool>(out);
}

bool writeBaseLayer(const std::string& input, const std::string& output) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    return false;
  }
  const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // With no plain units this is empty, and the result is an empty file rather than a failure.
  const std::vector<uint8_t> base = extractBaseLayer(stream);
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(base.data()), static_cast<std::streamsize>(base.size()));
  return static_cast<bool>(out);
}

}  // namespace h264
