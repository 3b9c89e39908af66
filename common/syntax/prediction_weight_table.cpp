/*
 * Fills, writes and parses the weights of one reference list, one entry per reference. allocate
 * has to run first: it is what gives the table its size, and write and read refuse a count beyond
 * it. write and read visit the same fields in the same order, each flag ahead of the values it
 * guards, so a change to one needs the matching change in the other. Values behind a false flag
 * are not coded, and read leaves them as they were; running initDefault before read therefore
 * gives such entries their default weights.
 */
#include "common/syntax/prediction_weight_table.h"

#include <algorithm>
#include <cstdlib>

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {
namespace {

// Both ends are included, and read applies the same range to weights and offsets: 127 passes, 128
// does not.
bool isWeightValue(int value) {
  return value >= -128 && value <= 127;
}

}  // namespace

// A filled table is refused instead of resized, so release() must come between two allocations. A
// count of 0 leaves the table empty, and a later call is then accepted.
StatusCode PredictionWeightTable::allocate(unsigned count) {
  if (!m_aEntries.empty()) {
    return fail(StatusCode::Failure, "PWT: the weight table has entries already");
  }
  m_aEntries.assign(count, {});
  return StatusCode::Ok;
}

// The weight 1 << denominator stands for a factor of one: a denominator of 5 gives 32. The shift
// is done on an int, so denominators must stay below 31.
void PredictionWeightTable::initDefault(unsigned lumaDenominator, unsigned chromaDenominator) {
  for (PredictionWeightEntry& entry : m_aEntries) {
    entry.luma_weight = 1 << lumaDenominator;
    entry.luma_offset = 0;
    entry.chroma_weight = {1 << chromaDenominator, 1 << chromaDenominator};
    entry.chroma_offset = {0, 0};
  }
}

StatusCode PredictionWeightTable::initRandom() {
  if (m_aEntries.empty()) {
    return fail(StatusCode::Failure, "PWT: random weights for an empty table");
  }
  // The remainder 0..127 is shifted to -64..63, which lies inside the range that read accepts.
  auto randomValue = [] { return std::rand() % 128 - 64; };
  for (PredictionWeightEntry& entry : m_aEntries) {
    entry.luma_weight_flag = std::rand() % 2 == 0;
    entry.chroma_weight_flag = std::rand() % 2 == 0;
    // Entries whose flag comes out false keep their former weights and offsets. The number and
    // order of rand() calls decide which value lands where, so reordering them changes the table
    // that a given seed produces.
    if (entry.luma_weight_flag) {
      entry.luma_offset = randomValue();
      entry.luma_weight = randomValue();
    }
    if (entry.chroma_weight_flag) {
      entry.chroma_offset[0] = randomValue();
      entry.chroma_weight[0] = randomValue();
      entry.chroma_offset[1] = randomValue();
      entry.chroma_weight[1] = randomValue();
    }
  }
  return StatusCode::Ok;
}

// `triplets` must hold three values for each allocated entry, not just for the active ones.
// Offsets are not touched.
StatusCode PredictionWeightTable::setWeights(int lumaDefault, int chromaDefault, const double* triplets) {
  if (m_aEntries.empty()) {
    return fail(StatusCode::Failure, "PWT: weights for an empty table");
  }
  for (std::size_t i = 0; i < m_aEntries.size(); ++i) {
    PredictionWeightEntry& entry = m_aEntries[i];
    entry.luma_weight = static_cast<int>(triplets[3 * i]);
    entry.chroma_weight[0] = static_cast<int>(triplets[3 * i + 1]);
    entry.chroma_weight[1] = static_cast<int>(triplets[3 * i + 2]);
    // The comparison uses the truncated weight: with a default of 32, an input of 32.7 becomes 32
    // and leaves the flag false.
    entry.luma_weight_flag = entry.luma_weight != lumaDefault;
    // One flag covers both chroma components, so a difference in either one causes both to be
    // coded.
    entry.chroma_weight_flag = entry.chroma_weight[0] != chromaDefault || entry.chroma_weight[1] != chromaDefault;
  }
  return StatusCode::Ok;
}

// Neither table changes size. Copying 3 entries into a table of 5 overwrites the first 3 and
// leaves the last 2 alone.
void PredictionWeightTable::copyFrom(const PredictionWeightTable& other) {
  const std::size_t count = std::min(m_aEntries.size(), other.m_aEntries.size());
  std::copy(other.m_aEntries.begin(), other.m_aEntries.begin() + static_cast<std::ptrdiff_t>(count),
            m_aEntries.begin());
}

// `count` may be smaller than the table, which can be allocated for more references than are in
// use. When the writer fails midway, the elements before the failure have already been handed to
// it.
StatusCode PredictionWeightTable::write(HeaderSyntaxWriterIf& writer, unsigned count) const {
  if (count > m_aEntries.size()) {
    return fail(StatusCode::Failure, "PWT: %u weight entries to write; the table has %zu", count, m_aEntries.size());
  }
  for (unsigned i = 0; i < count; ++i) {
    const PredictionWeightEntry& entry = m_aEntries[i];
    RETURN_IF_FAILED(writer.writeFlag(entry.luma_weight_flag, "PWT: luma_weight_flag"));
    if (entry.luma_weight_flag) {
      RETURN_IF_FAILED(writer.writeSe(entry.luma_weight, "PWT: luma_weight"));
      RETURN_IF_FAILED(writer.writeSe(entry.luma_offset, "PWT: luma_offset"));
    }
    RETURN_IF_FAILED(writer.writeFlag(entry.chroma_weight_flag, "PWT: chroma_weight_flag"));
    if (entry.chroma_weight_flag) {
      RETURN_IF_FAILED(writer.writeSe(entry.chroma_weight[0], "PWT: cr_weight"));
      RETURN_IF_FAILED(writer.writeSe(entry.chroma_offset[0], "PWT: cr_offset"));
      RETURN_IF_FAILED(writer.writeSe(entry.chroma_weight[1], "PWT: cb_weight"));
      RETURN_IF_FAILED(writer.writeSe(entry.chroma_offset[1], "PWT: cb_offset"));
    }
  }
  return StatusCode::Ok;
}

// The table is not grown here, so it must already hold at least `count` entries. Values are stored
// before they are checked; after a failure the table is partly overwritten and may contain the
// refused value.
StatusCode PredictionWeightTable::read(HeaderSyntaxReaderIf& reader, unsigned count) {
  if (count > m_aEntries.size()) {
    return fail(StatusCode::InvalidValue, "PWT: %u weight entries; at most %zu", count, m_aEntries.size());
  }
  for (unsigned i = 0; i < count; ++i) {
    PredictionWeightEntry& entry = m_aEntries[i];
    RETURN_IF_FAILED(reader.readFlag(entry.luma_weight_flag, "PWT: luma_weight_flag"));
    if (entry.luma_weight_flag) {
      RETURN_IF_FAILED(reader.readSe(entry.luma_weight, "PWT: luma_weight"));
      RETURN_IF_FAILED(reader.readSe(entry.luma_offset, "PWT: luma_offset"));
      if (!isWeightValue(entry.luma_weight) || !isWeightValue(entry.luma_offset)) {
        return fail(StatusCode::InvalidValue, "PWT: luma weight %d or offset %d of entry %u outside -128..127",
                    entry.luma_weight, entry.luma_offset, i);
      }
    }
    RETURN_IF_FAILED(reader.readFlag(entry.chroma_weight_flag, "PWT: chroma_weight_flag"));
    if (entry.chroma_weight_flag) {
      RETURN_IF_FAILED(reader.readSe(entry.chroma_weight[0], "PWT: cr_weight"));
      RETURN_IF_FAILED(reader.readSe(entry.chroma_offset[0], "PWT: cr_offset"));
      RETURN_IF_FAILED(reader.readSe(entry.chroma_weight[1], "PWT: cb_weight"));
      RETURN_IF_FAILED(reader.readSe(entry.chroma_offset[1], "PWT: cb_offset"));
      // Both components are read before either is checked, so the bits are consumed in coded order
      // and the message reports the first component out of range.
      for (int c = 0; c < 2; ++c) {
        if (!isWeightValue(entry.chroma_weight[c]) || !isWeightValue(entry.chroma_offset[c])) {
          return fail(StatusCode::InvalidValue, "PWT: chroma weight %d or offset %d of entry %u outside -128..127",
                      entry.chroma_weight[c], entry.chroma_offset[c], i);
        }
      }
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
