#include "common/macroblock/intra_border_padder.h"

#include "common/macroblock/mb_buffer16.h"

namespace h264 {

namespace {

/// The two outer sides and the outer corner of one quadrant, and its fills.
struct QuadrantRule {
  int block;
  int verticalSide;
  int horizontalSide;
  int corner;
  void (MbBuffer16::*diagonal)(int, bool);
  void (MbBuffer16::*fromVertical)(int);
  void (MbBuffer16::*fromHorizontal)(int);
  void (MbBuffer16::*fromCorner)(int);
};

constexpr QuadrantRule kQuadrants[4] = {
    {0, IntraBorderPadder::kAbove, IntraBorderPadder::kLeft, IntraBorderPadder::kAboveLeft,
     &MbBuffer16::fillQuadrantDiagonalAboveLeft, &MbBuffer16::fillQuadrantFromAbove, &MbBuffer16::fillQuadrantFromLeft,
     &MbBuffer16::fillQuadrantAboveLeftSample},
    {2, IntraBorderPadder::kAbove, IntraBorderPadder::kRight, IntraBorderPadder::kAboveRight,
     &MbBuffer16::fillQuadrantDiagonalAboveRight, &MbBuffer16::fillQuadrantFromAbove,
     &MbBuffer16::fillQuadrantFromRight, &MbBuffer16::fillQuadrantAboveRightSample},
    {8, IntraBorderPadder::kBelow, IntraBorderPadder::kLeft, IntraBorderPadder::kBelowLeft,
     &MbBuffer16::fillQuadrantDiagonalBelowLeft, &MbBuffer16::fillQuadrantFromBelow, &MbBuffer16::fillQuadrantFromLeft,
     &MbBuffer16::fillQuadrantBelowLeftSample},
    {10, IntraBorderPadder::kBelow, IntraBorderPadder::kRight, IntraBorderPadder::kBelowRight,
     &MbBuffer16::fillQuadrantDiagonalBelowRight, &MbBuffer16::fillQuadrantFromBelow,
     &MbBuffer16::fillQuadrantFromRight, &MbBuffer16::fillQuadrantBelowRightSample},
};

}  // namespace

StatusCode IntraBorderPadder::padMb(MbBuffer16& mb, int intraNeighbourMask) const {
  for (const QuadrantRule& rule : kQuadrants) {
    const bool vertical = intraNeighbourMask & rule.verticalSide;
    const bool horizontal = intraNeighbourMask & rule.horizontalSide;
    const bool corner = intraNeighbourMask & rule.corner;
    if (vertical && horizontal) {
      (mb.*rule.diagonal)(rule.block, corner);
    } else if (vertical) {
      (mb.*rule.fromVertical)(rule.block);
    } else if (horizontal) {
      (mb.*rule.fromHorizontal)(rule.block);
    } else if (corner) {
      (mb.*rule.fromCorner)(rule.block);
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
