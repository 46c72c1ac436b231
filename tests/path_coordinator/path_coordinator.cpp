#include "path_coordinator/path_coordinator.h"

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
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace vornik::testing {
namespace {

using nlohmann::json;

std::string make_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vornik-paths-" +
                        std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  return pattern;
}

// The first line the coordinator prints, within a minute.
std::string first_line(int fd) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the test path coordinator did not start in time");
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) <= 0) throw std::runtime_error("the test path coordinator ended before it listened");
    if (c == '\n') return line;
    line += c;
  }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void end_process(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

PathCoordinator::PathCoordinator(std::string_view address, std::string_view netns)
    : folder_(make_folder()), admin_socket_(folder_ + "/admin.sock"), listen_(address) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("cannot make a pipe");
  const std::string script = VORNIK_PATH_COORDINATOR_SCRIPT;
  const std::string ns(netns);
  std::vector<const char*> argv;
  if (!ns.empty()) argv = {"ip", "netns", "exec", ns.c_str()};
  for (const char* word : {"python3", script.c_str(), "--listen", listen_.c_str(), "--admin", admin_socket_.c_str()})
    argv.push_back(word);
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start the test path coordinator");
  if (pid_ == 0) {
    // The coordinator ends with the test, also when the test dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execvp(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(out[1]);
  try {
    port_ = json::parse(first_line(out[0])).at("port").get<int>();
  } catch (...) {
    close(out[0]);
    end_process(pid_);
    std::filesystem::remove_all(folder_);
    throw;
  }
  close(out[0]);
}

PathCoordinator::~PathCoordinator() {
  if (pid_ > 0) end_process(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string PathCoordinator::address() const { return listen_ + ":" + std::to_string(port_); }

std::string PathCoordinator::admin(std::string_view method, std::string_view path, const std::string& body) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw std::runtime_error("no HTTP client for the coordinator's admin socket");
  CURL* curl = handle.get();
  const std::string url = "http://admin" + std::string(path);
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, admin_socket_.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK || status != 200) {
    throw std::runtime_error("the test path coordinator's admin socket refused " + std::string(path) + ": " +
                             curl_easy_strerror(result) + " " + answer);
  }
  return answer;
}

void PathCoordinator::answer(const CoordinatorAnswer& answer) {
  admin("POST", "/answer", json{{"status", answer.status}, {"body", answer.body}, {"mode", answer.mode}}.dump());
}

std::vector<CoordinatorRequest> PathCoordinator::requests() const {
  std::vector<CoordinatorRequest> requests;
  for (const auto& request : json::parse(admin("GET", "/reports", ""))) {
    CoordinatorRequest one{request.at("method").get<std::string>(), request.at("path").get<std::string>(), "", false,
                           request.at("body").get<std::string>()};
    for (const auto& header : request.at("headers")) {
      std::string name = header.at(0).get<std::string>();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-type") one.content_type = header.at(1).get<std::string>();
      if (name == "authorization") one.authorization = true;
    }
    requests.push_back(std::move(one));
  }
  return requests;
}

void PathCoordinator::reset() { admin("POST", "/reset", "{}"); }

}  // namespace vornik::testing
