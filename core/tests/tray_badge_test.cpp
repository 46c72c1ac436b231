/*
 * Tests the tray status badge. tray_colour_index maps a state word to a colour slot.
 * draw_status_badge paints a dot and a ring onto an RGBA image and returns a new buffer. The tests
 * fill an image with one background colour, draw, then check chosen pixels against the dot colour,
 * the ring colour or the untouched background. Bad sizes or colours return the input unchanged.
 */
#include "tray_badge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornik {
namespace {

// A background with partial alpha that differs from both badge colours, so any painted pixel,
// including an alpha change, is visible.
constexpr Rgba background = {0x10, 0x20, 0x30, 0x40};

// Row-major, four bytes per pixel, every pixel the background.
std::vector<std::uint8_t> image(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), background.begin(), background.end());
  return pixels;
}

Rgba pixel(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  // Widening to size_t before multiplying keeps large coordinates from wrapping in 32 bits.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// Only an exact match picks a slot. Case changes, trailing spaces and the empty word all fall back
// to slot 2, the same as disconnected.
TEST(TrayColourIndex, ComparesTheWordExactly) {
  struct Case {
    std::string_view word;
    std::uint8_t index;
  };
  const Case cases[] = {{"connected", 0},    {"connecting", 1}, {"problem", 3},
                        {"disconnected", 2}, {"Connected", 2},  {"connected ", 2},
                        {"", 2}};
  for (const Case& c : cases) EXPECT_EQ(tray_colour_index(c.word), c.index) << c.word;
}

struct PixelCase {
  std::uint32_t x;
  std::uint32_t y;
  enum { dot, ring, unchanged } paint;
};

// Draws with the given colour slot on a fresh background image, then checks that the size is kept
// and each listed pixel has the colour its case names.
void expect_pixels(std::uint32_t width, std::uint32_t height, std::uint8_t colour,
                   const std::vector<PixelCase>& cases) {
  const std::vector<std::uint8_t> before = image(width, height);
  const std::vector<std::uint8_t> after = draw_status_badge(before, width, height, colour);
  ASSERT_EQ(after.size(), before.size());
  for (const PixelCase& c : cases) {
    const Rgba expected = c.paint == PixelCase::dot    ? tray_colours[colour]
                          : c.paint == PixelCase::ring ? tray_ring_colour
                                                       : background;
    EXPECT_EQ(pixel(after, width, c.x, c.y), expected)
        << width << "x" << height << " at (" << c.x << ", " << c.y << ")";
  }
}

// Pixel centres sit at x + 0.5, and the badge centre is 16 − R. At (14, 11) the distance is about
// 3.10, inside r, so dot. At (15, 11) it is 4.10, so ring. At (15, 15) it is 5.8, outside R, so
// unchanged.
TEST(DrawStatusBadge, SixteenPixelsHitTheNamedPoints) {
  // r = 3.6, R = 4.6, centre (11.4, 11.4).
  expect_pixels(16, 16, 0,
                {{11, 11, PixelCase::dot},
                 {14, 11, PixelCase::dot},
                 {15, 11, PixelCase::ring},
                 {15, 15, PixelCase::unchanged},
                 {11, 15, PixelCase::ring},
                 {11, 6, PixelCase::unchanged},
                 {7, 11, PixelCase::ring},
                 {6, 11, PixelCase::unchanged},
                 {0, 0, PixelCase::unchanged}});
}

// Centre 22.8 is 32 − 9.2. Pixel (16, 22) lies 6.3 away, a dot, while (13, 22) lies 9.3 away, just
// past R.
TEST(DrawStatusBadge, ThirtyTwoPixelsScaleTheBadge) {
  // r = 7.2, R = 9.2, centre (22.8, 22.8): a ring two pixels wide.
  expect_pixels(32, 32, 3,
                {{22, 22, PixelCase::dot},
                 {29, 22, PixelCase::dot},
                 {30, 22, PixelCase::ring},
                 {31, 22, PixelCase::ring},
                 {31, 31, PixelCase::unchanged},
                 {13, 22, PixelCase::unchanged},
                 {14, 22, PixelCase::ring},
                 {15, 22, PixelCase::ring},
                 {16, 22, PixelCase::dot}});
}

TEST(DrawStatusBadge, TheRingIsOnePixelUpToSixteenAndASixteenthBeyond) {
  // 8 x 8: r = 1.8, R = 2.8, centre (5.2, 5.2). Along row 5 the ring is one pixel on each side.
  expect_pixels(8, 8, 1,
                {{1, 5, PixelCase::unchanged},
                 {2, 5, PixelCase::ring},
                 {3, 5, PixelCase::dot},
                 {6, 5, PixelCase::dot},
                 {7, 5, PixelCase::ring},
                 {5, 1, PixelCase::unchanged},
                 {5, 2, PixelCase::ring},
                 {5, 3, PixelCase::dot}});
  // 64 x 64: r = 14.4, R = 18.4, centre (45.6, 45.6). Along row 45 the ring is four pixels wide
  // on the left (27 to 30) and reaches the right edge (60 to 63).
  expect_pixels(64, 64, 0,
                {{26, 45, PixelCase::unchanged},
                 {27, 45, PixelCase::ring},
                 {30, 45, PixelCase::ring},
                 {31, 45, PixelCase::dot},
                 {59, 45, PixelCase::dot},
                 {60, 45, PixelCase::ring},
                 {63, 45, PixelCase::ring},
                 {63, 63, PixelCase::unchanged},
                 {0, 0, PixelCase::unchanged}});
}

// The badge size comes from the 16-pixel short side and sits in the right-hand 16 × 16 corner,
// matching the square image there. The left half stays background.
TEST(DrawStatusBadge, AWideImageTakesTheBadgeOfItsShortSideInTheCorner) {
  const std::vector<std::uint8_t> square = draw_status_badge(image(16, 16), 16, 16, 1);
  const std::vector<std::uint8_t> wide = draw_status_badge(image(32, 16), 32, 16, 1);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(pixel(wide, 32, x + 16, y), pixel(square, 16, x, y)) << x << "," << y;
      EXPECT_EQ(pixel(wide, 32, x, y), background) << x << "," << y;
    }
  }
}

// Whole RGBA values are compared, so a painted pixel must carry the badge colour's own alpha, not
// the background's.
TEST(DrawStatusBadge, PaintsOnlyTheDotAndTheRingAndReplacesAlpha) {
  const std::vector<std::uint8_t> before = image(16, 16);
  const std::vector<std::uint8_t> after = draw_status_badge(before, 16, 16, 2);
  int dot = 0;
  int ring = 0;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const Rgba p = pixel(after, 16, x, y);
      if (p == tray_colours[2]) {
        ++dot;
      } else if (p == tray_ring_colour) {
        ++ring;
      } else {
        EXPECT_EQ(p, background);
      }
    }
  }
  // The pixels whose centres lie within 3.6, and between 3.6 and 4.6, of (11.4, 11.4), counted
  // in exact geometry (no centre lies near either circle, so rounding cannot move one).
  EXPECT_EQ(dot, 41);
  EXPECT_EQ(ring, 26);
}

// A buffer one byte short, a zero width or height, colour slot 4 and a byte count too large for 64
// bits each return the input unchanged.
TEST(DrawStatusBadge, GivesBadInputBackUnchanged) {
  const std::vector<std::uint8_t> full = image(16, 16);
  const std::vector<std::uint8_t> short_by_one(full.begin(), full.end() - 1);
  EXPECT_EQ(draw_status_badge(short_by_one, 16, 16, 0), short_by_one);
  EXPECT_EQ(draw_status_badge(full, 0, 16, 0), full);
  EXPECT_EQ(draw_status_badge(full, 16, 0, 0), full);
  EXPECT_EQ(draw_status_badge({}, 0, 0, 0), std::vector<std::uint8_t>{});
  EXPECT_EQ(draw_status_badge(full, 16, 16, 4), full);
  // A size whose byte count does not fit 64 bits is no match for any buffer.
  EXPECT_EQ(draw_status_badge(full, 0xFFFFFFFFu, 0xFFFFFFFFu, 0), full);
}

// The centre is at 1 − 1.225 = −0.225 on each axis, so the pixel centre lies about 1.025 away,
// between r and R.
TEST(DrawStatusBadge, OnePixelImageIsAllRing) {
  // m = 1: r = 0.225, R = 1.225; the centre of the one pixel is 0.725 from the badge's centre.
  const std::vector<std::uint8_t> after = draw_status_badge(image(1, 1), 1, 1, 0);
  EXPECT_EQ(pixel(after, 1, 0, 0), tray_ring_colour);
}

}  // namespace
}  // namespace vornik
