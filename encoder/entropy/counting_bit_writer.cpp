#include "encoder/entropy/counting_bit_writer.h"

namespace h264 {

StatusCode CountingBitWriter::alignWithZeros() {
  return fail(StatusCode::Failure, "a bit counter cannot align to bytes");
}

StatusCode CountingBitWriter::alignWithOnes() {
  return fail(StatusCode::Failure, "a bit counter cannot align to bytes");
}

StatusCode CountingBitWriter::getPendingByte(uint8_t& byte, int& numBits) const {
  byte = 0;
  numBits = 0;
  return fail(StatusCode::Failure, "a bit counter holds no pending byte");
}

}  // namespace h264
