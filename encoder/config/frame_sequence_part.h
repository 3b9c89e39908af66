#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/base/status.h"
#include "common/syntax/memory_management_ops.h"
#include "common/syntax/ref_pic_list_reordering.h"
#include "encoder/config/frame_description.h"

namespace h264 {

/// One token of a run of the frame-sequence text, such as "P3L1", "B1R-1R+2" or "P0MN2": a letter, its display
/// index within one pass of the run, an optional key-picture flag and level, and optional marking and reordering
/// commands.
class FrameToken {
public:
  /// The letters that start a token.
  static bool isTokenLetter(char c);

  /// Failure (with the reason kept) when the text is not a token.
  StatusCode parse(std::string_view text);
  /// False for an invalid token, the letters "S" and "s", marking other than operation 1, or reordering other than
  /// idc 0 and 1.
  bool check() const;
  /// Fills the descriptor; the frame number is `base` plus the token's index.
  void fill(FrameSpec& frame, int base) const;

  bool isValid() const { return m_bValid; }
  char getLetter() const { return m_cLetter; }
  int getIndex() const { return m_iIndex; }

  /// At most this many commands, so that an end entry always remains.
  static constexpr unsigned kMaxMmcoCommands = 31;
  static constexpr unsigned kMaxReorderingCommands = 32;

private:
  StatusCode parseFramePart(std::string_view text);
  StatusCode parseMmcoGroup(std::string_view text);
  StatusCode parseReorderingGroup(std::string_view text, unsigned list);

  bool m_bValid = false;
  char m_cLetter = 0;
  int m_iIndex = 0;
  bool m_bKeyPicture = false;
  int m_iLevel = 0;
  std::unique_ptr<MemoryManagementOps> m_pMmcoList;
  std::unique_ptr<RefPicListReordering> m_apReordering[2];
};

/// A node of the frame-sequence tree: a run of tokens or a group of parts, each repeated a number of times (-1 for
/// ever).
class FrameSequencePart {
public:
  virtual ~FrameSequencePart() = default;

  virtual void clear() = 0;
  virtual StatusCode parse(std::string_view text) = 0;
  /// Back to the first frame of the first repetition.
  virtual void reset() = 0;
  /// False when the part is not acceptable to the encoder.
  virtual bool check() const = 0;
  virtual bool startsWithIdr() const = 0;
  /// Fills the descriptor with the next frame; `base` is the frame number of the current pass's first display
  /// position and moves on with each completed pass. True when the part has completed its repetitions.
  virtual bool nextFrame(FrameSpec& frame, int& base) = 0;

protected:
  /// Splits off a repetition wrapper "*count{...}": sets the count (-1 for "n") and the content; without a "*" the
  /// count is 1 and the content is the whole text.
  StatusCode parseRepetition(std::string_view text, std::string_view& content);

  bool m_bParsed = false;
  unsigned m_uiPosition = 0;
  int m_iRepetitions = 1;  ///< -1 unbounded.
  int m_iRepetitionsDone = 0;
};

/// Tokens coded one after another, the whole run repeated.
class FrameRun final : public FrameSequencePart {
public:
  void clear() override;
  StatusCode parse(std::string_view text) override;
  void reset() override;
  bool check() const override;
  bool startsWithIdr() const override;
  bool nextFrame(FrameSpec& frame, int& base) override;

private:
  std::vector<FrameToken> m_aTokens;
};

/// Runs and groups coded one after another, the whole group repeated.
class FrameGroup final : public FrameSequencePart {
public:
  void clear() override;
  StatusCode parse(std::string_view text) override;
  void reset() override;
  bool check() const override;
  bool startsWithIdr() const override;
  bool nextFrame(FrameSpec& frame, int& base) override;

private:
  std::vector<std::unique_ptr<FrameSequencePart>> m_apParts;
};

}  // namespace h264
