#pragma once

#include <list>

namespace h264 {

class TaggedPayloadView;
struct PicBufferEntry;

/// The NAL units of one call, in stream order. Each view's block comes from `new[]`; the list's owner writes the
/// units, then frees each block (`delete[]` of its data) and deletes each view.
using AccessUnitList = std::list<TaggedPayloadView*>;

/// Picture buffers handed back to the program: an output list (pictures to write, in output order) or a release list
/// (buffers the program may reuse).
using PictureList = std::list<PicBufferEntry*>;

}  // namespace h264
