/*
 * Starts the Python path coordinator script as a process of its own through FixtureProcess and
 * drives it over an admin Unix socket inside that process's folder. The constructor launches it,
 * wrapped in `ip netns exec` when a namespace is named, and reads its port from the first JSON
 * line it prints. `answer` and `reset` turn CoordinatorAnswer values into JSON for the admin
 * endpoints, and `requests` turns the reported JSON back into CoordinatorRequest values.
 */
#include "path_coordinator/path_coordinator.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "fixture_support/fixture_process.h"

namespace vornik::testing {
using nlohmann::json;

PathCoordinator::PathCoordinator(std::string_view address, std::string_view netns)
    : process_("vornik-paths"), admin_socket_(process_.folder() + "/admin.sock"), listen_(address) {
  std::vector<std::string> argv;
  if (!netns.empty()) argv = {"ip", "netns", "exec", std::string(netns)};
  argv.insert(argv.end(), {"python3", VORNIK_PATH_COORDINATOR_SCRIPT, "--listen", listen_, "--admin", admin_socket_});
  // A first line that is not JSON, or that has no "port", throws from nlohmann::json, and so does
  // the constructor.
  port_ = json::parse(process_.start(argv, "the test path coordinator")).at("port").get<int>();
}

PathCoordinator::~PathCoordinator() = default;

std::string PathCoordinator::address() const { return listen_ + ":" + std::to_string(port_); }

std::string PathCoordinator::admin(std::string_view method, std::string_view path, const std::string& body) const {
  // The request goes through admin_socket_; the URL carries the path the script serves.
  return admin_call("http://admin" + std::string(path), admin_socket_, method, body,
                    "the test path coordinator's admin socket");
}

namespace {
json answer_json(const CoordinatorAnswer& answer) {
  json headers = json::array();
  // Each header becomes a two-element [name, value] array, which keeps their order and any
  // repeated name.
  for (const auto& [name, value] : answer.headers) headers.push_back({name, value});
  return {{"status", answer.status}, {"body", answer.body}, {"mode", answer.mode},
          {"headers", headers}, {"hold_ms", answer.hold_ms}};
}
}  // namespace

void PathCoordinator::answer(const CoordinatorAnswer& answer) { admin("POST", "/answer", answer_json(answer).dump()); }

std::vector<CoordinatorRequest> PathCoordinator::requests() const {
  std::vector<CoordinatorRequest> requests;
  for (const auto& request : json::parse(admin("GET", "/reports", ""))) {
    // content_type starts empty and authorization false; only the headers loop below sets them.
    CoordinatorRequest one{request.at("method").get<std::string>(), request.at("path").get<std::string>(), "", false,
                           request.at("body").get<std::string>()};
    one.received = request.at("received").get<double>();
    // A null "answered" means no answer was written, and the field keeps its 0.
    if (!request.at("answered").is_null()) one.answered = request.at("answered").get<double>();
    for (const auto& header : request.at("headers")) {
      std::string name = header.at(0).get<std::string>();
      // Names are lowered before comparing, so "Content-Type" and "content-type" both match; when
      // a name repeats, the last value wins.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-type") one.content_type = header.at(1).get<std::string>();
      if (name == "authorization") one.authorization = true;
    }
    requests.push_back(std::move(one));
  }
  return requests;
}

void PathCoordinator::reset(const std::vector<CoordinatorAnswer>& answers) {
  json queue = json::array();
  for (const CoordinatorAnswer& answer : answers) queue.push_back(answer_json(answer));
  admin("POST", "/reset", json{{"answers", queue}}.dump());
}

}  // namespace vornik::testing
