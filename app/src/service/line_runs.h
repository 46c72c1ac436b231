#pragma once

// The rule for log lines that someone outside the service can make it write again and again (a
// local user's refused or failing requests, a path coordinator's refusals and notes). The first
// line of a run is written; the lines that follow it in the run are only counted, and one line
// says how many there were, at least once a minute while the run goes on and once more when it
// ends. A run is the lines of one kind from one party that follow each other less than a minute
// apart. So one party's flood of one kind costs two lines a minute at most, and the start line and
// the service's own events stay in the log.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vornik {

// Whose line it is and of which kind. The party is who can repeat it (a user's SID, a
// coordinator's address); the kind is a fixed word of the service's, never outside text, so one
// party has only a few runs.
struct RunKey {
  std::string party;
  std::string kind;

  friend auto operator<=>(const RunKey&, const RunKey&) = default;
  friend bool operator==(const RunKey&, const RunKey&) = default;
};

// How many lines of a run of a user's own account events (sign-ins, deletes, connects ...) are
// written before the rest are counted: a person's own busy minute is written whole, and a loop of
// them costs a few lines a minute, as a flood of refusals does.
inline constexpr std::size_t own_event_lines = 5;

// A run's count is written at least this often while it goes on.
inline constexpr std::chrono::seconds run_count_period{60};
// A run ends when no line of its kind came from its party for this long.
inline constexpr std::chrono::seconds run_quiet_end{60};

class LineRuns {
 public:
  using Clock = std::chrono::steady_clock;

  // The lines to write now for `line` of `key`: the line itself when it is one of the first
  // `written` lines of its run (the first line of a run comes after the count of the party's run
  // of that kind that ended unseen, when it has one); nothing when it is counted; the count line
  // when this repeat completes the run's minute.
  std::vector<std::string> take(const RunKey& key, std::string_view line, Clock::time_point now,
                                std::size_t written = 1);

  // The count lines due at `now`, of runs whose minute has passed and of runs that ended (which
  // are then forgotten). Called about once a second.
  std::vector<std::string> due(Clock::time_point now);

  // The count of every run that has one pending, and every run forgotten: when the service stops.
  std::vector<std::string> end_all();

  // Runs going on now.
  std::size_t size() const { return runs_.size(); }

 private:
  struct Run {
    std::string first;      // the run's first line, as it was written
    std::size_t written = 1;    // lines of the run written as they came
    std::uint64_t repeats = 0;  // counted since the last line written for the run
    Clock::time_point counted_from;  // when the last line of the run was written
    Clock::time_point last_seen;
  };

  std::map<RunKey, Run> runs_;
};

// "{first} ... and 9,999 more like it"
std::string run_count_line(std::string_view first, std::uint64_t repeats);

}  // namespace vornik
