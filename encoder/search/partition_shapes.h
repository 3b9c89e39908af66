#pragma once

namespace h264 {

/// The kernel of a template over the partition shapes of motion search: `pick.template operator()<Width, Height>()`
/// for width x height among 16x16, 16x8, 8x16, 8x8, 8x4, 4x8 and 4x4, and an empty value for any other shape.
template <typename Pick>
auto kernelForShape(int width, int height, Pick pick) {
  using Kernel = decltype(pick.template operator()<4, 4>());
  switch (width * 100 + height) {
    case 1616:
      return pick.template operator()<16, 16>();
    case 1608:
      return pick.template operator()<16, 8>();
    case 816:
      return pick.template operator()<8, 16>();
    case 808:
      return pick.template operator()<8, 8>();
    case 804:
      return pick.template operator()<8, 4>();
    case 408:
      return pick.template operator()<4, 8>();
    case 404:
      return pick.template operator()<4, 4>();
    default:
      return Kernel{};
  }
}

}  // namespace h264
