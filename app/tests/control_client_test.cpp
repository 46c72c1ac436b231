/*
 * Exercises call_server, the HTTP/HTTPS client, against a local ControlServer that answers as each
 * test programs it and records every request it receives, and checks choose_proxy against fixed
 * environments. The CallServer fixture saves and clears the proxy variables and SSL_CERT_FILE,
 * then trusts the test server's CA, and restores the environment afterwards; tests that set proxy
 * variables depend on that restore. A failed call's error always starts with "cannot reach " and
 * the base, and the tests check that neither the path nor the token leaks into it. Tests that
 * program several answers call reset between rounds, so each round sees only its own recorded
 * calls.
 */
#include "service/control_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "control_server/control_server.h"

namespace vornik {
namespace {

using testing::ControlServer;
using testing::ProgrammedAnswer;

// The variables that can change where call_server connects or which certificates it accepts; each
// one is cleared for every test and restored after it.
constexpr const char* kEnvironment[] = {"SSL_CERT_FILE", "ALL_PROXY",  "all_proxy",
                                        "HTTPS_PROXY",   "https_proxy", "HTTP_PROXY",
                                        "http_proxy",    "NO_PROXY",    "no_proxy"};

// Every test starts with the test CA trusted and no proxy in the environment, and leaves the
// environment as it found it.
class CallServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kEnvironment) {
      // Only variables that existed are saved, so TearDown restores exactly those.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    // Runs after the clearing loop, so the test CA stays trusted even though SSL_CERT_FILE was
    // just unset.
    server_.trust();
  }
  void TearDown() override {
    // Everything in the list is unset first, so a variable a test set but that did not exist
    // before is gone afterwards; the saved values are then written back, overwriting.
    for (const char* name : kEnvironment) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  // A GET to the fixture's server with no bearer token and no body.
  std::expected<ServerReply, std::string> get(std::string_view path) {
    return call_server(server_.base(), "GET", path, std::nullopt, std::nullopt);
  }

  ControlServer server_;
  std::map<std::string, std::string> saved_;
};

// A loopback port on which nothing listens.
int closed_port() {
  // The address is zeroed, so the port is 0 and bind picks a free loopback port; getsockname reads
  // that port back, and the socket is closed without ever listening, so nothing answers there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(CallServer, PostsTheBodyAsJsonOverVerifiedTls) {
  server_.answer("POST", "/v1/client/login",
                 {.status = 200, .body = R"({"token":"t-1","username":"Ana"})"});
  // The body mixes JSON escapes, quotes and a raw non-ASCII character, so Content-Length must
  // match body.size(), its byte count, not its character count.
  const std::string body = R"({"username":"ana","password":"p\u00e4ss \"x\" é"})";
  const auto reply = call_server(server_.base(), "POST", "/v1/client/login", std::nullopt, body);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.view(), R"({"token":"t-1","username":"Ana"})");

  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].path, "/v1/client/login");
  EXPECT_EQ(calls[0].body, body);
  EXPECT_EQ(calls[0].header("User-Agent"), "vornik-vpn/0.9.2");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_EQ(calls[0].header("Content-Length"), std::to_string(body.size()));
  // With no token there is no Authorization header, and no Expect header is sent with the body
  // either.
  EXPECT_EQ(calls[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(calls[0].header("Expect"), std::nullopt);
}

TEST_F(CallServer, SendsTheMethodTheBearerTokenAndNoBodyWhenThereIsNone) {
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string_view> body;
  };
  const Case cases[] = {
      {"GET", "/v1/client/profile", std::nullopt},
      {"DELETE", "/v1/client/device", std::nullopt},
      {"POST", "/v1/client/logout", "{}"},
      {"POST", "/v1/client/device", R"({"name":"pc","public_key":"k"})"},
  };
  for (const auto& c : cases) {
    server_.answer(c.method, c.path, {.status = 201, .body = "{}"});
    // Every case sends the same token, and only some carry a body, so both the header and the body
    // handling are checked per method.
    const auto reply = call_server(server_.base(), c.method, c.path, "tok-en.123", c.body);
    ASSERT_TRUE(reply.has_value()) << c.method << " " << reply.error();
    EXPECT_EQ(reply->status, 201) << c.method;
  }
  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(calls[i].method, c.method);
    EXPECT_EQ(calls[i].path, c.path);
    EXPECT_EQ(calls[i].header("Authorization"), "Bearer tok-en.123") << c.method;
    // A call without a body is recorded with an empty body.
    EXPECT_EQ(calls[i].body, c.body.value_or("")) << c.method;
    if (c.body) {
      EXPECT_EQ(calls[i].header("Content-Type"), "application/json") << c.method;
    } else {
      EXPECT_EQ(calls[i].header("Content-Type"), std::nullopt) << c.method;
      // Without a body, Content-Length may be missing or "0", but there must be no Content-Type
      // and no chunked transfer.
      EXPECT_EQ(calls[i].header("Content-Length").value_or("0"), "0") << c.method;
      EXPECT_EQ(calls[i].header("Transfer-Encoding"), std::nullopt) << c.method;
    }
  }
}

TEST_F(CallServer, ATokenWithALineBreakIsNotSent) {
  // A token is whatever a server answered; it must not smuggle in headers of its own.
  server_.answer("GET", "/v1/client/profile", {.body = "{}"});
  // A CRLF, a bare LF, and a NUL; the last is built with an explicit length of 3 so the NUL stays
  // inside the view.
  const std::string_view tokens[] = {"t\r\nX-Injected: 1", "t\nX: 1", std::string_view("t\0x", 3)};
  for (const std::string_view token : tokens) {
    const auto reply = call_server(server_.base(), "GET", "/v1/client/profile", token, std::nullopt);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "cannot reach " + server_.base() + ": the bearer token holds a character a header cannot carry");
  }
  // The token is rejected before anything is sent, so the server records no call.
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(CallServer, AnAddressHoldingANulIsNotCalled) {
  // The address as libcurl would read it ends at the NUL: the server there must not be called in
  // place of the one the text names.
  server_.answer("GET", "/v1/client/profile", {.body = "{}"});
  // The suffix is 19 bytes: the NUL plus the 18 characters of ".elsewhere.example"; the path case
  // below is likewise 24 bytes, 18 before the NUL, the NUL, then "/more".
  const std::string cut_short = server_.base() + std::string("\0.elsewhere.example", 19);
  const struct Case {
    std::string base;
    std::string path;
  } cases[] = {
      {cut_short, "/v1/client/profile"},
      {server_.base(), std::string("/v1/client/profile\0/more", 24)},
  };
  for (const Case& c : cases) {
    const auto reply = call_server(c.base, "GET", c.path, "t", std::nullopt);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "cannot reach " + c.base + ": the address holds a character a URL cannot carry");
  }
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(CallServer, EveryStatusIsAnAnswerWithItsBody) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Error statuses, an empty 500, and a 302 without Location all come back as answers with their
  // status and body, not as failures.
  const Case cases[] = {
      {401, "<html><body><h1>401 Unauthorized</h1></body></html>", {{"Content-Type", "text/html"}}},
      {409, R"({"error":"not_registered"})", {}},
      {500, "", {}},
      {503, "upstream down", {{"Content-Type", "text/plain"}}},
      {302, "moved, but nowhere", {}},  // no Location: nothing to follow
      {200, "", {}},
  };
  for (const auto& c : cases) {
    const std::string path = "/status/" + std::to_string(c.status);
    server_.answer("GET", path, {.status = c.status, .body = c.body, .headers = c.headers});
    const auto reply = get(path);
    ASSERT_TRUE(reply.has_value()) << c.status << " " << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body.view(), c.body) << c.status;
  }
}

TEST_F(CallServer, ABodyThatIsNotUtf8IsReadWithReplacementCharacters) {
  // The lone byte E9 becomes one U+FFFD, the three bytes E2 82 AC decode to the euro sign, and the
  // cut-off four-byte sequence F0 9F becomes one U+FFFD.
  server_.answer("GET", "/text", {.body = "caf\xE9 \xE2\x82\xAC \xF0\x9F"});
  const auto reply = get("/text");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->body.view(), "caf\uFFFD \u20AC \uFFFD");
}

TEST_F(CallServer, TheCertificateMustChainToTheTrustedRoots) {
  unsetenv("SSL_CERT_FILE");  // the system's roots alone do not know the test CA
  server_.answer("GET", "/v1/client/profile", {.body = "{}"});
  const auto reply = get("/v1/client/profile");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("cannot reach " + server_.base() + ": ")) << reply.error();
  // The error names the base only; the path is not in it.
  EXPECT_EQ(reply.error().find("/v1/client/profile"), std::string::npos) << reply.error();
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(CallServer, SpeaksTls12And13AndNothingOlder) {
  struct Case {
    const char* version;
    bool reached;
  };
  // Each version gets its own server, trusted separately; only TLS 1.1 must fail.
  const Case cases[] = {{"1.3", true}, {"1.2", true}, {"1.1", false}};
  for (const auto& c : cases) {
    ControlServer server(c.version);
    server.trust();
    server.answer("GET", "/v1/client/profile", {.body = "{}"});
    const auto reply =
        call_server(server.base(), "GET", "/v1/client/profile", std::nullopt, std::nullopt);
    EXPECT_EQ(reply.has_value(), c.reached) << "TLS " << c.version;
    // The refusal details are checked only when the call failed as expected; if it failed, the
    // EXPECT above has already reported it.
    if (!c.reached && !reply) {
      EXPECT_TRUE(reply.error().starts_with("cannot reach " + server.base() + ": ")) << reply.error();
      EXPECT_TRUE(server.calls().empty());
    }
  }
}

TEST_F(CallServer, NoListenerIsCannotReachWithTheBaseAndNotThePath) {
  const std::string base = "https://127.0.0.1:" + std::to_string(closed_port());
  const auto reply = call_server(base, "POST", "/v1/client/login", std::nullopt, "{}");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("cannot reach " + base + ": ")) << reply.error();
  // Something must follow the prefix, so the error gives a reason, not just the address.
  EXPECT_GT(reply.error().size(), ("cannot reach " + base + ": ").size());
  EXPECT_EQ(reply.error().find("/v1/client"), std::string::npos) << reply.error();
}

TEST_F(CallServer, TheUrlIsBasePlusPathWithNothingNormalised) {
  // With base + "/", the path "/v1/client/profile" is sent as "//v1/client/profile", which is
  // paths[0]; the other two reach the server with their dot segments and percent escape unchanged.
  const std::string paths[] = {"//v1/client/profile", "/v1/../v1/./client/profile",
                               "/v1/client/profile?x=%2F"};
  for (const auto& path : paths) server_.answer("GET", path, {.body = "ok"});
  // A base that ends in a slash gives two slashes before the path.
  ASSERT_TRUE(call_server(server_.base() + "/", "GET", "/v1/client/profile", std::nullopt,
                          std::nullopt).has_value());
  ASSERT_TRUE(get(paths[1]).has_value());
  ASSERT_TRUE(get(paths[2]).has_value());
  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 3u);
  // Calls come back in the order made, matching paths index by index.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].path, paths[i]);
}

// Programs a chain /hop/1 -> /hop/2 -> ... -> /hop/<hops> -> /end (200).
void program_hops(ControlServer& server, int hops) {
  // For hops = 5: /hop/1 through /hop/5 each answer 302 to the next one, and /hop/5 points to
  // /end, so a full walk makes 6 calls.
  for (int i = 1; i <= hops; ++i) {
    const std::string next = i == hops ? "/end" : "/hop/" + std::to_string(i + 1);
    server.answer("GET", "/hop/" + std::to_string(i), {.status = 302, .headers = {{"Location", next}}});
  }
  server.answer("GET", "/end", {.body = "arrived"});
}

TEST_F(CallServer, FollowsFiveRedirects) {
  program_hops(server_, 5);
  const auto reply = get("/hop/1");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.view(), "arrived");
  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls.back().path, "/end");
  EXPECT_EQ(calls.back().header("User-Agent"), "vornik-vpn/0.9.2");
}

TEST_F(CallServer, ASixthRedirectIsNoAnswer) {
  // Six hops: the first request plus five followed redirects reach /hop/6, and its redirect to
  // /end is the sixth and is not followed.
  program_hops(server_, 6);
  const auto reply = get("/hop/1");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("cannot reach " + server_.base() + ": ")) << reply.error();
  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 6u);  // the sixth hop's answer is not followed to /end
  EXPECT_EQ(calls.back().path, "/hop/6");
}

TEST_F(CallServer, ARedirectLoopIsNoAnswer) {
  server_.answer("GET", "/loop", {.status = 301, .headers = {{"Location", "/loop"}}});
  const auto reply = get("/loop");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("cannot reach " + server_.base() + ": ")) << reply.error();
  // The initial request plus five followed redirects make 6 calls to /loop before the call fails.
  EXPECT_EQ(server_.calls().size(), 6u);
}

TEST_F(CallServer, ARedirectNeverLeavesTls) {
  // The same server in plain HTTP answers the same path: following would send the token and the
  // body in the clear.
  const std::string plain = server_.plain_base() + "/v1/client/password";
  // A 307 would resend the POST with its body to the plain-HTTP address of the same server.
  server_.answer("POST", "/v1/client/password", {.status = 307, .headers = {{"Location", plain}}});
  const auto reply = call_server(server_.base(), "POST", "/v1/client/password", "secret-token",
                                 R"({"current_password":"a","new_password":"b"})");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("cannot reach " + server_.base() + ": ")) << reply.error();
  EXPECT_EQ(reply.error().find("secret-token"), std::string::npos);
  // Only the first TLS request reached the server, and the error does not contain the token.
  EXPECT_EQ(server_.calls().size(), 1u);
}

TEST_F(CallServer, TheTokenStaysWithTheHostItWasMeantFor) {
  // Same server, other host name (its certificate names localhost too).
  const std::string port = server_.base().substr(server_.base().rfind(':') + 1);
  const std::string elsewhere = "https://localhost:" + port + "/elsewhere";
  server_.answer("GET", "/v1/client/profile", {.status = 302, .headers = {{"Location", elsewhere}}});
  server_.answer("GET", "/elsewhere", {.body = "{}"});
  const auto reply =
      call_server(server_.base(), "GET", "/v1/client/profile", "secret-token", std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(calls[1].path, "/elsewhere");
  // Following a redirect to the host name localhost drops the Authorization header, even though it
  // is the same server and port.
  EXPECT_EQ(calls[1].header("Authorization"), std::nullopt);
}

TEST_F(CallServer, APlainHttpCallMayBeRedirectedToTls) {
  server_.answer("POST", "/v1/paths", {.status = 308, .headers = {{"Location", server_.base() + "/tls"}}});
  server_.answer("POST", "/tls", {.body = "secured"});
  const auto reply = call_server(server_.plain_base(), "POST", "/v1/paths", std::nullopt, "{}");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->body.view(), "secured");
  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 2u);
  // A redirect from plain HTTP to TLS is followed, and 308 keeps POST and its body.
  EXPECT_EQ(calls[1].body, "{}");  // a 308 keeps the method and the body
}

TEST_F(CallServer, WithNoRedirectsAllowedA3xxIsTheAnswer) {
  // How the path coordinator is asked: its word sends the call nowhere else.
  CallBounds bounds;
  // No redirects are followed; each 3xx status comes back as the reply with its own body.
  bounds.redirects = 0;
  for (const int status : {301, 302, 303, 307, 308}) {
    // reset clears the programmed answers and the recorded calls, so each status starts with
    // exactly one recorded call.
    server_.reset();
    server_.answer("POST", "/v1/paths", {.status = status, .body = "moved", .headers = {{"Location", "/stolen-report"}}});
    server_.answer("POST", "/stolen-report", {.body = "{}"});
    const auto reply = call_server(server_.plain_base(), "POST", "/v1/paths", std::nullopt, "{}", bounds);
    ASSERT_TRUE(reply.has_value()) << status << " " << reply.error();
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body.view(), "moved");
    const auto calls = server_.calls();
    ASSERT_EQ(calls.size(), 1u) << status;
    EXPECT_EQ(calls[0].path, "/v1/paths");
  }
}

TEST_F(CallServer, ReadsBodiesUpToTheLimitAndNoLonger) {
  struct Case {
    std::size_t size;
    bool chunked;
    bool read;
  };
  // Bodies of exactly kMaxAnswerBody are read, both chunked and with a length; one byte more, or
  // three times the limit, is not.
  const Case cases[] = {
      {kMaxAnswerBody, false, true},
      {kMaxAnswerBody, true, true},
      {kMaxAnswerBody + 1, false, false},
      {kMaxAnswerBody + 1, true, false},
      {3 * kMaxAnswerBody, true, false},
  };
  for (const auto& c : cases) {
    server_.reset();
    server_.answer("GET", "/big", {.status = 200, .mode = "huge", .size = c.size, .chunked = c.chunked});
    const auto reply = get("/big");
    ASSERT_TRUE(reply.has_value()) << c.size << " " << reply.error();
    EXPECT_EQ(reply->status, 200);
    // An over-limit body is still a reply with status 200, but its body is empty and cut is set.
    EXPECT_EQ(reply->body.size(), c.read ? c.size : 0u) << c.size << (c.chunked ? " chunked" : "");
    EXPECT_EQ(reply->cut, !c.read) << c.size << (c.chunked ? " chunked" : "");
  }
}

TEST_F(CallServer, ABrokenAnswerKeepsItsStatusWithAnEmptyBody) {
  struct Case {
    const char* mode;
    int status;
  };
  const Case cases[] = {{"truncate", 200}, {"truncate", 404}};
  for (const auto& c : cases) {
    server_.reset();
    // The server cuts this JSON body short; the reply keeps the status, 200 or 404, and its body
    // comes back empty.
    server_.answer("GET", "/broken", {.status = c.status, .body = R"({"client":{"id":"d1")", .mode = c.mode});
    const auto reply = get("/broken");
    ASSERT_TRUE(reply.has_value()) << c.mode << " " << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(reply->body.empty());
  }
}

TEST_F(CallServer, NoAnswerOrNotHttpIsCannotReach) {
  // A connection closed without an answer, or an answer that is not HTTP, fails as cannot reach.
  for (const char* mode : {"close", "garbage"}) {
    server_.reset();
    server_.answer("POST", "/v1/client/login", {.mode = mode});
    const auto reply = call_server(server_.base(), "POST", "/v1/client/login", std::nullopt, "{}");
    ASSERT_FALSE(reply.has_value()) << mode;
    EXPECT_TRUE(reply.error().starts_with("cannot reach " + server_.base() + ": "))
        << mode << ": " << reply.error();
  }
}

TEST_F(CallServer, AServerThatNeverAnswersIsGivenUpAtTheBound) {
  server_.answer("GET", "/v1/client/profile", {.mode = "never"});
  // Only the 1.5 second whole bound is short here; the connect and stall bounds are 30 seconds, so
  // the whole bound is what ends the call.
  const CallBounds bounds{.connect = std::chrono::milliseconds(30'000),
                          .whole = std::chrono::milliseconds(1'500),
                          .stalled = std::chrono::seconds(30)};
  const auto reply =
      call_server(server_.base(), "GET", "/v1/client/profile", "t", std::nullopt, bounds);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("cannot reach " + server_.base() + ": ")) << reply.error();
  // The server did receive the request; the failure comes from waiting for an answer.
  EXPECT_EQ(server_.calls().size(), 1u);  // the request itself went out
}

TEST_F(CallServer, AStalledTransferIsGivenUpBeforeTheWholeBound) {
  server_.answer("GET", "/v1/client/profile", {.mode = "never"});
  // Here the whole bound is 600 seconds and the stall bound is 1 second, so the stall ends the
  // call.
  const CallBounds bounds{.connect = std::chrono::milliseconds(30'000),
                          .whole = std::chrono::milliseconds(600'000),
                          .stalled = std::chrono::seconds(1)};
  const auto reply =
      call_server(server_.base(), "GET", "/v1/client/profile", std::nullopt, std::nullopt, bounds);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("cannot reach " + server_.base() + ": ")) << reply.error();
}

TEST_F(CallServer, PlainHttpBasesWorkForThePathCoordinator) {
  server_.answer("POST", "/v1/paths", {.body = R"({"poll":30})"});
  // A plain-HTTP base is called as it is, with no redirect to TLS.
  const auto reply =
      call_server(server_.plain_base(), "POST", "/v1/paths", std::nullopt, R"({"peers":[]})");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.view(), R"({"poll":30})");
  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, R"({"peers":[]})");
}

TEST_F(CallServer, GoesThroughTheFirstUsableProxyIgnoringNoProxy) {
  // The space makes this ALL_PROXY unusable, so it is skipped; HTTPS_PROXY is next in order and is
  // used, and HTTP_PROXY is never reached.
  setenv("ALL_PROXY", "http://exa mple:1", 1);  // unusable: passed over
  setenv("HTTPS_PROXY", server_.proxy_address().c_str(), 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);  // later in the order: not used
  // Both spellings list loopback and *, yet the call still goes through the proxy.
  setenv("NO_PROXY", "127.0.0.1,localhost,*", 1);
  setenv("no_proxy", "127.0.0.1,localhost,*", 1);
  server_.answer("GET", "/v1/client/profile", {.body = "through"});
  const auto reply = get("/v1/client/profile");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->body.view(), "through");
  const auto port = server_.base().substr(server_.base().rfind(':') + 1);
  // The proxy saw exactly one CONNECT, to the server's loopback address and port.
  EXPECT_EQ(server_.proxy_connects(), std::vector<std::string>{"127.0.0.1:" + port});
}

TEST_F(CallServer, AProxyThatRefusesTheTunnelIsNoAnswer) {
  // The test proxy tunnels to loopback only; a documentation address is refused with 502 before
  // anything leaves the machine.
  setenv("HTTPS_PROXY", server_.proxy_address().c_str(), 1);
  // The target is unreachable directly too, so success could only come through the proxy.
  const auto reply = call_server("https://192.0.2.1:443", "GET", "/v1/client/profile", "t", std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("cannot reach https://192.0.2.1:443: ")) << reply.error();
  EXPECT_EQ(server_.proxy_connects(), std::vector<std::string>{"192.0.2.1:443"});
}

TEST_F(CallServer, WithoutProxyVariablesTheCallIsDirect) {
  server_.answer("GET", "/v1/client/profile", {.body = "direct"});
  ASSERT_TRUE(get("/v1/client/profile").has_value());
  EXPECT_TRUE(server_.proxy_connects().empty());
}

TEST_F(CallServer, AUsableProxyThatIsDownIsNoAnswerNotADirectCall) {
  // The proxy variable points to a closed port: the call fails and does not fall back to a direct
  // connection, so the server records nothing.
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  server_.answer("GET", "/v1/client/profile", {.body = "direct"});
  const auto reply = get("/v1/client/profile");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("cannot reach " + server_.base() + ": ")) << reply.error();
  EXPECT_TRUE(server_.calls().empty());
}

TEST(ChooseProxy, TakesTheFirstUsableVariableInOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"none set", {}, std::nullopt},
      {"all_proxy before HTTPS_PROXY",
       {{"all_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "http://a:1"},
      {"upper case before lower case", {{"ALL_PROXY", "http://A:1"}, {"all_proxy", "http://a:1"}},
       "http://A:1"},
      {"HTTPS_PROXY before https_proxy and HTTP_PROXY",
       {{"https_proxy", "http://s:2"}, {"HTTPS_PROXY", "http://S:2"}, {"HTTP_PROXY", "http://H:3"}},
       "http://S:2"},
      {"http_proxy last", {{"http_proxy", "http://h:3"}}, "http://h:3"},
      {"HTTP_PROXY is read too", {{"HTTP_PROXY", "http://H:3"}, {"http_proxy", "http://h:3"}},
       "http://H:3"},
      {"unusable ALL_PROXY passed over for HTTPS_PROXY",
       {{"ALL_PROXY", "::not a proxy::"}, {"HTTPS_PROXY", "http://s:8080"}}, "http://s:8080"},
      {"empty value passed over", {{"ALL_PROXY", ""}, {"http_proxy", "http://h:3"}}, "http://h:3"},
      {"a scheme no proxy speaks passed over",
       {{"ALL_PROXY", "ftp://f:21"}, {"https_proxy", "socks5h://s:1080"}}, "socks5h://s:1080"},
      {"invalid UTF-8 passed over", {{"ALL_PROXY", "http://a\xff:1"}, {"http_proxy", "h:3"}},
       "http://h:3"},
      {"no scheme means HTTP", {{"HTTPS_PROXY", "proxy.example:3128"}}, "http://proxy.example:3128"},
      {"credentials kept", {{"HTTPS_PROXY", "https://u:p@proxy:443"}}, "https://u:p@proxy:443"},
      {"none usable", {{"ALL_PROXY", "http://"}, {"HTTPS_PROXY", "a b"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // choose_proxy reads variables only through the function it is given; here that function
    // answers from the case's map, with nullopt for a name not in it.
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(choose_proxy(lookup), c.chosen) << c.name;
  }
}

}  // namespace
}  // namespace vornik
