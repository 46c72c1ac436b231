#include "tray_badge.h"

#include <algorithm>
#include <cmath>

namespace vornik {

std::uint8_t tray_colour_index(std::string_view state) {
  if (state == "connected") return 0;
  if (state == "connecting") return 1;
  if (state == "problem") return 3;
  return 2;
}

std::vector<std::uint8_t> draw_status_badge(std::span<const std::uint8_t> pixels,
                                            std::uint32_t width, std::uint32_t height,
                                            std::uint8_t colour_index) {
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  if (width == 0 || height == 0) return out;
  // The expected byte count in 64 bits, checked for overflow: no buffer can be that long.
  const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
  if (area > pixels.size() / 4 || area * 4 != pixels.size()) return out;
  // Only the four table entries are colours; anything else would read past the table.
  if (colour_index >= tray_colours.size()) return out;
  const Rgba& colour = tray_colours[colour_index];

  // Single-precision floats, each operation in the order written, so that the dot and the ring
  // cover the same pixels on every build (this file is compiled without contraction into fused
  // multiply-adds).
  const float m = static_cast<float>(std::min(width, height));
  const float r = (9.0f * m) / 40.0f;
  const float outer = std::max(m * 0.0625f, 1.0f) + r;
  const float right = outer - static_cast<float>(width);
  const float bottom = outer - static_cast<float>(height);

  for (std::uint32_t y = 0; y < height; ++y) {
    const float dy = (static_cast<float>(y) + 0.5f) + bottom;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f) + right;
      const float dx2 = dx * dx;
      const float dy2 = dy * dy;
      const float d = std::sqrt(dx2 + dy2);
      const Rgba* paint = nullptr;
      if (d <= r) {
        paint = &colour;
      } else if (d <= outer) {
        paint = &tray_ring_colour;
      }
      if (paint != nullptr) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
        std::copy(paint->begin(), paint->end(), out.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  return out;
}

}  // namespace vornik
