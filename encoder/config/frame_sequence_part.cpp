/*
 * Parses the frame sequence text into a tree and walks that tree one frame at a time. Groups hold
 * parts, runs hold tokens, and a token holds one frame's letter, index, level and command lists.
 * Parsing accepts the whole grammar; the separate check methods then narrow it to what is coded.
 * During the walk, a run adds its length to the base number after each pass, and a true result
 * from nextFrame tells the enclosing group to move on to its next part. Parsing must succeed
 * before nextFrame is called, as it indexes tokens and parts without testing for an empty list.
 */
#include "encoder/config/frame_sequence_part.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace h264 {
namespace {

/// Indices, levels and values above this are refused, so that frame numbers cannot overflow.
constexpr int64_t kMaxNumber = 1 << 20;

// None of these letters occurs in the suffix syntax (K, L, M, R, N, E, digits and signs), so the
// next one found starts a new token.
constexpr std::string_view kTokenLetters = "AIPBSipbs";

// What a token letter stands for in the coded frame. -1 marks a value that does not exist for the
// letter; FrameToken::check refuses both letters that have one.
struct LetterValues {
  char letter;
  int nalUnitType;
  int sliceType;
  int nalRefIdc;
};

constexpr LetterValues kLetterValues[] = {
    {'A', 5, 2, 3}, {'I', 1, 2, 2}, {'P', 1, 0, 2}, {'B', 1, 1, 1},    {'S', 1, -1, 1},
    {'i', 1, 2, 0}, {'p', 1, 0, 0}, {'b', 1, 1, 0}, {'s', -1, -1, -1},
};

// Empty text is not a number, which is how a missing index, level or command operand gets refused.
bool isDigits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    // The cast matters: isdigit is undefined for negative values, which a plain char can hold.
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

/// A decimal number of one or more digits, at most kMaxNumber.
StatusCode parseNumber(std::string_view text, int& value, std::string_view token) {
  if (!isDigits(text)) {
    return fail(StatusCode::Failure, "SequenceFormatString: \"%.*s\" needs a number, not \"%.*s\"",
                static_cast<int>(token.size()), token.data(), static_cast<int>(text.size()), text.data());
  }
  // The limit is tested after each digit, so the value stays below about ten times kMaxNumber and
  // a long string of digits cannot overflow.
  int64_t number = 0;
  for (const char c : text) {
    number = number * 10 + (c - '0');
    if (number > kMaxNumber) {
      return fail(StatusCode::Failure, "SequenceFormatString: the number %.*s in \"%.*s\" is above %lld",
                  static_cast<int>(text.size()), text.data(), static_cast<int>(token.size()), token.data(),
                  static_cast<long long>(kMaxNumber));
    }
  }
  value = static_cast<int>(number);
  return StatusCode::Ok;
}

StatusCode syntaxError(std::string_view text, const char* what) {
  return fail(StatusCode::Failure, "SequenceFormatString: %s in \"%.*s\"", what, static_cast<int>(text.size()),
              text.data());
}

size_t findTokenLetter(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (FrameToken::isTokenLetter(text[i])) {
      return i;
    }
  }
  return std::string_view::npos;
}

/// Where the parts of a token begin: the end of the text when absent.
size_t endOf(std::string_view text, std::initializer_list<size_t> positions, size_t from) {
  size_t end = text.size();
  for (const size_t position : positions) {
    // Only positions behind the group's own start can end it. In "P1R-1MN2" the R at 2 lies before
    // the M at 5, so the M group runs to the end of the text.
    if (position != std::string_view::npos && position > from && position < end) {
      end = position;
    }
  }
  return end;
}

}  // namespace

bool FrameToken::isTokenLetter(char c) {
  return c != 0 && kTokenLetters.find(c) != std::string_view::npos;
}

// Cuts the token at M and R first, then parses each piece by itself. "P4KL1MN2R-1R+2" becomes
// "P4KL1", "MN2", "R-1" for list 0 and "R+2" for list 1. The M group may stand before, between or
// behind the R groups.
StatusCode FrameToken::parse(std::string_view text) {
  *this = FrameToken();
  if (text.size() < 2) {
    return syntaxError(text, "a token needs a letter and an index");
  }
  const size_t mmco = text.find('M');
  const size_t firstR = text.find('R');
  const size_t lastR = text.rfind('R');
  // An absent letter is npos, the largest size_t, so it never wins the minimum. Cutting here also
  // keeps the L commands of the groups from being read as the level.
  const size_t framePartEnd = std::min({mmco, firstR, text.size()});
  RETURN_IF_FAILED(parseFramePart(text.substr(0, framePartEnd)));
  if (mmco != std::string_view::npos) {
    const size_t end = endOf(text, {firstR, lastR}, mmco);
    RETURN_IF_FAILED(parseMmcoGroup(text.substr(mmco, end - mmco)));
  }
  if (firstR != std::string_view::npos) {
    const size_t end = endOf(text, {mmco, lastR}, firstR);
    RETURN_IF_FAILED(parseReorderingGroup(text.substr(firstR, end - firstR), 0));
    // Equal positions mean a single R group, and list 1 stays null. With a third R, as in
    // "R-1R-2R-3", the first group's text reaches to the last R and its command "-1R" fails as a
    // number.
    if (lastR != firstR) {
      const size_t secondEnd = endOf(text, {mmco}, lastR);
      RETURN_IF_FAILED(parseReorderingGroup(text.substr(lastR, secondEnd - lastR), 1));
    }
  }
  m_bValid = true;
  return StatusCode::Ok;
}

// K and L may come in either order, so each one ends where the other begins: "P3L1K" gives index
// 3, level 1 and a key picture.
StatusCode FrameToken::parseFramePart(std::string_view text) {
  const size_t k = text.find('K');
  const size_t l = text.find('L');
  const std::string_view base = text.substr(0, std::min({k, l, text.size()}));
  if (base.empty() || !isTokenLetter(base[0])) {
    return syntaxError(text, "a token starts with one of the letters AIPBSipbs");
  }
  m_cLetter = base[0];
  RETURN_IF_FAILED(parseNumber(base.substr(1), m_iIndex, text));
  if (k != std::string_view::npos) {
    const size_t end = endOf(text, {l}, k);
    // Anything between K and the level or the end is refused, a second K included.
    if (text.substr(k, end - k) != "K") {
      return syntaxError(text, "\"K\" stands alone");
    }
    m_bKeyPicture = true;
  }
  if (l != std::string_view::npos) {
    const size_t end = endOf(text, {k}, l);
    RETURN_IF_FAILED(parseNumber(text.substr(l + 1, end - l - 1), m_iLevel, text));
  }
  return StatusCode::Ok;
}

// Splits the group into commands, each running up to the next L, N or E, and stores them in text
// order. "MN2L1:3" yields operation 1 with value 2, then operation 3 with values 1 and 3.
StatusCode FrameToken::parseMmcoGroup(std::string_view text) {
  m_pMmcoList = std::make_unique<MemoryManagementOps>();
  unsigned count = 0;
  // Position 0 holds the M itself.
  size_t start = 1;
  while (start < text.size()) {
    size_t end = start + 1;
    while (end < text.size() && text[end] != 'L' && text[end] != 'N' && text[end] != 'E') {
      ++end;
    }
    const std::string_view command = text.substr(start, end - start);
    int first = 0;
    int second = 0;
    unsigned operation = 0;
    switch (command[0]) {
      case 'N':
        RETURN_IF_FAILED(parseNumber(command.substr(1), first, command));
        operation = 1;
        break;
      case 'L': {
        const size_t sign = command.find_first_of("+-$:");
        if (sign == std::string_view::npos) {
          return syntaxError(command, "a marking command \"L\" needs one of + - $ : after its number");
        }
        RETURN_IF_FAILED(parseNumber(command.substr(1, sign - 1), first, command));
        switch (command[sign]) {
          case '-':
            operation = 2;
            break;
          case ':':
            operation = 3;
            RETURN_IF_FAILED(parseNumber(command.substr(sign + 1), second, command));
            break;
          case '$':
            operation = 4;
            break;
          // Only "+" is left here, since find_first_of stops at no other sign.
          default:
            operation = 6;
            break;
        }
        break;
      }
      case 'E':
        operation = 5;
        break;
      default:
        return syntaxError(text, "a marking command starts with N, L or E");
    }
    // Tested before the store, so the index passed to set stays below the limit.
    if (count == kMaxMmcoCommands) {
      return syntaxError(text, "too many marking commands (at most 31)");
    }
    RETURN_IF_FAILED(m_pMmcoList->set(count++, operation, static_cast<unsigned>(first), static_cast<unsigned>(second)));
    start = end;
  }
  return StatusCode::Ok;
}

// Here the signs begin a command instead of ending it, so "R-1+2L0" splits into "-1", "+2" and
// "L0", stored as idc 0, 1 and 2 with values 1, 2 and 0.
StatusCode FrameToken::parseReorderingGroup(std::string_view text, unsigned list) {
  auto& reordering = m_apReordering[list];
  reordering = std::make_unique<RefPicListReordering>();
  reordering->clear();
  unsigned count = 0;
  size_t start = 1;
  while (start < text.size()) {
    size_t end = start + 1;
    while (end < text.size() && text[end] != 'L' && text[end] != '+' && text[end] != '-') {
      ++end;
    }
    const std::string_view command = text.substr(start, end - start);
    unsigned idc = 0;
    switch (command[0]) {
      case '-':
        idc = 0;
        break;
      case '+':
        idc = 1;
        break;
      case 'L':
        idc = 2;
        break;
      default:
        return syntaxError(text, "a reordering command starts with -, + or L");
    }
    int value = 0;
    RETURN_IF_FAILED(parseNumber(command.substr(1), value, command));
    if (count == kMaxReorderingCommands) {
      return syntaxError(text, "too many reordering commands (at most 32)");
    }
    reordering->set(count++, idc, static_cast<unsigned>(value));
    start = end;
  }
  return StatusCode::Ok;
}

// Stricter than the parser: S and s, marking operations other than 1 and reordering idc 2 all
// parse, but are refused here.
bool FrameToken::check() const {
  if (!m_bValid || m_cLetter == 'S' || m_cLetter == 's') {
    return false;
  }
  if (m_pMmcoList) {
    for (unsigned i = 0; i < m_pMmcoList->getCount(); ++i) {
      if (m_pMmcoList->get(i).memory_management_control_operation != 1) {
        return false;
      }
    }
  }
  for (const auto& reordering : m_apReordering) {
    if (reordering) {
      // An idc of 3 ends the list early; the bound ends the scan when no entry holds 3.
      for (unsigned i = 0; i < RefPicListReordering::kMaxCommands; ++i) {
        const unsigned idc = reordering->get(i).reordering_of_pic_nums_idc;
        if (idc == 3) {
          break;
        }
        if (idc > 1) {
          return false;
        }
      }
    }
  }
  return true;
}

// Overwrites the whole descriptor, so nothing of the previous frame remains. The list pointers are
// borrowed: the token keeps ownership and must outlive their use.
void FrameToken::fill(FrameSpec& frame, int base) const {
  frame = FrameSpec();
  frame.m_bValid = true;
  frame.m_cLetter = m_cLetter;
  frame.m_iFrameNumber = base + m_iIndex;
  // Each letter that parsing accepts has a row in the table, so a parsed token always finds its
  // values.
  for (const LetterValues& values : kLetterValues) {
    if (values.letter == m_cLetter) {
      frame.m_iNalUnitType = values.nalUnitType;
      frame.m_iSliceType = values.sliceType;
      frame.m_iNalRefIdc = values.nalRefIdc;
    }
  }
  frame.m_bKeyPicture = m_bKeyPicture;
  frame.m_iLevel = m_iLevel;
  frame.m_pMmcoList = m_pMmcoList.get();
  frame.m_apReordering[0] = m_apReordering[0].get();
  frame.m_apReordering[1] = m_apReordering[1].get();
}

// Strips one "*count{...}" layer and leaves a view of what is inside: "*2{P1B0}" gives 2
// repetitions and "P1B0". Text without a leading "*" is its own content, played once.
StatusCode FrameSequencePart::parseRepetition(std::string_view text, std::string_view& content) {
  m_iRepetitions = 1;
  content = text;
  if (text.empty() || text[0] != '*') {
    return StatusCode::Ok;
  }
  const size_t open = text.find('{');
  if (open == std::string_view::npos || text.back() != '}') {
    return syntaxError(text, "a repetition \"*count{...}\" needs its braces");
  }
  const std::string_view count = text.substr(1, open - 1);
  if (count == "n") {
    // A negative count means for ever; both nextFrame methods test for it before they count a
    // pass.
    m_iRepetitions = -1;
  } else if (count.empty()) {
    // A missing count is turned into 0 to share the refusal below.
    m_iRepetitions = 0;
  } else {
    RETURN_IF_FAILED(parseNumber(count, m_iRepetitions, text));
  }
  if (m_iRepetitions == 0) {
    return syntaxError(text, "a repetition count of 0");
  }
  content = text.substr(open + 1, text.size() - open - 2);
  return StatusCode::Ok;
}

void FrameRun::clear() {
  m_aTokens.clear();
  m_bParsed = false;
  m_uiPosition = 0;
  m_iRepetitions = 1;
  m_iRepetitionsDone = 0;
}

StatusCode FrameRun::parse(std::string_view text) {
  clear();
  std::string_view content;
  RETURN_IF_FAILED(parseRepetition(text, content));
  if (content.empty() || !FrameToken::isTokenLetter(content[0])) {
    return syntaxError(text, "a run of tokens must start with one of the letters AIPBSipbs");
  }
  for (size_t start = 0; start < content.size();) {
    // The search starts one past the token's own letter; "P3B1L1b0" is cut into "P3", "B1L1" and
    // "b0".
    const size_t next = findTokenLetter(content, start + 1);
    const size_t end = next == std::string_view::npos ? content.size() : next;
    RETURN_IF_FAILED(m_aTokens.emplace_back().parse(content.substr(start, end - start)));
    start = end;
  }
  m_bParsed = true;
  return StatusCode::Ok;
}

void FrameRun::reset() {
  m_uiPosition = 0;
  m_iRepetitionsDone = 0;
}

// With n tokens, indices below n and no repeats, every index from 0 to n - 1 occurs exactly once.
// That is what lets nextFrame advance the base by the token count without leaving gaps or overlaps
// in display order.
bool FrameRun::check() const {
  if (!m_bParsed || m_iRepetitions == 0 || m_aTokens.empty()) {
    return false;
  }
  std::vector<bool> seen(m_aTokens.size(), false);
  for (const FrameToken& token : m_aTokens) {
    if (!token.check()) {
      return false;
    }
    const auto index = static_cast<size_t>(token.getIndex());
    if (index >= seen.size() || seen[index]) {
      return false;
    }
    seen[index] = true;
  }
  return true;
}

bool FrameRun::startsWithIdr() const {
  return !m_aTokens.empty() && m_aTokens[0].getLetter() == 'A';
}

// Fills the frame in every case; the result only says whether the run has finished its last pass.
// For "*2{P1B0}" at base 1 the calls give frames 2, 1, 4 and 3, the base goes to 3 and then 5, and
// only the fourth call returns true.
bool FrameRun::nextFrame(FrameSpec& frame, int& base) {
  m_aTokens[m_uiPosition].fill(frame, base);
  if (++m_uiPosition < m_aTokens.size()) {
    return false;
  }
  m_uiPosition = 0;
  base += static_cast<int>(m_aTokens.size());
  // An endless run never reports its end, so parts behind it in a group are never reached.
  if (m_iRepetitions < 0) {
    return false;
  }
  if (++m_iRepetitionsDone < m_iRepetitions) {
    return false;
  }
  // Cleared before reporting the end, so that a repeating group can play the run again from its
  // start.
  m_iRepetitionsDone = 0;
  return true;
}

void FrameGroup::clear() {
  m_apParts.clear();
  m_bParsed = false;
  m_uiPosition = 0;
  m_iRepetitions = 1;
  m_iRepetitionsDone = 0;
}

// Cuts the content into parts at the top level only and hands each to a child, which parses its
// own repetition. A part that starts with a letter runs up to the next "*"; one that starts with
// "*" runs to its matching brace.
StatusCode FrameGroup::parse(std::string_view text) {
  clear();
  std::string_view content;
  RETURN_IF_FAILED(parseRepetition(text, content));
  for (size_t start = 0; start < content.size();) {
    size_t end = 0;
    if (FrameToken::isTokenLetter(content[start])) {
      end = std::min(content.find('*', start), content.size());
    } else if (content[start] == '*') {
      const size_t open = content.find('{', start);
      if (open == std::string_view::npos) {
        return syntaxError(content.substr(start), "a repetition \"*count{...}\" needs its braces");
      }
      // Counting depth finds the matching brace, not the first one: in "*2{A0*3{P0}}I0" the part
      // ends at the second "}".
      int depth = 0;
      size_t close = open;
      for (; close < content.size(); ++close) {
        depth += content[close] == '{' ? 1 : content[close] == '}' ? -1 : 0;
        if (depth == 0) {
          break;
        }
      }
      if (close == content.size()) {
        return syntaxError(content.substr(start), "a \"{\" without its \"}\"");
      }
      // Stray characters behind the brace stay in this part, so "*2{P0}3" reaches the child whole
      // and is refused there for not ending in "}".
      end = content.size();
      for (size_t i = close + 1; i < content.size(); ++i) {
        if (content[i] == '*' || FrameToken::isTokenLetter(content[i])) {
          end = i;
          break;
        }
      }
    } else {
      return syntaxError(content.substr(start), "a part starts with a token letter or \"*\"");
    }
    const std::string_view part = content.substr(start, end - start);
    std::unique_ptr<FrameSequencePart> child;
    // A second "*" means a nested repetition and needs a group. Only parts in braces can have one,
    // so each level of recursion strips a layer and the nesting ends.
    if (part.find('*', 1) == std::string_view::npos) {
      child = std::make_unique<FrameRun>();
    } else {
      child = std::make_unique<FrameGroup>();
    }
    RETURN_IF_FAILED(child->parse(part));
    m_apParts.push_back(std::move(child));
    start = end;
  }
  if (m_apParts.empty()) {
    return syntaxError(text, "an empty group");
  }
  m_bParsed = true;
  return StatusCode::Ok;
}

// Rewinds every part, not just the current one, because a walk can stop in the middle of a run at
// any depth.
void FrameGroup::reset() {
  for (auto& part : m_apParts) {
    part->reset();
  }
  m_uiPosition = 0;
  m_iRepetitionsDone = 0;
}

bool FrameGroup::check() const {
  if (!m_bParsed || m_iRepetitions == 0 || m_apParts.empty()) {
    return false;
  }
  for (const auto& part : m_apParts) {
    if (!part->check()) {
      return false;
    }
  }
  return true;
}

// Follows the first part down to the first run, whose first token decides.
bool FrameGroup::startsWithIdr() const {
  return !m_apParts.empty() && m_apParts[0]->startsWithIdr();
}

// Passes the call to the current part and moves on only when that part reports its end. The base
// is left to the runs, so the numbering continues across parts and passes.
bool FrameGroup::nextFrame(FrameSpec& frame, int& base) {
  if (!m_apParts[m_uiPosition]->nextFrame(frame, base)) {
    return false;
  }
  if (++m_uiPosition < m_apParts.size()) {
    return false;
  }
  // Each part has cleared its own counters on finishing, so the next pass needs no reset.
  m_uiPosition = 0;
  if (m_iRepetitions < 0) {
    return false;
  }
  if (++m_iRepetitionsDone < m_iRepetitions) {
    return false;
  }
  m_iRepetitionsDone = 0;
  return true;
}

}  // namespace h264
