#include "decoder/entropy/cabac_decoder.h"

namespace h264 {

const std::array<std::array<uint8_t, 4>, 64> kCabacRangeLps = {{
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
}};

const std::array<uint8_t, 64> kCabacNextStateLps = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                                    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                                    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                                    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

StatusCode CabacDecodingEngine::setBitReader(BitReadBuffer* reader) {
  if (reader == nullptr) {
    return fail(StatusCode::Failure, "CABAC decoder without a bit reader");
  }
  m_pBitReader = reader;
  return StatusCode::Ok;
}

StatusCode CabacDecodingEngine::start() {
  BitReadBuffer& reader = *m_pBitReader;
  RETURN_IF_FAILED(reader.skipBits(static_cast<uint32_t>(reader.getBitsToByteBoundary())));
  m_pStart = m_pNext = reader.getBuffer() + reader.getBitsRead() / 8;
  m_uiAvailableBits = reader.getBitsLeft();
  m_pEnd = m_pStart + (m_uiAvailableBits + 7) / 8;
  m_uiZeroBytes = 0;
  m_uiValue = 0;
  m_iBits = -9;
  refill();  // codIOffset = the first 9 bits, 7 bits ahead
  m_uiRange = 510;
  if (m_uiAvailableBits < 9) {
    return fail(StatusCode::EndOfBitstream, "slice data of %u bits; CABAC needs 9 to start", m_uiAvailableBits);
  }
  return StatusCode::Ok;
}

StatusCode CabacDecodingEngine::finish() {
  const uint32_t position = getBitPosition();
  if (position > m_uiAvailableBits) {
    return fail(StatusCode::EndOfBitstream, "CABAC decoding ran %u bits past the end of the slice data",
                position - m_uiAvailableBits);
  }
  // The bit reader stood at m_pStart when start() ran; move it on by what the arithmetic decoder used.
  BitReadBuffer& reader = *m_pBitReader;
  const uint32_t readerPosition = static_cast<uint32_t>(8 * (m_pStart - reader.getBuffer()));
  const uint32_t target = readerPosition + position;
  if (target > reader.getBitsRead()) {
    RETURN_IF_FAILED(reader.skipBits(target - reader.getBitsRead()));
  }
  return StatusCode::Ok;
}

uint32_t CabacDecodingEngine::refillAtEnd() {
  uint32_t bytes = 0;
  for (int i = 0; i < 2; ++i) {
    bytes <<= 8;
    if (m_pNext < m_pEnd) {
      bytes |= *m_pNext++;
    } else {
      ++m_uiZeroBytes;
    }
  }
  return bytes;
}

StatusCode CabacDecodingEngine::decodeExpGolombBypass(uint32_t& value, int k) {
  uint32_t result = 0;
  while (decodeBypass() != 0) {
    result += 1u << k;
    ++k;
    if (k >= 31 || hasOverrun()) {
      return fail(hasOverrun() ? StatusCode::EndOfBitstream : StatusCode::InvalidValue,
                  "Exp-Golomb bypass code with more than 31 leading ones");
    }
  }
  while (k-- > 0) {
    result += static_cast<uint32_t>(decodeBypass()) << k;
  }
  value = result;
  return StatusCode::Ok;
}

}  // namespace h264
