#pragma once

#include <list>
#include <vector>

#include "common/base/status.h"
#include "common/base/types.h"

namespace h264 {

class DpbPicture;
class Frame;
class ReferenceFrameArray;
class SliceHeader;
class SubPelInterpolator;
struct RefPictureStoreEntry;

/// The reference lists of a field picture of the single-layer encoder: the fields of the ordered frames, alternating
/// in parity from the current one's (H.264 clause 8.2.4.2.5), reordered by field picture numbers (clause 8.2.4.3.1)
/// and cut to the slice's active counts. Long-term pictures are not supported.
class RefFieldLists {
public:
  /// `usedEntries` are the stored pictures in storage order; `current` is the frame whose field is being coded.
  RefFieldLists(const std::list<RefPictureStoreEntry*>& usedEntries, RefPictureStoreEntry& current,
                unsigned maxFrameNum);

  /// Each listed frame gets fields with padding of their own and half-sample pictures. For the second field of a
  /// reference frame, `firstField` is a padded copy of the current frame whose top field is the coded first field.
  /// The slice header's field lists get the same pictures as identity views; reordering commands beyond the cut list
  /// are dropped from the header.
  StatusCode build(ReferenceFrameArray& list0, ReferenceFrameArray& list1, SliceHeader& sliceHeader, Frame* firstField,
                   SubPelInterpolator* interpolator) const;

private:
  /// A reference frame, with both fields or only the top one (the current frame's coded first field).
  struct Candidate {
    RefPictureStoreEntry* entry;
    Frame* frame;
    bool topOnly;
    int frameNumWrap;
    int poc;
  };
  /// One field of a listed frame: its padded picture, its identity view and its picture number (clause 8.2.4.1).
  struct Field {
    Frame* frame;
    DpbPicture* identity;
    int picNum;
  };
  using Fields = std::vector<Field>;

  StatusCode collectCandidates(Frame* firstField, SubPelInterpolator* interpolator,
                               std::vector<Candidate>& candidates) const;
  static void orderPFields(std::vector<Candidate>& candidates, PictureStructure structure, Fields& fields0);
  static void orderBFields(const std::vector<Candidate>& candidates, const SliceHeader& sliceHeader, Fields& fields0,
                           Fields& fields1);
  static void alternateParity(const std::vector<Candidate>& ordered, PictureStructure structure, Fields& fields);
  StatusCode reorderFields(Fields& fields0, Fields& fields1, const SliceHeader& sliceHeader) const;
  static StatusCode writeLists(const Fields& fields0, const Fields& fields1, ReferenceFrameArray& list0,
                               ReferenceFrameArray& list1, SliceHeader& sliceHeader);

  const std::list<RefPictureStoreEntry*>& m_rUsedEntries;
  RefPictureStoreEntry& m_rCurrent;
  const unsigned m_uiMaxFrameNum;
};

}  // namespace h264
