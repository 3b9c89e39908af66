/*
 * Turns the main configuration file, the layer files it names and their slice-group and ROI side
 * files into the fields of the encoder's configuration. Each key file goes through a table of
 * ParamEntry objects that point at the fields: building the table sets the defaults, and
 * readKeyLines() then overwrites them line by line. In AVC mode layer 0 is filled from the main
 * file alone. Otherwise the layers are read in ascending order, and deriveLayerRelations() follows
 * each one, because it builds on the results of the layers below and on reference members kept
 * between calls.
 */
#include "apps/encoder/encoder_setup.h"

#include <sys/stat.h>

#include <cinttypes>
#include <memory>

namespace h264 {
namespace {

// unique_ptr calls its deleter only for a pointer that is not null, so fclose never receives null
// here.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TextFile = std::unique_ptr<std::FILE, FileCloser>;

/// Opens a text file for reading; a folder is as unopenable as a missing file.
TextFile openTextFile(const std::string& name) {
  if (name.empty()) {
    return nullptr;
  }
  TextFile file(std::fopen(name.c_str(), "r"));
  struct stat status {};
  // On POSIX systems fopen can open a folder for reading and only the reads fail, so the type is
  // checked on the open descriptor. The reset closes the file again and gives callers a single
  // test for null.
  if (file && (fstat(fileno(file.get()), &status) != 0 || S_ISDIR(status.st_mode))) {
    file.reset();
  }
  return file;
}

/// One decimal integer of a side file, then the rest of its line. False when none could be read.
bool readSideValue(std::FILE* file, int& value) {
  // The %d conversion skips white space, line ends included, so blank lines before a number do not
  // count as values. When no number is found, value keeps what it held before.
  const bool read = std::fscanf(file, "%d", &value) == 1;
  // The rest of the line is dropped after a failed read too, so the next call starts on a new
  // line. A remark may therefore follow the number: "12 left edge" gives 12.
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
  }
  return read;
}

// Counts the groups themselves, while the key NumSlicGrpMns1 holds one less, so 7 is the largest
// value accepted for the key.
constexpr unsigned kMaxSliceGroups = 8;
constexpr unsigned kMaxRoiEntries = 8;

}  // namespace

// Works character by character: index is the word being filled, and it moves on only when a
// separator follows a word that is not empty. Leading and repeated separators thus make no empty
// words, and "QP   30 # start" gives "QP" and "30".
StatusCode EncoderSetup::readConfigLine(std::FILE* file, std::array<std::string, 4>& tokens, bool& endOfFile) {
  for (std::string& token : tokens) {
    token.clear();
  }
  endOfFile = false;
  unsigned index = 0;
  bool comment = false;
  for (;;) {
    const int c = std::fgetc(file);
    // A last line without a line end still returns Ok with its words, so the caller has to use the
    // tokens before it looks at endOfFile. fgetc also returns EOF for a read error, which ferror
    // tells apart.
    if (c == EOF) {
      endOfFile = true;
      return std::ferror(file) ? fail(StatusCode::Failure, "reading failed") : StatusCode::Ok;
    }
    // Tested before the remark flag, since the line end is what closes a remark.
    if (c == '\n') {
      return StatusCode::Ok;
    }
    if (comment) {
      continue;
    }
    if (c == '#') {
      comment = true;
    } else if (c == ' ' || c == '\t') {
      // This comes before the test for an empty word, so a second separator after the third word
      // already fails, even when only a remark or nothing follows it.
      if (index == 3) {
        return fail(StatusCode::Failure, "more than four words, or a separator after the fourth");
      }
      if (!tokens[index].empty()) {
        ++index;
      }
    } else {
      tokens[index].push_back(static_cast<char>(c));
    }
  }
}

// Feeds each line's second word to the entry whose key equals the first word. Only the main file
// passes layerFiles, and it must then pass layerFileLines as well, which is written without a null
// check.
StatusCode EncoderSetup::readKeyLines(std::FILE* file, const std::string& fileName,
                                      const std::vector<ParamEntry>& table, std::vector<std::string>* layerFiles,
                                      unsigned* layerFileLines) {
  std::array<std::string, 4> tokens;
  bool endOfFile = false;
  // endOfFile is tested only after the body has run, so a final line without a line end is still
  // applied. The line number counts from 1 and appears in the error text.
  for (unsigned line = 1; !endOfFile; ++line) {
    RETURN_IF_FAILED(inContext(readConfigLine(file, tokens, endOfFile), "%s line %u", fileName.c_str(), line));
    // Blank lines and lines with nothing but a remark end up here.
    if (tokens[0].empty()) {
      continue;
    }
    // The comparison is exact, including case, and a key that is not in the table is ignored
    // silently. When a key appears on several lines, the last one wins.
    for (const ParamEntry& entry : table) {
      if (entry.getKey() == tokens[0]) {
        entry.setValue(tokens[1]);
        break;
      }
    }
    // This key may appear once per layer, so it is collected here instead of through the table.
    // The order of the lines gives the layer index. Lines beyond kMaxLayers are not stored but
    // still counted, so that the caller's comparison with NumLayers notices them.
    if (layerFiles != nullptr && tokens[0] == "LayerCfg") {
      if (layerFiles->size() < kMaxLayers) {
        layerFiles->push_back(tokens[1]);
      }
      ++*layerFileLines;
    }
  }
  return StatusCode::Ok;
}

// The steps depend on each other: the table must be filled before AVCMode and NumLayers can be
// consulted, and NumLayers must be checked before it serves as a bound for layers.
StatusCode EncoderSetup::readMainConfigFile(const std::string& fileName, std::string& outputName) {
  // Cleared before anything can fail, so that a main file that cannot be opened does not leave the
  // count of an earlier one.
  m_uiLayerFilesRead = 0;
  TextFile file = openTextFile(fileName);
  if (!file) {
    std::printf("failed to open %s parameter file\n", fileName.c_str());
    // The message has just been printed, so failReported() clears the reason text and
    // printFailure() will not add a second one.
    return failReported(StatusCode::Failure);
  }

  // The two file names reach a layer only in AVC mode; otherwise each layer file supplies its own.
  std::string inputFile;
  std::string reconFile;
  std::vector<std::string> layerFiles;
  unsigned layerFileLines = 0;
  // ParamEntry has no boolean target, so the flag is read as a number and any value other than 0
  // later counts as set.
  uint32_t changeDirection = 0;
  {
    // Building the table already writes every default, which also wipes what an earlier main file
    // left in these fields. The entries hold pointers to the locals above, so the table lives in
    // an inner block and is gone before they are.
    const std::vector<ParamEntry> table = {
        {"OutputFile", outputName, "test.264"},
        {"FrameRate", FrameRate, 60.0},
        {"MaxDelay", MaxDelay, 1200.0},
        {"FramesToBeEncoded", FramesToBeEncoded, 1},
        {"GOPSize", GOPSize, 1},
        {"IntraPeriod", IntraPeriod, -1},
        {"NumberReferenceFrames", NumberReferenceFrames, 1},
        {"BaseLayerMode", BaseLayerMode, 3},
        {"NumLayers", NumLayers, 1},
        {"CgsSnrRefinement", CgsSnrRefinement, 0},
        {"EncodeKeyPictures", EncodeKeyPictures, 0},
        {"MGSControl", MGSControl, 0},
        {"MGSKeyPicMotRef", MGSKeyPicMotRef, 1},
        {"SearchRange", SearchRange, 96},
        {"BiPredIter", BiPredIter, 4},
        {"IterSearchRange", IterSearchRange, 8},
        {"SearchMode", SearchMode, 0},
        {"SearchFuncFullPel", SearchFuncFullPel, 0},
        {"SearchFuncSubPel", SearchFuncSubPel, 0},
        {"LoopFilterDisable", LoopFilterDisable, 0},
        {"LoopFilterAlphaC0Offset", LoopFilterAlphaC0Offset, 0},
        {"LoopFilterBetaOffset", LoopFilterBetaOffset, 0},
        {"WeightedPrediction", WeightedPrediction, 0},
        {"WeightedBiprediction", WeightedBiprediction, 0},
        {"NonRequiredEnable", NonRequiredEnable, 0},
        {"NestingSEI", NestingSEI, 0},
        {"SceneInfo", SceneInfo, 0},
        {"SuffixUnitEnable", SuffixUnitEnable, 1},
        {"MMCOBaseEnable", MMCOBaseEnable, 1},
        {"TLNestingFlag", TLNestingFlag, 0},
        {"TLPicIdxEnable", TLPicIdxEnable, 0},
        {"LARDO", LARDO, 0},
        {"RCDOBlockSizes", RCDOBlockSizes, 0},
        {"RCDOMotionCompensationY", RCDOMotionCompensationY, 0},
        {"RCDOMotionCompensationC", RCDOMotionCompensationC, 0},
        {"RCDODeblocking", RCDODeblocking, 0},
        {"4TapMotionCompensationY", FourTapMotionCompensationY, 0},
        {"AVCMode", AVCMode, 0},
        {"InputFile", inputFile, "in.yuv"},
        {"ReconFile", reconFile, "rec.yuv"},
        {"SourceWidth", SourceWidth, 0},
        {"SourceHeight", SourceHeight, 0},
        {"SymbolMode", SymbolMode, 1},
        {"FRExt", FRExt, 1},
        {"BasisQP", BasisQP, 26.0},
        {"DPBSize", DPBSize, 1},
        {"NumRefFrames", NumRefFrames, 1},
        {"Log2MaxFrameNum", Log2MaxFrameNum, 4},
        {"Log2MaxPocLsb", Log2MaxPocLsb, 4},
        {"SequenceFormatString", SequenceFormatString, "A0*n{P0}"},
        {"DeltaLayer0Quant", DeltaLayerQuant[0], 0.0},
        {"DeltaLayer1Quant", DeltaLayerQuant[1], 0.0},
        {"DeltaLayer2Quant", DeltaLayerQuant[2], 0.0},
        {"DeltaLayer3Quant", DeltaLayerQuant[3], 0.0},
        {"DeltaLayer4Quant", DeltaLayerQuant[4], 0.0},
        {"DeltaLayer5Quant", DeltaLayerQuant[5], 0.0},
        {"MaxRefIdxActiveBL0", MaxRefIdxActiveBL0, 1},
        {"MaxRefIdxActiveBL1", MaxRefIdxActiveBL1, 1},
        {"MaxRefIdxActiveP", MaxRefIdxActiveP, 1},
        // The single layer of AVC mode has no layer file: its interlace keys are in the main file. Outside AVC mode
        // each layer file sets its own.
        {"MbAff", layers[0].MbAff, 0},
        {"Paff", layers[0].Paff, 0},
        // So are its slice groups, with the slice-group file read as for a layer.
        {"NumSlicGrpMns1", layers[0].NumSlicGrpMns1, 0},
        {"SlcGrpMapType", layers[0].SlcGrpMapType, 2},
        {"SlcGrpChgDrFlag", changeDirection, 0},
        {"SlcGrpChgRtMus1", layers[0].SlcGrpChgRtMus1, 85},
        {"SlcGrpCfgFileNm", layers[0].SlcGrpCfgFileNm, "sgcfg.cfg"},
    };
    RETURN_IF_FAILED(readKeyLines(file.get(), fileName, table, &layerFiles, &layerFileLines));
  }

  // Layer 0 stands for the whole stream here, and any LayerCfg lines have no effect. The size must
  // be copied before readSliceGroupFile() runs, because map type 6 computes from it how many
  // values the file has to hold.
  if (AVCMode != 0) {
    NumLayers = 0;
    LayerConfig& layer = layers[0];
    layer.InputFile = inputFile;
    layer.ReconFile = reconFile;
    layer.SourceWidth = SourceWidth;
    layer.SourceHeight = SourceHeight;
    layer.SlcGrpChgDrFlag = changeDirection != 0;
    return inContext(readSliceGroupFile(layer), "%s", fileName.c_str());
  }
  // A mismatch is only a warning, since NumLayers decides. Surplus names are not used, while a
  // missing one becomes an empty name in the loop below and fails there as a file that cannot be
  // opened.
  if (layerFileLines != NumLayers) {
    std::fprintf(stderr, "Could not locate all layer config files: check config file syntax\n");
  }
  file.reset();
  if (NumLayers == 0 || NumLayers > kMaxLayers) {
    return fail(StatusCode::InvalidValue, "%s: NumLayers is %" PRId32 "; 1 to %d layers", fileName.c_str(),
                static_cast<int32_t>(NumLayers), kMaxLayers);
  }

  bool interlaced = false;
  // The order must stay ascending: deriveLayerRelations(i) reads the finished entries of lower
  // layers. The count of files read is raised only after a layer file has succeeded.
  for (unsigned i = 0; i < NumLayers; ++i) {
    LayerConfig& layer = layers[i];
    layer.layerId = i;
    RETURN_IF_FAILED(readLayerConfigFile(i < layerFiles.size() ? layerFiles[i] : std::string(), layer));
    m_uiLayerFilesRead = i + 1;
    interlaced = interlaced || layer.MbAff != 0 || layer.Paff != 0;
    deriveLayerRelations(i);
  }
  // Needs a second pass because a higher layer can turn the flag on: Paff in layer 1 alone also
  // marks layer 0 as interlaced.
  for (unsigned i = 0; i < NumLayers; ++i) {
    layers[i].resize.m_bInterlaced = interlaced;
  }
  return StatusCode::Ok;
}

// Sets a layer's dependency and quality numbers, its base layer and its scaling type. With
// CgsSnrRefinement on and layers of 176x144, 176x144 and 352x288 at one frame rate, the dependency
// ids become 0, 0, 1 and the quality levels 0, 1, 0. The third layer then has dependency 0,
// quality 1 as its base.
void EncoderSetup::deriveLayerRelations(unsigned i) {
  LayerConfig& layer = layers[i];
  // Without refinement each layer is a dependency layer of its own, and the base dependency and
  // base quality fields are not touched.
  if (CgsSnrRefinement == 0) {
    layer.dependencyId = i;
    // Layer 0 starts the reference size, rate and id counter afresh, so nothing carries over from
    // a main file read earlier.
    layer.qualityLevel = 0;
  } else if (i == 0) {
    m_uiReferenceWidth = layer.SourceWidth;
    m_uiReferenceHeight = layer.SourceHeight;
    m_dReferenceRate = layer.FrameRateOut;
    m_uiCurrentDependencyId = 0;
    layer.dependencyId = 0;
    layer.qualityLevel = 0;
    layer.baseDependencyId = -1;
    layer.baseQualityLevel = 0;
  } else {
    const LayerConfig& previous = layers[i - 1];
    // The rates are compared exactly, which works because equal texts in two layer files convert
    // to equal doubles.
    if (layer.FrameRateOut == m_dReferenceRate && layer.SourceWidth == m_uiReferenceWidth &&
        layer.SourceHeight == m_uiReferenceHeight) {
      layer.dependencyId = previous.dependencyId;
      layer.baseDependencyId = static_cast<int>(previous.dependencyId);
      layer.qualityLevel = previous.qualityLevel + 1;
      layer.baseQualityLevel = previous.qualityLevel;
    } else {
      // The new layer becomes the reference for those after it. Only neighbouring runs are
      // grouped: widths of 176, 352 and 176 get the ids 0, 1 and 2.
      m_uiReferenceWidth = layer.SourceWidth;
      m_uiReferenceHeight = layer.SourceHeight;
      m_dReferenceRate = layer.FrameRateOut;
      layer.dependencyId = ++m_uiCurrentDependencyId;
      layer.qualityLevel = 0;
      layer.baseDependencyId = static_cast<int>(previous.dependencyId);
      layer.baseQualityLevel = previous.qualityLevel;
    }
  }

  layer.sameIdrPeriodAsBelow = i > 0 && layer.IDRPeriod == layers[i - 1].IDRPeriod;
  // A layer still at kNone takes the one directly below as its base. Layer 0 has nothing below it
  // and is left alone.
  if (i > 0 && layer.BaseLayerId == LayerConfig::kNone) {
    layer.BaseLayerId = i - 1;
  }

  ResizeParameters& resize = layer.resize;
  // Layer 0 has no base picture to be scaled from, so it gets type 0 and its input size stays its
  // own source size.
  if (i == 0) {
    resize.m_iSpatialScalabilityType = 0;
    resize.m_iExtendedSpatialScalability = 0;
    return;
  }
  // A base that is no layer read so far is left to the layer check, which refuses it.
  if (layer.BaseLayerId >= i) {
    return;
  }
  // The base has a lower index, so its output size is already final. It replaces the source size
  // that readLayerConfigFile() put in as the input size.
  const ResizeParameters& base = layers[layer.BaseLayerId].resize;
  resize.m_iInWidth = base.m_iOutWidth;
  resize.m_iInHeight = base.m_iOutHeight;
  // 16 luma samples are one macroblock, so this asks whether the window starts on a macroblock
  // border in both directions.
  const bool aligned = resize.m_iPosX % 16 == 0 && resize.m_iPosY % 16 == 0;
  const bool sequenceLevel = resize.m_iExtendedSpatialScalability < 2;
  // Type 0 is equal size, type 1 is exactly double in both directions, and type 3 is everything
  // else. From a 176x144 base, 352x288 at origin 0,0 gives type 1, but the same size at origin 8,0
  // gives type 3. Mode 2 always gives type 3, whatever the sizes, because sequenceLevel is then
  // false.
  if (resize.m_iInWidth == resize.m_iOutWidth && resize.m_iInHeight == resize.m_iOutHeight && aligned &&
      sequenceLevel) {
    resize.m_iSpatialScalabilityType = 0;
  } else if (2 * resize.m_iInWidth == resize.m_iOutWidth && 2 * resize.m_iInHeight == resize.m_iOutHeight && aligned &&
             sequenceLevel) {
    resize.m_iSpatialScalabilityType = 1;
  } else {
    resize.m_iSpatialScalabilityType = 3;
    // A ratio such as 176x144 to 264x216 needs the extended mode even if UseESS was 0, so it is
    // raised to 1. A mode already chosen is kept.
    if (resize.m_iExtendedSpatialScalability == 0) {
      resize.m_iExtendedSpatialScalability = 1;
    }
  }
}

// Reads the keys first, then settles the window geometry, and opens the side files last, because
// their names, counts and expected lengths come from the keys.
StatusCode EncoderSetup::readLayerConfigFile(const std::string& fileName, LayerConfig& layer) {
  TextFile file = openTextFile(fileName);
  if (!file) {
    std::printf("failed to open %s layer config file\n", fileName.c_str());
    return failReported(StatusCode::Failure);
  }

  std::string sipFile;
  std::string essPictureFile;
  uint32_t changeDirection = 0;
  ResizeParameters& resize = layer.resize;
  {
    // For layer 0 this also resets the interlace and slice-group keys that the main file may have
    // set, so outside AVC mode only the values of the layer file remain.
    const std::vector<ParamEntry> table = {
        {"SourceWidth", layer.SourceWidth, 176},
        {"SourceHeight", layer.SourceHeight, 352},
        {"FrameRateIn", layer.FrameRateIn, 30.0},
        {"FrameRateOut", layer.FrameRateOut, 30.0},
        {"InputFile", layer.InputFile, "test.yuv"},
        {"ReconFile", layer.ReconFile, "rec.yuv"},
        {"MbAff", layer.MbAff, 0},
        {"Paff", layer.Paff, 0},
        {"SymbolMode", layer.SymbolMode, 1},
        {"FRExt", layer.FRExt, 0},
        {"IDRPeriod", layer.IDRPeriod, 0},
        {"PLR", layer.PLR, 0},
        {"UseRedundantSlc", layer.UseRedundantSlc, 0},
        {"ClosedLoop", layer.ClosedLoop, 0},
        {"MaxDeltaQP", layer.MaxDeltaQP, 1},
        {"QP", layer.QP, 32.0},
        {"NumFGSLayers", layer.NumFGSLayers, 0.0},
        {"MeQPLP", layer.MeQPLP, -1.0},
        {"MeQP0", layer.MeQP[0], 32.0},
        {"MeQP1", layer.MeQP[1], 32.0},
        {"MeQP2", layer.MeQP[2], 32.0},
        {"MeQP3", layer.MeQP[3], 32.0},
        {"MeQP4", layer.MeQP[4], 32.0},
        {"MeQP5", layer.MeQP[5], 32.0},
        {"ExplicitQPCascading", layer.ExplicitQPCascading, 0},
        {"DQP4TLevel0", layer.DQP4TLevel[0], 0.0},
        {"DQP4TLevel1", layer.DQP4TLevel[1], 0.0},
        {"DQP4TLevel2", layer.DQP4TLevel[2], 0.0},
        {"DQP4TLevel3", layer.DQP4TLevel[3], 0.0},
        {"DQP4TLevel4", layer.DQP4TLevel[4], 0.0},
        {"DQP4TLevel5", layer.DQP4TLevel[5], 0.0},
        {"DQP4TLevel6", layer.DQP4TLevel[6], 0.0},
        {"InterLayerPred", layer.InterLayerPred, 0},
        {"BaseQuality", layer.BaseQuality, 3},
        {"BaseLayerId", layer.BaseLayerId, -1},
        {"ForceReOrdering", layer.ForceReOrdering, 0},
        {"MotionInfoMode", layer.MotionInfoMode, 0},
        {"MotionInfoFile", layer.MotionInfoFile, "test.mot"},
        {"EncSIPFile", sipFile, ""},
        {"UseESS", resize.m_iExtendedSpatialScalability, 0},
        {"ESSPicParamFile", essPictureFile, "ess.dat"},
        {"ESSCropWidth", resize.m_iOutWidth, 0},
        {"ESSCropHeight", resize.m_iOutHeight, 0},
        {"ESSOriginX", resize.m_iPosX, 0},
        {"ESSOriginY", resize.m_iPosY, 0},
        {"ESSChromaPhaseX", resize.m_iChromaPhaseX, -1},
        {"ESSChromaPhaseY", resize.m_iChromaPhaseY, 0},
        {"ESSBaseChromaPhaseX", resize.m_iBaseChromaPhaseX, -1},
        {"ESSBaseChromaPhaseY", resize.m_iBaseChromaPhaseY, 0},
        {"EnhRefME", layer.EnhRefME, 0.0},
        {"WeightZeroBlock", layer.WeightZeroBlock, 0},
        {"WeightZeroCoeff", layer.WeightZeroCoeff, 0},
        {"FgsEncStructure", layer.FgsEncStructure, 1},
        {"FGSMotion", layer.FGSMotion, 0},
        {"FGSVectorMode", layer.FGSVectorMode, 0},
        {"FGSGroupingSize", layer.FGSGroupingSize, 1},
        {"FGSVector0", layer.FGSVector[0], 0},
        {"FGSVector1", layer.FGSVector[1], 0},
        {"FGSVector2", layer.FGSVector[2], 0},
        {"FGSVector3", layer.FGSVector[3], 0},
        {"FGSVector4", layer.FGSVector[4], 0},
        {"FGSVector5", layer.FGSVector[5], 0},
        {"FGSVector6", layer.FGSVector[6], 0},
        {"FGSVector7", layer.FGSVector[7], 0},
        {"FGSVector8", layer.FGSVector[8], 0},
        {"FGSVector9", layer.FGSVector[9], 0},
        {"FGSVector10", layer.FGSVector[10], 0},
        {"FGSVector11", layer.FGSVector[11], 0},
        {"FGSVector12", layer.FGSVector[12], 0},
        {"FGSVector13", layer.FGSVector[13], 0},
        {"FGSVector14", layer.FGSVector[14], 0},
        {"FGSVector15", layer.FGSVector[15], 0},
        {"SliceMode", layer.SliceMode, 0},
        {"SliceArgument", layer.SliceArgument, 50},
        {"NumSlicGrpMns1", layer.NumSlicGrpMns1, 0},
        {"SlcGrpMapType", layer.SlcGrpMapType, 2},
        {"SlcGrpChgDrFlag", changeDirection, 0},
        {"SlcGrpChgRtMus1", layer.SlcGrpChgRtMus1, 85},
        {"SlcGrpCfgFileNm", layer.SlcGrpCfgFileNm, "sgcfg.cfg"},
        {"NumROI", layer.NumROI, 0},
        {"ROICfgFileNm", layer.ROICfgFileNm, "roicfg.cfg"},
    };
    // Without a list to fill, a LayerCfg line in a layer file is ignored like an unknown key.
    RETURN_IF_FAILED(readKeyLines(file.get(), fileName, table, nullptr, nullptr));
  }
  // There is no separate key for the switch: giving a file name is what turns it on.
  if (!sipFile.empty()) {
    layer.sipEnabled = true;
    layer.sipFile = sipFile;
  }

  // The input size is provisional. For a layer with a valid base, deriveLayerRelations() replaces
  // it with the base's output size, while the m_iGlob fields keep the source size.
  resize.m_iInWidth = resize.m_iGlobWidth = static_cast<int>(layer.SourceWidth);
  resize.m_iInHeight = resize.m_iGlobHeight = static_cast<int>(layer.SourceHeight);
  resize.m_bCrop = 0;
  // In the extended modes the output size and origin stay as the ESS keys set them.
  if (resize.m_iExtendedSpatialScalability != 0) {
    resize.m_bCrop = 1;
    if (resize.m_iExtendedSpatialScalability == 2) {
      TextFile pictureFile = openTextFile(essPictureFile);
      if (!pictureFile) {
        std::printf("failed to open resize parameter file %s\n", essPictureFile.c_str());
        return failReported(StatusCode::Failure);
      }
      // Ownership passes to the layer with the file still open; after release() this function no
      // longer closes it.
      layer.setPictureParameterFile(pictureFile.release());
    }
  } else {
    // With UseESS at 0 the window is the whole picture, so the crop size, origin and base chroma
    // phase keys are overwritten and have no effect. The base phases are made equal to the layer's
    // own.
    resize.m_iPosX = 0;
    resize.m_iPosY = 0;
    resize.m_iOutWidth = static_cast<int>(layer.SourceWidth);
    resize.m_iOutHeight = static_cast<int>(layer.SourceHeight);
    resize.m_iBaseChromaPhaseX = resize.m_iChromaPhaseX;
    resize.m_iBaseChromaPhaseY = resize.m_iChromaPhaseY;
  }
  layer.SlcGrpChgDrFlag = changeDirection != 0;

  // The layer file's name goes in front of the reason, as in "layer0.cfg: NumSlicGrpMns1 is 9; at
  // most 7".
  RETURN_IF_FAILED(inContext(readSliceGroupFile(layer), "%s", fileName.c_str()));
  return inContext(readRoiFile(layer), "%s", fileName.c_str());
}

// Works in three stages: find how many values the map type needs, read and check them all, then
// store them. A failure therefore leaves the layer's slice-group arrays as they were.
StatusCode EncoderSetup::readSliceGroupFile(LayerConfig& layer) {
  const unsigned groupsMinus1 = layer.NumSlicGrpMns1;
  const unsigned mapType = layer.SlcGrpMapType;
  // A single group needs no map, and the other map types take no data from this file, so it is not
  // even opened for them.
  if (groupsMinus1 == 0 || (mapType != 0 && mapType != 2 && mapType != 6)) {
    return StatusCode::Ok;
  }
  // Must come before the stores below, which use the group number as index. A negative key value
  // arrives here as a huge unsigned number, is refused as well, and is printed as negative again
  // through the cast.
  if (groupsMinus1 >= kMaxSliceGroups) {
    return fail(StatusCode::InvalidValue, "NumSlicGrpMns1 is %" PRId32 "; at most %u",
                static_cast<int32_t>(groupsMinus1), kMaxSliceGroups - 1);
  }
  // Every value of the file goes into the picture parameter set: without the file, or with a part of it, the
  // groups would be made of whatever the fields held before.
  TextFile file = openTextFile(layer.SlcGrpCfgFileNm);
  if (!file) {
    std::printf("Error open file %s", layer.SlcGrpCfgFileNm.c_str());
    return fail(StatusCode::InvalidValue, "the slice-group file %s cannot be opened", layer.SlcGrpCfgFileNm.c_str());
  }
  std::vector<int> values;
  // With NumSlicGrpMns1 at 3, map type 0 needs 4 run lengths, one per group. Map type 2 needs 6
  // corners, two for each group but the last, which takes the macroblocks outside the rectangles.
  size_t wanted = 0;
  if (mapType == 0) {
    wanted = groupsMinus1 + 1;
  } else if (mapType == 2) {
    wanted = 2 * size_t{groupsMinus1};
  } else {
    // One id per map unit: a macroblock pair of an interlaced sequence is one unit (H.264 clause 7.4.2.2).
    const bool interlaced = layer.MbAff != 0 || layer.Paff != 0;
    // A progressive 176x144 layer needs 11 * 9 = 99 ids. An interlaced 352x288 layer needs 22 *
    // (18 >> 1) = 198.
    wanted = size_t{layer.SourceWidth / 16} * ((layer.SourceHeight / 16) >> (interlaced ? 1 : 0));
  }
  // The size is tested first, so lines after the last wanted value are never read. A line without
  // a number ends the loop early, and the count check below then reports the shortage.
  for (int value = 0; values.size() < wanted && readSideValue(file.get(), value);) {
    // The fields are unsigned, so a negative number would otherwise be stored as a very large one.
    if (value < 0) {
      return fail(StatusCode::InvalidValue, "value %zu of the slice-group file %s is %d; values are not negative",
                  values.size() + 1, layer.SlcGrpCfgFileNm.c_str(), value);
    }
    values.push_back(value);
  }
  if (values.size() < wanted) {
    return fail(StatusCode::InvalidValue, "the slice-group file %s holds %zu values; map type %u needs %zu",
                layer.SlcGrpCfgFileNm.c_str(), values.size(), mapType, wanted);
  }
  if (mapType == 0) {
    for (unsigned g = 0; g <= groupsMinus1; ++g) {
      layer.runLengthMinus1[g] = static_cast<uint32_t>(values[g]);
    }
  } else if (mapType == 2) {
    // The corners come in pairs, top left before bottom right: group 1 takes values 2 and 3.
    for (unsigned g = 0; g < groupsMinus1; ++g) {
      layer.topLeft[g] = static_cast<uint32_t>(values[2 * g]);
      layer.bottomRight[g] = static_cast<uint32_t>(values[2 * g + 1]);
    }
  } else {
    layer.sliceGroupIds.assign(values.begin(), values.end());
    layer.numSliceGroupMapUnitsMinus1 = static_cast<uint32_t>(wanted - 1);
  }
  return StatusCode::Ok;
}

// More lenient than the slice-group reader: a missing or short file is no failure and simply
// leaves zeros in the entries.
StatusCode EncoderSetup::readRoiFile(LayerConfig& layer) {
  if (layer.NumROI == 0) {
    return StatusCode::Ok;
  }
  // The loop below uses NumROI as the bound for its array indexes, so it has to be limited first.
  if (layer.NumROI > kMaxRoiEntries) {
    return fail(StatusCode::InvalidValue, "NumROI is %" PRId32 "; at most %u", static_cast<int32_t>(layer.NumROI),
                kMaxRoiEntries);
  }
  // Entries the file does not give are zero: region 0 of slice group 0 in layer 0.
  layer.roiFirst.fill(0);
  layer.roiSecond.fill(0);
  layer.roiThird.fill(0);
  TextFile file = openTextFile(layer.ROICfgFileNm);
  if (!file) {
    std::printf("Error open file %s", layer.ROICfgFileNm.c_str());
    return StatusCode::Ok;
  }
  int value = 0;
  // Each entry takes three values, one per line. A line without a number is still consumed, so it
  // leaves only its own field at 0 and the following values keep their places.
  for (unsigned i = 0; i < layer.NumROI; ++i) {
    if (readSideValue(file.get(), value)) {
      layer.roiFirst[i] = value;
    }
    if (readSideValue(file.get(), value)) {
      layer.roiSecond[i] = value;
    }
    if (readSideValue(file.get(), value)) {
      layer.roiThird[i] = value;
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
