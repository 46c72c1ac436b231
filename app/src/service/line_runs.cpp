/*
 * Keeps one run per party and kind in an ordered map and turns each incoming line into the lines
 * to write now. take handles each new line, due is polled by a timer, and end_all flushes
 * everything at shutdown. Both take and due close a run that has been quiet for run_quiet_end and
 * emit its pending count first. Only due reports a run that went quiet and then saw no further
 * line.
 */
#include "service/line_runs.h"

#include "thousands.h"

namespace vornik {

std::string run_count_line(std::string_view first, std::uint64_t repeats) {
  return std::string(first) + " ... and " + with_thousands(repeats) + " more like it";
}

std::vector<std::string> LineRuns::take(const RunKey& key, std::string_view line, Clock::time_point now,
                                        std::size_t written) {
  std::vector<std::string> lines;
  auto found = runs_.find(key);
  // For example, a line arriving 70 seconds after the run's last one closes that run; its pending
  // count is written before the new run's first line.
  if (found != runs_.end() && now - found->second.last_seen >= run_quiet_end) {
    // The run ended before anything asked for its count: the count first, then a new run.
    if (found->second.repeats > 0) lines.push_back(run_count_line(found->second.first, found->second.repeats));
    runs_.erase(found);
    found = runs_.end();
  }
  if (found == runs_.end()) {
    runs_.emplace(key, Run{std::string(line), 1, 0, now, now});
    lines.emplace_back(line);
    return lines;
  }
  Run& run = found->second;
  run.last_seen = now;
  if (run.written < written) {
    ++run.written;
    lines.emplace_back(line);
    return lines;
  }
  ++run.repeats;
  // The count line resets the window, so a steady flood yields one count line per
  // run_count_period.
  if (now - run.counted_from >= run_count_period) {
    lines.push_back(run_count_line(run.first, run.repeats));
    run.repeats = 0;
    run.counted_from = now;
  }
  return lines;
}

std::vector<std::string> LineRuns::due(Clock::time_point now) {
  std::vector<std::string> lines;
  for (auto it = runs_.begin(); it != runs_.end();) {
    Run& run = it->second;
    const bool ended = now - run.last_seen >= run_quiet_end;
    if (run.repeats > 0 && (ended || now - run.counted_from >= run_count_period)) {
      lines.push_back(run_count_line(run.first, run.repeats));
      run.repeats = 0;
      run.counted_from = now;
    }
    // A run that ended is erased only after its count was taken, so no count is lost.
    it = ended ? runs_.erase(it) : std::next(it);
  }
  return lines;
}

std::vector<std::string> LineRuns::end_all() {
  std::vector<std::string> lines;
  for (const auto& [key, run] : runs_) {
    if (run.repeats > 0) lines.push_back(run_count_line(run.first, run.repeats));
  }
  runs_.clear();
  return lines;
}

}  // namespace vornik
