// The QP and lambda of each picture of a layer (motion estimation, key and high-pass pictures) from the weights of
// the temporal levels, and the weighted-prediction table of key pictures.

#include <vector>

#include "common/macroblock/picture_control_data.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/layer/layer_encoder_internal.h"
#include "encoder/layer/scalable_layer_encoder.h"
#include "encoder/macroblock/slice_coder.h"

namespace h264 {

// Writes the vector handed to m_cQp back into the control data of each position, where the QP
// setters below read their weight, so a setter called later works with the updated values.
StatusCode ScalableLayerEncoder::computeLevelWeights(unsigned level) {
  const unsigned gopPictures = m_cGroup.getGopPictures();
  // Both ends of the group carry a weight, hence one entry more than pictures: a group of 8 uses
  // positions 0 to 8.
  std::vector<double> weights(gopPictures + 1);
  for (unsigned p = 0; p <= gopPictures; ++p) {
    weights[p] = m_aControl[p].control->m_dWeight;
  }
  m_cQp.computeLevelWeights(level, gopPictures, weights);
  for (unsigned p = 0; p <= gopPictures; ++p) {
    m_aControl[p].control->m_dWeight = weights[p];
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::setPictureQp(SliceHeader& header, const PictureQp::Choice& choice, unsigned position) {
  // The slice header codes the QP relative to the picture parameter set: QP 30 with pic_init_qp 26
  // gives 4, QP 24 gives -2. setPictureSliceHeader resets this field to -pic_init_qp, so it has to
  // run first.
  header.slice_qp_delta = choice.qp - header.getPps().pic_init_qp;
  m_aControl[position].control->m_dLambda = choice.lambda;
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::setMotionEstimationQp(unsigned level, unsigned index, bool fetchBaseData,
                                                       unsigned structure) {
  // Index counts pictures in steps of 2^level: index 3 at level 2 is position 12.
  const unsigned position = index << level;
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr || level >= 6) {
    return fail(StatusCode::Failure, "layer %u: no slice header for the QP of position %u", m_uiLayerId, position);
  }
  const double weight = m_aControl[position].control->m_dWeight;
  // The third argument is the distance from the coarsest level, 3 for level 1 of 4 stages. It is
  // unsigned, so level must not exceed m_uiStages.
  RETURN_IF_FAILED(setPictureQp(*header, m_cQp.forMotionEstimation(level, weight, m_uiStages - level), position));
  if (!fetchBaseData) {
    return StatusCode::Ok;
  }
  return fetchBaseLayerData(*m_aControl[position].control, level, index, true, toStructure(structure));
}

StatusCode ScalableLayerEncoder::setKeyPictureQp(unsigned position, unsigned structure) {
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header for the QP of position %u", m_uiLayerId, position);
  }
  PictureControlData& control = *m_aControl[position].control;
  RETURN_IF_FAILED(setPictureQp(*header, m_cQp.forKeyPicture(control.m_dWeight), position));
  // A key picture is named by the coarsest level and its key index.
  RETURN_IF_FAILED(fetchBaseLayerData(control, m_uiStages, position >> m_uiStages, true, toStructure(structure)));
  return setKeyPictureWeights(*header, position);
}

// List 0 of the control data is only borrowed here: it holds the key reference while the weights
// are set and is emptied again before the result is returned.
StatusCode ScalableLayerEncoder::setKeyPictureWeights(SliceHeader& header, unsigned position) {
  PictureControlData& control = *m_aControl[position].control;
  ReferenceFrameArray& list0 = control.getRefFrameList(0);
  ReferenceFrameArray& list1 = control.getRefFrameList(1);
  list0.clear();
  RETURN_IF_FAILED(list0.push(m_pKeyRefFrame.get()));
  // With a motion base layer to take them from, the weights are inherited through the flag and no
  // table is computed.
  if (!m_bBaseLayer && m_bBaseLayerWeightedPrediction && control.m_iMotionBaseLayerId != -1) {
    header.base_pred_weight_table_flag = true;
  } else {
    if (m_cCollaborators.sliceCoder == nullptr) {
      list0.clear();
      return fail(StatusCode::Failure, "layer %u: no slice coder for the key picture's weights", m_uiLayerId);
    }
    // The status is kept rather than returned at once, so that list 0 is emptied after a failure
    // too.
    const StatusCode status =
        m_cCollaborators.sliceCoder->initWeightedPrediction(header, m_apSourceFrame[position].get(), list0, list1);
    header.base_pred_weight_table_flag = false;
    list0.clear();
    return status;
  }
  list0.clear();
  return StatusCode::Ok;
}

// Takes the position from the caller instead of deriving it, and fetches the base layer data
// unconditionally, unlike setMotionEstimationQp.
StatusCode ScalableLayerEncoder::setHighPassQp(unsigned position, unsigned level, unsigned index, unsigned structure) {
  (void)index;
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header for the QP of position %u", m_uiLayerId, position);
  }
  const double weight = m_aControl[position].control->m_dWeight;
  RETURN_IF_FAILED(setPictureQp(*header, m_cQp.forHighPassPicture(weight, m_uiStages - level), position));
  return fetchBaseLayerData(*m_aControl[position].control, level, index, true, toStructure(structure));
}

}  // namespace h264
