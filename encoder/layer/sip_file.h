#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace h264 {

/// Selective inter-layer prediction: the pictures of this layer that the layer above will not predict from, read
/// from that layer's text file of POCs, and the bits of every picture for the analysis mode that helps to choose
/// them.
class SipFile {
public:
  /// Reads whitespace-separated POCs up to the end or the first item that is not a number. A file that cannot be
  /// opened is reported on standard output and leaves the list empty.
  void readSipFile(const std::string& fileName);
  /// The picture is listed (picture 0 never is).
  bool isSipPicture(int poc) const;
  const std::list<int>& getPocs() const { return m_lSipPocs; }

  /// The per-picture bit counts of the analysis, one per picture of the sequence, all 0.
  void resetPictureBits(std::size_t pictures) { m_auiPictureBits.assign(pictures, 0); }
  /// A later slice of the same picture overwrites the count. POCs outside the sequence are ignored.
  void recordPictureBits(int poc, unsigned bits);
  /// Writes every non-zero count as "%d " in POC order; nothing when the file cannot be opened.
  void writeAnalysisFile(const std::string& fileName) const;

private:
  std::list<int> m_lSipPocs;
  std::vector<uint32_t> m_auiPictureBits;
};

}  // namespace h264
