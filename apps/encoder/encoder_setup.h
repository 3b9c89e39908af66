#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/encoder/param_entry.h"
#include "common/base/status.h"
#include "encoder/config/encoding_config.h"

namespace h264 {

/// The coding parameters together with their readers: the main and layer configuration files, the slice-group and
/// ROI side files, and the command line.
class EncoderSetup : public EncodingConfig {
public:
  EncoderSetup() = default;
  ~EncoderSetup() override = default;

  /// Options are read from left to right; "-pf" reads the configuration files where it stands, so an option before
  /// it whose field has a key is lost. After the last option the whole configuration is checked. Failure for a bad
  /// command line, else the status of a failing file read or check. "-h" prints the option list and stops with Ok
  /// (helpRequested() then tells the program to end).
  StatusCode parseCommandLine(int argc, const char* const* argv, std::string& outputName);
  static bool matchOption(const char* argument, const char* option, size_t length);
  static void printOptions();
  bool helpRequested() const { return m_bHelpRequested; }

  /// One line of a configuration file in four words: "#" starts a remark, spaces and tabs separate words, and a
  /// separator after the third word other than the one that ends it makes the line invalid (Failure).
  /// `endOfFile` is set when the file ended during the line.
  static StatusCode readConfigLine(std::FILE* file, std::array<std::string, 4>& tokens, bool& endOfFile);
  /// Reads the main file and, outside AVC mode, every layer file it names. `outputName` is what `OutputFile` sets.
  StatusCode readMainConfigFile(const std::string& fileName, std::string& outputName);
  StatusCode readLayerConfigFile(const std::string& fileName, LayerConfig& layer);
  /// The side files of a layer, read after its layer file.
  StatusCode readSliceGroupFile(LayerConfig& layer);
  StatusCode readRoiFile(LayerConfig& layer);

  /// The number of layer files that the latest main file had read.
  unsigned getLayerFilesRead() const { return m_uiLayerFilesRead; }

private:
  /// Reads lines into the table until the end of the file.
  static StatusCode readKeyLines(std::FILE* file, const std::string& fileName, const std::vector<ParamEntry>& table,
                                 std::vector<std::string>* layerFiles, unsigned* layerFileLines);
  void deriveLayerRelations(unsigned layerIndex);
  /// After the configuration check: values that it lets through and that no encoder could code (a negative intra
  /// period, a layer of no samples or of absurd size, negative IDR periods and refinement counts).
  StatusCode refuseUnusableValues() const;

  bool m_bHelpRequested = false;
  unsigned m_uiLayerFilesRead = 0;
  /// Dependency grouping of equal-resolution layers (`CgsSnrRefinement`).
  unsigned m_uiReferenceWidth = 0;
  unsigned m_uiReferenceHeight = 0;
  double m_dReferenceRate = 0.0;
  unsigned m_uiCurrentDependencyId = 0;
};

}  // namespace h264
