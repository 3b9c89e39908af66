#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/status.h"
#include "common/base/types.h"
#include "encoder/control/encoder_lists.h"

namespace h264 {

class EncoderFrontEnd;
class EncoderSetup;
class StreamFileWriter;
class YuvFileReader;
class YuvFileWriter;
struct PicBufferEntry;

/// Drives one encoding run: reads the command line and the configuration, opens each layer's input and
/// reconstruction file and the output stream, feeds the encoder frame by frame, writes every access unit as an
/// Annex B byte stream with four-byte start codes and the reconstructed pictures, and, for a scalable stream, puts
/// the scalability-information SEI at the head of the output.
class EncoderRunner {
public:
  EncoderRunner();
  virtual ~EncoderRunner();
  EncoderRunner(const EncoderRunner&) = delete;
  EncoderRunner& operator=(const EncoderRunner&) = delete;

  /// Reads the command line, then opens the files: every input first, so that no output can overwrite one. A bad
  /// command line or configuration prints its reason and the option list and returns EndOfFile (-3).
  StatusCode init(int argc, const char* const* argv);
  /// True when the command line asked for the option list only: nothing is to be run.
  bool isHelpOnly() const { return m_bHelpOnly; }
  /// Runs the whole encoding. A failure leaves the output as far as it was written (and the ".temp" file of a
  /// scalable stream in place).
  StatusCode go();
  /// Closes the reconstruction files and releases the encoder; a failing close is returned.
  StatusCode destroy();

  /// Where a layer's planes lie in its picture buffers, in bytes: (W/16 + 4) x (H/16 + 8) macroblocks of 384 bytes
  /// with 32 luma columns and 64 luma rows of margin.
  struct PlaneGeometry {
    uint32_t lumaOffset = 0;
    uint32_t cbOffset = 0;
    uint32_t crOffset = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t stride = 0;
    uint32_t bufferSize = 0;
  };
  static PlaneGeometry computeGeometry(uint32_t width, uint32_t height);

  /// The scalable stream's final step: the temporary file's last NAL unit (the scalability-information SEI) with
  /// its start code, then every earlier byte, into `outputName`; the temporary file is removed only when all of it
  /// was written. Copies in blocks.
  static StatusCode assembleFinalStream(const std::string& temporaryName, const std::string& outputName);

  /// The bytes offered for one parameter set or SEI NAL unit: room for the largest (scaling lists, eight layers).
  static constexpr uint32_t kParameterSetBufferSize = 1 << 16;

private:
  /// One picture buffer of a layer.
  struct PooledPicture;
  struct LayerFiles;
  struct FileIdentity;

  StatusCode openFiles();
  StatusCode openInputs(std::vector<FileIdentity>& inputs);
  /// The stream's names (a scalable stream is written to a temporary file first); no output may be an input.
  StatusCode nameOutputs(const std::vector<FileIdentity>& inputs);
  StatusCode refuseInput(const std::vector<FileIdentity>& inputs, const std::string& output, const char* what) const;
  StatusCode openReconstructionWriters(std::array<FileIdentity, kMaxLayers>& reconstructions);
  /// Opens the stream, which may be none of the reconstruction files.
  StatusCode openStream(const std::array<FileIdentity, kMaxLayers>& reconstructions);
  StatusCode getPictureBuffer(PicBufferEntry*& entry, unsigned layer, uint32_t size);
  StatusCode releasePictureBuffers(PictureList& list, unsigned layer);
  StatusCode writeReconstructedFrames(PictureList& list, unsigned layer);
  StatusCode writeAccessUnit(AccessUnitList& accessUnits);
  StatusCode writeNalUnit(const uint8_t* data, uint32_t size);
  /// Writes and hands back the pictures of every layer.
  StatusCode handlePictureLists(std::array<PictureList, kMaxLayers>& outputLists,
                                std::array<PictureList, kMaxLayers>& releaseLists);
  StatusCode readInputPicture(unsigned layer, PicBufferEntry& entry, uint32_t frame);
  StatusCode emitParameterSetNalUnit(bool& more, bool write);
  StatusCode encodeFrames();

  bool m_bHelpOnly = false;
  bool m_bAvcMode = true;
  unsigned m_uiLayerCount = 0;
  std::string m_cOutputName;
  std::string m_cFinalOutputName;
  std::string m_cTemporaryName;
  std::unique_ptr<EncoderSetup> m_pSetup;
  std::unique_ptr<EncoderFrontEnd> m_pFrontEnd;
  std::unique_ptr<StreamFileWriter> m_pStream;
  /// Null for a layer whose reconstruction file a higher layer writes.
  std::array<std::unique_ptr<YuvFileWriter>, kMaxLayers> m_apWriters;
  std::array<std::unique_ptr<YuvFileReader>, kMaxLayers> m_apReaders;
  std::array<std::vector<std::unique_ptr<PooledPicture>>, kMaxLayers> m_aPools;
  std::array<PictureList, kMaxLayers> m_aInUse;
  std::array<PictureList, kMaxLayers> m_aFree;
  std::array<PlaneGeometry, kMaxLayers> m_aGeometry;
  std::array<uint32_t, kMaxLayers> m_auiPicturesRead{};
};

}  // namespace h264
