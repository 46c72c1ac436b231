#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vornik::os {

// What a finished program gave: its exit status (a program ended by a signal counts as 128 plus
// the signal's number) and what it wrote.
struct ProgramResult {
  int exit_status = 0;
  std::string out;
  std::string err;
};

// Runs the program at the absolute `program` path with `args` (the program's name is put in
// front as the first element), without a shell, with standard input from /dev/null, and waits
// for it. Its standard output and error are collected. Fails with the system's text when the
// program cannot be started.
std::expected<ProgramResult, std::string> run_program(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args);

}  // namespace vornik::os
