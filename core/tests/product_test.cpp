/*
 * Checks that version_with_build writes the build in brackets after the version.
 */
#include "product.h"

#include <gtest/gtest.h>

TEST(Product, VersionWithBuildJoinsTheTwo) {
  EXPECT_EQ(vornik::version_with_build(), "0.9.2 (81bd5a66)");
}
