#pragma once

#include <list>

#include "common/picture/pic_buffer_entry.h"

namespace h264 {

/// Picture-memory records in order: the decoder's output and release lists.
using PicBufferList = std::list<PicBufferEntry*>;

}  // namespace h264
