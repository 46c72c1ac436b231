/*
 * Writes time-stamped, single-line entries to an append-only file under the writer's lock, and
 * rolls the file to log.old.txt once it passes log_roll_size. log_line writes each message
 * directly. log_repeatable, log_run_counts and log_pending_counts pass through the writer's
 * LineRuns, so floods become count lines. Each of these public writers does nothing while the file
 * is not open.
 */
#include "service/log_writer.h"

#include <cstdio>

#include "plain_text.h"
#include "text.h"

namespace vornik {

std::shared_ptr<LogWriter> open_log(const std::filesystem::path& path) {
  auto log = std::make_shared<LogWriter>();
  log->path = path;
  // When opening fails the writer is still returned, with no valid file, so every later write is
  // skipped.
  if (auto opened = os::open_for_append(path)) log->file = std::move(*opened);
  return log;
}

std::string utc_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(when).time_since_epoch().count();
  // Times before 1970 are clamped to the epoch, keeping the stamp's fields non-negative.
  if (seconds < 0) seconds = 0;
  const sys_seconds whole{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(whole);
  const year_month_day date{day};
  const hh_mm_ss time{whole - day};
  char text[32];
  // The stamp is zero-padded UTC in year-month-day, 'T', hours:minutes:seconds, 'Z' form.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string log_text(std::chrono::system_clock::time_point when, std::string_view message) {
  std::string line = utc_stamp(when);
  line += ' ';
  line += plain_text(message);
  line += '\n';
  return line;
}

namespace {

// One line, with the writer's lock held and its file open.
void write_locked(LogWriter& log, std::string_view message) {
  // The size is checked before each write, so the file can pass log_roll_size by one line before
  // it rolls.
  if (auto size = os::file_size(log.file); size && *size > log_roll_size) {
    const std::filesystem::path old_path = log.path.parent_path() / "log.old.txt";
    std::error_code ignored;
    // The previous old file is removed first so the rename has a free name; errors go to the
    // ignored error_code and do not stop the write.
    std::filesystem::remove(old_path, ignored);
    std::filesystem::rename(log.path, old_path, ignored);
    // When the new file cannot be opened the lines go on into the old handle, which now bears
    // the old name.
    if (auto reopened = os::open_for_append(log.path)) log.file = std::move(*reopened);
  }
  (void)os::write_all(log.file, log_text(std::chrono::system_clock::now(), message));
}

}  // namespace

std::string bounded_message(std::string_view message) {
  const std::string_view kept = first_chars(message, log_message_chars);
  std::string bounded(kept);
  // The trailing "..." shows that the message was cut at log_message_chars characters.
  if (kept.size() < message.size()) bounded += "...";
  return bounded;
}

void log_line(LogWriter& log, std::string_view message) {
  const std::lock_guard guard(log.lock);
  if (log.file.valid()) write_locked(log, bounded_message(message));
}

void log_repeatable(LogWriter& log, const RunKey& key, std::string_view message, LineRuns::Clock::time_point now,
                    std::size_t written) {
  const std::lock_guard guard(log.lock);
  if (!log.file.valid()) return;
  // Bounded before the run keeps it, so that its count line, which repeats it, is never cut.
  for (const std::string& line : log.runs.take(key, bounded_message(message), now, written)) write_locked(log, line);
}

void log_run_counts(LogWriter& log, LineRuns::Clock::time_point now) {
  const std::lock_guard guard(log.lock);
  if (!log.file.valid()) return;
  // Called periodically; it writes counts of runs whose minute has passed or that went quiet.
  for (const std::string& line : log.runs.due(now)) write_locked(log, line);
}

void log_pending_counts(LogWriter& log) {
  const std::lock_guard guard(log.lock);
  if (!log.file.valid()) return;
  // Flushes every pending count so that a flood still under way at stop is not lost.
  for (const std::string& line : log.runs.end_all()) write_locked(log, line);
}

}  // namespace vornik
