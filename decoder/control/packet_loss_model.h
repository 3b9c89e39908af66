#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace h264 {

/// The decoder's model of a stream of hierarchical groups of pictures, for finding lost pictures: from the group
/// sizes announced by the scalability information it predicts which picture (frame_num, POC position and temporal
/// level, per dependency layer) arrives next, and compares each received picture with that prediction. It serves one
/// or two dependency layers and switches itself off for good when the stream does not fit it.
class PacketLossModel {
public:
  static constexpr uint32_t kMaxModelLayers = 8;

  /// The picture the model expects, or the one it announces as lost.
  struct Picture {
    uint32_t frameNum = 0;
    uint32_t layer = 0;
    uint32_t pocPosition = 0;
    uint32_t temporalLevel = 0;
  };

  /// What a received picture tells.
  enum class Verdict {
    Expected,   ///< It is the picture the model waits for (or needs no comparison).
    Lost,       ///< `lost` should have come before it: it is announced, and the caller asks again afterwards.
    SwitchOff,  ///< The stream does not fit the model; the bookkeeping is off from now on.
  };

  /// A received picture, as its slice header tells it.
  struct Received {
    bool idr = false;
    uint32_t frameNum = 0;
    uint32_t dependencyId = 0;
    uint32_t pocLsb = 0;
    uint32_t firstMbInSlice = 0;
    bool refinement = false;  ///< slice_type 3.
    uint32_t log2MaxFrameNum = 4;
    uint32_t log2MaxPocLsb = 4;
  };

  PacketLossModel();

  bool isOff() const { return m_bOff; }
  void switchOff() { m_bOff = true; }
  /// One or two dependency layers announced: the analysis applies.
  bool applies() const { return !m_bOff && (m_uiLayers == 1 || m_uiLayers == 2); }
  uint32_t getLayerCount() const { return m_uiLayers; }
  uint32_t getTemporalLevels(uint32_t layer) const { return m_auiLevels[layer % kMaxModelLayers]; }
  uint32_t getGopSize(uint32_t layer) const { return m_auiGopSize[layer % kMaxModelLayers]; }
  uint32_t getTopTemporalLevels() const { return m_uiTopLevels; }
  uint32_t getTopGopSize() const { return 1u << m_uiTopLevels; }
  const Picture& getExpected() const { return m_cExpected; }

  /// The scalability information: `layers` dependency layers, layer 0 with `baseLevels` temporal levels and the top
  /// layer with `topLevels`; the layers between keep 4. Every group size becomes 2^levels.
  void setStructure(uint32_t layers, uint32_t baseLevels, uint32_t topLevels);
  /// Builds the position, frame-number and level tables of every layer for whole groups (on every SPS).
  void buildTables();
  /// Moves the prediction on after a slice of quality level 0 of `dependencyId` has been decoded.
  void advance(uint32_t dependencyId, bool idr, uint32_t log2MaxFrameNum);
  /// Compares a received picture with the prediction. With Lost, `lost` names the picture to conceal first.
  Verdict analyse(const Received& received, Picture& lost);
  /// The end of the stream: announces, one per call, the pictures that never came although a later one did; then
  /// Expected (and for every later call).
  Verdict analyseEnd(Picture& lost);

private:
  Verdict compare(uint32_t frameNum, uint32_t layer, uint32_t pocLsb, uint32_t log2MaxFrameNum, uint32_t log2MaxPocLsb,
                  Picture& lost);
  /// The group of the received picture is shorter than announced: group sizes and tables follow from it.
  Verdict shortenGroup(uint32_t frameNum, uint32_t layer, uint32_t pocPosition, uint32_t tableFrameNum,
                       uint32_t log2MaxFrameNum, uint32_t log2MaxPocLsb, Picture& lost);
  void buildLayerTable(uint32_t layer, uint32_t gopSize, uint32_t positionOffset, uint32_t firstFrameNum);
  /// Steps 4 and 5 of advancing: the expectation from layer L's table, then the table moves on.
  void predictFrom(uint32_t layer, uint32_t log2MaxFrameNum);
  Verdict announce(Picture& lost);
  /// The received picture is the expected one.
  void markReceived();
  Verdict off();

  struct Entry {
    uint32_t position = 0;
    uint32_t frameNum = 0;
    uint32_t level = 0;
  };

  bool m_bOff = false;
  uint32_t m_uiLayers = 0;
  std::array<uint32_t, kMaxModelLayers> m_auiLevels{};
  std::array<uint32_t, kMaxModelLayers> m_auiGopSize{};
  uint32_t m_uiTopLevels = 4;
  Picture m_cExpected;
  std::array<uint32_t, kMaxModelLayers> m_auiCount{};
  std::array<std::vector<Entry>, kMaxModelLayers> m_aTables;
  uint32_t m_uiLargestLayerWithFrameNum0 = 0;
  bool m_bEndDone = false;
  uint32_t m_uiAnnouncedAtEnd = 0;
  /// The largest POC position of a received picture that the model expected (absolute, since the last IDR picture).
  uint32_t m_uiLargestReceivedPosition = 0;
  /// Pictures announced for the same received one; more than a frame_num cycle means the model cannot catch up.
  uint32_t m_uiAnnouncedInARow = 0;
};

}  // namespace h264
