#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "common/base/status.h"

namespace h264 {

/// Reads the RBSP of one NAL unit, most significant bit first.
///
/// The bits are served from a 64-bit window that is refilled 8 bytes at a time, so the common read is a compare, a
/// shift and a subtraction. Bits beyond the end of the buffer read as zero in peekBits(), but only `getBitsLeft()`
/// bits may be consumed. A read past the end returns StatusCode::EndOfBitstream; only while a progressive-refinement
/// slice decoder has switched the throwing mode on (s_bNoThrowMode false) does it throw ReadStop instead, which that
/// decoder catches to end a slice at its budget.
///
/// The reader also keeps the table of fragment starts of a refinement slice whose fragments were joined into one
/// buffer, so that one reader per fragment can be set up.
class BitReadBuffer {
public:
  /// Thrown by a multi-bit read past the end while the throwing mode is on.
  struct ReadStop {};

  static constexpr int kMaxFragments = 12;

  /// True (the default) makes a read past the end return EndOfBitstream. A progressive-refinement slice decoder sets
  /// it to its slice's cycle-aligned-fragment flag and must set it back to true when the slice is done.
  static inline bool s_bNoThrowMode = true;

  BitReadBuffer() = default;
  virtual ~BitReadBuffer() = default;
  BitReadBuffer(const BitReadBuffer&) = delete;
  BitReadBuffer& operator=(const BitReadBuffer&) = delete;

  /// Starts on `bitLength` bits of `buffer`. `fragmentCount` and `fragmentStarts` (count + 1 pointers, the last the end
  /// of the last fragment) are optional. A null buffer fails and leaves the reader empty.
  StatusCode init(const uint8_t* buffer, uint32_t bitLength, const uint32_t* fragmentCount = nullptr,
                  const uint8_t* const* fragmentStarts = nullptr);

  /// `n` from 1 to 32 bits, right-aligned.
  StatusCode getBits(uint32_t& value, int n) {
    if (static_cast<uint32_t>(n) > m_uiBitsLeft) [[unlikely]] {
      return readPastEnd(n);
    }
    value = peekBits(n);
    consume(n);
    return StatusCode::Ok;
  }

  /// One bit. Past the end it returns EndOfBitstream in both modes.
  StatusCode getBit(uint32_t& value) {
    if (m_uiBitsLeft == 0) [[unlikely]] {
      return fail(StatusCode::EndOfBitstream, "read past the end of the NAL unit");
    }
    value = peekBits(1);
    consume(1);
    return StatusCode::Ok;
  }

  /// NotEnoughBits when `n` exceeds the bits left.
  StatusCode skipBits(uint32_t n) {
    if (n > m_uiBitsLeft) [[unlikely]] {
      return fail(StatusCode::NotEnoughBits, "skip of %u bits with %u left", n, m_uiBitsLeft);
    }
    while (n > 32) {
      consume(32);
      n -= 32;
    }
    consume(static_cast<int>(n));
    return StatusCode::Ok;
  }

  /// `count` successive 8-bit reads.
  StatusCode readBytes(uint8_t* destination, uint32_t count);

  uint32_t getBitsLeft() const { return m_uiBitsLeft; }
  /// The stop bit counts as a bit.
  bool hasMoreThanOneBit() const { return m_uiBitsLeft > 1; }
  /// Bits consumed since init().
  uint32_t getBitsRead() const { return m_uiBitsRead; }
  /// Bits up to the next byte boundary of the payload (0 when aligned).
  int getBitsToByteBoundary() const { return static_cast<int>((8 - (m_uiBitsRead & 7)) & 7); }

  /// Up to 32 bits ahead without consuming them; bits after the end of the buffer are zero.
  uint32_t peekBits(int n) {
    if (m_iWindowBits < n) {
      refill();
    }
    return static_cast<uint32_t>(m_ulWindow >> (64 - n));
  }
  /// The next 32 bits, left-aligned.
  uint32_t peek32() {
    if (m_iWindowBits < 32) {
      refill();
    }
    return static_cast<uint32_t>(m_ulWindow >> 32);
  }
  /// Consumes `n` (0..32) bits that the caller has checked against getBitsLeft() and peeked.
  void consume(int n) {
    if (m_iWindowBits < n) {
      refill();
    }
    m_ulWindow = n == 0 ? m_ulWindow : m_ulWindow << n;
    m_iWindowBits -= n;
    m_uiBitsLeft -= static_cast<uint32_t>(n);
    m_uiBitsRead += static_cast<uint32_t>(n);
  }

  /// Fails for a read of `n` bits that does not fit, or throws ReadStop in throwing mode.
  StatusCode readPastEnd(int n) const;

  StatusCode getFragmentStarts(const uint8_t** destination, uint32_t& count) const;
  /// The reads end where fragment `index` of the joined buffer ends (the last fragment: at the end of the data);
  /// a fragment cut short so ends its reads instead of reading on into the next fragment. Fails for an index past
  /// the fragments or behind what was read already. Nothing without a table of fragments.
  StatusCode limitToFragment(uint32_t index);
  /// Moves to the first bit of fragment `index` (skipping what is left of the current one) and limits the reads to
  /// it. Without a table of fragments, the next fragment starts at the next byte boundary.
  StatusCode enterFragment(uint32_t index);
  /// Bit sizes of the fragments up to and including their stop bits; with two or more fragments this reader is
  /// trimmed to end at the end of fragment 0.
  StatusCode getFragmentBitSizes(const uint8_t* const* starts, uint32_t* sizes, uint32_t count);

  /// The first byte not yet consumed whole (for byte-aligned reads).
  const uint8_t* getBuffer() const { return m_pBuffer; }

private:
  void refill();

  const uint8_t* m_pBuffer = nullptr;
  const uint8_t* m_pNext = nullptr;  ///< first byte not yet in the window
  const uint8_t* m_pEnd = nullptr;   ///< end of the bytes that hold the bit length
  uint64_t m_ulWindow = 0;           ///< unread bits, left-aligned
  int m_iWindowBits = 0;
  uint32_t m_uiBitsLeft = 0;
  uint32_t m_uiBitsRead = 0;
  uint32_t m_uiBitLength = 0;  ///< the bits of the whole buffer, whatever a fragment limit leaves
  uint32_t m_uiFragmentCount = 0;
  std::array<uint32_t, kMaxFragments> m_auiFragmentSizes{};
  std::array<const uint8_t*, kMaxFragments> m_apFragmentStarts{};
};

}  // namespace h264
