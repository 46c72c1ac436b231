#pragma once

// The tray icon's status badge: a coloured dot with a white ring in the lower right corner,
// painted over a copy of the application icon's RGBA pixels.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vornik {

// One RGBA colour: red, green, blue, alpha.
using Rgba = std::array<std::uint8_t, 4>;

// The badge colours by index: connected, connecting, any other state, problem.
inline constexpr std::array<Rgba, 4> tray_colours = {{
    {0x15, 0x80, 0x3D, 0xFF},
    {0xA1, 0x62, 0x07, 0xFF},
    {0xA1, 0xA1, 0xAA, 0xFF},
    {0xB9, 0x1C, 0x1C, 0xFF},
}};

// The ring around the dot: opaque white.
inline constexpr Rgba tray_ring_colour = {0xFF, 0xFF, 0xFF, 0xFF};

// 0 for "connected", 1 for "connecting", 3 for "problem", 2 for every other word; exact
// comparison, letter case included.
std::uint8_t tray_colour_index(std::string_view state);

// A copy of the pixels (rows from the top, 4 bytes per pixel: red, green, blue, alpha) with the
// badge of the colour index drawn in. Pixels that do not make a width x height image, a zero side,
// or an index past the table come back unchanged.
std::vector<std::uint8_t> draw_status_badge(std::span<const std::uint8_t> pixels,
                                            std::uint32_t width, std::uint32_t height,
                                            std::uint8_t colour_index);

}  // namespace vornik
