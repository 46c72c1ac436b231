#include "control_server/control_server.h"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace vornik::testing {
namespace {

using nlohmann::json;

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string make_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/vornik-control-" + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  return pattern;
}

// Reads one line from `fd` within `timeout`.
std::string read_line(int fd, std::chrono::seconds timeout) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the test control server did not start in time");
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got <= 0) throw std::runtime_error("the test control server ended before it listened");
    if (c == '\n') return line;
    line += c;
  }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string to_base64(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j)
      group = group << 8 | (j < left ? static_cast<std::uint8_t>(bytes[i + j]) : 0);
    for (std::size_t j = 0; j < 4; ++j)
      text += j <= left ? kBase64[(group >> (18 - 6 * j)) & 63] : '=';
  }
  return text;
}

std::string from_base64(std::string_view text) {
  std::string bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t value = kBase64.find(c);
    if (value == std::string_view::npos) continue;  // padding
    group = group << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

std::vector<std::pair<std::string, std::string>> pairs_of(const json& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& pair : list) pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  return pairs;
}

}  // namespace

std::optional<std::string> RecordedCall::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_ignoring_case(key, name)) return value;
  return std::nullopt;
}

ControlServer::ControlServer(std::string_view tls_version) : folder_(make_folder()) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("cannot make a pipe");
  const std::string script = VORNIK_CONTROL_SERVER_SCRIPT;
  const std::string tls(tls_version);
  const char* argv[] = {"python3", script.c_str(), "--dir", folder_.c_str(),
                        tls.empty() ? nullptr : "--tls", tls.c_str(), nullptr};
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start the test control server");
  if (pid_ == 0) {
    // The server ends with the test, also when the test dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execvp("python3", const_cast<char* const*>(argv));
    _exit(127);
  }
  close(out[1]);
  try {
    const json ports = json::parse(read_line(out[0], std::chrono::seconds(60)));
    https_port_ = ports.at("https").get<int>();
    http_port_ = ports.at("http").get<int>();
    admin_port_ = ports.at("admin").get<int>();
    proxy_port_ = ports.at("proxy").get<int>();
    ca_file_ = ports.at("ca").get<std::string>();
  } catch (...) {
    close(out[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(folder_);
    throw;
  }
  close(out[0]);
}

ControlServer::~ControlServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string ControlServer::base() const { return "https://127.0.0.1:" + std::to_string(https_port_); }

std::string ControlServer::plain_base() const {
  return "http://127.0.0.1:" + std::to_string(http_port_);
}

std::string ControlServer::proxy_address() const {
  return "http://127.0.0.1:" + std::to_string(proxy_port_);
}

void ControlServer::trust() const { setenv("SSL_CERT_FILE", ca_file_.c_str(), 1); }

std::string ControlServer::admin(std::string_view method, std::string_view path,
                                 const std::string& body) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw std::runtime_error("no HTTP client for the admin port");
  CURL* curl = handle.get();
  const std::string url = "http://127.0.0.1:" + std::to_string(admin_port_) + std::string(path);
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The admin port is reached directly, whatever proxy a test puts in the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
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
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  if (result != CURLE_OK || status != 200) {
    throw std::runtime_error("the test control server's admin port refused " + std::string(path) +
                             ": " + curl_easy_strerror(result) + " " + answer);
  }
  return answer;
}

void ControlServer::answer(std::string_view method, std::string_view path,
                           const ProgrammedAnswer& answer) {
  json request = {{"method", method},     {"path", path},         {"status", answer.status},
                  {"body_base64", to_base64(answer.body)}, {"mode", answer.mode},  {"size", answer.size},
                  {"chunked", answer.chunked}};
  json headers = json::object();
  for (const auto& [name, value] : answer.headers) headers[name] = value;
  request["headers"] = headers;
  admin("POST", "/answer", request.dump());
}

std::vector<RecordedCall> ControlServer::calls() const {
  std::vector<RecordedCall> calls;
  for (const auto& call : json::parse(admin("GET", "/calls", ""))) {
    calls.push_back({call.at("method").get<std::string>(), call.at("path").get<std::string>(),
                     pairs_of(call.at("headers")),
                     from_base64(call.at("body_base64").get<std::string>())});
  }
  return calls;
}

std::vector<std::string> ControlServer::proxy_connects() const {
  return json::parse(admin("GET", "/proxy", "")).get<std::vector<std::string>>();
}

void ControlServer::reset() { admin("POST", "/reset", "{}"); }

}  // namespace vornik::testing
