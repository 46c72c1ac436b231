/*
 * Implements the shared test helpers. TempDir makes a unique folder with mkdtemp and deletes it
 * recursively when destroyed. Child prepares argv and an environment, forks, and in the child
 * points standard input at /dev/null and standard output and error at files of its own before
 * execve; wait reaps it by polling. run_to_end puts a Child's output files in a TempDir, waits,
 * and reads both files before the folder goes, and eventually polls any condition the same way.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process's own environment, read by child_environment as the base for a child's.
extern char** environ;

namespace vornik::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  // mkdtemp replaces the trailing six X's in place, so the pattern needs a writable buffer, and
  // afterwards it holds the created folder's name.
  std::string pattern = (parent / "vornik-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed below " + parent.string());
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& path) {
  // Binary mode keeps bytes as they are; a file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The last argument 1 overwrites a value that is already set.
void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

std::filesystem::path exe_path() { return VORNIK_EXE; }

namespace {

// Entries without '=' are dropped; the std::map sorts the result by name. For example, env
// {"HOME": "", "LANG": "C"} removes HOME and adds or replaces LANG.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : env) {
    if (value.empty()) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env,
             const std::filesystem::path& output_folder) {
  static int counter = 0;
  // The pid and the running counter keep output file names apart across Children of one process
  // and across test processes writing to the same folder.
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
  out_path_ = output_folder / ("child-" + tag + ".out");
  err_path_ = output_folder / ("child-" + tag + ".err");
  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = child_environment(env);
  // These pointers refer to the buffers of argv_texts and env_texts, so both vectors must stay
  // alive and unchanged until execve.
  std::vector<char*> argv;
  for (auto& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  // Everything is built before fork, so the child only opens, duplicates descriptors and calls
  // execve; if execve returns, _exit(127) ends it without running the parent's destructors.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

Child::~Child() {
  // A child already reaped by wait is not signalled again; waitpid after SIGKILL reaps it so no
  // zombie stays.
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void Child::signal(int number) const { ::kill(pid_, number); }

// Polls with WNOHANG every 20 ms. A child killed by SIGKILL (9) gives 137, and a timeout gives
// nullopt with the child still running.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      ended_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Child::out() const { return read_text(out_path_); }
std::string Child::err() const { return read_text(err_path_); }

Finished run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env,
                    std::chrono::milliseconds limit) {
  // The outputs folder outlives child, which is declared after it and destroyed first, killing it
  // if it still runs.
  TempDir outputs;
  Child child(program, args, env, outputs.path());
  Finished finished;
  // A timeout is reported as status -1.
  finished.status = child.wait(limit).value_or(-1);
  finished.out = child.out();
  finished.err = child.err();
  return finished;
}

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // ready is checked before the deadline, so a zero limit still checks it once.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vornik::testing
