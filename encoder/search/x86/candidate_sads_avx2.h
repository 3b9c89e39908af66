#pragma once

#include "encoder/search/candidate_sads.h"

namespace h264 {

/// The vector twin of candidateSadsPlain. Call only where hasAvx2() holds.
void candidateSadsAvx2(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                       int width, int height, uint32_t* sads);

/// The vector twin of byteCandidateSadsPlain, packing in the byte lanes' own layout. Call only where hasAvx2() holds.
bool candidateByteSadsAvx2(const int16_t* target, PackedTarget& packed, const int16_t* const* first, int width,
                           int height, uint32_t* sads);

/// The vector twin of quarterSadsPlain, and of byteQuarterSadsPlain on the packing above. Call only where hasAvx2()
/// holds.
void quarterSadsAvx2(const int16_t* target, const int16_t* base, const int* offsets, bool sides, int width, int height,
                     uint32_t* sads);
void quarterByteSadsAvx2(const PackedTarget& target, const int16_t* base, const int* offsets, bool sides, int width,
                         int height, uint32_t* sads);

/// The vector twin of chooseCandidatePlain. Call only where hasAvx2() holds.
int chooseCandidateAvx2(const uint32_t* distortion, const int32_t* columnBits, const int32_t* rowBits,
                        const int8_t* columns, const int8_t* rows, uint32_t factor, uint32_t& best);

}  // namespace h264
