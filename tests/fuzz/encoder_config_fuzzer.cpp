// Feeds any text to Tessoc's readers and checks: the configuration files, the side files and the command line, as
// EncoderSetup::parseCommandLine reads them before anything is opened for writing. Every input must end in Ok or a
// refusal, never a signal or a sanitizer report.
//
// An input is sections split by lines "@@": the first is the main configuration file, the second the command-line
// options after "-pf main.cfg" (split at blanks), and every later section k is a file named "f<k>" (layer files,
// slice-group and ROI files), so that a main file that says "LayerCfg f2" reads section 2.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/encoder/encoder_setup.h"

namespace {

std::vector<std::string> splitSections(std::string_view text) {
  std::vector<std::string> sections;
  for (;;) {
    const std::size_t cut = text.find("\n@@\n");
    sections.emplace_back(text.substr(0, cut));
    if (cut == std::string_view::npos) {
      return sections;
    }
    text.remove_prefix(cut + 4);
  }
}

void writeFile(const std::string& name, const std::string& text) {
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file << text;
}

/// True when a "FramesToBeEncoded" line or a "-frms" option asks for more frames than the cap. The sequence check
/// walks every frame asked for, in time proportional to the request; the cap keeps the fuzzer on the readers.
bool asksTooManyFrames(std::string_view text) {
  constexpr unsigned long long kMaxFrames = 2000;
  for (const std::string_view name : {std::string_view("FramesToBeEncoded"), std::string_view("-frms")}) {
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
      std::size_t digit = at + name.size();
      while (digit < text.size() && (text[digit] == ' ' || text[digit] == '\t' || text[digit] == '\n')) {
        ++digit;
      }
      unsigned long long value = 0;
      while (digit < text.size() && text[digit] >= '0' && text[digit] <= '9' && value <= kMaxFrames) {
        value = value * 10 + static_cast<unsigned>(text[digit++] - '0');
      }
      if (value > kMaxFrames) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The files go into a folder of this process, so that fuzzing jobs side by side keep apart.
  std::string folder = (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                       "/encoder-config-fuzzer-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
    std::perror("encoder config fuzzer: scratch folder");
    std::abort();
  }
  if (std::getenv("FUZZ_ENCODER_VERBOSE") == nullptr) {
    (void)std::freopen("/dev/null", "w", stdout);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (asksTooManyFrames(text)) {
    return -1;  // Kept out of the corpus.
  }
  const std::vector<std::string> sections = splitSections(text);
  writeFile("main.cfg", sections[0]);
  constexpr std::size_t kMaxFiles = 10;
  for (std::size_t k = 2; k < kMaxFiles; ++k) {
    const std::string name = "f" + std::to_string(k);
    if (k < sections.size()) {
      writeFile(name, sections[k]);
    } else {
      std::remove(name.c_str());
    }
  }

  std::vector<std::string> words = {"Tessoc", "-pf", "main.cfg"};
  if (sections.size() > 1) {
    std::string word;
    for (const char c : sections[1]) {
      if (c == ' ' || c == '\n' || c == '\t') {
        if (!word.empty()) {
          words.push_back(word);
        }
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) {
      words.push_back(word);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) {
    argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);

  h264::EncoderSetup setup;
  std::string outputName;
  (void)setup.parseCommandLine(static_cast<int>(words.size()), argv.data(), outputName);
  return 0;
}
