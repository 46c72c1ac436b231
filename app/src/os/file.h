#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/unique_fd.h"

namespace vornik::os {

// Opens a file for appending, created with mode 0600 when missing. Other processes may read,
// move or delete it meanwhile. Gives the errno on failure.
std::expected<UniqueFd, int> open_for_append(const std::filesystem::path& path);

// The size of an open file in bytes, or the errno.
std::expected<std::uint64_t, int> file_size(const UniqueFd& file);

// Writes every byte (repeating short and interrupted writes); gives the errno on failure.
std::expected<void, int> write_all(const UniqueFd& file, std::span<const std::uint8_t> bytes);
std::expected<void, int> write_all(const UniqueFd& file, std::string_view text);

// Reads a whole file; gives the errno on failure (ENOENT when it does not exist).
std::expected<std::vector<std::uint8_t>, int> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` to `path` (created with `mode`, or truncated and given `mode`) and flushes the file
// to the disk. On failure the half-written file is removed and the error is "{path}: {message}".
std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes, unsigned mode);

// Flushes a folder's entries to the disk, so that a rename or link made in it survives a power
// cut. Best effort: the entries are in place either way.
void flush_folder(const std::filesystem::path& folder);

// Replaces `target` with `bytes` so that a power cut leaves either the old or the new content
// whole: the bytes go to `temporary` (created with `mode` or truncated), which is flushed to the
// disk, renamed over `target`, and the folder is flushed so the rename itself is kept. Failures:
// "{temporary}: {message}" while writing (the half-written temporary is removed),
// "{target}: {message}" while replacing (the whole temporary stays).
std::expected<void, std::string> replace_file_durably(const std::filesystem::path& target,
                                                      const std::filesystem::path& temporary,
                                                      std::span<const std::uint8_t> bytes,
                                                      unsigned mode);

// The running executable's full path, or the errno.
std::expected<std::filesystem::path, int> executable_path();

}  // namespace vornik::os
