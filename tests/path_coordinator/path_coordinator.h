#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture_support/fixture_process.h"

namespace vornik::testing {

// What the test path coordinator answers to one request.
struct CoordinatorAnswer {
  int status = 200;
  std::string body;
  // Or "close": the connection closed without an answer; or "never": the request taken and the
  // connection held open without a word until the client gives up.
  std::string mode = "normal";
  // Sent besides Content-Type, Content-Length and Connection (a Location, say).
  std::vector<std::pair<std::string, std::string>> headers = {};
  // How long the answer is held after the request arrived, in milliseconds.
  int hold_ms = 0;
};

// One request as the test path coordinator received it.
struct CoordinatorRequest {
  std::string method;
  std::string path;
  std::string content_type;  // empty when none was sent
  bool authorization = false;  // an Authorization header was sent
  std::string body;
  // When it arrived and when its answer was written, in seconds of the coordinator's monotonic
  // clock (answered: 0 when no answer was written, or not yet).
  double received = 0;
  double answered = 0;
};

// A real path coordinator (plain HTTP) in a process of its own, listening on `address` and a port
// the system chooses, inside the network namespace `netns` when one is named. The test programs it
// through a Unix socket, which it reaches from any namespace. Construction waits until it listens
// (std::runtime_error when it cannot start); destruction ends it and removes its folder.
class PathCoordinator {
 public:
  explicit PathCoordinator(std::string_view address = "127.0.0.1", std::string_view netns = {});
  ~PathCoordinator();
  PathCoordinator(const PathCoordinator&) = delete;
  PathCoordinator& operator=(const PathCoordinator&) = delete;

  // "a.b.c.d:PORT": where it is reached, as a profile's path_api names it.
  std::string address() const;
  // Appends an answer to the queue; the last one left answers every later request.
  void answer(const CoordinatorAnswer& answer);
  // The same for a 200 answer with this advice.
  void advise(std::string advice) { answer({200, std::move(advice)}); }
  // The requests received so far, oldest first.
  std::vector<CoordinatorRequest> requests() const;
  // Forgets every request and answer and takes `answers` as the new queue, all in one step: a
  // request that arrives meanwhile gets the old answers or the new ones, never the 404 of an empty
  // queue. This is how a test changes what it answers while a tunnel is polling.
  void reset(const std::vector<CoordinatorAnswer>& answers = {});
  // The same with a single 200 answer carrying this advice.
  void replace_advice(std::string advice) { reset({{200, std::move(advice)}}); }

 private:
  std::string admin(std::string_view method, std::string_view path, const std::string& body) const;

  FixtureProcess process_;
  std::string admin_socket_;
  std::string listen_;
  int port_ = 0;
};

}  // namespace vornik::testing
