#pragma once

#include <memory>
#include <vector>

#include "common/base/status.h"

namespace h264 {

class HeaderSyntaxWriterIf;
class HeaderSyntaxReaderIf;

/// One SEI message (H.264 clause 7.3.2.3); each payload type has its own class under common/syntax/sei/.
class SeiMessage {
public:
  enum PayloadType : int {
    kSceneInformation = 9,
    kSubSequenceInfo = 10,
    kMotionConstrainedSliceGroupSet = 18,
    kScalabilityInfo = 22,
    kSubPictureLayer = 23,
    kNonRequiredLayer = 24,
    kQualityLayerInfo = 25,
    kLayersNotPresent = 26,
    kLayerDependencyChange = 27,
    kScalableNesting = 28,
    kProgressiveRefinementInfo = 29,
    kReserved = 30,
  };

  explicit SeiMessage(int payloadType) : m_iPayloadType(payloadType) {}
  virtual ~SeiMessage() = default;

  /// The payload alone; the type and size bytes are the framing functions' business.
  virtual StatusCode write(HeaderSyntaxWriterIf& writer) const = 0;
  /// The payload alone, from a reader that ends where the payload does.
  virtual StatusCode read(HeaderSyntaxReaderIf& reader) = 0;
  int getPayloadType() const { return m_iPayloadType; }

private:
  int m_iPayloadType;
};

using SeiMessageList = std::vector<std::unique_ptr<SeiMessage>>;

/// The class for a payload type; types without one (scene information among them) get a ReservedSei that skips
/// `payloadSize` bytes.
std::unique_ptr<SeiMessage> createSeiMessage(int payloadType, unsigned payloadSize);

/// One SEI NAL unit of every message of `messages`, which is emptied. `counter` measures the payload sizes.
StatusCode writeSeiNalUnit(HeaderSyntaxWriterIf* writer, HeaderSyntaxWriterIf* counter, SeiMessageList& messages);
/// The type and size bytes of one message, its payload and its alignment bits.
StatusCode writeSeiMessage(HeaderSyntaxWriterIf& writer, HeaderSyntaxWriterIf& counter, const SeiMessage& message);
/// One SEI NAL unit of a scalable nesting message (the first of `messages`) around a scene-information message (the
/// second); both stay in the list.
StatusCode writeNestedSceneInfoSei(HeaderSyntaxWriterIf* writer, HeaderSyntaxWriterIf* counter,
                                   SeiMessageList& messages);

/// A payload type or size as bytes: 255 for each whole 255, then the rest.
StatusCode writeSeiByteSum(HeaderSyntaxWriterIf& writer, unsigned value, const char* label);
/// The sum of the bytes up to and including the first that is not 255.
StatusCode readSeiByteSum(HeaderSyntaxReaderIf& reader, unsigned& value, const char* label);

/// Every message of an SEI NAL unit behind its header, appended to `messages`. Each payload is read within its size;
/// a message that does not parse is dropped.
StatusCode readSeiNalUnit(HeaderSyntaxReaderIf* reader, SeiMessageList& messages);
/// One message; `message` stays null for one that does not parse within its payload.
StatusCode readSeiMessage(HeaderSyntaxReaderIf& reader, std::unique_ptr<SeiMessage>& message);

}  // namespace h264
