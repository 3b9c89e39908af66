/*
 * Frames SEI messages into NAL units and takes them apart again. When writing, each payload goes
 * first to a counting writer, because its size precedes it in the stream, and then to the real
 * one. When reading, a payload is copied out by its declared size and parsed from that copy by the
 * class `createSeiMessage` picks, so a bad payload cannot disturb the position of the next
 * message. Lists own their messages through unique pointers.
 */
#include "common/syntax/sei_message.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"
#include "common/syntax/rbsp_syntax_reader.h"
#include "common/syntax/sei/layer_dependency_change_sei.h"
#include "common/syntax/sei/layers_not_present_sei.h"
#include "common/syntax/sei/motion_constrained_slice_group_set_sei.h"
#include "common/syntax/sei/non_required_layer_sei.h"
#include "common/syntax/sei/progressive_refinement_info_sei.h"
#include "common/syntax/sei/quality_layer_info_sei.h"
#include "common/syntax/sei/reserved_sei.h"
#include "common/syntax/sei/scalability_info_sei.h"
#include "common/syntax/sei/scalable_nesting_sei.h"
#include "common/syntax/sei/scene_information_sei.h"
#include "common/syntax/sei/sub_picture_layer_sei.h"
#include "common/syntax/sei/sub_sequence_info_sei.h"

namespace h264 {
namespace {

// The three fields make one byte, 0x06: reference idc 0, as SEI is not used for reference, and
// unit type 6 for SEI.
StatusCode writeSeiNalUnitHeader(HeaderSyntaxWriterIf& writer) {
  RETURN_IF_FAILED(writer.writeBits(0, 1, "NALU HEADER: forbidden_zero_bit"));
  RETURN_IF_FAILED(writer.writeBits(0, 2, "NALU HEADER: nal_ref_idc"));
  return writer.writeBits(6, 5, "NALU HEADER: nal_unit_type");
}

// Pads a payload to whole bytes with a 1 bit followed by zeros; a payload already on a byte
// boundary gets nothing. For 13 bits, `length` is 3 and the value 1 << 2 gives 100.
StatusCode writeAlignmentBits(HeaderSyntaxWriterIf& writer, unsigned payloadBits) {
  if (payloadBits % 8 == 0) {
    return StatusCode::Ok;
  }
  const unsigned length = 8 - payloadBits % 8;
  return writer.writeBits(1u << (length - 1), length, "SEI: alignment_bits");
}

}  // namespace

// Does not return null: an unlisted type becomes a `ReservedSei`, the one class here that is given
// the payload size. The others start with default fields, to be filled by the caller or by `read`.
std::unique_ptr<SeiMessage> createSeiMessage(int payloadType, unsigned payloadSize) {
  switch (payloadType) {
    case SeiMessage::kSubSequenceInfo:
      return std::make_unique<SubSequenceInfoSei>();
    case SeiMessage::kMotionConstrainedSliceGroupSet:
      return std::make_unique<MotionConstrainedSliceGroupSetSei>();
    case SeiMessage::kScalabilityInfo:
      return std::make_unique<ScalabilityInfoSei>();
    case SeiMessage::kSubPictureLayer:
      return std::make_unique<SubPictureLayerSei>();
    case SeiMessage::kNonRequiredLayer:
      return std::make_unique<NonRequiredLayerSei>();
    case SeiMessage::kQualityLayerInfo:
      return std::make_unique<QualityLayerInfoSei>();
    case SeiMessage::kLayersNotPresent:
      return std::make_unique<LayersNotPresentSei>();
    case SeiMessage::kLayerDependencyChange:
      return std::make_unique<LayerDependencyChangeSei>();
    case SeiMessage::kScalableNesting:
      return std::make_unique<ScalableNestingSei>();
    case SeiMessage::kProgressiveRefinementInfo:
      return std::make_unique<ProgressiveRefinementInfoSei>();
    default:
      return std::make_unique<ReservedSei>(payloadSize);
  }
}

// Each byte of 255 means that another follows, so the last byte must be below 255: 300 becomes
// 255, 45, and exactly 255 becomes 255, 0.
StatusCode writeSeiByteSum(HeaderSyntaxWriterIf& writer, unsigned value, const char* label) {
  while (value >= 255) {
    RETURN_IF_FAILED(writer.writeBits(255, 8, label));
    value -= 255;
  }
  return writer.writeBits(value, 8, label);
}

StatusCode readSeiByteSum(HeaderSyntaxReaderIf& reader, unsigned& value, const char* label) {
  value = 0;
  unsigned byte = 255;
  while (byte == 255) {
    RETURN_IF_FAILED(reader.readBits(byte, 8, label));
    // Stops a long run of 255 bytes from growing the sum without limit; callers use it as an
    // allocation size.
    if (value > (1u << 24)) {
      return fail(StatusCode::InvalidValue, "%s: more than %u", label, 1u << 24);
    }
    value += byte;
  }
  return StatusCode::Ok;
}

// `counter` must be a different writer from `writer`, or the first pass would put the payload
// ahead of its own type and size. Both passes must produce the same bits. The counter keeps
// running between messages, hence the difference from `start`.
StatusCode writeSeiMessage(HeaderSyntaxWriterIf& writer, HeaderSyntaxWriterIf& counter, const SeiMessage& message) {
  const unsigned start = counter.getWrittenBitCount();
  RETURN_IF_FAILED(message.write(counter));
  const unsigned bits = counter.getWrittenBitCount() - start;
  RETURN_IF_FAILED(writeSeiByteSum(writer, static_cast<unsigned>(message.getPayloadType()), "SEI: payload type"));
  RETURN_IF_FAILED(writeSeiByteSum(writer, (bits + 7) / 8, "SEI: payload size"));
  RETURN_IF_FAILED(message.write(writer));
  return writeAlignmentBits(writer, bits);
}

StatusCode writeSeiNalUnit(HeaderSyntaxWriterIf* writer, HeaderSyntaxWriterIf* counter, SeiMessageList& messages) {
  if (!writer || !counter) {
    return fail(StatusCode::Failure, "SEI: no writer");
  }
  RETURN_IF_FAILED(writeSeiNalUnitHeader(*writer));
  // Messages are freed as they are written. After a failure the list is not cleared and its
  // earlier slots are null, so passing it in again fails at the null check.
  for (std::unique_ptr<SeiMessage>& message : messages) {
    if (!message) {
      return fail(StatusCode::Failure, "SEI: an empty message in the list");
    }
    RETURN_IF_FAILED(writeSeiMessage(*writer, *counter, *message));
    message.reset();
  }
  messages.clear();
  return StatusCode::Ok;
}

StatusCode writeNestedSceneInfoSei(HeaderSyntaxWriterIf* writer, HeaderSyntaxWriterIf* counter,
                                   SeiMessageList& messages) {
  if (!writer || !counter || messages.size() < 2) {
    return fail(StatusCode::Failure, "SEI: a nested scene-information message needs writers and two messages");
  }
  // The order is fixed: nesting first, scene information second. An empty slot also casts to null
  // and is refused, while entries after the second are ignored.
  auto* nesting = dynamic_cast<ScalableNestingSei*>(messages[0].get());
  auto* scene = dynamic_cast<SceneInformationSei*>(messages[1].get());
  if (!nesting || !scene) {
    return fail(StatusCode::Failure, "SEI: expected a scalable nesting and a scene-information message");
  }
  scene->SceneInfoPresentFlag = true;
  scene->SceneId = 1;
  scene->SceneTransitionType = 0;

  // Only lengths matter in this pass, so the nested size can be a dummy 1 and the parts may be
  // counted out of order. With `AllPicturesInAuFlag` set, the total is 16 bits of type and size, 5
  // of scene and 8 of nesting: 29 bits, or 4 bytes.
  const unsigned start = counter->getWrittenBitCount();
  RETURN_IF_FAILED(counter->writeBits(SeiMessage::kSceneInformation, 8, "SEI type"));
  RETURN_IF_FAILED(counter->writeBits(1, 8, "SEI payload size "));
  const unsigned sceneStart = counter->getWrittenBitCount();
  RETURN_IF_FAILED(scene->write(*counter));
  const unsigned sceneBytes = (counter->getWrittenBitCount() - sceneStart + 7) / 8;
  RETURN_IF_FAILED(nesting->write(*counter));
  const unsigned total = counter->getWrittenBitCount() - start;

  RETURN_IF_FAILED(writeSeiNalUnitHeader(*writer));
  RETURN_IF_FAILED(writeSeiByteSum(*writer, SeiMessage::kScalableNesting, "SEI: payload type"));
  RETURN_IF_FAILED(writeSeiByteSum(*writer, (total + 7) / 8, "SEI: payload size"));
  RETURN_IF_FAILED(nesting->write(*writer));
  RETURN_IF_FAILED(writeSeiByteSum(*writer, SeiMessage::kSceneInformation, "SEI: payload type"));
  RETURN_IF_FAILED(writeSeiByteSum(*writer, sceneBytes, "SEI: payload size"));
  RETURN_IF_FAILED(scene->write(*writer));
  // Everything before the scene bits fills whole bytes, so this one padding completes both the
  // nested and the outer payload. The list keeps both messages.
  return writeAlignmentBits(*writer, total);
}

namespace {

/// Reads one message; `complete` is false when it runs past the end of the NAL unit.
StatusCode readOneMessage(HeaderSyntaxReaderIf& reader, std::unique_ptr<SeiMessage>& message, bool& complete) {
  message.reset();
  complete = false;
  unsigned type = 0;
  unsigned size = 0;
  // A unit cut inside a message's type, size or payload ends the messages; those before it are kept.
  if (failed(readSeiByteSum(reader, type, "SEI: payload type")) ||
      failed(readSeiByteSum(reader, size, "SEI: payload size"))) {
    return StatusCode::Ok;
  }
  std::vector<uint8_t> payload(size);
  for (uint8_t& byte : payload) {
    unsigned value = 0;
    if (failed(reader.readBits(value, 8, "SEI: payload"))) {
      return StatusCode::Ok;
    }
    byte = static_cast<uint8_t>(value);
  }
  // Set before parsing, so a payload that is dropped does not end the caller's loop: the outer
  // reader already stands at the next message.
  complete = true;
  // The message is read within its payload, and one that does not parse there is dropped.
  std::unique_ptr<SeiMessage> parsed =
      createSeiMessage(type > 29 ? SeiMessage::kReserved : static_cast<int>(type), size);
  RbspSyntaxReader payloadReader(payload.data(), payload.size());
  if (failed(parsed->read(payloadReader)) || failed(payloadReader.readByteAlignWithStopBit())) {
    return StatusCode::Ok;
  }
  message = std::move(parsed);
  return StatusCode::Ok;
}

}  // namespace

// Ok may come with a null `message`, either for a cut unit or for a payload that did not parse, so
// callers must test the pointer.
StatusCode readSeiMessage(HeaderSyntaxReaderIf& reader, std::unique_ptr<SeiMessage>& message) {
  bool complete = false;
  return readOneMessage(reader, message, complete);
}

// Expects the reader to be past the NAL unit header, and appends to `messages` without clearing
// it.
StatusCode readSeiNalUnit(HeaderSyntaxReaderIf* reader, SeiMessageList& messages) {
  if (!reader) {
    return fail(StatusCode::Failure, "SEI: no reader");
  }
  while (reader->moreRbspData()) {
    std::unique_ptr<SeiMessage> message;
    bool complete = false;
    RETURN_IF_FAILED(readOneMessage(*reader, message, complete));
    if (message) {
      messages.push_back(std::move(message));
    }
    if (!complete) {
      break;
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
