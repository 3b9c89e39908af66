/*
 * Serves bit reads from a byte buffer through a left-aligned 64-bit window and steers those reads
 * across the fragments of a joined slice. init() clears the reader, records the buffer and the
 * fragment table and fills the window; refill() then tops it up whenever a peek or consume finds
 * too few bits. The count in m_uiBitsLeft, not the window, decides whether a read may go ahead.
 * The fragment methods work by changing that count and skipping forward, so the window stays valid
 * and the reader never moves backwards.
 */
#include "decoder/entropy/bit_read_buffer.h"

#include <algorithm>
#include <cstring>

namespace h264 {
namespace {

uint64_t loadBigEndian64(const uint8_t* bytes) {
  uint64_t word;
  // The copy avoids an unaligned 64-bit load, as the pointer may stand at any byte.
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// A zero byte would give 32, so callers pass non-zero bytes only.
int trailingZeroBits(uint8_t byte) {
  return std::countr_zero(static_cast<unsigned>(byte));
}

}  // namespace

StatusCode BitReadBuffer::init(const uint8_t* buffer, uint32_t bitLength, const uint32_t* fragmentCount,
                               const uint8_t* const* fragmentStarts) {
  m_pBuffer = m_pNext = m_pEnd = nullptr;
  m_ulWindow = 0;
  m_iWindowBits = 0;
  m_uiBitsLeft = m_uiBitsRead = 0;
  m_uiFragmentCount = 0;
  if (buffer == nullptr) {
    return fail(StatusCode::Failure, "bit reader started without a buffer");
  }
  m_pBuffer = m_pNext = buffer;
  m_pEnd = buffer + (bitLength + 7) / 8;
  m_uiBitsLeft = bitLength;
  m_uiBitLength = bitLength;
  if (fragmentCount == nullptr || fragmentStarts == nullptr) {
    m_uiFragmentCount = 1;
    m_apFragmentStarts[0] = buffer;
    m_auiFragmentSizes[0] = (bitLength + 7) / 8;
  } else {
    if (*fragmentCount > kMaxFragments) {
      return fail(StatusCode::Failure, "%u fragments in one refinement slice; at most %d", *fragmentCount,
                  kMaxFragments);
    }
    m_uiFragmentCount = *fragmentCount;
    for (uint32_t i = 0; i < m_uiFragmentCount; ++i) {
      m_apFragmentStarts[i] = fragmentStarts[i];
      m_auiFragmentSizes[i] = static_cast<uint32_t>(fragmentStarts[i + 1] - fragmentStarts[i]);
    }
  }
  refill();
  return StatusCode::Ok;
}

void BitReadBuffer::refill() {
  if (m_iWindowBits > 56) {
    return;
  }
  if (m_pEnd - m_pNext >= 8) {
    // Example: with 20 bits held, 44 are free, so 5 whole bytes are counted and the window stands
    // at 60. The 4 further bits that the OR brings in belong to the next byte; the next refill ORs
    // the same values over them, which changes nothing.
    m_ulWindow |= loadBigEndian64(m_pNext) >> m_iWindowBits;
    const int bytes = (64 - m_iWindowBits) >> 3;
    m_pNext += bytes;
    m_iWindowBits += bytes * 8;
    return;
  }
  // Fewer than 8 bytes remain, so single bytes are taken to avoid loading beyond m_pEnd.
  while (m_iWindowBits <= 56 && m_pNext < m_pEnd) {
    m_ulWindow |= static_cast<uint64_t>(*m_pNext++) << (56 - m_iWindowBits);
    m_iWindowBits += 8;
  }
  if (m_pNext == m_pEnd) {
    // Past the last byte the window holds zeros; reads are bounded by the bit count, not by the window.
    m_iWindowBits = 64;
  }
}

StatusCode BitReadBuffer::readPastEnd(int n) const {
  if (!s_bNoThrowMode) {
    throw ReadStop{};
  }
  return fail(StatusCode::EndOfBitstream, "read of %d bits with %u left in the NAL unit", n, m_uiBitsLeft);
}

StatusCode BitReadBuffer::readBytes(uint8_t* destination, uint32_t count) {
  // Works from any bit position; on failure the bytes already read stay in the destination.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    RETURN_IF_FAILED(getBits(value, 8));
    destination[i] = static_cast<uint8_t>(value);
  }
  return StatusCode::Ok;
}

StatusCode BitReadBuffer::getFragmentStarts(const uint8_t** destination, uint32_t& count) const {
  count = m_uiFragmentCount;
  // With a single fragment only the count is reported and the destination stays untouched.
  if (count != 1) {
    for (uint32_t i = 0; i < count; ++i) {
      destination[i] = m_apFragmentStarts[i];
    }
  }
  return StatusCode::Ok;
}

StatusCode BitReadBuffer::limitToFragment(uint32_t index) {
  if (m_uiFragmentCount <= 1) {
    return StatusCode::Ok;
  }
  if (index >= m_uiFragmentCount) {
    return fail(StatusCode::EndOfBitstream, "fragment %u of %u", index, m_uiFragmentCount);
  }
  uint64_t end = m_uiBitLength;
  if (index + 1 < m_uiFragmentCount) {
    // Example: if the next fragment starts 10 bytes in, the end is bit 80; with 24 bits read, 56
    // are left.
    const std::ptrdiff_t bytes = m_apFragmentStarts[index + 1] - m_pBuffer;
    end = bytes <= 0 ? 0 : std::min<uint64_t>(end, 8 * static_cast<uint64_t>(bytes));
  }
  if (end < m_uiBitsRead) {
    return fail(StatusCode::EndOfBitstream, "fragment %u ends before bit %u", index, m_uiBitsRead);
  }
  m_uiBitsLeft = static_cast<uint32_t>(end - m_uiBitsRead);
  return StatusCode::Ok;
}

StatusCode BitReadBuffer::enterFragment(uint32_t index) {
  if (m_uiFragmentCount <= 1) {
    // Without a table the fragments follow each other from byte boundaries.
    return skipBits(static_cast<uint32_t>(getBitsToByteBoundary()));
  }
  if (index >= m_uiFragmentCount) {
    return fail(StatusCode::EndOfBitstream, "fragment %u of %u", index, m_uiFragmentCount);
  }
  const std::ptrdiff_t bytes = m_apFragmentStarts[index] - m_pBuffer;
  const uint64_t start = bytes <= 0 ? 0 : 8 * static_cast<uint64_t>(bytes);
  if (start < m_uiBitsRead || start > m_uiBitLength) {
    return fail(StatusCode::EndOfBitstream, "fragment %u starts at bit %llu, the reader stands at %u", index,
                static_cast<unsigned long long>(start), m_uiBitsRead);
  }
  // Lifts the limit of the current fragment first, otherwise the skip to the next one would exceed
  // the bits left.
  m_uiBitsLeft = m_uiBitLength - m_uiBitsRead;
  RETURN_IF_FAILED(skipBits(static_cast<uint32_t>(start) - m_uiBitsRead));
  return limitToFragment(index);
}

StatusCode BitReadBuffer::getFragmentBitSizes(const uint8_t* const* starts, uint32_t* sizes, uint32_t count) {
  if (count < 2) {
    sizes[0] = m_uiBitsLeft;
    return StatusCode::Ok;
  }
  const uint32_t last = count - 1;
  // Trailing zero bytes follow the stop bit and do not count; the trimmed size stays in the member
  // for the loop below.
  while (m_auiFragmentSizes[last] > 0 && starts[last][m_auiFragmentSizes[last] - 1] == 0) {
    --m_auiFragmentSizes[last];
  }
  const uint8_t* endLast = starts[last] + m_auiFragmentSizes[last];  // just after its last non-zero byte
  const int tzLast = endLast > starts[last] ? trailingZeroBits(endLast[-1]) : 0;
  const uint8_t* lastOfFirst = starts[1] - 1;
  while (lastOfFirst > starts[0] && *lastOfFirst == 0) {
    --lastOfFirst;
  }
  const int tzFirst = *lastOfFirst != 0 ? trailingZeroBits(*lastOfFirst) : 0;
  // Distance in bits from the last set bit of fragment 0 to that of the last fragment. Example: 5
  // bytes apart with 3 and 1 trailing zero bits gives 40 + 3 - 1 = 42.
  const int64_t reduction = 8 * (endLast - lastOfFirst - 1) + tzFirst - tzLast;
  m_uiBitsLeft = reduction >= m_uiBitsLeft ? 0 : m_uiBitsLeft - static_cast<uint32_t>(reduction);
  // Starts at 1: the size of fragment 0 is what getBitsLeft() now reports. Example: a last
  // non-zero byte at offset 2 with 4 trailing zero bits gives 16 + 8 - 4 = 20 bits.
  for (uint32_t k = 1; k < count; ++k) {
    const uint8_t* byte = starts[k] + m_auiFragmentSizes[k];
    while (byte > starts[k] && byte[-1] == 0) {
      --byte;
    }
    sizes[k] =
        byte == starts[k] ? 0 : static_cast<uint32_t>(8 * (byte - 1 - starts[k]) + 8 - trailingZeroBits(byte[-1]));
  }
  return StatusCode::Ok;
}

}  // namespace h264
