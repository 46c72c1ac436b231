// The run rule of repeated log lines, with a clock the test moves: what is written at each line,
// at each look of the loop and at the stop.
#include "service/line_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornik {
namespace {

using namespace std::chrono_literals;
using Clock = LineRuns::Clock;
using Lines = std::vector<std::string>;

// A run key is a party and a kind: the first two differ only in kind, the first and last only in
// party.
const RunKey nobody_rename{"S-1-22-1-65534", "refused rename-profile"};
const RunKey nobody_connect{"S-1-22-1-65534", "connect"};
const RunKey alice_rename{"S-1-22-1-1000", "refused rename-profile"};

// One step: a line of a key at a second, or (with no key) the loop's look at that second.
struct Step {
  // Seconds after the case's start.
  int second;
  const RunKey* key;  // null: the loop looks (due)
  std::string line;
  Lines written;
};

// Example from the second case: lines at 0, 1 and 2 write only the first; the look at 59 writes
// nothing, and the look at 60 writes "... and 2 more like it".
TEST(LineRuns, TheFirstOfARunIsWrittenAndTheRestAreCountedOnceAMinuteAndAtItsEnd) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::string refused = "refused rename-profile from S-1-22-1-65534: That profile is not on this PC any more.";
  const Case cases[] = {
      {"a lone line: written, nothing to count at its end",
       {{0, &nobody_rename, refused, {refused}}, {59, nullptr, "", {}}, {60, nullptr, "", {}}}},
      {"repeats are counted and written by the loop's look a minute after the run began",
       {{0, &nobody_rename, refused, {refused}},
        {1, &nobody_rename, refused, {}},
        {2, &nobody_rename, refused, {}},
        {59, nullptr, "", {}},
        {60, nullptr, "", {refused + " ... and 2 more like it"}},
        {63, nullptr, "", {}}}},
      {"a run ends a minute after its last line: its count is written and the run forgotten",
       {{0, &nobody_rename, refused, {refused}},
        {1, &nobody_rename, refused, {}},
        {60, nullptr, "", {refused + " ... and 1 more like it"}},
        {61, nullptr, "", {}},
        {62, &nobody_rename, refused, {refused}}}},
      {"a run that goes on is counted once a minute, the line that completes the minute included",
       {{0, &nobody_rename, refused, {refused}},
        {30, &nobody_rename, refused, {}},
        {60, &nobody_rename, refused, {refused + " ... and 2 more like it"}},
        {61, &nobody_rename, refused, {}},
        {100, &nobody_rename, refused, {}},
        {119, nullptr, "", {}},
        {120, nullptr, "", {refused + " ... and 2 more like it"}},
        {121, &nobody_rename, refused, {}},
        {181, nullptr, "", {refused + " ... and 1 more like it"}},
        {182, &nobody_rename, refused, {refused}}}},
      {"a new line after the run ended unseen writes the old count first",
       {{0, &nobody_rename, refused, {refused}},
        {5, &nobody_rename, refused, {}},
        {65, &nobody_rename, "refused rename-profile from S-1-22-1-65534: another", {refused + " ... and 1 more like it",
                                                                                      "refused rename-profile from S-1-22-1-65534: another"}}}},
      {"another text of the same party and kind is one more like it",
       {{0, &nobody_connect, "connect: first reason", {"connect: first reason"}},
        {1, &nobody_connect, "connect: second reason", {}},
        {70, nullptr, "", {"connect: first reason ... and 1 more like it"}}}},
      {"each party and each kind has a run of its own",
       {{0, &nobody_rename, "n-rename", {"n-rename"}},
        {0, &nobody_connect, "n-connect", {"n-connect"}},
        {0, &alice_rename, "a-rename", {"a-rename"}},
        {1, &nobody_rename, "n-rename", {}},
        {1, &alice_rename, "a-rename", {}},
        {61, nullptr, "", {"a-rename ... and 1 more like it", "n-rename ... and 1 more like it"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineRuns runs;
    const Clock::time_point start = Clock::now();
    for (const Step& step : c.steps) {
      const Clock::time_point now = start + std::chrono::seconds(step.second);
      // A step with a key hands a line to take; a step without one calls due; both return the
      // lines to write now.
      const Lines written = step.key != nullptr ? runs.take(*step.key, step.line, now) : runs.due(now);
      EXPECT_EQ(written, step.written) << "at " << step.second << "s";
    }
  }
}

// The fourth argument lets the first three lines of a run be written before counting starts.
TEST(LineRuns, ARunOfOwnEventsWritesItsFirstFewLinesAndCountsTheRest) {
  LineRuns runs;
  const Clock::time_point start = Clock::now();
  const RunKey signed_in{"S-1-22-1-65534", "signed in"};
  const auto line = [](int i) { return "profile " + std::to_string(i) + " signed in"; };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runs.take(signed_in, line(i), start + std::chrono::seconds(i), 3), Lines{line(i)}) << "line " << i;
  }
  EXPECT_EQ(runs.take(signed_in, line(3), start + 3s, 3), Lines{}) << "past the run's few: counted";
  EXPECT_EQ(runs.take(signed_in, line(4), start + 4s, 3), Lines{});
  EXPECT_EQ(runs.due(start + 59s), Lines{});
  EXPECT_EQ(runs.due(start + 60s), Lines{line(0) + " ... and 2 more like it"})
      << "the count names the lines not written";
  EXPECT_EQ(runs.take(signed_in, line(5), start + 61s, 3), Lines{}) << "the run goes on: still counted";
  EXPECT_EQ(runs.due(start + 121s), Lines{line(0) + " ... and 1 more like it"}) << "the run ended";
  EXPECT_EQ(runs.take(signed_in, line(6), start + 122s, 3), Lines{line(6)}) << "a new run writes its few again";
}

// All 10,000 lines fall within 10 seconds, so they form one run in which only the first is
// written.
TEST(LineRuns, AFloodOfTenThousandWritesTwoLinesAndItsCountWithSeparators) {
  LineRuns runs;
  const Clock::time_point start = Clock::now();
  Lines written;
  for (int i = 0; i < 10'000; ++i) {
    for (std::string& line : runs.take(nobody_rename, "refused", start + std::chrono::milliseconds(i))) {
      written.push_back(std::move(line));
    }
  }
  EXPECT_EQ(written, Lines{"refused"});
  // The count is printed with a thousands separator.
  EXPECT_EQ(runs.end_all(), Lines{"refused ... and 9,999 more like it"});
  EXPECT_EQ(runs.size(), 0u);
  EXPECT_EQ(runs.end_all(), Lines{}) << "nothing is counted twice";
}

TEST(LineRuns, TheStopWritesEveryPendingCountAndForgetsEveryRun) {
  LineRuns runs;
  const Clock::time_point now = Clock::now();
  runs.take(nobody_rename, "r", now);
  runs.take(nobody_connect, "c", now);
  runs.take(nobody_connect, "c", now + 1s);
  // The rename run had no repeats, so the stop writes nothing for it.
  EXPECT_EQ(runs.end_all(), Lines{"c ... and 1 more like it"});
  EXPECT_EQ(runs.size(), 0u);
  EXPECT_EQ(runs.take(nobody_rename, "r", now + 2s), Lines{"r"}) << "a new run after the stop's end";
}

TEST(LineRuns, EndedRunsAreForgottenSoTheirMemoryDoesNotGrow) {
  LineRuns runs;
  const Clock::time_point start = Clock::now();
  // A thousand parties, each with a run of one line.
  for (int party = 0; party < 1000; ++party) runs.take({std::to_string(party), "connect"}, "c", start);
  EXPECT_EQ(runs.size(), 1000u);
  EXPECT_EQ(runs.due(start + 59s), Lines{});
  EXPECT_EQ(runs.size(), 1000u);
  // At run_quiet_end every run ends, and none writes a count because none had a repeat.
  EXPECT_EQ(runs.due(start + run_quiet_end), Lines{});
  EXPECT_EQ(runs.size(), 0u);
}

}  // namespace
}  // namespace vornik
