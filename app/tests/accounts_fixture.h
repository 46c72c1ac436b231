#pragma once

// A service engine made in memory, with its state folder and log in a private folder, that talks
// to a real HTTPS control server on loopback. Requests go through the dispatcher as the socket
// server hands them over.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "control_server/control_server.h"
#include "profiles.h"
#include "request.h"
#include "response.h"
#include "service/engine.h"
#include "test_support.h"

namespace vornik::testing {

inline const Caller alice_caller{"S-1-22-1-2001", false};
inline const Caller bob_caller{"S-1-22-1-2002", false};
inline const Caller admin_caller{"S-1-22-1-0", true};

// The device name every test sends (COMPUTERNAME is set to it).
inline constexpr std::string_view test_device_name = "TEST-PC";

// A sign-in answer's body.
std::string login_body(std::string_view token, std::string_view username, bool must_change_password = false);
// A registration's or profile fetch's body for the device id, with `sites` sites.
std::string profile_body(std::string_view device_id, int sites = 1);
// An error body with the code word (and the sentence, when not empty).
std::string error_body(std::string_view code, std::string_view error = "");

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The server as a profile stores it ("https://127.0.0.1:PORT") and as typed ("127.0.0.1:PORT").
  std::string base() const { return server_.base(); }
  std::string typed() const;

  // Carries out one request for the caller through the dispatcher.
  Response run(const Caller& caller, Request::Op op);

  // A stored profile of this server, signed in with the token when it is not empty, with a device
  // key and id when `registered`; appended to the engine's list.
  ProfileState& add_stored(std::string_view id, std::string_view username, const Caller& owner,
                           std::string_view token = "tok", bool registered = true);

  ProfileState* stored(std::string_view id);
  // The state as the state file holds it now.
  State saved_state() const;
  // One profile as the state file holds it now (an empty profile when it holds none with the id).
  ProfileState saved_profile(std::string_view id) const;
  // Every line the engine logged so far.
  std::string log() const;
  // The calls the server received, as "METHOD /path".
  std::vector<std::string> call_lines() const;
  // The calls of one method and path.
  std::vector<RecordedCall> calls_of(std::string_view method, std::string_view path) const;

  // Programs a successful sign-in and registration for the account.
  void program_sign_in(std::string_view token, std::string_view username, std::string_view device_id = "dev-1");

  TempDir folder_;
  ControlServer server_;
  Engine engine_;
};

// The response's error, or fails the test.
const Response::Error& error_of(const Response& response);
// The same taken out of a response that is not kept.
Response::Error error_of(Response&& response);
// The response's ok form, or fails the test.
const Response::Ok& ok_of(const Response& response);
Response::Ok ok_of(Response&& response);

}  // namespace vornik::testing
