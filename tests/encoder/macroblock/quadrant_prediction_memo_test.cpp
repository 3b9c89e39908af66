#include "encoder/macroblock/quadrant_prediction_memo.h"

#include <functional>

#include <gtest/gtest.h>

#include "encoder/macroblock/mb_trial_data.h"

namespace h264 {
namespace {

constexpr MotionVector kVector{5, -3};
constexpr MotionVector kOther{9, 9};

/// A trial whose list 0 uses reference 1 with `kVector` everywhere and whose list 1 is unused (its vectors are noise).
void setUniformMotion(MbTrialData& trial, int mode) {
  trial.clear();
  trial.mb().m_iMbMode = mode;
  trial.m_acMotion[0].setRefIdxAll(1);
  trial.m_acMotion[0].setAll(kVector);
  trial.m_acMotion[1].setRefIdxAll(-1);
  trial.m_acMotion[1].setAll(kOther);
}

void fillPattern(MbBuffer16& buffer, int seed) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      buffer.luma().row(y)[x] = static_cast<int16_t>(seed + 16 * y + x);
    }
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      buffer.cb().row(y)[x] = static_cast<int16_t>(seed + 500 + 8 * y + x);
      buffer.cr().row(y)[x] = static_cast<int16_t>(seed + 700 + 8 * y + x);
    }
  }
}

/// Whether quadrant q of `a` and `b` agree in luma and both chroma planes.
bool sameQuadrant(MbBuffer16& a, MbBuffer16& b, int q) {
  const int x0 = 8 * (q & 1);
  const int y0 = 8 * (q >> 1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (a.luma().row(y0 + y)[x0 + x] != b.luma().row(y0 + y)[x0 + x]) {
        return false;
      }
    }
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      if (a.cb().row(y0 / 2 + y)[x0 / 2 + x] != b.cb().row(y0 / 2 + y)[x0 / 2 + x] ||
          a.cr().row(y0 / 2 + y)[x0 / 2 + x] != b.cr().row(y0 / 2 + y)[x0 / 2 + x]) {
        return false;
      }
    }
  }
  return true;
}

// The prediction of a 16x16 candidate serves every later candidate that predicts a quadrant with the same reference
// and vectors, of whatever shape; vectors the quadrant's shape does not use, and those of an unused list, do not
// matter, and any other difference misses.
TEST(QuadrantPredictionMemoTest, AQuadrantIsFoundByTheMotionItIsPredictedWith) {
  auto stored = std::make_unique<MbTrialData>();
  setUniformMotion(*stored, kMb16x16);
  fillPattern(*stored, 0);
  QuadrantPredictionMemo memo;
  for (int q = 0; q < 4; ++q) {
    memo.store(stored->mb(), kMb16x16, q, true, true, *stored);
  }

  struct Probe {
    const char* name;
    int mode;  // as the caller predicts: kMb8x8 for the sub-block trials
    int q;
    bool inference;
    std::function<void(MbTrialData&)> change;
    bool found;
  };
  const int b3 = 10;  // first 4x4 block of quadrant 3
  const int b1 = 2;   // of quadrant 1
  const Probe probes[] = {
      {"sub 8x8", kMb8x8, 3, true, [](MbTrialData& t) { t.mb().m_aiSubMbMode[3] = kSubMb8x8; }, true},
      {"sub 8x4, unused vectors differ", kMb8x8, 1, true,
       [&](MbTrialData& t) {
         t.mb().m_aiSubMbMode[1] = kSubMb8x4;
         t.m_acMotion[0].setMv(kOther, b1 + 1);
         t.m_acMotion[0].setMv(kOther, b1 + 5);
       },
       true},
      {"sub 4x4, one vector differs", kMb8x8, 1, true,
       [&](MbTrialData& t) {
         t.mb().m_aiSubMbMode[1] = kSubMb4x4;
         t.m_acMotion[0].setMv(kOther, b1 + 1);
       },
       false},
      {"another reference", kMb8x8, 3, true, [](MbTrialData& t) { t.m_acMotion[0].setRefIdx8x8(2, b3); }, false},
      {"list 1 used", kMb8x8, 3, true, [](MbTrialData& t) { t.m_acMotion[1].setRefIdx8x8(1, b3); }, false},
      {"16x8, the lower partition elsewhere", kMb16x8, 3, true,
       [](MbTrialData& t) { t.m_acMotion[0].setMv(kOther, 8); }, false},
      {"B_Skip, corner vector with inference", kMbSkip, 3, true,
       [&](MbTrialData& t) { t.m_acMotion[0].setMv(kOther, b3 + 5); }, true},
      {"B_Skip, the same without inference", kMbSkip, 3, false,
       [&](MbTrialData& t) { t.m_acMotion[0].setMv(kOther, b3 + 5); }, false},
      {"intra", kMbIntraNxN, 0, true, [](MbTrialData&) {}, false},
  };
  auto probe = std::make_unique<MbTrialData>();
  for (const Probe& p : probes) {
    setUniformMotion(*probe, p.mode == kMb8x8 ? kMbSkip : p.mode);  // sub-block trials keep mode 0 in their record
    p.change(*probe);
    fillPattern(*probe, 3000);
    EXPECT_EQ(memo.fetch(probe->mb(), p.mode, p.q, true, p.inference, *probe), p.found) << p.name;
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(sameQuadrant(*probe, *stored, q), p.found && q == p.q) << p.name << ", quadrant " << q;
    }
  }

  // All four or nothing.
  setUniformMotion(*probe, kMb16x8);
  fillPattern(*probe, 3000);
  EXPECT_TRUE(memo.fetchAll(probe->mb(), kMb16x8, true, true, *probe));
  probe->m_acMotion[0].setMv(kOther, 8);
  fillPattern(*probe, 3000);
  EXPECT_FALSE(memo.fetchAll(probe->mb(), kMb16x8, true, true, *probe));
  EXPECT_FALSE(sameQuadrant(*probe, *stored, 0));
}

}  // namespace
}  // namespace h264
