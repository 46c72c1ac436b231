#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "os/file.h"

namespace vornik {

// The service's log, log.txt, shared by the engine, its loop and the pipe listener. Its lock
// guards the file and each line and roll-over; it is taken inside the engine lock or with no
// engine lock held, never the other way round.
struct LogWriter {
  std::mutex lock;
  os::UniqueFd file;               // not open when log.txt could not be opened at start
  std::filesystem::path path;  // kept for the roll-over
};

// A log.txt longer than this many bytes is rolled over to log.old.txt before the next line.
inline constexpr std::uint64_t log_roll_size = 1'048'576;

// Opens (or creates) `path` for appending. When it cannot be opened the writer has no file and
// nothing is ever written through it.
std::shared_ptr<LogWriter> open_log(const std::filesystem::path& path);

// Appends "{UTC time} {message}\n", with every CR and LF of the message made a blank. Never fails
// the caller: every failure is swallowed.
void log_line(LogWriter& log, std::string_view message);

// The time stamp of a line: "2026-12-12T03:04:05Z". A time before 1970 counts as 1970.
std::string utc_stamp(std::chrono::system_clock::time_point when);

// The whole line as written, line feed included.
std::string log_text(std::chrono::system_clock::time_point when, std::string_view message);

}  // namespace vornik
