#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture_support/fixture_process.h"

namespace vornik::testing {

// What the test control server answers to one call (see control_server.py for the modes).
struct ProgrammedAnswer {
  int status = 200;
  // Any bytes; they need not be UTF-8.
  std::string body;
  // Sent in place of, or besides, the default Content-Type: application/json.
  std::vector<std::pair<std::string, std::string>> headers;
  // "normal", "truncate", "huge", "never", "close" or "garbage".
  std::string mode = "normal";
  // For "huge": how many bytes of body, and whether they are sent chunked.
  std::size_t size = 0;
  bool chunked = false;
};

// An answer together with the call it answers.
struct ProgrammedCall {
  std::string method;
  std::string path;
  ProgrammedAnswer answer;
};

// One call as the test control server received it.
struct RecordedCall {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  // The exact bytes received.
  std::string body;

  // The value of the first header of that name (compared ignoring ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

// A real HTTPS control server on loopback in a process of its own, with a certificate from a
// test CA made at start. Construction waits until it listens (and throws std::runtime_error when
// it cannot start); destruction ends it and removes its folder.
class ControlServer {
 public:
  ControlServer() : ControlServer(std::string_view()) {}
  // With `tls_version` "1.1", "1.2" or "1.3" the server speaks only that TLS version.
  explicit ControlServer(std::string_view tls_version);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // "https://127.0.0.1:PORT": a server address as a profile keeps it.
  std::string base() const;
  // "http://127.0.0.1:PORT": the same server in plain HTTP, as a path coordinator speaks.
  std::string plain_base() const;
  // "http://127.0.0.1:PORT": the CONNECT proxy that tunnels to loopback.
  std::string proxy_address() const;
  // The test CA's certificate (PEM); trusted by the client when SSL_CERT_FILE names it.
  const std::string& ca_file() const { return ca_file_; }
  // Sets SSL_CERT_FILE to the test CA for this process.
  void trust() const;

  // Appends an answer to the queue of `method` `path`; the last one left answers every later call.
  void answer(std::string_view method, std::string_view path, const ProgrammedAnswer& answer);
  // The calls received so far, oldest first.
  std::vector<RecordedCall> calls() const;
  // The CONNECT targets the proxy was asked for, oldest first.
  std::vector<std::string> proxy_connects() const;
  // Forgets every answer, call and CONNECT target and programs `answers` (each appended to its
  // call's queue, in order), all in one step: a call that arrives meanwhile finds the old answers
  // or the new ones, never none. This is how a test changes the answers while a service may call.
  void reset(const std::vector<ProgrammedCall>& answers = {});

 private:
  std::string admin(std::string_view method, std::string_view path, const std::string& body) const;

  FixtureProcess process_;
  std::string ca_file_;
  int https_port_ = 0;
  int http_port_ = 0;
  int admin_port_ = 0;
  int proxy_port_ = 0;
};

}  // namespace vornik::testing
