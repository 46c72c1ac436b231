#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "os/file.h"
#include "service/line_runs.h"

namespace vornik {

// The service's log, log.txt, shared by the engine, its loop and the pipe listener. Its lock
// guards the file and each line and roll-over; it is taken inside the engine lock or with no
// engine lock held, never the other way round.
struct LogWriter {
  std::mutex lock;
  os::UniqueFd file;               // not open when log.txt could not be opened at start
  std::filesystem::path path;  // kept for the roll-over
  LineRuns runs;               // of the lines outside parties can repeat at will
};

// A log.txt longer than this many bytes is rolled over to log.old.txt before the next line.
inline constexpr std::uint64_t log_roll_size = 1'048'576;

// The most characters of one line's message; the rest is cut off and "..." written in its place.
// A text from outside is quoted far shorter where it enters a line (quoted_text); this bound holds
// whatever path a text takes, so no line can take the log's history with it.
inline constexpr std::size_t log_message_chars = 1'000;

// The message as a line carries it: whole when it has at most log_message_chars characters, else
// cut there (never inside a UTF-8 sequence), followed by "...".
std::string bounded_message(std::string_view message);

// Opens (or creates) `path` for appending. When it cannot be opened the writer has no file and
// nothing is ever written through it.
std::shared_ptr<LogWriter> open_log(const std::filesystem::path& path);

// Appends "{UTC time} {message}\n", the message bounded (bounded_message) and then written as plain
// text (plain_text: CR and LF made blanks, other controls and ill-formed UTF-8 escaped). Never fails
// the caller: every failure is swallowed.
void log_line(LogWriter& log, std::string_view message);

// A line that a party outside the service can make it write again and again: written when it
// begins a run of its party and kind, else counted (line_runs.h). The service's own events go
// through log_line and are never held back.
// `written` is how many lines of a run are written before the rest are counted (1 for refusals and
// failures; own_event_lines for a user's own account events).
void log_repeatable(LogWriter& log, const RunKey& key, std::string_view message,
                    LineRuns::Clock::time_point now = LineRuns::Clock::now(), std::size_t written = 1);

// Writes the count of every run whose minute has passed or that has ended; the engine's loop calls
// it once a turn, so a count is written within a minute even when its party falls silent.
void log_run_counts(LogWriter& log, LineRuns::Clock::time_point now = LineRuns::Clock::now());

// Writes every count still pending and ends every run: when the service stops.
void log_pending_counts(LogWriter& log);

// The time stamp of a line: "2026-12-12T03:04:05Z". A time before 1970 counts as 1970.
std::string utc_stamp(std::chrono::system_clock::time_point when);

// The whole line as written, line feed included.
std::string log_text(std::chrono::system_clock::time_point when, std::string_view message);

}  // namespace vornik
