#pragma once

#include <cstddef>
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
      m_pBlock.reset(new (std::nothrow) Sample[count]);
      m_uiCount = m_pBlock ? count : 0;
      if (!m_pBlock) {
        return nullptr;
      }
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
  std::unique_ptr<Sample[]> m_pBlock;
  std::size_t m_uiCount = 0;
};

}  // namespace h264
