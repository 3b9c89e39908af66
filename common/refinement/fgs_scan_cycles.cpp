// The cycles of a refinement slice: where each cycle ends in the luma, chroma AC and chroma DC scans.

#include <algorithm>

#include "common/refinement/fgs_coder_base.h"
#include "common/syntax/slice_header.h"

namespace h264 {

// Derives, for each luma cycle end, the last chroma AC position (runTab, 0 for none yet) and last
// chroma DC position (cycleTab). With count 2 and ends 3, 7, 15, the AC ends are 2, 3, 15 and the
// DC ends 1, 3, 3. The ends must rise to 15.
int FgsCoderBase::buildScanCycleTables(const int* vectorEnds, int* vectorEndsOut, int* runTab, int* cycleTab,
                                       int count) {
  int v = 0;
  int previousEnd = -1;
  int run = 0;
  int dc = -1;
  while (v < 16 && (v == 0 || previousEnd <= 14)) {
    vectorEndsOut[v] = vectorEnds[v];
    for (int i = previousEnd + 1; i <= vectorEnds[v]; ++i) {
      if (i == 0 || (i >= count && (i - count) % 2 == 0)) {
        dc = std::min(dc + 1, 3);
      }
      if (i > 0 && (i == count || (i > count && (i - count) % 3 == 1))) {
        run = std::min(run + 1, 15);
      }
    }
    runTab[v] = run;
    cycleTab[v] = dc;
    previousEnd = vectorEnds[v];
    ++v;
  }
  // The last cycle takes all chroma that is left, however far the spread got.
  runTab[v - 1] = 15;
  cycleTab[v - 1] = 3;
  return v;
}

int FgsCoderBase::buildCycleEnds(const SliceHeader& sliceHeader, int ends[16]) {
  const FgsVectorModeCopy& mode = sliceHeader.m_cFgsVectorMode;
  int count = 0;
  if (mode.fgs_coding_mode) {
    int sum = 0;
    for (unsigned v = 0; v < 16 && sum < 16; ++v) {
      const int length = static_cast<int>(mode.PosVect[v]);
      if (length <= 0) {
        break;
      }
      sum = std::min(sum + length, 16);
      ends[count++] = sum - 1;
    }
    // Lengths 3 and 5 give ends 2 and 7; this adds 15 so the whole scan is covered.
    if (count == 0 || ends[count - 1] < 15) {
      ends[count++] = 15;
    }
    return count;
  }
  // A group size of 6 gives ends 5, 11, 15; 0 is treated as 1.
  const int group = std::max(1, static_cast<int>(mode.GroupingSize));
  for (int end = group - 1;; end += group) {
    ends[count++] = std::min(end, 15);
    if (end >= 15) {
      break;
    }
  }
  return count;
}

}  // namespace h264
