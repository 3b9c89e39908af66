#pragma once

#include "encoder/search/candidate_sads.h"

namespace h264 {

/// The vector twin of candidateSadsPlain. Call only where hasAvx2() holds.
void candidateSadsAvx2(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                       int width, int height, uint32_t* sads);

/// The same where every prediction sample lies in 0..255 (the caller vouches for it; the target is tested).
void candidateByteSadsAvx2(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                           int width, int height, uint32_t* sads);

/// The vector twin of quarterSadsPlain, and the same where every block sample lies in 0..255 (the caller vouches for
/// it; the target is tested). Call only where hasAvx2() holds.
void quarterSadsAvx2(const int16_t* target, const int16_t* base, const int* offsets, bool sides, int width, int height,
                     uint32_t* sads);
void quarterByteSadsAvx2(const int16_t* target, const int16_t* base, const int* offsets, bool sides, int width,
                         int height, uint32_t* sads);

/// The vector twin of chooseCandidatePlain. Call only where hasAvx2() holds.
int chooseCandidateAvx2(const uint32_t* distortion, const int32_t* columnBits, const int32_t* rowBits,
                        const int8_t* columns, const int8_t* rows, uint32_t factor, uint32_t& best);

}  // namespace h264
