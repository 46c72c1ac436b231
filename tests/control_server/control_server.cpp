/*
 * Drives the Python test control server from C++: the constructor starts its script through
 * FixtureProcess and reads the one JSON line it prints with its ports and CA file, and every later
 * method is a plain HTTP call to its admin port. Programmed answers go out and recorded calls come
 * back as JSON, with bodies in base64 so that any bytes, UTF-8 or not, survive the trip. reset
 * sends all its answers in a single POST, whereas answer sends one per call.
 */
#include "control_server/control_server.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fixture_support/fixture_process.h"

namespace vornik::testing {
namespace {

using nlohmann::json;

// Folds ASCII letters only; every other byte must match exactly, and strings of different lengths
// never match.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with '=' padding: each group of up to three bytes gives four characters, and a
// last group of `left` bytes emits left + 1 digits and pads the rest, so a two-byte input gives
// three digits and one '='.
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

// Skips every character outside the alphabet, '=' and whitespace included, and emits a byte each
// time eight bits have gathered; fewer than eight leftover bits are dropped, so four characters of
// which one is padding give 18 bits, two bytes.
std::string from_base64(std::string_view text) {
  std::string bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t value = kBase64.find(c);
    if (value == std::string_view::npos) continue;  // padding
    // Only the low `bits` + 8 bits are ever read, so older bits shifting out of the 32-bit group
    // do no harm.
    group = group << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

// Each entry must be a two-element array of strings, or at() throws; keeping a list rather than a
// map preserves repeated header names and their order.
std::vector<std::pair<std::string, std::string>> pairs_of(const json& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& pair : list) pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  return pairs;
}

json answer_json(std::string_view method, std::string_view path, const ProgrammedAnswer& answer) {
  json request = {{"method", method},     {"path", path},         {"status", answer.status},
                  {"body_base64", to_base64(answer.body)}, {"mode", answer.mode},  {"size", answer.size},
                  {"chunked", answer.chunked}};
  json headers = json::object();
  // A JSON object holds one value per name, so of repeated header names only the last one reaches
  // the server.
  for (const auto& [name, value] : answer.headers) headers[name] = value;
  request["headers"] = headers;
  return request;
}

}  // namespace

// A linear search in received order, so with repeated headers the earliest one wins.
std::optional<std::string> RecordedCall::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_ignoring_case(key, name)) return value;
  return std::nullopt;
}

ControlServer::ControlServer(std::string_view tls_version) : process_("vornik-control") {
  std::vector<std::string> argv{"python3", VORNIK_CONTROL_SERVER_SCRIPT, "--dir", process_.folder()};
  // An empty version leaves out --tls, so the script runs with its default.
  if (!tls_version.empty()) argv.insert(argv.end(), {"--tls", std::string(tls_version)});
  // start returns the first line the script prints once it listens; json::parse and at() throw if
  // that line is not the expected object.
  const json ports = json::parse(process_.start(argv, "the test control server"));
  https_port_ = ports.at("https").get<int>();
  http_port_ = ports.at("http").get<int>();
  admin_port_ = ports.at("admin").get<int>();
  proxy_port_ = ports.at("proxy").get<int>();
  ca_file_ = ports.at("ca").get<std::string>();
}

ControlServer::~ControlServer() = default;

std::string ControlServer::base() const { return "https://127.0.0.1:" + std::to_string(https_port_); }

std::string ControlServer::plain_base() const {
  return "http://127.0.0.1:" + std::to_string(http_port_);
}

std::string ControlServer::proxy_address() const {
  return "http://127.0.0.1:" + std::to_string(proxy_port_);
}

// Overwrites SSL_CERT_FILE for the whole process, so every later TLS client in it trusts the test
// CA.
void ControlServer::trust() const { setenv("SSL_CERT_FILE", ca_file_.c_str(), 1); }

std::string ControlServer::admin(std::string_view method, std::string_view path,
                                 const std::string& body) const {
  // The empty unix-socket argument keeps this on TCP loopback; admin_call throws on anything but a
  // 200.
  return admin_call("http://127.0.0.1:" + std::to_string(admin_port_) + std::string(path), "", method, body,
                    "the test control server's admin port");
}

void ControlServer::answer(std::string_view method, std::string_view path,
                           const ProgrammedAnswer& answer) {
  admin("POST", "/answer", answer_json(method, path, answer).dump());
}

std::vector<RecordedCall> ControlServer::calls() const {
  std::vector<RecordedCall> calls;
  // Each recorded body arrives base64-encoded and is decoded back to its exact bytes.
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

void ControlServer::reset(const std::vector<ProgrammedCall>& answers) {
  json programmed = json::array();
  for (const ProgrammedCall& call : answers) programmed.push_back(answer_json(call.method, call.path, call.answer));
  admin("POST", "/reset", json{{"answers", programmed}}.dump());
}

}  // namespace vornik::testing
