/*
 * Holds the constant data behind CABAC: the arithmetic coder's range and state-transition tables,
 * and the numbers that select a context for a syntax element. The coder indexes the first two
 * tables by pStateIdx, which CabacContextState keeps above the valMPS bit. A context index is a
 * sum: the element's base, plus a block category offset for residual data, plus an increment from
 * neighbours, bin number or scan position. Encoder and decoder must form the same sum, or their
 * models drift apart and the rest of the slice decodes wrongly.
 */
#pragma once

#include <array>
#include <cstdint>

namespace h264 {

// The tables of CABAC (H.264 clause 9.3) that the encoder and the decoder both use.

/// rangeTabLPS of H.264 Table 9-44 by pStateIdx and qCodIRangeIdx, and transIdxLPS of Table 9-45 (transIdxMPS is
/// min(pStateIdx + 1, 62)).
inline constexpr std::array<std::array<uint8_t, 4>, 64> kCabacRangeLps = {{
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

// Next pStateIdx after a least probable symbol, indexed by the bare state and not by m_ucState,
// which also carries valMPS: state 5 goes to 4, state 62 to 38. State 0 stays at 0; the standard
// flips valMPS there, which this table cannot express. State 63 maps to itself and is never
// produced by init, whose clamp to 1..126 gives 62 at most.
inline constexpr std::array<uint8_t, 64> kCabacNextStateLps = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

/// ctxIdx offsets and increments of the macroblock-layer elements.
namespace cabac {

// ctxIdx offsets of H.264 Table 9-34.
inline constexpr int kCtxMbTypeI = 3;
inline constexpr int kCtxSkipP = 11;
inline constexpr int kCtxMbTypeP = 14;
// Contexts for an intra mb_type inside a P slice, coded after the prefix at kCtxMbTypeP;
// kCtxMbTypeSuffixB does the same for B slices.
inline constexpr int kCtxMbTypeSuffixP = 17;
inline constexpr int kCtxSubMbTypeP = 21;
inline constexpr int kCtxSkipB = 24;
inline constexpr int kCtxMbTypeB = 27;
inline constexpr int kCtxMbTypeSuffixB = 32;
inline constexpr int kCtxSubMbTypeB = 36;
inline constexpr int kCtxMvdX = 40;
// Seven contexts after kCtxMvdX, so the horizontal increments 0..6 use 40..46 and do not reach the
// vertical ones.
inline constexpr int kCtxMvdY = 47;
inline constexpr int kCtxRefIdx = 54;
inline constexpr int kCtxDeltaQp = 60;
inline constexpr int kCtxIntraChroma = 64;
inline constexpr int kCtxPrevIntraMode = 68;
inline constexpr int kCtxRemIntraMode = 69;
inline constexpr int kCtxMbField = 70;
inline constexpr int kCtxCbpLuma = 73;
inline constexpr int kCtxCbpChroma = 77;
inline constexpr int kCtxCodedBlockFlag = 85;
inline constexpr int kCtxTransform8x8 = 399;

// Block categories of Table 9-42 and their context offsets (Table 9-40) for categories 0..4; category 5 (luma 8x8)
// has ranges of its own and no coded_block_flag in 4:2:0.
enum CabacBlockCategory : int {
  kCatLumaDc = 0,
  kCatLumaAc = 1,
  kCatLuma4x4 = 2,
  kCatChromaDc = 3,
  kCatChromaAc = 4,
  // Must not index the three offset arrays below, which end at category 4.
  kCatLuma8x8 = 5
};
// Four contexts per category: chroma AC with increment 3 gives 85 + 16 + 3 = 104, the last one
// before kCtxSignificanceFrame.
inline constexpr int kCodedBlockFlagOffset[5] = {0, 4, 8, 12, 16};
// Serves the significance and the last-coefficient bases alike, frame and field. The steps follow
// the number of coded positions: 15, 14, 15, 3 and 14, together 61, which is the distance from 105
// to 166.
inline constexpr int kSignificanceOffset[5] = {0, 15, 29, 44, 47};
// Ten contexts per category except chroma DC, which has nine.
inline constexpr int kLevelOffset[5] = {0, 10, 20, 30, 39};
inline constexpr int kCtxSignificanceFrame = 105;
inline constexpr int kCtxLastFrame = 166;
inline constexpr int kCtxSignificanceField = 277;
inline constexpr int kCtxLastField = 338;
inline constexpr int kCtxLevel = 227;
inline constexpr int kCtxSignificance8x8Frame = 402;
inline constexpr int kCtxLast8x8Frame = 417;
inline constexpr int kCtxLevel8x8 = 426;
inline constexpr int kCtxSignificance8x8Field = 436;
inline constexpr int kCtxLast8x8Field = 451;

// Table 9-43: ctxIdxInc of significant_coeff_flag (frame and field coded) and last_significant_coeff_flag of 8x8
// blocks by scan position.
inline constexpr uint8_t kSignificance8x8Frame[63] = {
    0, 1, 2,  3,  4,  5,  5, 4, 4, 3, 3,  4,  4, 4, 5, 5,  4,  4,  4,  4, 3, 3,  6,  7, 7,  7,  8,  9,  10, 9,  8, 7,
    7, 6, 11, 12, 13, 11, 6, 7, 8, 9, 14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12};
// Field scanning visits the coefficients in another order, so positions group differently:
// position 2 has increment 1 here and 2 in the frame table. Both tables peak at 14, filling 15
// contexts from their base.
inline constexpr uint8_t kSignificance8x8Field[63] = {0, 1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7,  8,  4,  5,
                                                      6, 9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11,
                                                      9, 9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10, 8,  13, 13, 9,
                                                      9, 10, 10, 8,  13, 13, 9,  9,  10, 10, 14, 14, 14, 14, 14};
// Shared by frame and field blocks, which differ only in the base: position 16 has increment 2,
// hence context 419 or 453. There are 63 entries because the 64th coefficient is inferred and has
// no flags.
inline constexpr uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                         2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                         4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

}  // namespace cabac

}  // namespace h264
