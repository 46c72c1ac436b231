/*
 * Gives the account tests a service engine whose state folder and log sit in a temporary folder,
 * plus helpers that write the control server's JSON answers and read back what the engine did.
 * `SetUp` clears the proxy variables and points the state directory and device name at fixed
 * values before any test runs. Tests seed profiles with `add_stored`, program the loopback
 * `ControlServer`, run the engine, and then compare memory with `saved_state`, which unseals the
 * state file, or inspect the recorded calls. `error_of` and `ok_of` turn a wrong response variant
 * into a test failure instead of a crash.
 */
#include "accounts_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "json/write.h"
#include "keys.h"
#include "service/dispatcher.h"
#include "service/state_file.h"

namespace vornik::testing {

namespace {

// Unset in SetUp so that no proxy setting in the environment running the tests routes the calls
// away from the loopback server.
constexpr const char* cleared_environment[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                               "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

// The text as a JSON string literal, with quotes and escapes, ready to be spliced into a body.
std::string quoted(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

}  // namespace

std::string login_body(std::string_view token, std::string_view username, bool must_change_password) {
  return "{\"token\":" + quoted(token) + ",\"username\":" + quoted(username) +
         ",\"must_change_password\":" + (must_change_password ? "true" : "false") + "}";
}

// Site i gets id "s<i>", name "Site <i>" and the network 198.51.100.(16·i)/28, so sites = 2 gives
// .0/28 and .16/28. The mtu of 1420 is what the fetch test expects.
std::string profile_body(std::string_view device_id, int sites) {
  std::string site_list;
  for (int i = 0; i < sites; ++i) {
    if (i > 0) site_list += ",";
    site_list += R"({"site_id":"s)" + std::to_string(i) + R"(","name":"Site )" + std::to_string(i) +
                 R"(","state":"online","networks":["198.51.100.)" + std::to_string(i * 16) + R"(/28"]})";
  }
  return R"({"client":{"id":)" + quoted(device_id) +
         R"(,"address":"192.0.2.10/32","public_key":"cHVibGljLWtleS1vZi10aGUtZGV2aWNlLTMyYnl0ZXM=",)"
         R"("server":{"public_key":"c2VydmVyLWtleS1vZi10aGUtdnBuLXNlcnZlci0zMmI=","endpoint":"203.0.113.1:51820",)"
         R"("allowed_ips":["198.51.100.0/24"]},"dns":["192.0.2.53"],"mtu":1420,"sites":[)" +
         site_list + "]}}";
}

// With an empty sentence only the code is written; otherwise the "error" key comes before "code".
std::string error_body(std::string_view code, std::string_view error) {
  if (error.empty()) return "{\"code\":" + quoted(code) + "}";
  return "{\"error\":" + quoted(error) + ",\"code\":" + quoted(code) + "}";
}

// The state folder and device name are fixed before any engine call reads them, and the log and
// start time are set on the engine each test uses.
void AccountsTest::SetUp() {
  for (const char* name : cleared_environment) unsetenv(name);
  set_env("STATE_DIRECTORY", (folder_.path() / "state").string());
  set_env("COMPUTERNAME", std::string(test_device_name));
  server_.trust();
  engine_.log = open_log(folder_.path() / "log.txt");
  engine_.started = MonotonicClock::now();
}

std::string AccountsTest::typed() const { return base().substr(std::string_view("https://").size()); }

Response AccountsTest::run(const Caller& caller, Request::Op op) {
  return handle_request(engine_, caller, Request{std::move(op)});
}

// The timestamps are fixed at 1'700'000'000, which the fetch tests compare against. A registered
// profile gets a fresh key and the device id "dev-<id>". The returned reference points into the
// engine's vector, so it is only valid until the list grows again.
ProfileState& AccountsTest::add_stored(std::string_view id, std::string_view username, const Caller& owner,
                                       std::string_view token, bool registered) {
  ProfileState profile;
  profile.id = std::string(id);
  profile.label = "Profile " + std::string(id);
  profile.label_custom = true;
  profile.typed = typed();
  profile.server = base();
  profile.username = std::string(username);
  profile.token = Secret(std::string(token));
  profile.owner_sid = owner.sid;
  profile.created_at = 1'700'000'000;
  profile.last_used_at = 1'700'000'000;
  if (registered) {
    profile.private_key = encode_private_key(*new_private_key());
    profile.peer_id = "dev-" + std::string(id);
  }
  engine_.state.profiles.push_back(std::move(profile));
  return engine_.state.profiles.back();
}

// Null when no profile has the id.
ProfileState* AccountsTest::stored(std::string_view id) { return find_profile(engine_.state.profiles, id); }

// Reads the whole file and unseals it with its folder. A missing or unreadable file records a
// failed expectation and gives an empty State, so comparisons still run.
State AccountsTest::saved_state() const {
  const auto folder = folder_.path() / "state";
  std::ifstream in(folder / "state.bin", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto state = unseal_state(folder, bytes);
  EXPECT_TRUE(state.has_value()) << (state ? "" : state.error());
  return state ? std::move(*state) : State{};
}

ProfileState AccountsTest::saved_profile(std::string_view id) const {
  const State state = saved_state();
  const ProfileState* profile = find_profile(state.profiles, id);
  return profile != nullptr ? *profile : ProfileState{};
}

std::string AccountsTest::log() const { return read_text(folder_.path() / "log.txt"); }

// One entry per received call, in the order the server recorded them.
std::vector<std::string> AccountsTest::call_lines() const {
  std::vector<std::string> lines;
  for (const auto& call : server_.calls()) lines.push_back(call.method + " " + call.path);
  return lines;
}

std::vector<RecordedCall> AccountsTest::calls_of(std::string_view method, std::string_view path) const {
  std::vector<RecordedCall> found;
  for (auto& call : server_.calls()) {
    if (call.method == method && call.path == path) found.push_back(std::move(call));
  }
  return found;
}

void AccountsTest::program_sign_in(std::string_view token, std::string_view username, std::string_view device_id) {
  server_.answer("POST", "/v1/client/login", {.body = login_body(token, username)});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body(device_id)});
}

// Any other variant records a failure and returns a shared empty error, so the test can keep
// running.
const Response::Error& error_of(const Response& response) {
  if (const auto* error = std::get_if<Response::Error>(&response.result)) return *error;
  ADD_FAILURE() << "expected an error, got " << write_response(response);
  static const Response::Error none;
  return none;
}

const Response::Ok& ok_of(const Response& response) {
  if (const auto* ok = std::get_if<Response::Ok>(&response.result)) return *ok;
  ADD_FAILURE() << "expected ok, got " << write_response(response);
  static const Response::Ok none;
  return none;
}

// Copies out of the reference, so the result outlives the temporary response.
Response::Error error_of(Response&& response) { return error_of(static_cast<const Response&>(response)); }

Response::Ok ok_of(Response&& response) { return ok_of(static_cast<const Response&>(response)); }

}  // namespace vornik::testing
