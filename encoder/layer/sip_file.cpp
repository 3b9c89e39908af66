/*
 * Loads a POC list that isSipPicture searches linearly, and separately dumps a table of bit counts
 * indexed by POC. resetPictureBits must size that table first, or recordPictureBits drops the
 * counts.
 */
#include "encoder/layer/sip_file.h"

#include <algorithm>
#include <cstdio>

namespace h264 {

void SipFile::readSipFile(const std::string& fileName) {
  // Clearing before the open means that a failed open also discards the list of an earlier call.
  m_lSipPocs.clear();
  std::FILE* file = std::fopen(fileName.c_str(), "rt");
  if (file == nullptr) {
    std::printf("\nCan't open SIP file %s", fileName.c_str());
    return;
  }
  int poc = 0;
  while (std::fscanf(file, "%d", &poc) == 1) {
    m_lSipPocs.push_back(poc);
  }
  std::fclose(file);
}

bool SipFile::isSipPicture(int poc) const {
  return poc != 0 && std::find(m_lSipPocs.begin(), m_lSipPocs.end(), poc) != m_lSipPocs.end();
}

void SipFile::recordPictureBits(int poc, unsigned bits) {
  if (poc >= 0 && static_cast<std::size_t>(poc) < m_auiPictureBits.size()) {
    m_auiPictureBits[static_cast<std::size_t>(poc)] = bits;
  }
}

void SipFile::writeAnalysisFile(const std::string& fileName) const {
  if (fileName.empty()) {
    return;
  }
  std::FILE* file = std::fopen(fileName.c_str(), "wt");
  if (file == nullptr) {
    return;
  }
  for (uint32_t bits : m_auiPictureBits) {
    // Skipped zeros leave no placeholder, so a value's position in the output does not tell its
    // POC.
    if (bits != 0) {
      std::fprintf(file, "%d ", static_cast<int>(bits));
    }
  }
  std::fclose(file);
}

}  // namespace h264
