/*
 * Supplies the default behaviour of the control manager interface, so that an implementation
 * overrides just the operations it supports. The defaults that return a status go through one
 * helper, which reports the operation by name and yields a failure. Their parameters are unnamed
 * and therefore untouched, so a caller must check the status before using an output argument.
 */
#include "common/macroblock/control_mng_interface.h"

namespace h264 {

namespace {

// `operation` is formatted with %s, so it must be a null-terminated string; the callers pass their
// own method name as a literal. When a method is renamed, its literal has to be changed by hand.
StatusCode notOffered(const char* operation) {
  return fail(StatusCode::Failure, "control manager: %s is not offered by this program", operation);
}

}  // namespace

StatusCode ControlMngInterface::prepareSequenceForDecoding(SliceHeader&) {
  return notOffered("prepareSequenceForDecoding");
}
StatusCode ControlMngInterface::setLayerSize(const SequenceParameterSet&, int) {
  return notOffered("setLayerSize");
}
StatusCode ControlMngInterface::prepareSequenceForEncoding(const SequenceParameterSet&, const PictureParameterSet*,
                                                           const PictureParameterSet*) {
  return notOffered("prepareSequenceForEncoding");
}
StatusCode ControlMngInterface::setLayerParameterSets(const SequenceParameterSet&, const PictureParameterSet*,
                                                      const PictureParameterSet*) {
  return notOffered("setLayerParameterSets");
}
StatusCode ControlMngInterface::prepareSlice(SliceHeader&, MbAccessMode) {
  return notOffered("prepareSlice");
}
// Both flags keep the values the caller gave them, so they say nothing about completion after this
// failure.
StatusCode ControlMngInterface::closeSlice(SliceHeader&, bool&, bool&) {
  return notOffered("closeSlice");
}
// The output pointer is not set to null here; it still holds whatever the caller put in it.
StatusCode ControlMngInterface::prepareMacroblockForParsing(MacroblockNeighbourhood*&, uint32_t) {
  return notOffered("prepareMacroblockForParsing");
}
StatusCode ControlMngInterface::prepareMacroblockForReconstruction(MacroblockNeighbourhood&, int, int, bool) {
  return notOffered("prepareMacroblockForReconstruction");
}
StatusCode ControlMngInterface::prepareMacroblockForDecoding(MacroblockNeighbourhood*&, int, int, bool) {
  return notOffered("prepareMacroblockForDecoding");
}
StatusCode ControlMngInterface::prepareMacroblockForFiltering(MacroblockNeighbourhood*, int, int, bool) {
  return notOffered("prepareMacroblockForFiltering");
}
// As with the other pointer outputs, the caller's pointer survives the failure unchanged.
StatusCode ControlMngInterface::getMbForFiltering(MacroblockNeighbourhood*&, int, int, bool) {
  return notOffered("getMbForFiltering");
}
StatusCode ControlMngInterface::prepareSliceForCoding(SliceHeader&) {
  return notOffered("prepareSliceForCoding");
}
StatusCode ControlMngInterface::prepareSliceForParsing(SliceHeader&) {
  return notOffered("prepareSliceForParsing");
}
StatusCode ControlMngInterface::prepareSliceForReconstruction(SliceHeader&) {
  return notOffered("prepareSliceForReconstruction");
}
StatusCode ControlMngInterface::prepareSliceForFiltering(SliceHeader&) {
  return notOffered("prepareSliceForFiltering");
}
StatusCode ControlMngInterface::prepareMacroblockForCoding(MacroblockNeighbourhood&, int, int, bool, bool) {
  return notOffered("prepareMacroblockForCoding");
}
StatusCode ControlMngInterface::prepareSliceForWeighting(SliceHeader&) {
  return notOffered("prepareSliceForWeighting");
}
StatusCode ControlMngInterface::releaseFieldPictures() {
  return notOffered("releaseFieldPictures");
}
// Has no status to return, so null is the only sign that no data is bound, and no message is
// reported. Callers need a null test here instead of a status check.
PictureMacroblockData* ControlMngInterface::getPictureMbData() {
  return nullptr;
}

}  // namespace h264
