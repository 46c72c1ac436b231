// When an engine that misses its answers is asked again, and when it counts as hung.
#include "engine_silence.h"

#include <gtest/gtest.h>

#include <vector>

namespace vornik::driver {
namespace {

using namespace std::chrono_literals;

// One step: at `at` ms the watch is asked whether an exchange may be tried (`may_ask`); if so, the
// exchange is answered or missed (with whether that makes the engine hung).
enum class Outcome { answered, missed, held_back };

struct Step {
  int at;
  Outcome outcome;
  bool hung = false;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

constexpr auto answered = Outcome::answered;
constexpr auto missed = Outcome::missed;
constexpr auto held_back = Outcome::held_back;

TEST(EngineSilence, MissesAreToleratedForAWhileThenTheEngineIsHung) {
  const SilenceBounds bounds{.answer_within = 250ms, .quiet_after_miss = 900ms, .hung_after = 3000ms};
  const Case cases[] = {
      {"an engine that answers is always asked", {{0, answered}, {10, answered}, {20, answered}}},
      {"right after a miss nothing is asked; after the pause it is",
       {{0, missed}, {500, held_back}, {899, held_back}, {900, answered}, {901, answered}}},
      {"misses over the whole bound make the engine hung",
       {{0, missed}, {1250, missed}, {2500, missed}, {3400, missed, true}}},
      {"a miss just short of the bound is not yet hung", {{0, missed}, {1000, missed}, {2999, missed}}},
      {"an answer in between starts the count again",
       {{0, missed}, {1250, missed}, {2500, answered}, {3750, missed}, {6000, missed}, {6900, missed, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSilence watch(bounds);
    const auto start = EngineSilence::Clock::time_point{} + 1h;
    EXPECT_FALSE(watch.silent());
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at);
      const auto now = start + std::chrono::milliseconds(step.at);
      EXPECT_EQ(watch.may_ask(now), step.outcome != held_back);
      if (step.outcome == answered) {
        watch.answered();
        EXPECT_FALSE(watch.silent());
      } else if (step.outcome == missed) {
        EXPECT_EQ(watch.missed(now), step.hung);
        EXPECT_TRUE(watch.silent());
      } else {
        EXPECT_TRUE(watch.silent());
      }
    }
  }
}

TEST(EngineSilence, TheBoundsLetALoopTurnOfOneSecondAskEveryTurnAndEndAHungEngineInSeconds) {
  // The engine loop turns once a second plus the turn's own time: one exchange each turn is never
  // held back, and a few turns of silence are enough.
  EXPECT_LT(silence_bounds.quiet_after_miss, 1s);
  EXPECT_GT(silence_bounds.quiet_after_miss, silence_bounds.answer_within);
  EXPECT_LE(silence_bounds.hung_after, 5s);
  EXPECT_LT(silence_bounds.answer_within, 500ms) << "a request waits at most one exchange behind the lock";
}

}  // namespace
}  // namespace vornik::driver
