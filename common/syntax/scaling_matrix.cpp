/*
 * Stores scaling lists in raster order and converts to and from zig-zag order when they are coded.
 * Indexes below 6 select the 4x4 lists, and those from 6 on the 8x8 lists. Three flags describe a
 * list: `coded` says that it is sent, `useDefault` that the sent form merely asks for the default,
 * and `present` that its own weights apply. getList returns null unless `present` is set, so its
 * callers have to choose a substitute, such as one from defaultScalingList.
 */
#include "common/syntax/scaling_matrix.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

namespace {

// The frame zig-zag scans of clause 8.5.6: scan position to raster position.
const std::array<uint8_t, 16> kZigZag4x4 = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const std::array<uint8_t, 64> kZigZag8x8 = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// H.264 Tables 7-3 and 7-4, by scan position.
constexpr uint8_t kDefault4x4IntraScan[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t kDefault4x4InterScan[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t kDefault8x8IntraScan[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                                              23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                                              27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                                              31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t kDefault8x8InterScan[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                                              21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                                              24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                                              27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Scan position 2 of a 4x4 block is raster position 4, so the third scan value lands in row 1,
// column 0. `scan` must name each position once; a position left out would stay 0.
template <std::size_t Size>
std::array<uint8_t, Size> toRaster(const uint8_t (&scanOrder)[Size], const std::array<uint8_t, Size>& scan) {
  std::array<uint8_t, Size> raster{};
  for (std::size_t j = 0; j < Size; ++j) {
    raster[scan[j]] = scanOrder[j];
  }
  return raster;
}

// These four tables are built from the arrays above and must stay below them, because objects in
// one source file are initialised in order of definition.
const std::array<uint8_t, 16> kDefault4x4Intra = toRaster(kDefault4x4IntraScan, kZigZag4x4);
const std::array<uint8_t, 16> kDefault4x4Inter = toRaster(kDefault4x4InterScan, kZigZag4x4);
const std::array<uint8_t, 64> kDefault8x8Intra = toRaster(kDefault8x8IntraScan, kZigZag8x8);
const std::array<uint8_t, 64> kDefault8x8Inter = toRaster(kDefault8x8InterScan, kZigZag8x8);

// Weights are coded modulo 256, so a step may take the short way round. Going from 8 to 255 is
// 247, which wraps to -9; the reader computes (8 - 9 + 256) % 256 = 255.
int wrapDelta(int delta) {
  return ((delta + 128) & 255) - 128;
}

template <std::size_t Size>
StatusCode writeList(HeaderSyntaxWriterIf& writer, const ScalingList<Size>& list,
                     const std::array<uint8_t, Size>& scan) {
  // The running value starts at 8, so a first delta of -8 brings it to 0, which readList takes as
  // the request for the default.
  if (list.useDefault) {
    return writer.writeSe(-8, "SCALING: delta_scale");
  }
  // The trailing run of equal weights is sent as one delta to 0, which tells the reader to repeat the last weight.
  std::size_t k = Size - 1;
  // Afterwards `k` is the scan position where the trailing run starts. For sixteen weights of 16
  // it is 0, and just two deltas are sent: 8 for the first weight and -16 to reach 0.
  while (k > 0 && list.weights[scan[k - 1]] == list.weights[scan[k]]) {
    --k;
  }
  // This start value must match the one in readList. Weights have to be 1..255, since a running
  // value of 0 is reserved as the end mark.
  int last = 8;
  for (std::size_t j = 0; j <= k; ++j) {
    RETURN_IF_FAILED(writer.writeSe(wrapDelta(list.weights[scan[j]] - last), "SCALING: delta_scale"));
    last = list.weights[scan[j]];
  }
  // When the last two weights differ, all of them have been sent and the reader stops by count, so
  // no end mark may follow.
  if (k < Size - 1) {
    RETURN_IF_FAILED(writer.writeSe(wrapDelta(-last), "SCALING: delta_scale"));
  }
  return StatusCode::Ok;
}

template <std::size_t Size>
StatusCode readList(HeaderSyntaxReaderIf& reader, ScalingList<Size>& list, const std::array<uint8_t, Size>& scan) {
  int last = 8;
  for (std::size_t j = 0; j < Size; ++j) {
    int delta = 0;
    RETURN_IF_FAILED(reader.readSe(delta, "SCALING: delta_scale"));
    if (delta < -128 || delta > 127) {
      return fail(StatusCode::InvalidValue, "SCALING: delta_scale is %d; it must lie in -128..127", delta);
    }
    // Adding 256 keeps the left side positive, because `last` is at least 1 and `delta` at least
    // -128; % would otherwise give a negative result.
    const int next = (last + delta + 256) % 256;
    if (next == 0) {
      // A zero in first place selects the default and leaves the weights as they were. Later on,
      // it repeats the last weight through the end of the list, including the current position.
      if (j == 0) {
        list.useDefault = true;
        return StatusCode::Ok;
      }
      for (std::size_t rest = j; rest < Size; ++rest) {
        list.weights[scan[rest]] = static_cast<uint8_t>(last);
      }
      break;
    }
    list.weights[scan[j]] = static_cast<uint8_t>(next);
    last = next;
  }
  list.useDefault = false;
  return StatusCode::Ok;
}

}  // namespace

// Indexes 0..2 are 4x4 intra, 3..5 are 4x4 inter, 6 is 8x8 intra and any higher one 8x8 inter. The
// weights are in raster order and live as long as the program.
const uint8_t* defaultScalingList(int index) {
  return index < 3    ? kDefault4x4Intra.data()
         : index < 6  ? kDefault4x4Inter.data()
         : index == 6 ? kDefault8x8Intra.data()
                      : kDefault8x8Inter.data();
}

// Null covers both a list that is not coded and one that is coded as the default.
const uint8_t* ScalingMatrix::getList(int index) const {
  if (index < 6) {
    return m_a4x4[index].present ? m_a4x4[index].weights.data() : nullptr;
  }
  return m_a8x8[index - 6].present ? m_a8x8[index - 6].weights.data() : nullptr;
}

// Unlike getList, this ignores `present`, so the pointer is not null even for a list not in use.
// Writing through it does not update the flags; fillList sets both.
uint8_t* ScalingMatrix::getWeights(int index) {
  return index < 6 ? m_a4x4[index].weights.data() : m_a8x8[index - 6].weights.data();
}

const uint8_t* ScalingMatrix::getWeights(int index) const {
  return index < 6 ? m_a4x4[index].weights.data() : m_a8x8[index - 6].weights.data();
}

void ScalingMatrix::fillList(int index, uint8_t value) {
  // The 4x4 and 8x8 lists are different types, so a generic lambda serves both.
  auto set = [value](auto& list) {
    list.coded = true;
    list.useDefault = false;
    list.present = true;
    list.weights.fill(value);
  };
  index < 6 ? set(m_a4x4[index]) : set(m_a8x8[index - 6]);
}

// The old weights stay in place but no longer count: getList returns null, and write sends the
// single delta -8.
void ScalingMatrix::setUseDefault(int index) {
  auto set = [](auto& list) {
    list.coded = true;
    list.useDefault = true;
    list.present = false;
  };
  index < 6 ? set(m_a4x4[index]) : set(m_a8x8[index - 6]);
}

void ScalingMatrix::setFlat() {
  m_a4x4.fill({});
  m_a8x8.fill({});
}

// Without `with8x8` not even the flags of the 8x8 lists are sent. The reader must be given the
// same choice, or it would take the following syntax for scaling data.
StatusCode ScalingMatrix::write(HeaderSyntaxWriterIf& writer, bool with8x8) const {
  for (const ScalingList<16>& list : m_a4x4) {
    RETURN_IF_FAILED(writer.writeFlag(list.coded, "SCALING: scaling_list_present_flag"));
    if (list.coded) {
      RETURN_IF_FAILED(writeList(writer, list, kZigZag4x4));
    }
  }
  if (with8x8) {
    for (const ScalingList<64>& list : m_a8x8) {
      RETURN_IF_FAILED(writer.writeFlag(list.coded, "SCALING: scaling_list_present_flag"));
      if (list.coded) {
        RETURN_IF_FAILED(writeList(writer, list, kZigZag8x8));
      }
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalingMatrix::read(HeaderSyntaxReaderIf& reader, bool with8x8) {
  // Resetting first ensures that lists not coded, or skipped without `with8x8`, keep nothing from
  // an earlier read.
  setFlat();
  auto readOne = [&reader](auto& list, const auto& scan) {
    RETURN_IF_FAILED(reader.readFlag(list.coded, "SCALING: scaling_list_present_flag"));
    if (list.coded) {
      RETURN_IF_FAILED(readList(reader, list, scan));
      // This waits until readList has settled `useDefault`, so a list that asks for the default
      // ends up coded but not present.
      list.present = !list.useDefault;
    }
    return StatusCode::Ok;
  };
  for (ScalingList<16>& list : m_a4x4) {
    RETURN_IF_FAILED(readOne(list, kZigZag4x4));
  }
  if (with8x8) {
    for (ScalingList<64>& list : m_a8x8) {
      RETURN_IF_FAILED(readOne(list, kZigZag8x8));
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
