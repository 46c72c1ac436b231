#pragma once

// Helpers the app's tests share: private temporary folders, files, and the real executable run as
// a child process with an environment of the test's choosing.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vornik::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  // A folder made below `parent` instead of the system's folder for temporary files.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Sets an environment variable for the rest of this test process (each test runs in its own).
void set_env(const char* name, const std::string& value);

// The built vornik-vpn executable.
std::filesystem::path exe_path();

// A child process running `program` with `args`; its standard output and error go to files.
class Child {
 public:
  // `env` is added to (or replaces in) this process's environment; a value of "" removes it.
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, const std::filesystem::path& output_folder);
  ~Child();  // kills the child when it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // Waits up to `limit` for the child to end; its exit status (128 + signal when killed).
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// A program run to its end: exit status and what it wrote.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};
Finished run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

// Polls `ready` every 20 ms until it holds or `limit` passes; gives whether it held.
bool eventually(const std::function<bool()>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace vornik::testing
