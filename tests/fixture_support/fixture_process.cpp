/*
 * Runs helper processes for tests and talks to their admin endpoints. A FixtureProcess owns a
 * fresh temporary folder from construction and, once start has run, a child whose stdout is a
 * pipe; start returns the first line the child prints, which serves as its sign that it is ready.
 * The destructor ends the child first and then removes the folder. admin_call is a single libcurl
 * request that returns the body or throws.
 */
#include "fixture_support/fixture_process.h"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vornik::testing {
namespace {

// Reads one line from `fd` within a minute.
std::string read_first_line(int fd, std::string_view what) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(std::string(what) + " did not start in time");
    pollfd waiting{fd, POLLIN, 0};
    // A timeout or an interrupted poll just loops back to the deadline check above.
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    // One byte at a time, so nothing past the newline is consumed; 0 means the child closed its
    // end. The newline itself is not part of the result.
    if (read(fd, &c, 1) <= 0) throw std::runtime_error(std::string(what) + " ended before it listened");
    if (c == '\n') return line;
    line += c;
  }
}

void end_process(pid_t pid) {
  // No child was started; kill with 0 or a negative pid would signal a whole process group
  // instead.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Gives SIGTERM up to 100 × 50 ms, about five seconds, before SIGKILL; the blocking waitpid then
  // reaps the child.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Returning fewer bytes than were given would make libcurl stop the transfer with an error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

FixtureProcess::FixtureProcess(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used unless unset or empty; the pid plus six X's, which mkdtemp replaces in place,
  // make the folder name unique.
  folder_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + std::string(prefix) + "-" +
            std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(folder_.data()) == nullptr) throw std::runtime_error("cannot make " + folder_);
}

FixtureProcess::~FixtureProcess() {
  end_process(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string FixtureProcess::start(const std::vector<std::string>& argv, std::string_view what) {
  // The argument array is built before fork, so the child only has to redirect and exec.
  std::vector<const char*> words;
  for (const std::string& word : argv) words.push_back(word.c_str());
  words.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("cannot make a pipe");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + std::string(what));
  if (pid_ == 0) {
    // The child gets SIGTERM when its parent dies; the getppid check covers a parent that died
    // before the prctl took effect.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execvp(words[0], const_cast<char* const*>(words.data()));
    // Exit status 127 when execvp fails, for example when the program is not found.
    _exit(127);
  }
  // Closing the parent's copy of the write end lets read see end of file once the child exits,
  // which read_first_line reports as ending before it listened.
  close(out[1]);
  try {
    std::string line = read_first_line(out[0], what);
    close(out[0]);
    return line;
  } catch (...) {
    close(out[0]);
    throw;
  }
}

std::string admin_call(const std::string& url, const std::string& unix_socket, std::string_view method,
                       const std::string& body, std::string_view what) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw std::runtime_error("no HTTP client for " + std::string(what));
  CURL* curl = handle.get();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (!unix_socket.empty()) curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, unix_socket.c_str());
  // The admin endpoint is reached directly, whatever proxy a test puts in the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // No signals, so the 30-second timeout below works in a multithreaded test; every admin call is
  // bounded by it.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  // status stays 0 when no answer arrived, which the check below refuses as well.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  if (result != CURLE_OK || status != 200) {
    throw std::runtime_error(std::string(what) + " refused " + url + ": " + curl_easy_strerror(result) + " " +
                             answer);
  }
  return answer;
}

}  // namespace vornik::testing
