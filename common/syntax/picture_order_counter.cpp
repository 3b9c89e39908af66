/*
 * Converts between the picture order count syntax of slice headers and the field order counts.
 * derivePoc() chooses one of three methods by pic_order_cnt_type and carries state from picture to
 * picture: the last reference picture's MSB and LSB for type 0, the frame number and its
 * accumulated offset for types 1 and 2. Headers therefore have to arrive in decoding order.
 * writePocSyntax() goes the other way and uses members of its own: the POC base, the LSB width and
 * the bottom field offset.
 */
#include "common/syntax/picture_order_counter.h"

#include <climits>
#include <numeric>

#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

// The syntax allows offsets whose sums leave 32 bits: sums are taken in 64 bits and the counts wrap as they are stored.
int32_t wrapped(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int32_t cycleSum(const SequenceParameterSet& sps) {
  // The int64_t start value makes accumulate() add in 64 bits.
  return wrapped(std::accumulate(sps.offset_for_ref_frame.begin(), sps.offset_for_ref_frame.end(), int64_t{0}));
}

}  // namespace

StatusCode PictureOrderCounter::applySps(const SequenceParameterSet& sps) {
  switch (sps.pic_order_cnt_type) {
    case 0:
      m_iPrevPicOrderCntMsb = 0;
      m_iPrevPicOrderCntLsb = 0;
      m_iMaxPicOrderCntLsb = 1 << sps.log2_max_pic_order_cnt_lsb;
      return StatusCode::Ok;
    case 1:
      m_iFrameNumOffset = 0;
      m_iExpectedDeltaPerPicOrderCntCycle = cycleSum(sps);
      return StatusCode::Ok;
    case 2:
      m_iFrameNumOffset = 0;
      return StatusCode::Ok;
    default:
      return fail(StatusCode::Failure, "pic_order_cnt_type is %u; at most 2", sps.pic_order_cnt_type);
  }
}

StatusCode PictureOrderCounter::derivePoc(SliceHeader& header) {
  const SequenceParameterSet& sps = header.getSps();
  const bool idr = header.isIdrNalUnit();
  // An H.264 IDR picture always restarts the count; a scalable one when its access unit does.
  const bool reset = header.nal_unit_type == 5 || (idr && header.m_bPocReset);
  const bool reference = header.nal_ref_idc != 0;
  const PictureStructure structure = header.getPictureStructure();
  if (reset) {
    RETURN_IF_FAILED(applySps(sps));
  }
  // The ranges come from the slice's own set, whichever set the last IDR picture had.
  const int64_t maxFrameNum = int64_t{1} << sps.log2_max_frame_num;

  switch (sps.pic_order_cnt_type) {
    case 0: {  // Clause 8.2.1.1.
      m_iMaxPicOrderCntLsb = 1 << sps.log2_max_pic_order_cnt_lsb;
      const int32_t lsb = static_cast<int32_t>(header.pic_order_cnt_lsb);
      const int32_t half = m_iMaxPicOrderCntLsb >> 1;
      int32_t msb = m_iPrevPicOrderCntMsb;
      // The LSB wraps, so the MSB is chosen to bring the count nearest to the previous reference
      // picture. With a range of 16 and a previous MSB 0 and LSB 14, an LSB of 2 is 12 lower, at
      // least half, so the MSB becomes 16 and the count 18.
      if (m_iPrevPicOrderCntLsb - lsb >= half) {
        msb += m_iMaxPicOrderCntLsb;
      } else if (lsb - m_iPrevPicOrderCntLsb > half) {
        msb -= m_iMaxPicOrderCntLsb;
      }
      // Later pictures measure from the last reference picture, so a non-reference picture must
      // not move this state.
      if (reference) {
        m_iPrevPicOrderCntMsb = msb;
        m_iPrevPicOrderCntLsb = lsb;
      }
      const int32_t poc = msb + lsb;
      if (structure == PictureStructure::Frame) {
        header.m_iTopFieldPoc = poc;
        header.m_iBottomFieldPoc = wrapped(int64_t{poc} + header.delta_pic_order_cnt_bottom);
      } else if (structure == PictureStructure::TopField) {
        header.m_iTopFieldPoc = poc;
      } else {
        header.m_iBottomFieldPoc = poc;
      }
      return StatusCode::Ok;
    }
    case 1: {  // Clause 8.2.1.2.
      m_iExpectedDeltaPerPicOrderCntCycle = cycleSum(sps);
      if (idr) {
        m_iFrameNumOffset = 0;
      } else if (static_cast<int32_t>(header.frame_num) < m_iPrevFrameNum) {
        m_iFrameNumOffset += static_cast<int32_t>(maxFrameNum);
      }
      m_iPrevFrameNum = static_cast<int32_t>(header.frame_num);
      const int64_t cycle = sps.num_ref_frames_in_pic_order_cnt_cycle;
      // A cycle length of 0 gives 0 here, which also keeps the divisions below from being reached.
      int64_t absFrameNum = cycle != 0 ? int64_t{m_iFrameNumOffset} + header.frame_num : 0;
      if (!reference && absFrameNum > 0) {
        --absFrameNum;
      }
      int64_t expected = 0;
      if (absFrameNum > 0) {
        // Whole cycles are added as a product, the rest offset by offset. With the offsets 2 and 4
        // and absFrameNum 4, one whole cycle gives 6 and inCycle is 1, so 2 and 4 are added and
        // the result is 12.
        const int64_t inCycle = (absFrameNum - 1) % cycle;
        expected = wrapped((absFrameNum - 1) / cycle * m_iExpectedDeltaPerPicOrderCntCycle);
        for (int64_t i = 0; i <= inCycle; ++i) {
          expected += sps.offset_for_ref_frame[static_cast<std::size_t>(i)];
        }
      }
      if (!reference) {
        expected += sps.offset_for_non_ref_pic;
      }
      const auto top = static_cast<int32_t>(expected + header.delta_pic_order_cnt[0]);
      if (structure == PictureStructure::Frame) {
        header.m_iTopFieldPoc = top;
        header.m_iBottomFieldPoc = top + sps.offset_for_top_to_bottom_field + header.delta_pic_order_cnt[1];
      } else if (structure == PictureStructure::TopField) {
        header.m_iTopFieldPoc = top;
      } else {
        header.m_iBottomFieldPoc =
            static_cast<int32_t>(expected + sps.offset_for_top_to_bottom_field + header.delta_pic_order_cnt[0]);
      }
      return StatusCode::Ok;
    }
    case 2: {  // Clause 8.2.1.3.
      int32_t count = 0;
      if (idr) {
        m_iFrameNumOffset = 0;
      } else {
        if (static_cast<int32_t>(header.frame_num) < m_iPrevFrameNum) {
          m_iFrameNumOffset += static_cast<int32_t>(maxFrameNum);
        }
        // Counts follow decoding order in steps of two, with a non-reference picture one lower:
        // offset 16 and frame_num 3 give 38 or 37.
        count = wrapped(2 * (int64_t{m_iFrameNumOffset} + header.frame_num) - (reference ? 0 : 1));
      }
      // prevFrameNum is the frame_num of the previous picture, reference or not.
      m_iPrevFrameNum = static_cast<int32_t>(header.frame_num);
      if (structure != PictureStructure::BottomField) {
        header.m_iTopFieldPoc = count;
      }
      if (structure != PictureStructure::TopField) {
        header.m_iBottomFieldPoc = count;
      }
      return StatusCode::Ok;
    }
    default:
      return fail(StatusCode::Failure, "pic_order_cnt_type is %u; at most 2", sps.pic_order_cnt_type);
  }
}

StatusCode PictureOrderCounter::writePocSyntax(SliceHeader& header, int poc) {
  if (poc == INT_MAX) {
    return fail(StatusCode::Failure, "a picture without a POC");
  }
  // `poc` belongs to the frame; its bottom field counts one later.
  poc += header.bottom_field_flag ? 1 : 0;
  if (header.isIdrNalUnit()) {
    // Taken at an IDR unit only and kept for the slices that follow, as is the base.
    m_iLog2MaxPocLsb = static_cast<int32_t>(header.getSps().log2_max_pic_order_cnt_lsb);
    if (header.m_bPocReset) {
      m_iPocBase = poc;
    }
  }
  poc -= m_iPocBase;
  const PictureStructure structure = header.getPictureStructure();
  if (structure == PictureStructure::BottomField) {
    header.m_iBottomFieldPoc = poc;
  } else {
    header.m_iTopFieldPoc = poc;
    if (structure == PictureStructure::Frame) {
      // Without pic_order_present_flag the slice header carries no bottom delta, so both fields
      // must get the same count.
      const int delta = header.getPps().pic_order_present_flag ? m_iBottomFieldOffset : 0;
      header.m_iBottomFieldPoc = poc + delta;
      header.delta_pic_order_cnt_bottom = delta;
    }
  }
  // The mask also suits negative counts: with 4 bits, 18 gives 2 and -2 gives 14.
  header.pic_order_cnt_lsb = static_cast<unsigned>(poc) & ((1u << m_iLog2MaxPocLsb) - 1);
  return StatusCode::Ok;
}

}  // namespace h264
