/*
 * Checks that with_thousands groups a 64-bit unsigned number's digits in threes from the right,
 * from 0 up to the largest value.
 */
#include "thousands.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vornik {
namespace {

TEST(WithThousands, PutsACommaBetweenGroupsOfThreeDigits) {
  struct Case {
    std::uint64_t number;
    const char* text;
  };
  // 999 and 1000 bracket the first comma, and 9999 shows a group of one before it.
  const Case cases[] = {{0, "0"},           {999, "999"},           {1000, "1,000"},
                        {9999, "9,999"},    {123456, "123,456"},    {1234567, "1,234,567"},
                        {18446744073709551615u, "18,446,744,073,709,551,615"}};
  for (const Case& c : cases) EXPECT_EQ(with_thousands(c.number), c.text);
}

}  // namespace
}  // namespace vornik
