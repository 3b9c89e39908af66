/*
 * Runs an encode over per-layer YUV inputs in three steps: init() opens the files and creates the
 * front end, go() encodes, and destroy() closes what is left and returns the first failure.
 * Picture buffers circulate per layer: getPictureBuffer() lends one, the front end works on it,
 * and releasePictureBuffers() takes it back when it turns up in a release list. Encoded units
 * arrive in a list that writeAccessUnit() empties into the stream. Outside AVC mode the stream
 * goes to a temporary file, from which assembleFinalStream() builds the output. Names are compared
 * by file identity before an output is opened, so the order inputs, reconstructions, stream
 * matters.
 */
#include "apps/encoder/encoder_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "apps/encoder/encoder_setup.h"
#include "common/picture/payload_buffer.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/raw_file.h"
#include "common/picture/stream_file_writer.h"
#include "common/picture/yuv_file_reader.h"
#include "common/picture/yuv_file_writer.h"
#include "encoder/control/encoder_front_end.h"

namespace h264 {
namespace {

constexpr const char* kProgram = "Tessoc";
// Both the writers and the backward search in assembleFinalStream() use this array, so the search
// finds exactly what was written. It must stay an array: sizeof is taken of it to get the length
// 4.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
/// The block in which the final assembly copies the stream.
constexpr size_t kCopyBlockSize = size_t{1} << 20;

}  // namespace

/// What a file name stands for: the same device and inode is the same file, whatever the name.
struct EncoderRunner::FileIdentity {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;

  // stat() follows symbolic links, so a link yields the identity of its target. An empty name or a
  // failing stat() gives the default value, which matches nothing; an output that does not exist
  // yet therefore passes the comparisons.
  static FileIdentity of(const std::string& name) {
    struct stat status {};
    if (name.empty() || stat(name.c_str(), &status) != 0) {
      return {};
    }
    return {true, S_ISREG(status.st_mode), status.st_dev, status.st_ino};
  }
  /// Two names of one regular file.
  bool isSameRegularFile(const FileIdentity& other) const {
    // The inode number is unique only within one device, so both are compared. Non-regular files
    // never match: several layers may all write to /dev/null without being taken for sharers of
    // one file.
    return exists && other.exists && regular && other.regular && device == other.device && inode == other.inode;
  }
};

// The entry is built on the block's address, so the two live and die together. The lent and free
// lists hold bare pointers to `entry`, which stay valid because m_aPools keeps each picture in its
// own heap allocation, even when the vector grows.
struct EncoderRunner::PooledPicture {
  PicBufferEntry entry;
  std::unique_ptr<uint8_t[]> block;
};

EncoderRunner::EncoderRunner() = default;

EncoderRunner::~EncoderRunner() {
  // destroy() resets this pointer, so the front end is shut down here only if destroy() was not
  // called.
  if (m_pFrontEnd) {
    (void)m_pFrontEnd->uninit();
  }
}

// Example for 176x144, which is 11 x 9 macroblocks: stride 16 * 15 = 240, luma area 256 * 15 * 17
// = 65280 and lumaOffset 64 * 240 + 32 = 15392. The chroma margin is 32 * 120 + 16 = 3856, so
// cbOffset is 69136 and crOffset 65280 + 16320 + 3856 = 85456, in a buffer of 97920 bytes.
EncoderRunner::PlaneGeometry EncoderRunner::computeGeometry(uint32_t width, uint32_t height) {
  const uint32_t widthMbs = width / 16;
  const uint32_t heightMbs = height / 16;
  PlaneGeometry geometry;
  geometry.stride = 16 * (widthMbs + 4);
  const uint32_t lumaSize = 256 * (widthMbs + 4) * (heightMbs + 8);
  // Chroma has half the luma margin in each direction: 32 rows of half the stride, plus 16
  // columns.
  const uint32_t chromaMargin = 32 * (geometry.stride / 2) + 16;
  geometry.lumaOffset = 64 * geometry.stride + 32;
  geometry.cbOffset = lumaSize + chromaMargin;
  geometry.crOffset = lumaSize + lumaSize / 4 + chromaMargin;
  geometry.height = 16 * heightMbs;
  geometry.width = 16 * widthMbs;
  geometry.bufferSize = 384 * (widthMbs + 4) * (heightMbs + 8);
  return geometry;
}

StatusCode EncoderRunner::init(int argc, const char* const* argv) {
  m_pSetup = std::make_unique<EncoderSetup>();
  if (failed(m_pSetup->parseCommandLine(argc, argv, m_cOutputName))) {
    printFailure(kProgram);
    EncoderSetup::printOptions();
    return failReported(StatusCode::EndOfFile);
  }
  // Help ends here with Ok, before a file is opened or the front end exists. The caller has to
  // check isHelpOnly() before go(), which dereferences the front end.
  if (m_pSetup->helpRequested()) {
    m_bHelpOnly = true;
    return StatusCode::Ok;
  }
  m_bAvcMode = m_pSetup->isAvcMode();
  // The count bounds loops over arrays of kMaxLayers entries, so it must not exceed that.
  m_uiLayerCount = m_pSetup->getCodedLayerCount();
  RETURN_IF_FAILED(openFiles());
  RETURN_IF_FAILED(EncoderFrontEnd::create(m_pFrontEnd));
  return StatusCode::Ok;
}

StatusCode EncoderRunner::openFiles() {
  // Inputs first: an output may only be created once it is known to be none of them.
  std::vector<FileIdentity> inputs;
  RETURN_IF_FAILED(openInputs(inputs));
  RETURN_IF_FAILED(nameOutputs(inputs));
  std::array<FileIdentity, kMaxLayers> reconstructions{};
  RETURN_IF_FAILED(openReconstructionWriters(reconstructions));
  return openStream(reconstructions);
}

StatusCode EncoderRunner::openInputs(std::vector<FileIdentity>& inputs) {
  for (unsigned i = 0; i < m_uiLayerCount; ++i) {
    const LayerConfig& layer = m_pSetup->layers[i];
    m_apReaders[i] = std::make_unique<YuvFileReader>();
    RETURN_IF_FAILED(
        m_apReaders[i]->open(layer.InputFile, layer.SourceHeight, layer.SourceWidth, 0, ~0u, YuvFileReader::kFillZero));
    // One identity is pushed per layer, in layer order; refuseInput() relies on this when it uses
    // the index as the layer number in its message.
    inputs.push_back(FileIdentity::of(layer.InputFile));
  }
  return StatusCode::Ok;
}

StatusCode EncoderRunner::refuseInput(const std::vector<FileIdentity>& inputs, const std::string& output,
                                      const char* what) const {
  const FileIdentity identity = FileIdentity::of(output);
  for (unsigned i = 0; i < inputs.size(); ++i) {
    if (identity.isSameRegularFile(inputs[i])) {
      return fail(StatusCode::InvalidValue, "the %s %s is the input file %s of layer %u", what, output.c_str(),
                  m_pSetup->layers[i].InputFile.c_str(), i);
    }
  }
  return StatusCode::Ok;
}

StatusCode EncoderRunner::nameOutputs(const std::vector<FileIdentity>& inputs) {
  if (m_bAvcMode) {
    RETURN_IF_FAILED(refuseInput(inputs, m_cOutputName, "output bitstream"));
  } else {
    m_cFinalOutputName = m_cOutputName;
    // For "out.264" the stream is written to "out.264.temp" and assembled into "out.264" at the
    // end. Both names are checked against the inputs, since both files get written. m_cOutputName
    // then changes to the temporary name, because that is the one openStream() opens.
    m_cTemporaryName = m_cOutputName + ".temp";
    RETURN_IF_FAILED(refuseInput(inputs, m_cFinalOutputName, "output bitstream"));
    RETURN_IF_FAILED(refuseInput(inputs, m_cTemporaryName, "temporary bitstream"));
    m_cOutputName = m_cTemporaryName;
  }
  for (unsigned i = 0; i < m_uiLayerCount; ++i) {
    RETURN_IF_FAILED(refuseInput(inputs, m_pSetup->layers[i].ReconFile, "reconstruction file"));
  }
  return StatusCode::Ok;
}

StatusCode EncoderRunner::openReconstructionWriters(std::array<FileIdentity, kMaxLayers>& reconstructions) {
  // Layers that share one regular reconstruction file (the default) would write into each other: the highest one
  // writes it.
  for (unsigned i = m_uiLayerCount; i-- > 0;) {
    const std::string& name = m_pSetup->layers[i].ReconFile;
    const FileIdentity identity = FileIdentity::of(name);
    unsigned writer = i;
    for (unsigned j = i + 1; j < m_uiLayerCount; ++j) {
      if (m_apWriters[j] && identity.isSameRegularFile(reconstructions[j])) {
        writer = j;
        break;
      }
    }
    if (writer != i) {
      std::fprintf(stderr, "%s: warning: layers %u and %u share the reconstruction file %s; only layer %u writes it\n",
                   kProgram, i, writer, name.c_str(), writer);
      continue;
    }
    m_apWriters[i] = std::make_unique<YuvFileWriter>();
    RETURN_IF_FAILED(m_apWriters[i]->open(name));
    // The identity is taken again after opening: a file that open() has just created had none
    // before, and lower layers and openStream() must be able to recognise it.
    reconstructions[i] = FileIdentity::of(name);
  }
  return StatusCode::Ok;
}

StatusCode EncoderRunner::openStream(const std::array<FileIdentity, kMaxLayers>& reconstructions) {
  // The reconstruction files exist by now, so a stream name that equals one of them is found even
  // if the file was new in this run. In AVC mode the final name is empty and matches nothing. The
  // check precedes open(), so the stream writer never touches a reconstruction file.
  for (const std::string* name : {&m_cOutputName, &m_cFinalOutputName}) {
    const FileIdentity stream = FileIdentity::of(*name);
    for (unsigned i = 0; i < m_uiLayerCount; ++i) {
      if (m_apWriters[i] && stream.isSameRegularFile(reconstructions[i])) {
        return fail(StatusCode::InvalidValue, "the output bitstream %s is the reconstruction file of layer %u",
                    name->c_str(), i);
      }
    }
  }
  m_pStream = std::make_unique<StreamFileWriter>();
  return m_pStream->open(m_cOutputName, false);
}

StatusCode EncoderRunner::go() {
  RETURN_IF_FAILED(m_pFrontEnd->init(m_pSetup.get()));

  // Each call produces at most one NAL unit and updates `more`; the loop ends when the front end
  // clears it.
  for (bool more = true; more;) {
    RETURN_IF_FAILED(emitParameterSetNalUnit(more, false));
  }
  if (m_pSetup->NestingSEI != 0 && m_pSetup->SceneInfo != 0) {
    PayloadBuffer buffer;
    buffer.assign(new uint8_t[kParameterSetBufferSize], kParameterSetBufferSize);
    RETURN_IF_FAILED(m_pFrontEnd->writeNestedSceneInfoSei(buffer));
    RETURN_IF_FAILED(writeNalUnit(buffer.getData(), buffer.getSize()));
  }
  for (unsigned i = 0; i < m_uiLayerCount; ++i) {
    const LayerConfig& layer = m_pSetup->layers[i];
    m_aGeometry[i] = computeGeometry(layer.SourceWidth, layer.SourceHeight);
  }

  RETURN_IF_FAILED(encodeFrames());

  if (!m_bAvcMode) {
    // This SEI is requested after the last frame and so becomes the last unit of the temporary
    // file, which is where assembleFinalStream() looks for it. Nothing may be written to the
    // stream after it.
    m_pFrontEnd->setFinalSeiPending();
    bool more = false;
    RETURN_IF_FAILED(emitParameterSetNalUnit(more, true));
  }
  // The stream is closed before assembly opens the same file for reading, so that the file is
  // complete. The reset keeps destroy() from closing it a second time.
  RETURN_IF_FAILED(m_pStream->uninit());
  m_pStream.reset();
  if (!m_bAvcMode) {
    RETURN_IF_FAILED(assembleFinalStream(m_cTemporaryName, m_cFinalOutputName));
  }
  return StatusCode::Ok;
}

StatusCode EncoderRunner::emitParameterSetNalUnit(bool& more, bool write) {
  PayloadBuffer buffer;
  buffer.assign(new uint8_t[kParameterSetBufferSize], kParameterSetBufferSize);
  RETURN_IF_FAILED(m_pFrontEnd->emitParameterSets(buffer, more));
  // `write` forces the unit out without asking isNalReady(); go() uses that for the final SEI.
  if (write || m_pFrontEnd->isNalReady()) {
    RETURN_IF_FAILED(writeNalUnit(buffer.getData(), buffer.getSize()));
  }
  return StatusCode::Ok;
}

StatusCode EncoderRunner::encodeFrames() {
  AccessUnitList accessUnits;
  std::array<PictureList, kMaxLayers> outputLists;
  std::array<PictureList, kMaxLayers> releaseLists;
  // Whatever happens, no NAL unit of the encoder's is left behind.
  struct AccessUnitsGuard {
    AccessUnitList& list;
    ~AccessUnitsGuard() {
      for (TaggedPayloadView* unit : list) {
        delete[] unit->getOwner();
        delete unit;
      }
    }
  } guard{accessUnits};

  const uint32_t frames = m_pSetup->FramesToBeEncoded;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    std::array<PicBufferEntry*, kMaxLayers> inputs{};
    std::array<PicBufferEntry*, kMaxLayers> reconstructions{};
    for (unsigned i = 0; i < m_uiLayerCount; ++i) {
      // A layer takes part in every 2^frameRateShift-th frame: with shift 1 it takes frames 0, 2,
      // 4 and so on. In the other frames its input and reconstruction pointers stay null.
      const uint32_t period = uint32_t{1} << m_pSetup->layers[i].frameRateShift;
      if (frame % period != 0) {
        continue;
      }
      RETURN_IF_FAILED(getPictureBuffer(reconstructions[i], i, m_aGeometry[i].bufferSize));
      RETURN_IF_FAILED(getPictureBuffer(inputs[i], i, m_aGeometry[i].bufferSize));
      RETURN_IF_FAILED(readInputPicture(i, *inputs[i], frame));
    }
    RETURN_IF_FAILED(m_pFrontEnd->process(accessUnits, inputs, reconstructions, outputLists, releaseLists));
    RETURN_IF_FAILED(writeAccessUnit(accessUnits));
    RETURN_IF_FAILED(handlePictureLists(outputLists, releaseLists));
  }
  int pictureCount = 0;
  double frameRate = 0.0;
  // Collects the units and pictures the front end still holds after the last frame; they pass
  // through the same write and release steps as those of a normal frame.
  RETURN_IF_FAILED(m_pFrontEnd->finish(accessUnits, outputLists, releaseLists, pictureCount, frameRate));
  RETURN_IF_FAILED(writeAccessUnit(accessUnits));
  return handlePictureLists(outputLists, releaseLists);
}

StatusCode EncoderRunner::readInputPicture(unsigned layer, PicBufferEntry& entry, uint32_t frame) {
  const PlaneGeometry& geometry = m_aGeometry[layer];
  uint8_t* buffer = entry.m_pucBuffer;
  const StatusCode status =
      m_apReaders[layer]->readFrame(buffer + geometry.lumaOffset, buffer + geometry.cbOffset,
                                    buffer + geometry.crOffset, geometry.height, geometry.width, geometry.stride);
  // Running out of input gets its own message. m_auiPicturesRead counts successful reads of this
  // layer and can lag behind `frame`: with shift 1 and five pictures in the file, the failure
  // comes at frame 10 after 5 pictures.
  if (status == StatusCode::EndOfFile) {
    return fail(status, "%s has %u pictures of %ux%u; layer %u needs one more for frame %u of %u",
                m_pSetup->layers[layer].InputFile.c_str(), m_auiPicturesRead[layer],
                m_pSetup->layers[layer].SourceWidth, m_pSetup->layers[layer].SourceHeight, layer, frame,
                m_pSetup->FramesToBeEncoded);
  }
  RETURN_IF_FAILED(
      inContext(status, "%s, picture %u", m_pSetup->layers[layer].InputFile.c_str(), m_auiPicturesRead[layer]));
  ++m_auiPicturesRead[layer];
  return StatusCode::Ok;
}

StatusCode EncoderRunner::handlePictureLists(std::array<PictureList, kMaxLayers>& outputLists,
                                             std::array<PictureList, kMaxLayers>& releaseLists) {
  // Goes over all kMaxLayers lists, not just the coded layers; a layer without a writer has its
  // output list emptied without writing. Pictures are written before the release, while their
  // buffers still count as lent.
  for (unsigned i = 0; i < kMaxLayers; ++i) {
    RETURN_IF_FAILED(writeReconstructedFrames(outputLists[i], i));
    RETURN_IF_FAILED(releasePictureBuffers(releaseLists[i], i));
  }
  return StatusCode::Ok;
}

StatusCode EncoderRunner::writeNalUnit(const uint8_t* data, uint32_t size) {
  RETURN_IF_FAILED(m_pStream->writeRaw(kStartCode, sizeof kStartCode));
  return m_pStream->writeRaw(data, size);
}

StatusCode EncoderRunner::writeAccessUnit(AccessUnitList& accessUnits) {
  while (!accessUnits.empty()) {
    TaggedPayloadView* unit = accessUnits.front();
    RETURN_IF_FAILED(m_pStream->writeRaw(kStartCode, sizeof kStartCode));
    RETURN_IF_FAILED(m_pStream->writeView(unit, false));
    // The runner owns both the unit and the byte block behind it and frees them separately. The
    // pop comes last, so that a unit whose write fails is still in the list for the guard in
    // encodeFrames().
    delete[] unit->getOwner();
    delete unit;
    accessUnits.pop_front();
  }
  return StatusCode::Ok;
}

// `size` matters only when a new buffer is made; a reused one keeps its original size, so a layer
// must ask for the same size each time. A reused buffer also keeps its old samples, since only a
// new block is zero-filled.
StatusCode EncoderRunner::getPictureBuffer(PicBufferEntry*& entry, unsigned layer, uint32_t size) {
  PictureList& free = m_aFree[layer];
  if (!free.empty()) {
    entry = free.front();
    free.pop_front();
  } else {
    auto picture = std::make_unique<PooledPicture>();
    picture->block = std::make_unique<uint8_t[]>(size);  // zero-filled
    picture->entry = PicBufferEntry(picture->block.get(), -1);
    entry = &picture->entry;
    m_aPools[layer].push_back(std::move(picture));
  }
  m_aInUse[layer].push_back(entry);
  return StatusCode::Ok;
}

StatusCode EncoderRunner::releasePictureBuffers(PictureList& list, unsigned layer) {
  while (!list.empty()) {
    PicBufferEntry* entry = list.front();
    list.pop_front();
    if (entry == nullptr) {
      continue;
    }
    PictureList& inUse = m_aInUse[layer];
    // The entry must be among the buffers lent to this layer. A buffer handed back twice fails
    // here too, because the first return removed it; without this check it would sit in the free
    // list twice and be lent for two pictures at once.
    const auto found = std::find(inUse.begin(), inUse.end(), entry);
    if (found == inUse.end()) {
      return fail(StatusCode::Failure, "layer %u handed back a picture buffer that it was not lent", layer);
    }
    inUse.erase(found);
    m_aFree[layer].push_back(entry);
  }
  return StatusCode::Ok;
}

StatusCode EncoderRunner::writeReconstructedFrames(PictureList& list, unsigned layer) {
  const PlaneGeometry& geometry = m_aGeometry[layer];
  while (!list.empty()) {
    const PicBufferEntry* entry = list.front();
    list.pop_front();
    // The entry is already popped, so skipping it still drains the list. The buffer is not freed
    // here; it returns through the release list.
    if (entry == nullptr || !m_apWriters[layer]) {
      continue;
    }
    const uint8_t* buffer = entry->m_pucBuffer;
    RETURN_IF_FAILED(inContext(
        m_apWriters[layer]->writeFrame(buffer + geometry.lumaOffset, buffer + geometry.cbOffset,
                                       buffer + geometry.crOffset, geometry.height, geometry.width, geometry.stride),
        "reconstruction of layer %u", layer));
  }
  return StatusCode::Ok;
}

// Each step runs even if an earlier one failed, and the first failure is the one returned.
// Pointers are reset on the way, so a second call finds nothing to do and returns Ok.
StatusCode EncoderRunner::destroy() {
  StatusCode result = StatusCode::Ok;
  if (m_pFrontEnd) {
    result = m_pFrontEnd->uninit();
    m_pFrontEnd.reset();
  }
  for (auto& writer : m_apWriters) {
    if (writer) {
      const StatusCode status = writer->close();
      writer.reset();
      if (result == StatusCode::Ok) {
        result = status;
      }
    }
  }
  for (auto& reader : m_apReaders) {
    if (reader) {
      (void)reader->uninit();
      reader.reset();
    }
  }
  if (m_pStream) {
    const StatusCode status = m_pStream->uninit();
    m_pStream.reset();
    if (result == StatusCode::Ok) {
      result = status;
    }
  }
  return result;
}

StatusCode EncoderRunner::assembleFinalStream(const std::string& temporaryName, const std::string& outputName) {
  RawFile input;
  RETURN_IF_FAILED(inContext(input.open(temporaryName, RawFile::Mode::Read), "assembling %s", outputName.c_str()));
  RETURN_IF_FAILED(input.seek(0, RawFile::Origin::End));
  const int64_t length = input.tell();
  if (length < 0) {
    return fail(StatusCode::Failure, "%s: its length is not known", temporaryName.c_str());
  }

  // The last start code: the tail is read backwards in blocks, each overlapping the one after it by three bytes.
  std::vector<uint8_t> block(kCopyBlockSize);
  int64_t lastUnit = -1;
  // Example with 2,000,000 bytes: the first block starts at 951424. If it holds no start code,
  // `end` becomes 951427 and the search resumes at 951423, the highest position not yet tried, so
  // a code that straddles the boundary is found. H.264 emulation prevention keeps the pattern out
  // of a unit's payload, so the last match is where the last unit begins.
  for (int64_t end = length; end >= 4 && lastUnit < 0;) {
    const int64_t start = std::max<int64_t>(0, end - static_cast<int64_t>(block.size()));
    const auto size = static_cast<size_t>(end - start);
    RETURN_IF_FAILED(input.seek(start, RawFile::Origin::Start));
    RETURN_IF_FAILED(input.readExactly(block.data(), size));
    // The last NAL unit's start code begins at least five bytes before the end: the unit has a header byte.
    for (int64_t at = std::min(end - 4, length - 5); at >= start && lastUnit < 0; --at) {
      if (std::memcmp(block.data() + (at - start), kStartCode, sizeof kStartCode) == 0) {
        lastUnit = at;
      }
    }
    end = start + 3;
    if (start == 0) {
      break;
    }
  }
  if (lastUnit < 0) {
    return fail(StatusCode::Failure, "%s holds no NAL unit to move to the front", temporaryName.c_str());
  }

  // Opened only after the unit was found, so a temporary file without one leaves an existing
  // output as it was.
  RawFile output;
  RETURN_IF_FAILED(inContext(output.open(outputName, RawFile::Mode::Write), "assembling %s", outputName.c_str()));
  // Copies the half-open range [from, to) and reuses `block`, whose contents the search no longer
  // needs. An empty range writes nothing, as when the only unit starts at 0.
  const auto copy = [&](int64_t from, int64_t to) -> StatusCode {
    RETURN_IF_FAILED(input.seek(from, RawFile::Origin::Start));
    for (int64_t at = from; at < to;) {
      const auto size = static_cast<size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(block.size())));
      RETURN_IF_FAILED(input.readExactly(block.data(), size));
      RETURN_IF_FAILED(output.write(block.data(), size));
      at += static_cast<int64_t>(size);
    }
    return StatusCode::Ok;
  };
  // With units at 0 and 12 in a 20-byte file, bytes 12 to 19 go out first, then 0 to 11; the total
  // length stays 20.
  StatusCode status = copy(lastUnit, length);
  if (!failed(status)) {
    status = copy(0, lastUnit);
  }
  if (!failed(status)) {
    // The result of the close counts as part of the copy, since buffered data may fail to reach
    // the file only then. The temporary file must not be removed before this is known.
    status = output.close();
  }
  const StatusCode inputClosed = input.close();
  if (!failed(status)) {
    status = inputClosed;
  }
  if (failed(status)) {
    // A part of the stream is no stream: only the temporary file holds it whole.
    if (output.isOpen()) {
      (void)output.close();
    }
    // Only a regular file is removed, so a device given as the output keeps its node.
    if (FileIdentity::of(outputName).regular) {
      std::remove(outputName.c_str());
    }
    return inContext(status, "assembling %s (the stream is kept in %s)", outputName.c_str(), temporaryName.c_str());
  }
  if (std::remove(temporaryName.c_str()) != 0) {
    return fail(StatusCode::Failure, "%s: cannot remove it: %s", temporaryName.c_str(), std::strerror(errno));
  }
  return StatusCode::Ok;
}

}  // namespace h264
