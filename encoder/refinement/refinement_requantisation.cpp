// The requantisation of a picture for its next refinement layer (members of RQFGSEncoder).

#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/kernels/inverse_transform.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/picture/frame.h"
#include "common/refinement/fgs_mb_state.h"
#include "common/refinement/refinement_quantiser.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/refinement/rq_fgs_encoder.h"

namespace h264 {

namespace {

/// Cost of a new level of magnitude 1 by the zero levels before it (4x4 and 8x8 blocks); above 1 costs 100.
int runCost4x4(int run) {
  // A level that follows six or more zeros costs 0, so a block whose only new level is a lone 1
  // far up the scan is the cheapest to drop; with no zeros before it the same level costs 3.
  static constexpr int kCost[6] = {3, 2, 2, 1, 1, 1};
  return run < 6 ? kCost[run] : 0;
}
// Each run of the 4x4 table spans four runs here: runs 0 to 3 cost 3, 4 to 11 cost 2, 12 to 23
// cost 1, and from 24 on the cost is 0.
int runCost8x8(int run) {
  return run < 4 ? 3 : run < 12 ? 2 : run < 24 ? 1 : 0;
}

/// Adds the cost of the new levels of a block (positions not significant below, in scan order `scan` from `first`)
/// and reports whether any is non-zero.
bool blockCost(const int16_t* levels, const uint8_t* significant, const uint8_t* scan, int first, int count,
               bool eightByEight, int& cost) {
  int run = 0;
  bool any = false;
  for (int k = first; k < count; ++k) {
    const int i = scan[k];
    // Coefficients the quality below already holds neither lengthen nor end a run, and their
    // refinements add no cost: only new levels decide whether a block is dropped.
    if (significant[i] != 0) {
      continue;
    }
    if (levels[i] == 0) {
      ++run;
      continue;
    }
    any = true;
    // The cost adds to what the caller passes in, so several blocks can share one sum. New levels
    // 0, 0, 1, 0, -1 in a 4x4 block cost 2 + 2 = 4. The 100 exceeds every threshold used below, so
    // a block with a level above magnitude 1 is never dropped for cost.
    cost += std::abs(levels[i]) > 1 ? 100 : eightByEight ? runCost8x8(run) : runCost4x4(run);
    run = 0;
  }
  return any;
}

// Walks coefficient indices, not scan positions, so it serves 4x4 and 8x8 blocks alike. Levels at
// significant positions stay, because they refine coefficients that the quality below has already
// coded.
void clearNewLevels(int16_t* levels, const uint8_t* significant, int count) {
  for (int i = 0; i < count; ++i) {
    if (significant[i] == 0) {
      levels[i] = 0;
    }
  }
}

}  // namespace

// Builds the refinement target in the caller's residual picture, overwriting it, then fills the
// levels of each macroblock record from it. It needs the records that prepareRefinementRecords set
// up, and the prediction in its final state.
StatusCode RQFGSEncoder::requantisePicture() {
  if (m_cInput.residual == nullptr || m_cInput.source == nullptr || m_cInput.prediction == nullptr ||
      !m_pBaseRefFrame) {
    return fail(StatusCode::Failure, "refinement requantisation without residual, source or prediction pictures");
  }
  const PictureStructure structure = m_pSliceHeader->getPictureStructure();
  // The target: the residual of the prediction, less the inter-layer residual the macroblocks predict from (the
  // base-reference frame holds only that). The quantiser takes off what the quality coded so far carries.
  Frame* residual = m_cInput.residual;
  Frame* source = m_cInput.source;
  Frame* prediction = m_cInput.prediction;
  Frame* reference = m_pBaseRefFrame.get();
  // For a field, the local pointers move on to the field children of all four frames. The release
  // at the end therefore goes through the members again, which still name the whole frames.
  if (structure != PictureStructure::Frame) {
    for (Frame* frame : {residual, source, prediction, reference}) {
      RETURN_IF_FAILED(frame->createFieldChild(structure));
    }
    residual = residual->getPictureOfStructure(structure);
    source = source->getPictureOfStructure(structure);
    prediction = prediction->getPictureOfStructure(structure);
    reference = reference->getPictureOfStructure(structure);
  }
  PictureBuffer16& target = residual->getFullSamplePicture();
  target.subtractPictures(source->getFullSamplePicture(), prediction->getFullSamplePicture());
  // Works in place on the difference just formed: a source sample of 120 with prediction 100 and
  // an inter-layer residual of 5 leaves a target of 15.
  target.subtractPictures(target, reference->getFullSamplePicture());

  // A macroblock whose QP the stream does not hold yet (the quality below coded no residual there) is coded afresh at
  // the QP and transform that cost least; its delta QP and transform flag are then written. The candidates are
  // costed as in a slice of the base's type.
  SliceHeader& sh = *m_pRefinementHeader;
  MacroblockEncoder* encoder = m_cCollaborators.mbEncoder;
  // The refinement header carries slice type 3 since preparePicture, so without this scope the
  // encoder would cost its candidates under that type. The scope lasts until the method returns.
  const BaseTypeScope baseType(sh, *m_pSliceHeader, encoder != nullptr);
  if (encoder != nullptr) {
    RETURN_IF_FAILED(encoder->prepareSlice(sh));
  }
  RETURN_IF_FAILED(m_pCurrMbData->prepareSlice(*m_pSliceHeader, MbAccessMode::Read));
  RETURN_IF_FAILED(m_cMbData.prepareSlice(sh, MbAccessMode::Read));
  const int sliceQp = std::clamp(sh.getPps().pic_init_qp + sh.slice_qp_delta, 0, 51);
  for (uint32_t y = 0; y < m_uiHeightMbs; ++y) {
    for (uint32_t x = 0; x < m_uiWidthMbs; ++x) {
      MacroblockNeighbourhood* base = nullptr;
      MacroblockNeighbourhood* refinement = nullptr;
      RETURN_IF_FAILED(m_pCurrMbData->prepareMacroblock(base, static_cast<int>(y), static_cast<int>(x)));
      RETURN_IF_FAILED(m_cMbData.prepareMacroblock(refinement, static_cast<int>(y), static_cast<int>(x)));
      // Moves the target's layout to this macroblock. requantiseMb loads its samples without
      // giving coordinates, so it relies on this position.
      RETURN_IF_FAILED(target.layout().setMacroblock(static_cast<int>(y), static_cast<int>(x), false));
      const MacroblockData& b = base->current();
      const bool qpKnown = (m_pStore[y * m_uiWidthMbs + x].uiFlags & FgsMbState::kQpFixed) != 0;
      // The QP search runs just for macroblocks whose QP is still open. Without a macroblock
      // encoder, and for PCM and Intra16x16, the QP stays tied to the quality below, 6 lower.
      if (encoder == nullptr || qpKnown || b.isPcm() || b.isIntra16x16()) {
        RETURN_IF_FAILED(requantiseMb(*refinement, *base, *residual));
      } else {
        MacroblockData& r = refinement->current();
        // Read before the search and written back after it, so the record keeps its residual
        // prediction flag whatever the search leaves there.
        const bool residualPrediction = r.getResidualPredictionFlag();
        r.m_ucQp = static_cast<uint8_t>(sliceQp);
        RETURN_IF_FAILED(encoder->recodeResidualWithQpSearch(*refinement, *base, *r.m_pCoeff, *m_cInput.residual,
                                                             m_dLambda, sh.temporal_level == 0,
                                                             m_cInput.qpSearchRange));
        r.setResidualPredictionFlag(residualPrediction);
      }
      refinement->current().m_uiCodedBlockFlags = 0;
    }
  }
  target.layout().resetToOrigin();
  if (structure != PictureStructure::Frame) {
    for (Frame* frame : {m_cInput.residual, m_cInput.source, m_cInput.prediction, m_pBaseRefFrame.get()}) {
      RETURN_IF_FAILED(frame->releaseFieldChild(structure));
    }
  }
  return StatusCode::Ok;
}

// Transforms the target, quantises it against the levels of the quality below and writes the
// result to the refinement record. New levels that cost more than they bring are then zeroed, and
// the CBP is set from the new levels that remain.
StatusCode RQFGSEncoder::requantiseMb(MacroblockNeighbourhood& refinementNeighbourhood,
                                      MacroblockNeighbourhood& baseNeighbourhood, Frame& target) {
  MacroblockData& refinement = refinementNeighbourhood.current();
  MacroblockData& base = baseNeighbourhood.current();
  // Cleared before the PCM test, so a PCM macroblock leaves with no levels.
  refinement.m_pCoeff->clear();
  if (base.isPcm()) {
    return StatusCode::Ok;
  }
  const SliceHeader& sh = *m_pRefinementHeader;
  // A base QP of 28 gives 22, and one of 4 gives 0. prepareRefinementRecords uses the same rule,
  // so both agree on the QP.
  const int qp = base.m_ucQp >= 6 ? base.m_ucQp - 6 : 0;
  refinement.m_ucQp = static_cast<uint8_t>(qp);
  refinement.m_bTransform8x8 = base.m_bTransform8x8;
  const bool keyPicture = sh.temporal_level == 0;
  const bool intra = base.isIntra();
  const bool protect = intra || keyPicture;  // nothing is dropped for cost
  QuantParams luma;
  luma.set(qp, intra || keyPicture || base.m_bBilinearPrediction);
  const bool field = baseNeighbourhood.isFieldStructure();
  const uint8_t* scan4 = field ? kFieldScan4x4.data() : kZigZag4x4.data();
  const uint8_t* scan8 = field ? kFieldScan8x8.data() : kZigZag8x8.data();

  // Which coefficients the quality below holds, by coefficient index, from the refinement state.
  const FgsMbState& state = m_pStore[static_cast<uint32_t>(refinementNeighbourhood.mbY()) * m_uiWidthMbs +
                                     static_cast<uint32_t>(refinementNeighbourhood.mbX())];
  // Holds 256 luma entries, then 64 for each chroma component, laid out like the levels. The store
  // counts in coding order instead, by quadrant and scan position, so each entry is moved.
  std::array<uint8_t, 384> significant{};
  const auto known = [&state](int index) { return state.aucState[index] & FgsMbState::kSignificant; };
  if (base.m_bTransform8x8) {
    for (int q = 0; q < 4; ++q) {
      for (int k = 0; k < 64; ++k) {
        significant[64 * q + scan8[k]] = known(64 * q + k);
      }
    }
  } else {
    for (int j = 0; j < 16; ++j) {
      for (int k = 0; k < 16; ++k) {
        // Block j = 4 is the first one of the upper right quadrant, raster block 2: state entry 64
        // + k lands at 32 + scan4[k].
        significant[16 * k8x8MajorToRaster[j] + scan4[k]] = known(16 * j + k);
      }
    }
  }
  for (int c = 0; c < 8; ++c) {
    for (int k = 0; k < 16; ++k) {
      significant[256 + 16 * c + (k == 0 ? 0 : scan4[k])] = known(FgsMbState::kChromaOffset + 16 * c + k);
    }
  }

  MbBuffer16 samples;
  samples.loadFromPicture(target.getFullSamplePicture());
  int16_t* levels = refinement.m_pCoeff->m_asCoeff.data();
  const int16_t* b = base.m_pCoeff->m_asCoeff.data();
  const uint8_t* sig = significant.data();
  const Plane<const int16_t> lumaPlane = static_cast<const MbBuffer16&>(samples).luma();

  uint32_t mask = 0;
  int totalCost = 0;
  if (base.m_bTransform8x8) {
    const uint8_t* weights = sh.getScalingList(intra ? 6 : 7);
    for (int q = 0; q < 4; ++q) {
      int16_t* block = levels + 64 * q;
      forward8x8(lumaPlane.offset(8 * (q & 1), 8 * (q >> 1)).data, lumaPlane.stride, block);
      refinement_quantiser::quantise8x8(block, b + 64 * q, sig + 64 * q, luma, weights);
      int cost = 0;
      if (blockCost(block, sig + 64 * q, scan8, 0, 64, true, cost)) {
        // The cost is counted per quadrant. A single new 1 costs at most 3 and is dropped; two of
        // them at the start of the scan cost 6 and stay.
        if (cost <= 4 && !protect) {
          clearNewLevels(block, sig + 64 * q, 64);
        } else {
          totalCost += cost;
          // Just quadrants with new levels enter the mask. Refinements of known coefficients do
          // not set CBP bits.
          mask |= kQuadrantMask[q];
        }
      }
    }
  } else {
    const bool intra16 = base.isIntra16x16();
    const uint8_t* weights = sh.getScalingList(intra ? 0 : 3);
    int16_t prediction[256] = {};
    for (int q = 0; q < 4; ++q) {
      // Shared by the four 4x4 blocks of the quadrant, so they are kept or dropped together.
      int cost = 0;
      bool any = false;
      for (int j = 4 * q; j < 4 * q + 4; ++j) {
        const int blk = k8x8MajorToRaster[j];
        int16_t* block = levels + 16 * blk;
        forward4x4(lumaPlane.offset(4 * (blk & 3), 4 * (blk >> 2)).data, lumaPlane.stride, block);
        refinement_quantiser::quantise4x4(block, b + 16 * blk, sig + 16 * blk, intra16, luma, weights);
        // The call stands before the `||`, so every block adds its cost even once a level has been
        // found. Intra16x16 starts at position 1 because its DC is still an unquantised
        // coefficient here.
        any = blockCost(block, sig + 16 * blk, scan4, intra16 ? 1 : 0, 16, false, cost) || any;
        prediction[16 * blk] = static_cast<int16_t>(refinement_quantiser::dcPrediction(b[16 * blk]));
      }
      if (any) {
        if (cost <= 4 && !protect && !intra16) {
          for (int j = 4 * q; j < 4 * q + 4; ++j) {
            const int blk = k8x8MajorToRaster[j];
            clearNewLevels(levels + 16 * blk, sig + 16 * blk, 16);
          }
        } else {
          totalCost += cost;
          mask |= kQuadrantMask[q];
        }
      }
    }
    if (intra16) {
      // The DC values go through the Hadamard transform; they refine in its domain.
      forwardLumaDcHadamard(levels);
      // The part the quality below carries goes through the same transform, so that target and
      // prediction can be compared value by value.
      forwardLumaDcHadamard(prediction);
      const int weight = weights != nullptr ? weights[0] : 16;
      for (int blk = 0; blk < 16; ++blk) {
        refinement_quantiser::quantiseDc(levels[16 * blk], prediction[16 * blk], sig[16 * blk] != 0, luma, weight);
        if (levels[16 * blk] != 0 && sig[16 * blk] == 0) {
          // A new DC level marks its own block alone, whereas the AC levels above mark the whole
          // quadrant.
          mask |= 1u << blk;
        }
      }
    }
  }
  // A kept quadrant of an unprotected macroblock costs at least 5, so this catches the case of
  // exactly one kept quadrant with a cost of 5, such as 3 + 2.
  if (mask != 0 && totalCost <= 5 && !protect && !base.isIntra16x16()) {
    for (int blk = 0; blk < 16; ++blk) {
      clearNewLevels(levels + 16 * blk, sig + 16 * blk, 16);
    }
    mask = 0;
  }

  // Chroma: both components, DC through the 2x2 Hadamard.
  bool anyAc = false;
  bool anyDc = false;
  for (int component = 0; component < 2; ++component) {
    QuantParams chroma;
    chroma.set(sh.getChromaQp(qp, component), intra || keyPicture || base.m_bBilinearPrediction);
    const uint8_t* weights = sh.getScalingList((intra ? 1 : 4) + component);
    // Without a scaling list the weight is the flat 16, as for the luma DC.
    const int dcWeight = weights != nullptr ? weights[0] : 16;
    const Plane<const int16_t> plane =
        component == 0 ? static_cast<const MbBuffer16&>(samples).cb() : static_cast<const MbBuffer16&>(samples).cr();
    const int offset = 256 + 64 * component;
    int16_t* group = levels + offset;
    int16_t prediction[64] = {};
    for (int k = 0; k < 4; ++k) {
      forward4x4(plane.offset(4 * (k & 1), 4 * (k >> 1)).data, plane.stride, group + 16 * k);
      prediction[16 * k] = static_cast<int16_t>(refinement_quantiser::dcPrediction(b[offset + 16 * k]));
    }
    // Needs the DC of all four blocks, so the forward transforms have a loop of their own before
    // any value is quantised.
    transformChromaDc(group);
    transformChromaDc(prediction);
    int acCost = 0;
    bool componentAc = false;
    for (int k = 0; k < 4; ++k) {
      int16_t* block = group + 16 * k;
      const uint8_t* blockSig = sig + offset + 16 * k;
      refinement_quantiser::quantiseDc(block[0], prediction[16 * k], blockSig[0] != 0, chroma, dcWeight);
      refinement_quantiser::quantise4x4(block, b + offset + 16 * k, blockSig, true, chroma, weights);
      anyDc = anyDc || (block[0] != 0 && blockSig[0] == 0);
      componentAc = blockCost(block, blockSig, scan4, 1, 16, false, acCost) || componentAc;
    }
    // One sum covers the AC levels of the component's four blocks: a single 1 at the first AC
    // position costs 3 and is dropped, two in a row cost 6 and stay.
    if (componentAc && acCost < 4 && !protect) {
      for (int k = 0; k < 4; ++k) {
        int16_t* block = group + 16 * k;
        // Clearing would also zero a new DC level at position 0, but the DC is not part of this
        // decision, so it is put back.
        const int16_t dc = block[0];
        clearNewLevels(block, sig + offset + 16 * k, 16);
        block[0] = dc;
      }
      componentAc = false;
    }
    anyAc = anyAc || componentAc;
  }
  // Chroma sits above the 16 luma bits: 2 for AC in either component, 1 for DC alone. A luma mask
  // of 0x33 with chroma DC alone gives 0x10033.
  refinement.setCbpFromBlockMap(mask | ((anyAc ? 2u : anyDc ? 1u : 0u) << 16));
  return StatusCode::Ok;
}

}  // namespace h264
