#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace h264 {

/// The memory a picture owns. It stays allocated while the picture has no use for it, so that a picture that is
/// released and set up again for the next image of the same size takes no new memory.
template <typename Sample>
class SampleBlock {
public:
  /// A block of `count` samples, the one held when it has that size; zeroed when asked. Null when memory runs out.
  Sample* obtain(std::size_t count, bool zeroed) {
    if (m_uiCount != count || !m_pBlock) {
      // New memory comes zeroed from calloc: a large block is fresh pages from the system, which need no clearing
      // and take no room until they are written.
      m_pBlock.reset();
      m_pBlock.reset(
          static_cast<Sample*>(zeroed ? std::calloc(count, sizeof(Sample)) : std::malloc(count * sizeof(Sample))));
      m_uiCount = m_pBlock ? count : 0;
      return m_pBlock.get();
    }
    if (zeroed) {
      std::memset(m_pBlock.get(), 0, count * sizeof(Sample));
    }
    return m_pBlock.get();
  }
  void free() {
    m_pBlock.reset();
    m_uiCount = 0;
  }
  Sample* get() const { return m_pBlock.get(); }

private:
  struct Free {
    void operator()(Sample* block) const { std::free(block); }
  };
  std::unique_ptr<Sample, Free> m_pBlock;
  std::size_t m_uiCount = 0;
};

}  // namespace h264
