/*
 * Tests that wipe zeroes a string's whole allocation, including bytes past its current size, and
 * that Secret leaves no readable copy when moved, keeps copies independent and empties on clear.
 */
#include "secret.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vornik {
namespace {

TEST(Wipe, ZeroesTheWholeAllocationNotOnlyTheText) {
  std::string text(100, 'k');
  text.resize(10);  // the other 90 bytes of the allocation still hold the key
  const char* data = text.data();
  const std::size_t capacity = text.capacity();
  wipe(text);
  EXPECT_TRUE(text.empty());
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << i;
}

TEST(Secret, MovedFromShortTextLeavesNoCopyBehind) {
  Secret source(std::string("short-token"));
  const char* inline_buffer = source.str().data();
  Secret target(std::move(source));
  EXPECT_EQ(target.view(), "short-token");
  // For short text the bytes may sit inside the string object itself, so the moved-from buffer is
  // read again to show the move left none of the token there.
  EXPECT_EQ(std::memcmp(inline_buffer, "short", 5) == 0, false);
}

TEST(Secret, CopiesCompareEqualAndClearEmpties) {
  Secret a(std::string_view("password"));
  Secret b = a;
  EXPECT_EQ(a, b);
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(a.view(), "password");
}

}  // namespace
}  // namespace vornik
