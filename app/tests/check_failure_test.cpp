// A failure a tunnel check showed is taken back when that check passes, and nothing else is.

#include "service/check_failure.h"

#include <gtest/gtest.h>

namespace vornik {
namespace {

// The two messages have different words, so a case can tell whether the shown message is still the
// one the check put up.
const Said route_failure{"Linux did not take the route to 10.0.0.0/25", "", {}};
const Said other_failure{"the driver would not report its configuration: Input/output error (os error 5)", "", {}};

TEST(CheckFailure, ShowingAFailureMakesItTheShownMessageForTheTunnelsProfile) {
  // The shown message starts as another failure for everyone, with an empty profile id; showing
  // replaces it outright and also keeps a copy in by_check, which check_passed later compares
  // with.
  std::optional<ShownMessage> shown = ShownMessage{"", other_failure};
  std::optional<Said> by_check;
  show_check_failure(shown, by_check, "aaaa0001", route_failure);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->profile_id, "aaaa0001");
  EXPECT_EQ(shown->said, route_failure);
  EXPECT_EQ(by_check, route_failure);
}

TEST(CheckFailure, APassingCheckClearsOnlyTheFailureItShowedItself) {
  // Every case passes with profile aaaa0001, and cleared says whether the shown message must be
  // gone afterwards; only the first case, where by_check, the words and the profile all match,
  // clears it.
  const struct {
    const char* name;
    std::optional<ShownMessage> shown;
    std::optional<Said> by_check;
    bool cleared;
  } cases[] = {
      {"its own failure, still shown", ShownMessage{"aaaa0001", route_failure}, route_failure, true},
      {"another message shown since", ShownMessage{"aaaa0001", other_failure}, route_failure, false},
      {"the same words shown since for everyone", ShownMessage{"", route_failure}, route_failure, false},
      {"the same words for another profile", ShownMessage{"bbbb0002", route_failure}, route_failure, false},
      {"the check showed nothing", ShownMessage{"aaaa0001", route_failure}, std::nullopt, false},
      {"nothing is shown any more", std::nullopt, route_failure, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ShownMessage> shown = c.shown;
    std::optional<Said> by_check = c.by_check;
    check_passed(shown, by_check, "aaaa0001");
    EXPECT_EQ(shown.has_value(), c.shown.has_value() && !c.cleared);
    if (!c.cleared && c.shown) {
      EXPECT_EQ(shown->said, c.shown->said);
    }
    // by_check ends empty in every case, even when the shown message is kept.
    EXPECT_FALSE(by_check.has_value()) << "a check that passed has shown nothing";
  }
}

}  // namespace
}  // namespace vornik
