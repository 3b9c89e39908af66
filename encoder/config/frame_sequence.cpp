/*
 * Turns the text of a coding structure into a bounded stream of frame descriptors. init builds a
 * tree of parts, runs through it once to count IDR frames and then rewinds it. After that
 * nextFrame pulls one frame at a time from the tree, which advances the shared base number as its
 * runs end. The frame count is applied here, since the tree itself knows no limit.
 */
#include "encoder/config/frame_sequence.h"

namespace h264 {
namespace {

/// Frame numbers stay far from the limit of an int.
constexpr int64_t kMaxFrameCount = int64_t{1} << 30;

}  // namespace

StatusCode FrameSequence::init(const std::string& text, int64_t frameCount) {
  uninit();
  if (frameCount < kSyntaxCheck || frameCount > kMaxFrameCount) {
    return fail(StatusCode::InvalidValue, "SequenceFormatString: %lld frames; at most %lld",
                static_cast<long long>(frameCount), static_cast<long long>(kMaxFrameCount));
  }
  // The tree stays local until it has parsed, so a syntax error leaves the object as uninit left
  // it.
  std::unique_ptr<FrameSequencePart> root;
  if (text.find('*', 1) != std::string::npos) {
    root = std::make_unique<FrameGroup>();
    RETURN_IF_FAILED(root->parse("*n{" + text + "}"));
  } else {
    // A lone run starts over once it is finished, because getNext ignores the tree's end signal.
    root = std::make_unique<FrameRun>();
    RETURN_IF_FAILED(root->parse(text));
  }
  m_pRoot = std::move(root);
  m_bInitialised = true;
  m_iFrameCount = frameCount;
  if (frameCount != kSyntaxCheck) {
    while (getNext() == StatusCode::Ok) {
      m_uiIdrCount += m_cCurrent.getNalUnitType() == 5 ? 1 : 0;
    }
    m_pRoot->reset();
    m_iFramesDelivered = 0;
    m_iBaseFrameNumber = 0;
    m_cCurrent.reset();
  }
  return StatusCode::Ok;
}

void FrameSequence::uninit() {
  m_pRoot.reset();
  m_bInitialised = false;
  m_iFrameCount = 0;
  m_iFramesDelivered = 0;
  m_iBaseFrameNumber = 0;
  m_uiIdrCount = 0;
  // The descriptor may point at command lists that the tree owned, so it is emptied with it.
  m_cCurrent.reset();
}

const FrameSpec& FrameSequence::nextFrame() {
  (void)getNext();
  return m_cCurrent;
}

StatusCode FrameSequence::getNext() {
  if (!m_bInitialised || m_iFramesDelivered >= m_iFrameCount) {
    m_cCurrent.clear();
    return StatusCode::EndOfFile;
  }
  for (;;) {
    // The base never decreases and indices are not negative: once it reaches the count no frame can follow.
    if (m_iBaseFrameNumber >= m_iFrameCount) {
      m_cCurrent.clear();
      return StatusCode::EndOfFile;
    }
    (void)m_pRoot->nextFrame(m_cCurrent, m_iBaseFrameNumber);
    // With "A0*n{P3B1L1b0L2b2L2}" and 4 frames, A0 gives 0 and moves the base to 1; P3 would be 4
    // and is skipped, then B1, b0 and b2 give 2, 1 and 3.
    if (m_cCurrent.getFrameNumber() < m_iFrameCount) {
      ++m_iFramesDelivered;
      return StatusCode::Ok;
    }
  }
}

StatusCode FrameSequence::check(const std::string& text) {
  FrameSequence sequence;
  if (failed(sequence.init(text, kSyntaxCheck))) {
    return StatusCode::InvalidValue;
  }
  if (!sequence.m_pRoot->check()) {
    return fail(StatusCode::InvalidValue,
                "SequenceFormatString \"%s\": every run needs the indices 0 to its length - 1 once each, and only "
                "marking by N and reordering by - and + are coded",
                text.c_str());
  }
  if (!sequence.m_pRoot->startsWithIdr()) {
    return fail(StatusCode::InvalidValue, "SequenceFormatString \"%s\" must start with an IDR frame \"A\"",
                text.c_str());
  }
  return StatusCode::Ok;
}

}  // namespace h264
