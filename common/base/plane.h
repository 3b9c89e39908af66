#pragma once

#include <cstddef>
#include <type_traits>

namespace h264 {

/// A position in a plane of samples and the distance between its rows. It owns nothing and knows no size.
/// The members are always inlined, so that no copy compiled for a vector unit can end up serving plain code.
template <typename Sample>
struct Plane {
  Sample* data = nullptr;
  std::ptrdiff_t stride = 0;

  [[gnu::always_inline]] Sample* row(int y) const { return data + y * stride; }
  [[gnu::always_inline]] Sample& at(int x, int y) const { return row(y)[x]; }
  [[gnu::always_inline]] Plane offset(int x, int y) const { return {row(y) + x, stride}; }
  /// Every second row, from row 0 or 1.
  [[gnu::always_inline]] Plane field(int parity) const { return {row(parity), 2 * stride}; }
  [[gnu::always_inline]] operator Plane<const Sample>() const { return {data, stride}; }
};

/// A read-only plane as a template's parameter: the sample type is deduced elsewhere, so a writable plane converts.
template <typename Sample>
using SourcePlane = std::type_identity_t<Plane<const Sample>>;

inline constexpr int kLuma = 0;
inline constexpr int kCb = 1;
inline constexpr int kCr = 2;

/// The same position in the three planes of 4:2:0 video.
template <typename Sample>
struct YuvPlanes {
  Plane<Sample> luma;
  Plane<Sample> cb;
  Plane<Sample> cr;

  Plane<Sample> operator[](int component) const { return component == kLuma ? luma : component == kCb ? cb : cr; }
  /// Moved by an even number of luma samples.
  YuvPlanes offset(int x, int y) const {
    return {luma.offset(x, y), cb.offset(x >> 1, y >> 1), cr.offset(x >> 1, y >> 1)};
  }
  YuvPlanes field(int parity) const { return {luma.field(parity), cb.field(parity), cr.field(parity)}; }
  operator YuvPlanes<const Sample>() const { return {luma, cb, cr}; }
};

template <typename Sample>
using SourcePlanes = std::type_identity_t<YuvPlanes<const Sample>>;

}  // namespace h264
