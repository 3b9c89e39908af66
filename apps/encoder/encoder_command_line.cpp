/*
 * Turns the encoder's command line into settings of EncoderSetup and its layer records, then
 * checks the result. Arguments are handled strictly from left to right through one reader, so a
 * later option overrides an earlier one, and a parameter file is read at the point where its
 * option stands. Options are recognised by their first characters, which makes the order of the
 * tests part of the behaviour. After the last argument the layer count is compared with the layer
 * files read, check() runs, and refuseUnusableValues() has the final word.
 */
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "apps/encoder/encoder_setup.h"

namespace h264 {
namespace {

// Bounds the stage of -mqp to 0 to 5; it must not exceed the number of entries in MeQP.
constexpr unsigned kMotionStages = 6;
// Bounds the level of -dqp and -adqp to 0 to 7; it must not exceed the number of entries in
// DQP4TLevel.
constexpr unsigned kQpOffsetEntries = 8;

/// The options in the order they are tried; an argument is an option when it begins with the option's first
/// `length` characters.
const char* const kOptionList[] = {
    "\n supported options:\n\n",
    "  -pf     Parameter File Name\n\n",
    "  -bf     BitStreamFile\n",
    "  -frms   Number of total frames\n",
    "  -gop    GOPSize - GOP size (2,4,8,16,32,64, default: 1)\n",
    "  -iper   Intra period (default: -1) : must be a power of 2 of GOP size (or -1)\n",
    "  -numl   Number Of Layers\n",
    "  -cabac  CABAC for all layers as entropy coding mode\n",
    "  -vlc    VLC for all layers as entropy coding mode\n",
    "  -ecmf   (Layer) (entropy_coding_mod_flag)\n",
    "  -org    (Layer) (original file)\n",
    "  -rec    (Layer) (reconstructed file)\n",
    "  -ec     (Layer) (entropy coding mode)\n",
    "  -rqp    (Layer) (ResidualQP)\n",
    "  -mqp    (Layer) (Stage) (MotionQP)\n",
    "  -lqp    (Layer) (ResidualAndMotionQP)\n",
    "  -meqplp (Layer) (MotionQPLowpass)\n",
    "  -ilpred (Layer) (InterLayerPredictionMode)\n",
    "  -blid   (Layer) (BaseLayerId)\n",
    "  -mfile  (Layer) (Mode) (MotionInfoFile)\n",
    "  -anafgs (Layer) (NumFGSLayers) (File for storing FGS parameters)\n",
    "  -encfgs (Layer) (bit-rate in kbps) (File with stored FGS parameters)\n",
    "  -cl     (Layer) (ClosedLoopParameter)\n",
    "  -ds     (Layer) (Rate for inter-layer prediction)\n",
    "  -fgsmot (Layer) (FGSMotionRefinementMode) [0: no, 1: HP only, 2: all]\n",
    "  -bcip   Constrained intra prediction for base layer (needed for single-loop) in scripts\n",
    "  -anasip (Layer) (SIP Analysis Mode)[0: persists all inter-predictions, 1: forbids all inter-prediction.] (File "
    "for storing bits information)\n",
    "  -encsip (Layer) (File with stored SIP information)\n",
    "  -tlnest (TlevelNestingFlag)[0: temporal level nesting constraint is not applied, 1: the nesting constraint is "
    "applied.]\n",
    "  -tlidx (Tl0PicIdxPresentFlag)[0: tl0_pic_idx is not present, 1: tl0_pic_idx is present.]\n",
    "  -ciu    (Constrained intra upsampling)[0: no, 1: yes]\n",
    "  -ref    (enhRef)    Enhancement reference weighting for ME [default: 0.0]\n",
    "  -fs     (encStruct) FGS coding structure selection [0: Optimized FGS syntax structure 1: Standard "
    "structure]\n",
    "  -ar     (wZBlock) (wZCoeff) Zero block and zero coefficient weightings [default: 32 32]\n",
    "  -pd     (mode)      Cycle aligned fragments (CAF) is used [0: no, 1: yes]\n",
    "  -rcdo-bs   (value)  RDCO block size restriction     (0:off,1:ELonly,2:on)\n",
    "  -rcdo-mc-y (value)  RDCO motion compensation luma   (0:off,1:ELonly,2:on)\n",
    "  -rcdo-mc-c (value)  RDCO motion compensation chroma (0:off,1:ELonly,2:on)\n",
    "  -rcdo-mc   (value)  RDCO motion compensation        (0:off,1:ELonly,2:on)\n",
    "  -rcdo-db   (value)  RDCO deblocking                 (0:off,1:ELonly,2:on)\n",
    "  -rcdo      (value)  RDCO (all components)           (0:off,1:ELonly,2:on)\n",
    "  -4tap-mc-y (value)  4-tap motion compensation luma   (0:off,1:ELonly,2:on)\n",
    "  -kpm       (mode) [0:only for FGS(default), 1:FGS&MGS, 2:always]\n",
    "  -mgsctrl   (mode) [0:normal encoding(default), 1:EL ME, 2:EL ME+MC]\n",
    "  -mgsmotr   (mode) [0:no MGS mot ref, 1:normal mot ref (default)\n",
    "  -eqpc   (layer) (value)         sets explicit QP cascading mode for given layer [0: no, 1: yes]\n",
    "  -dqp    (layer) (level) (value) sets delta QP for given layer and temporal level (in explicit mode)\n",
    "  -aeqpc  (value)                 sets explicit QP cascading mode for all layers  [0: no, 1: yes]\n",
    "  -adqp   (level) (value)         sets delta QP for all layers and given temporal level (in explicit mode)\n",
    "  -xdqp   (DQP0) (DDQP1) (DDQPN)  sets delta QP for all layers (in explicit mode)\n",
    "  -h       Print Option List \n",
    "\n",
};

/// The arguments of one option, read one after another.
class OptionReader {
public:
  // Only the pointer is kept, so the argument array must outlive the reader, as must strings
  // returned by text().
  OptionReader(int argc, const char* const* argv) : m_iCount(argc), m_ppArguments(argv) {}

  bool atEnd() const { return m_iNext >= m_iCount; }
  // Call only when atEnd() is false. The option is remembered so that later error messages can
  // name it.
  const char* takeOption() {
    m_pOption = m_ppArguments[m_iNext++];
    return m_pOption;
  }
  /// Failure when fewer than `count` parameters follow the option.
  StatusCode need(int count) const {
    // With "-gop" as the last of two arguments, m_iNext is 2 and need(1) compares 3 with 2 and
    // fails. Call this before reading parameters, because text() has no bounds check of its own.
    if (m_iNext + count > m_iCount) {
      return fail(StatusCode::Failure, "option %s needs %d parameter%s", m_pOption, count, count == 1 ? "" : "s");
    }
    return StatusCode::Ok;
  }
  // Moves on by one with each call, so a value needed twice has to be stored.
  const char* text() { return m_ppArguments[m_iNext++]; }
  // Reads leading digits and reports no error: "12abc" gives 12 and "abc" gives 0.
  int integer() { return static_cast<int>(std::strtol(text(), nullptr, 10)); }
  // Negative input wraps: -1 becomes 4294967295. Later checks and messages cast such values back
  // to a signed type.
  uint32_t unsignedInteger() { return static_cast<uint32_t>(integer()); }
  // Text that is not a number gives 0.
  double real() { return std::atof(text()); }
  /// An index of a table with `size` entries (a layer, stage or level).
  StatusCode index(unsigned& value, unsigned size, const char* what) {
    const char* parameter = text();
    // A negative index wraps to a huge value, so the one comparison below rejects both ends of the
    // range. The text itself is kept for the message, which then shows what was typed.
    value = static_cast<uint32_t>(static_cast<int>(std::strtol(parameter, nullptr, 10)));
    if (value >= size) {
      return fail(StatusCode::Failure, "option %s: %s %s; 0 to %u", m_pOption, what, parameter, size - 1);
    }
    return StatusCode::Ok;
  }
  // The limit is the size of the layer table, not NumLayers, because the layer count may still
  // change with a later option.
  StatusCode layer(unsigned& value) { return index(value, kMaxLayers, "layer"); }

private:
  int m_iCount;
  const char* const* m_ppArguments;
  // Starts at 1 to pass over the program name.
  int m_iNext = 1;
  const char* m_pOption = nullptr;
};

}  // namespace

// Compares just the first `length` characters, so "-bfx" matches "-bf" while the shorter "-b" does
// not. Where one option begins with another, the longer one must therefore be tested first.
bool EncoderSetup::matchOption(const char* argument, const char* option, size_t length) {
  return std::strncmp(argument, option, length) == 0;
}

void EncoderSetup::printOptions() {
  for (const char* line : kOptionList) {
    std::printf("%s", line);
  }
}

// Settings are written as the options are met, so after a failure those from the earlier arguments
// remain in place. outputName stays empty unless an option or the parameter file supplies it.
StatusCode EncoderSetup::parseCommandLine(int argc, const char* const* argv, std::string& outputName) {
  outputName.clear();
  m_bHelpRequested = false;
  if (argc < 2) {
    return fail(StatusCode::Failure, "no option given");
  }
  OptionReader reader(argc, argv);
  // Shared by the branches for the layer and the table index. A branch that uses them reads them
  // anew first, so no value carries over from an earlier option.
  unsigned l = 0;
  unsigned k = 0;
  while (!reader.atEnd()) {
    const char* option = reader.takeOption();
    // The length may be shorter than the text beside it: with 5, "-mgsctrl" is already matched by
    // "-mgsc", and "-mgsmotr" by "-mgsm".
    const auto is = [option](const char* text, size_t length) { return matchOption(option, text, length); };
    // The RCDO tests run from the most specific to the plain "-rcdo". Moved to the front, "-rcdo"
    // would match the others too and set all four values.
    if (is("-rcdo-bs", 8)) {
      RETURN_IF_FAILED(reader.need(1));
      RCDOBlockSizes = reader.unsignedInteger();
    } else if (is("-rcdo-mc-y", 10)) {
      RETURN_IF_FAILED(reader.need(1));
      RCDOMotionCompensationY = reader.unsignedInteger();
    } else if (is("-rcdo-mc-c", 10)) {
      RETURN_IF_FAILED(reader.need(1));
      RCDOMotionCompensationC = reader.unsignedInteger();
    } else if (is("-rcdo-mc", 8)) {
      RETURN_IF_FAILED(reader.need(1));
      // The parameter is read once and stored in both fields; a second read would take the next
      // argument.
      RCDOMotionCompensationY = RCDOMotionCompensationC = reader.unsignedInteger();
    } else if (is("-rcdo-db", 8)) {
      RETURN_IF_FAILED(reader.need(1));
      RCDODeblocking = reader.unsignedInteger();
    } else if (is("-rcdo", 5)) {
      RETURN_IF_FAILED(reader.need(1));
      RCDOBlockSizes = RCDOMotionCompensationY = RCDOMotionCompensationC = RCDODeblocking = reader.unsignedInteger();
    } else if (is("-4tap-mc-y", 10)) {
      RETURN_IF_FAILED(reader.need(1));
      FourTapMotionCompensationY = reader.unsignedInteger();
      // Turning the 4-tap filter on switches RCDO for luma off, while a value of 0 leaves it as it
      // was. A later -rcdo-mc-y or -rcdo sets it again, so the order on the command line counts.
      if (FourTapMotionCompensationY != 0) {
        RCDOMotionCompensationY = 0;
      }
    } else if (is("-kpm", 4)) {
      RETURN_IF_FAILED(reader.need(1));
      EncodeKeyPictures = reader.unsignedInteger();
    } else if (is("-mgsctrl", 5)) {
      RETURN_IF_FAILED(reader.need(1));
      MGSControl = reader.unsignedInteger();
    } else if (is("-mgsmotr", 5)) {
      RETURN_IF_FAILED(reader.need(1));
      MGSKeyPicMotRef = reader.unsignedInteger();
    } else if (is("-eqpc", 5)) {
      // The count covers the layer number as well as the value, and is checked before either is
      // read.
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].ExplicitQPCascading = reader.unsignedInteger();
    } else if (is("-dqp", 4)) {
      RETURN_IF_FAILED(reader.need(3));
      RETURN_IF_FAILED(reader.layer(l));
      RETURN_IF_FAILED(reader.index(k, kQpOffsetEntries, "level"));
      layers[l].DQP4TLevel[k] = reader.real();
    } else if (is("-aeqpc", 6)) {
      RETURN_IF_FAILED(reader.need(1));
      const uint32_t value = reader.unsignedInteger();
      // Goes through the whole layer table, whatever NumLayers is at this point, so a later -numl
      // does not miss the value. The other options for all layers do the same.
      for (LayerConfig& layer : layers) {
        layer.ExplicitQPCascading = value;
      }
    } else if (is("-adqp", 5)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.index(k, kQpOffsetEntries, "level"));
      const double value = reader.real();
      for (LayerConfig& layer : layers) {
        layer.DQP4TLevel[k] = value;
      }
    } else if (is("-xdqp", 5)) {
      RETURN_IF_FAILED(reader.need(3));
      const double first = reader.real();
      const double second = reader.real();
      const double step = reader.real();
      for (LayerConfig& layer : layers) {
        layer.ExplicitQPCascading = 1;
        layer.DQP4TLevel[0] = first;
        // Level 0 takes the first value, level 1 adds the second, and further levels add the step.
        // For 3, 1 and 0.5 the levels 0 to 6 get 3, 4, 4.5, 5, 5.5, 6 and 6.5. Level 7 keeps what
        // it had.
        for (unsigned level = 1; level <= 6; ++level) {
          layer.DQP4TLevel[level] = first + second + (level - 1) * step;
        }
      }
    } else if (is("-anafgs", 7) || is("-encfgs", 7)) {
      RETURN_IF_FAILED(reader.need(3));
      RETURN_IF_FAILED(reader.layer(l));
      LayerConfig& layer = layers[l];
      if (layer.fgsRateFileMode != 0) {
        return fail(StatusCode::Failure, "option %s: layer %u has an FGS rate file already", option, l);
      }
      if (is("-anafgs", 7)) {
        // Read as a whole number although the field is a double, so "2.5" gives 2.
        layer.NumFGSLayers = static_cast<double>(reader.unsignedInteger());
        layer.fgsRateFileMode = 1;
      } else {
        layer.fgsTargetRate = reader.real();
        layer.fgsRateFileMode = 2;
      }
      layer.fgsRateFile = reader.text();
    } else if (is("-bf", 3)) {
      RETURN_IF_FAILED(reader.need(1));
      // Replaces a name set earlier on the line; the parameter file gets the same string to fill.
      outputName = reader.text();
    } else if (is("-numl", 5)) {
      RETURN_IF_FAILED(reader.need(1));
      NumLayers = reader.unsignedInteger();
    } else if (is("-ecmf", 5)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      // Only 1 selects mode 1 here, whereas -ec accepts any value other than 0: a 2 gives mode 0
      // with this option and mode 1 with -ec.
      layers[l].SymbolMode = reader.integer() == 1 ? 1 : 0;
    } else if (is("-rqp", 4)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].QP = reader.real();
      std::printf("\n********** layer %1d - rqp = %f **********\n\n", l, layers[l].QP);
    } else if (is("-mqp", 4)) {
      RETURN_IF_FAILED(reader.need(3));
      RETURN_IF_FAILED(reader.layer(l));
      // The stage is checked against its own bound, separately from the layer, before it is used
      // as an index.
      RETURN_IF_FAILED(reader.index(k, kMotionStages, "stage"));
      layers[l].MeQP[k] = reader.real();
    } else if (is("-lqp", 4)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      LayerConfig& layer = layers[l];
      // Sets the residual QP, the motion QP of all stages and the low-pass motion QP together. To
      // change a single one, -mqp or -meqplp has to come after this option, since this one
      // overwrites them.
      layer.QP = reader.real();
      layer.MeQP.fill(layer.QP);
      layer.MeQPLP = layer.QP;
    } else if (is("-meqplp", 7)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].MeQPLP = reader.real();
    } else if (is("-ilpred", 7)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].InterLayerPred = reader.unsignedInteger();
    } else if (is("-mfile", 6)) {
      RETURN_IF_FAILED(reader.need(3));
      RETURN_IF_FAILED(reader.layer(l));
      // The mode precedes the file name on the command line, so these two reads must keep their
      // order.
      layers[l].MotionInfoMode = reader.unsignedInteger();
      layers[l].MotionInfoFile = reader.text();
    } else if (is("-gop", 4)) {
      RETURN_IF_FAILED(reader.need(1));
      GOPSize = reader.unsignedInteger();
    } else if (is("-iper", 5)) {
      RETURN_IF_FAILED(reader.need(1));
      // A period of -1 is stored in wrapped form; refuseUnusableValues() later tells it from other
      // negative values.
      IntraPeriod = reader.unsignedInteger();
    } else if (is("-blid", 5)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].BaseLayerId = reader.unsignedInteger();
    } else if (is("-frms", 5)) {
      RETURN_IF_FAILED(reader.need(1));
      FramesToBeEncoded = reader.unsignedInteger();
    } else if (is("-bcip", 5)) {
      // Takes no parameter and affects layer 0 only.
      layers[0].constrainedIntraForBase = true;
    } else if (is("-cl", 3)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].ClosedLoop = reader.unsignedInteger();
    } else if (is("-ref", 4)) {
      RETURN_IF_FAILED(reader.need(1));
      setRefWeightOption(reader.real());
    } else if (is("-ar", 3)) {
      RETURN_IF_FAILED(reader.need(2));
      // Two separate statements fix which parameter is read first. As two arguments of a single
      // call, they could be evaluated in either order.
      setZeroBlockWeightOption(reader.unsignedInteger());
      setZeroCoeffWeightOption(reader.unsignedInteger());
    } else if (is("-fs", 3)) {
      RETURN_IF_FAILED(reader.need(1));
      fgsStructureOption = reader.integer();
    } else if (is("-pf", 3)) {
      RETURN_IF_FAILED(reader.need(1));
      // The file is read immediately, so options after -pf override its values, while options
      // before it can be overwritten by the file.
      RETURN_IF_FAILED(readMainConfigFile(reader.text(), outputName));
    } else if (is("-ds", 3)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      // The flag is kept apart from the rate, so a given rate of 0 still differs from no option at
      // all.
      layers[l].dsEnabled = true;
      layers[l].dsRate = reader.real();
    } else if (is("-encsip", 7)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].sipEnabled = true;
      layers[l].sipFile = reader.text();
    } else if (is("-anasip", 7)) {
      RETURN_IF_FAILED(reader.need(3));
      RETURN_IF_FAILED(reader.layer(l));
      // A parameter of 0 is stored as mode 1 and any other number as mode 2.
      layers[l].sipAnalysisMode = reader.integer() != 0 ? 2 : 1;
      layers[l].sipAnalysisFile = reader.text();
    } else if (is("-tlidx", 6)) {
      RETURN_IF_FAILED(reader.need(1));
      TLPicIdxEnable = reader.unsignedInteger();
    } else if (is("-tlnest", 7)) {
      RETURN_IF_FAILED(reader.need(1));
      TLNestingFlag = reader.unsignedInteger();
    } else if (is("-fgsmot", 7)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].FGSMotion = reader.unsignedInteger();
    } else if (is("-org", 4)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].InputFile = reader.text();
    } else if (is("-rec", 4)) {
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].ReconFile = reader.text();
    } else if (is("-ec", 3)) {
      // This test has to stay below the one for "-ecmf", which begins with the same three
      // characters and would otherwise be taken for this option.
      RETURN_IF_FAILED(reader.need(2));
      RETURN_IF_FAILED(reader.layer(l));
      layers[l].SymbolMode = reader.integer() != 0 ? 1 : 0;
    } else if (is("-vlc", 4) || is("-cabac", 6)) {
      // Both options come without a parameter and set all layer records. An -ec or -ecmf for one
      // layer has to follow them to have an effect.
      const uint32_t mode = is("-vlc", 4) ? 0 : 1;
      for (LayerConfig& layer : layers) {
        layer.SymbolMode = mode;
      }
    } else if (is("-ciu", 3)) {
      // The test above compares three characters, so "-ci" is enough to get here.
      RETURN_IF_FAILED(reader.need(1));
      constrainedIntraUpsampling = reader.integer();
    } else if (is("-pd", 3)) {
      RETURN_IF_FAILED(reader.need(1));
      cafEnabled = reader.integer() != 0;
    } else if (is("-h", 2)) {
      // Parsing stops at once: later arguments stay unread and the checks at the end are skipped.
      // The status is still Ok, so a caller has to look at m_bHelpRequested before it uses the
      // settings.
      printOptions();
      m_bHelpRequested = true;
      return StatusCode::Ok;
    } else {
      // A surplus parameter ends up here too: in "-gop 8 16" the 16 is taken for an option and
      // refused.
      return fail(StatusCode::Failure, "unknown option %s", option);
    }
  }

  // Layer records that no layer file filled hold no layer to code.
  if (NumLayers > m_uiLayerFilesRead) {
    return fail(StatusCode::InvalidValue, "NumLayers is %" PRId32 ", but %u layer file%s read",
                static_cast<int32_t>(NumLayers), m_uiLayerFilesRead, m_uiLayerFilesRead == 1 ? " was" : "s were");
  }
  RETURN_IF_FAILED(check());
  // Runs last, on the values as check() has left them.
  return refuseUnusableValues();
}

// Changes nothing; it returns the first value found to be out of range as a failure. Sizes are
// stored unsigned but printed as signed numbers, so a negative entry appears in the message as it
// was given.
StatusCode EncoderSetup::refuseUnusableValues() const {
  constexpr uint32_t kMaxPictureSize = 16384;
  // kNone is the one value let through without the sign test. A period of -5, stored as
  // 4294967291, is cast back to -5 and refused.
  if (IntraPeriod != kNone && static_cast<int32_t>(IntraPeriod) < 0) {
    return fail(StatusCode::InvalidValue, "IntraPeriod is %d; -1 or a period of frames",
                static_cast<int32_t>(IntraPeriod));
  }
  if (isAvcMode()) {
    // The upper limit also catches negative sizes: -16 is stored as 4294967280, far above 16384.
    if (SourceWidth > kMaxPictureSize || SourceHeight > kMaxPictureSize) {
      return fail(StatusCode::InvalidValue, "a picture of %" PRId32 "x%" PRId32 "; at most %ux%u",
                  static_cast<int32_t>(SourceWidth), static_cast<int32_t>(SourceHeight), kMaxPictureSize,
                  kMaxPictureSize);
    }
    // In this mode the picture size comes from the setup itself, so the layer records below are
    // not examined.
    return StatusCode::Ok;
  }
  // Only the layers to be coded are examined; values set for records beyond NumLayers are ignored.
  for (unsigned i = 0; i < NumLayers; ++i) {
    const LayerConfig& layer = layers[i];
    if (layer.SourceWidth == 0 || layer.SourceHeight == 0 || layer.SourceWidth > kMaxPictureSize ||
        layer.SourceHeight > kMaxPictureSize) {
      return fail(StatusCode::InvalidValue, "layer %u: a picture of %" PRId32 "x%" PRId32 "; 16 to %u each way", i,
                  static_cast<int32_t>(layer.SourceWidth), static_cast<int32_t>(layer.SourceHeight), kMaxPictureSize);
    }
    // This field is signed, so a plain comparison is enough. A period of 0 is accepted.
    if (layer.IDRPeriod < 0) {
      return fail(StatusCode::InvalidValue, "layer %u: IDRPeriod is %d; it must not be negative", i, layer.IDRPeriod);
    }
    // Written as a negated comparison so that NaN is refused as well: NaN >= 0.0 is false, but NaN
    // < 0.0 would be false too and let it pass.
    if (!(layer.NumFGSLayers >= 0.0)) {
      return fail(StatusCode::InvalidValue, "layer %u: NumFGSLayers is %g; it must not be negative", i,
                  layer.NumFGSLayers);
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
