// The direct paths' turn against a real path coordinator on loopback: the report it posts, the
// advice it takes, its failures logged once per run, and the changes handed to a recording driver.
#include "tunnel/direct_paths_turn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "path_coordinator/path_coordinator.h"
#include "path_test_keys.h"
#include "test_support.h"
#include "tunnel/apply_advice.h"
#include "tunnel/path_records.h"

namespace vornik {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorAnswer;
using testing::key_bytes;
using testing::key_text;
using testing::net;
using testing::PathCoordinator;
using testing::reported_peer;
using Clock = std::chrono::steady_clock;

// The server peer's key: the fixture's state starts with this peer carrying both tunnel networks.
// pc_key is the key each turn reports as the interface's own, and direct_key is the peer the
// coordinator advises in most tests.
const std::string server_key = key_text(1);
const std::string pc_key = key_text(2);
const std::string direct_key = key_text(9);

// Each test drives run_direct_paths one turn at a time against a PathCoordinator on loopback. The
// seam's driver only records the PeerSpecs it is handed, its clock is one the test steps, and its
// log goes to a file that logged() reads back. The fields outlive each turn, so state_, profile_,
// due_ and silenced_ carry what one turn leaves to the next.
class DirectPathsTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = open_log(folder_ / "log.txt");
    seam_.log = log_.get();
    seam_.bounds.whole = 10s;
    seam_.own_networks = [] { return std::vector<Ipv4Net>{net("192.0.2.0/24"), net("198.51.100.7/32")}; };
    // Every spec is pushed before the refusal check, so a refused change still shows in applied_.
    // With refuse_from_ = 1 the first call pushes, sees size 1 >= 1 and refuses, leaving
    // applied_.size() == 1.
    seam_.apply_peer = [this](const PeerSpec& spec) -> std::expected<void, std::string> {
      applied_.push_back(spec);
      if (refuse_from_ && applied_.size() >= *refuse_from_)
        return std::unexpected(std::string("the driver refused the configuration: Invalid argument (os error 22)"));
      return {};
    };
    // The exchange's clock: each reading moves on by `exchange_length_`, so a turn that polls
    // (one reading before, one after) measures exactly that.
    seam_.clock = [this] {
      const Clock::time_point now = ticking_;
      ticking_ += exchange_length_;
      return now;
    };
    report_.listen_port = 51821;
    report_.peers = {reported_peer(1, 4000, 5)};
    report_.peers[0].endpoint = SocketAddressV4{{192, 0, 2, 1}, 51820};
  }

  // A turn at `at` seconds after the start.
  std::expected<void, std::string> turn(std::chrono::seconds at) {
    // The turn's time is start_ plus `at`, and the second field carries the same offset as a plain
    // count of seconds, so turn(3s) passes 3.
    const PathTurn clock{start_ + at, static_cast<std::uint64_t>(at.count()), pc_key};
    // A fresh link is built each turn from due_ and silenced_. The tests read those fields after a
    // turn to learn the next due time and whether a run of failures is already logged.
    return run_direct_paths(state_, link(), &profile_, report_, clock, seam_);
  }

  // A direct peer held from an earlier turn, reported by the driver without a handshake yet.
  void held_direct_peer() {
    // The held peer carries the /26, so the server is left with only the /24. That is the split a
    // turn makes when it first takes this advice, as the second test shows.
    state_.held[direct_key] = {net("203.0.113.64/26")};
    state_.keepalive[direct_key] = 25;
    state_.server_networks = {net("203.0.113.0/24")};
    // The key numbered 9 with 700 bytes received.
    report_.peers.push_back(reported_peer(9, 700));
  }

  CoordinatorLink link() {
    // value() throws if the coordinator's address does not parse, which fails the test at once.
    return {parse_socket_address(coordinator_.address()).value(), due_, silenced_};
  }

  // The log's messages, without their time stamps.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::istringstream text(testing::read_text(folder_ / "log.txt"));
    // Everything up to and including the first space is the time stamp. On a line with no space,
    // find() gives npos, and npos + 1 wraps to 0, so the whole line is kept.
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  testing::TempDir folder_;
  std::shared_ptr<LogWriter> log_;
  PathCoordinator coordinator_;
  // The server starts out carrying both tunnel networks: the /24 and the /26 inside it.
  PathState state_ = new_path_state(server_key, {net("203.0.113.0/24"), net("203.0.113.64/26")});
  Clock::time_point start_ = Clock::now();
  // The first poll is due 3 s after start_, so turn(2s) does not ask and turn(3s) does.
  Clock::time_point due_ = start_ + 3s;
  bool silenced_ = false;
  ProfileState profile_;
  DriverReport report_;
  PathSeam seam_;
  std::vector<PeerSpec> applied_;
  // When set, the driver refuses the call that brings applied_ to this size, and every call after
  // it.
  std::optional<std::size_t> refuse_from_;
  Clock::time_point ticking_ = start_;
  // Zero by default, so the fixture clock stands still and every exchange measures as taking no
  // time.
  Clock::duration exchange_length_{};
};

std::string advice_for_direct_peer(std::uint64_t poll_after_ms) {
  return R"({"peers":[{"public_key":")" + direct_key +
         R"(","endpoint":"203.0.113.9:51820","keepalive":25,"allowed_ips":["203.0.113.64/26"]}],"poll_after_ms":)" +
         std::to_string(poll_after_ms) + "}";
}

TEST_F(DirectPathsTurn, TheFirstPollIsDueThreeSecondsInAndPostsTheReport) {
  coordinator_.advise("{}");
  ASSERT_TRUE(turn(2s).has_value());
  EXPECT_TRUE(coordinator_.requests().empty()) << "not due yet";

  ASSERT_TRUE(turn(3s).has_value());
  const auto requests = coordinator_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/paths");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_FALSE(requests[0].authorization) << "the coordinator gets no token";
  // The body holds the interface name, pc_key, the listen port, and each reported peer with its
  // endpoint, handshake age and received bytes. The server peer is marked managed false, a flag
  // later tests see set only on a held direct peer.
  EXPECT_EQ(requests[0].body, R"({"interface":"pc","public_key":")" + pc_key +
                                  R"(","listen_port":51821,"peers":[{"public_key":")" + server_key +
                                  R"(","endpoint":"192.0.2.1:51820","handshake_age_s":5,"managed":false,)"
                                  R"("rx_bytes":4000}]})");
  // An empty advice names no delay, so the next poll is 30 s after this one: 3 + 30 = 33 s.
  EXPECT_EQ(due_, start_ + 3s + 30s) << "an empty advice asks again in 30 seconds";
  EXPECT_TRUE(applied_.empty());
  EXPECT_TRUE(logged().empty());
}

TEST_F(DirectPathsTurn, AdviceBecomesAHeldDirectPeerAndTheServerLosesItsNetwork) {
  coordinator_.advise(advice_for_direct_peer(1500));
  ASSERT_TRUE(turn(3s).has_value());
  ASSERT_EQ(applied_.size(), 2u);
  EXPECT_EQ(applied_[0].public_key, key_bytes(9));
  EXPECT_EQ(applied_[0].endpoint, std::optional<SocketAddress>(SocketAddressV4{{203, 0, 113, 9}, 51820}));
  EXPECT_EQ(applied_[0].allowed_ips, std::optional<std::vector<Ipv4Net>>({net("203.0.113.64/26")}));
  EXPECT_EQ(applied_[0].keepalive, std::optional<std::uint16_t>(25));
  EXPECT_EQ(applied_[1].public_key, key_bytes(1));
  EXPECT_EQ(applied_[1].allowed_ips, std::optional<std::vector<Ipv4Net>>({net("203.0.113.0/24")}));
  EXPECT_EQ(logged(), (std::vector<std::string>{"holding " + direct_key.substr(0, 10) + " at direct"}));
  // profile_.managed keeps each held key in full, while the log names a peer by its first 10
  // characters.
  EXPECT_EQ(profile_.managed, (std::vector<std::string>{direct_key}));
  // poll_after_ms 1500 with a zero-length exchange puts the next poll 1.5 s after this one, at 4.5
  // s.
  EXPECT_EQ(due_, start_ + 3s + 1500ms);

  // The next turn the driver reports it, held: the report says so, and the advice sets it again.
  report_.peers.push_back(reported_peer(9, 100, 2));
  applied_.clear();
  ASSERT_TRUE(turn(4s).has_value());
  // At 4 s the due time of 4.5 s has not come.
  EXPECT_EQ(coordinator_.requests().size(), 1u) << "the turn before the delay is up does not poll";
  ASSERT_TRUE(turn(5s).has_value());
  const auto requests = coordinator_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto sent = nlohmann::json::parse(requests[1].body);
  // The report lists the server first and the held direct peer second. Only the held peer is
  // marked managed, and since the driver reported no endpoint for it, none is sent.
  EXPECT_EQ(sent["peers"][1]["managed"], true);
  EXPECT_EQ(sent["peers"][0]["managed"], false);
  EXPECT_FALSE(sent["peers"][1].contains("endpoint"));
  // The advice is unchanged, so the direct peer is set again and the server, whose networks do not
  // change, gets no exchange.
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].public_key, key_bytes(9));

  // The coordinator lets it go: its network goes back to the server.
  coordinator_.replace_advice(R"({"remove":[")" + direct_key + R"("]})");
  applied_.clear();
  // The poll at 5 s set the next one for 6.5 s, so the turn at 7 s polls and finds the removal.
  ASSERT_TRUE(turn(7s).has_value());
  ASSERT_EQ(applied_.size(), 2u);
  // The peer is removed first; then the server is handed both networks back, in the order
  // new_path_state gave them.
  EXPECT_TRUE(applied_[0].remove);
  EXPECT_EQ(applied_[1].allowed_ips,
            std::optional<std::vector<Ipv4Net>>({net("203.0.113.0/24"), net("203.0.113.64/26")}));
  EXPECT_TRUE(profile_.managed.empty());
  EXPECT_EQ(logged().back(), "released " + direct_key.substr(0, 10));
}

// Four answers queued, one taken per poll: two closed connections, an empty advice, then a 503
// with a body.
TEST_F(DirectPathsTurn, ACoordinatorThatStaysDownIsLoggedOncePerRunOfFailures) {
  coordinator_.answer({.mode = "close"});
  coordinator_.answer({.mode = "close"});
  coordinator_.answer({.body = "{}"});
  coordinator_.answer({.status = 503, .body = "busy"});
  held_direct_peer();
  // The first closed connection is logged, and the next try comes 30 s later.
  ASSERT_TRUE(turn(3s).has_value());
  EXPECT_EQ(due_, start_ + 33s);
  // silenced_ marks a run of failures already logged, so the second closed connection at 33 s
  // writes nothing more.
  EXPECT_TRUE(silenced_);
  ASSERT_TRUE(turn(33s).has_value());
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_TRUE(logged()[0].starts_with("the path coordinator cannot reach http://" + coordinator_.address() + ": "))
      << logged()[0];
  EXPECT_TRUE(logged()[0].ends_with("; every packet stays relayed")) << logged()[0];
  EXPECT_TRUE(applied_.empty()) << "the direct peers already held stay";
  EXPECT_EQ(profile_.managed, (std::vector<std::string>{direct_key}));

  // The empty advice at 63 s ends the run and asks again in 30 s, so the turns at 93 s and 123 s
  // both poll.
  ASSERT_TRUE(turn(63s).has_value());
  EXPECT_FALSE(silenced_) << "an answer ends the run";
  ASSERT_TRUE(turn(93s).has_value());
  ASSERT_TRUE(turn(123s).has_value());
  EXPECT_EQ(logged().size(), 2u);
  // The 503 at 93 s starts a new run and is logged with its status. The turn at 123 s adds no
  // line.
  EXPECT_EQ(logged().back(), "the path coordinator answered 503; every packet stays relayed");
  // One request per polling turn: at 3, 33, 63, 93 and 123 s.
  EXPECT_EQ(coordinator_.requests().size(), 5u);
}

TEST_F(DirectPathsTurn, AnAnswerThatIsNoAdviceIsLoggedAndAskedAgainIn30Seconds) {
  coordinator_.advise(R"({"peers":[{"endpoint":"203.0.113.9:51820"}]})");
  // Set beforehand to show that any answer, even one that is no advice, clears it.
  silenced_ = true;
  ASSERT_TRUE(turn(3s).has_value());
  // The parser's own message, with the error's position in the answer, follows the note's prefix.
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "the coordinator's answer: missing field `public_key` at line 1 column 42"}));
  EXPECT_FALSE(silenced_);
  EXPECT_EQ(due_, start_ + 33s);
  EXPECT_TRUE(applied_.empty());
}

// Two advised peers: key 7 asking for the whole /24, then direct_key. The driver refuses the first
// change it is handed.
TEST_F(DirectPathsTurn, TheFirstChangeTheDriverRefusesEndsTheTurn) {
  coordinator_.advise(R"({"peers":[{"public_key":")" + key_text(7) +
                      R"(","endpoint":"203.0.113.7:1","allowed_ips":["203.0.113.0/24"]},{"public_key":")" +
                      direct_key + R"(","endpoint":"203.0.113.9:1"}]})");
  // A value stored before the turn, to see whether a refused turn overwrites it.
  profile_.managed = {"earlier"};
  refuse_from_ = 1;
  auto result = turn(3s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the driver refused the configuration: Invalid argument (os error 22)");
  EXPECT_EQ(applied_.size(), 1u) << "the changes after the refused one are dropped";
  EXPECT_EQ(profile_.managed, (std::vector<std::string>{"earlier"})) << "a refused turn stores nothing";

  // The refused peer never reached the driver: the next turn forgets it, silently.
  refuse_from_.reset();
  applied_.clear();
  coordinator_.replace_advice("{}");
  // The next turn's empty advice holds nothing. Both the state and the managed list end up empty,
  // "earlier" included.
  ASSERT_TRUE(turn(4s).has_value());
  EXPECT_TRUE(state_.held.empty());
  EXPECT_TRUE(profile_.managed.empty());
  ASSERT_EQ(applied_.size(), 1u) << "the server gets its networks back";
  EXPECT_EQ(applied_[0].public_key, key_bytes(1));
}

// Both this test's turns come long before the poll due at 1000 s, so only the driver's report
// drives the withdrawal.
TEST_F(DirectPathsTurn, ASilentDirectPeerIsWithdrawnWithItsNoteBeforeThePoll) {
  held_direct_peer();
  due_ = start_ + 1000s;
  // A recent handshake, so a missing handshake is not what withdraws the peer.
  report_.peers.back().handshake = 3;
  // The received count stays at 700 in every report from this turn on.
  ASSERT_TRUE(turn(10s).has_value());
  EXPECT_TRUE(applied_.empty());
  ASSERT_TRUE(turn(110s).has_value());
  EXPECT_TRUE(applied_.empty()) << "100 s without a byte is the limit with keepalive 25";
  // Counting from the turn at 10 s, the first to see the count, 110 s is exactly 100 s without a
  // byte and the peer stays. At 111 s it is past that limit, so the peer is removed and the server
  // then gets its networks back.
  ASSERT_TRUE(turn(111s).has_value());
  EXPECT_EQ(logged(), (std::vector<std::string>{"withdrew " + direct_key.substr(0, 10) + " - nothing received in 100s"}));
  ASSERT_EQ(applied_.size(), 2u);
  EXPECT_TRUE(applied_[0].remove);
  EXPECT_EQ(applied_[0].public_key, key_bytes(9));
  EXPECT_EQ(applied_[1].public_key, key_bytes(1));
  EXPECT_TRUE(profile_.managed.empty());
}

TEST_F(DirectPathsTurn, APeerWithdrawnAndAdvisedAgainInOneTurnIsNotTakenBack) {
  // The driver still reports the withdrawn peer until the turn's changes are applied at its end,
  // so the same turn's advice finds a live peer that is no longer held.
  held_direct_peer();
  // A handshake 181 s old is past the 180-s limit the note names, so the peer is withdrawn before
  // the poll.
  report_.peers.back().handshake = 181;
  coordinator_.advise(advice_for_direct_peer(0));
  // due_ is 3 s, so this turn also polls, and the advice names the peer it has just withdrawn.
  ASSERT_TRUE(turn(3s).has_value());
  const std::string key10 = direct_key.substr(0, 10);
  EXPECT_EQ(logged(), (std::vector<std::string>{"withdrew " + key10 + " - no handshake in 180s",
                                                "refused to touch " + key10 + ", which we did not add"}));
  ASSERT_EQ(applied_.size(), 2u);
  EXPECT_TRUE(applied_[0].remove);
  EXPECT_EQ(applied_[0].public_key, key_bytes(9));
  EXPECT_EQ(applied_[1].public_key, key_bytes(1));
  // With the direct peer gone, the server carries both networks again.
  EXPECT_EQ(applied_[1].allowed_ips,
            std::optional<std::vector<Ipv4Net>>({net("203.0.113.0/24"), net("203.0.113.64/26")}));
  EXPECT_TRUE(state_.held.empty());
  EXPECT_TRUE(profile_.managed.empty());
}

TEST_F(DirectPathsTurn, ACoordinatorThatTakesTheRequestAndNeverAnswersIsGivenUpWithinItsBounds) {
  // The engine's own bounds for control-server calls are long; the coordinator gets its own.
  seam_.bounds = coordinator_bounds(CallBounds{});
  // The coordinator takes the request and never answers. The call ends at its bound with a
  // timeout, which is logged as unreachable, and the retry comes 30 s later.
  coordinator_.answer({.mode = "never"});
  held_direct_peer();
  ASSERT_TRUE(turn(3s).has_value());
  ASSERT_EQ(coordinator_.requests().size(), 1u) << "the report went out";
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_TRUE(logged()[0].starts_with("the path coordinator cannot reach http://" + coordinator_.address() + ": "))
      << logged()[0];
  EXPECT_NE(logged()[0].find("timed out"), std::string::npos) << logged()[0];
  EXPECT_EQ(due_, start_ + 33s);
  EXPECT_TRUE(applied_.empty()) << "the direct peers already held stay";
  EXPECT_EQ(profile_.managed, (std::vector<std::string>{direct_key}));
}

// Each bound is the engine's, capped on its own at 2, 3 and 3 seconds in the order the cases list
// them. Smaller values pass unchanged (the 500-ms case), larger ones are cut (30 s becomes 2 s and
// 3 s), and redirects come out 0 in every case.
TEST(CoordinatorBounds, AreTheEnginesCutToAFewSeconds) {
  using std::chrono::milliseconds;
  const struct Case {
    CallBounds engine;
    CallBounds coordinator;
  } cases[] = {
      {CallBounds{}, CallBounds{2s, 3s, 3s}},
      {CallBounds{5s, 10s, 5s}, CallBounds{2s, 3s, 3s}},
      {CallBounds{milliseconds(500), milliseconds(1500), 1s}, CallBounds{milliseconds(500), milliseconds(1500), 1s}},
      {CallBounds{30s, milliseconds(2500), 30s}, CallBounds{2s, milliseconds(2500), 3s}},
  };
  for (const Case& c : cases) {
    const CallBounds bounds = coordinator_bounds(c.engine);
    EXPECT_EQ(bounds.connect, c.coordinator.connect);
    EXPECT_EQ(bounds.whole, c.coordinator.whole);
    EXPECT_EQ(bounds.stalled, c.coordinator.stalled);
    EXPECT_EQ(bounds.redirects, 0) << "the coordinator's redirects are never followed";
  }
}

// An answer advising `count` probes with distinct keys.
std::string many_probes(int count) {
  std::string peers;
  for (int i = 0; i < count; ++i) {
    KeyBytes key{};
    // Bytes 0 and 1 carry the low and high bytes of i, so all 10,000 keys differ.
    key[0] = static_cast<std::uint8_t>(i & 0xFF);
    key[1] = static_cast<std::uint8_t>(i >> 8);
    key[31] = 0x55;
    // The probes name no allowed_ips, and the holding note for them ends in "at probe".
    peers += (i > 0 ? "," : "") + std::string(R"({"public_key":")") + encode_key(key) +
             R"(","endpoint":"203.0.113.9:51820","keepalive":25})";
  }
  return R"({"poll_after_ms":1000,"peers":[)" + peers + "]}";
}

TEST_F(DirectPathsTurn, AnAnswerOf10000ProbesHoldsNoMoreThan256AndMakesOneDriverExchangeEach) {
  coordinator_.advise(many_probes(10'000));
  ASSERT_TRUE(turn(3s).has_value());
  // Only most_held_peers of the 10,000 are held. The refusal note puts that limit at 256, which
  // leaves 10,000 - 256 = 9744 refused.
  EXPECT_EQ(state_.held.size(), most_held_peers);
  EXPECT_EQ(applied_.size(), most_held_peers) << "no exchange for a refused peer, none for the server's networks";
  EXPECT_EQ(profile_.managed.size(), most_held_peers);
  // 256 notes of one kind and one more: the first of the run and the refusal of the rest.
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines.front().starts_with("holding ") && lines.front().ends_with(" at probe")) << lines.front();
  // All 9744 are refused in a single line rather than one note each.
  EXPECT_EQ(lines.back(), "refused 9744 more advised peer(s) - at most 256 are held at once");

  // Advised again, the held ones are set again, and the rest are refused again with one line.
  for (const KeyBytes& key : [&] {
         std::vector<KeyBytes> keys;
         for (const PeerSpec& spec : applied_) keys.push_back(spec.public_key);
         return keys;
       }()) {
    DriverPeer peer;
    peer.public_key = key;
    report_.peers.push_back(peer);
  }
  applied_.clear();
  ASSERT_TRUE(turn(4s).has_value());
  // Each held peer, now reported by the driver, is set again with one exchange each.
  EXPECT_EQ(applied_.size(), most_held_peers);
  EXPECT_EQ(logged(), lines) << "the last poll's notes are not written again";

  // At the end of the run the count of the holding notes is written.
  log_pending_counts(*log_);
  ASSERT_EQ(logged().size(), 3u);
  // Only the first poll's 255 repeats are counted. The second poll's notes matched the poll before
  // them and added nothing.
  EXPECT_EQ(logged().back(), lines.front() + " ... and 255 more like it");
}

TEST_F(DirectPathsTurn, NotesQuoteNoMoreThanAHundredCharactersOfTheAnswer) {
  // One peer has a 1-MiB key, the other a 1-MiB endpoint.
  const std::string megabyte(1'048'576, 'K');
  coordinator_.advise(R"({"peers":[{"public_key":")" + megabyte + R"(","endpoint":"203.0.113.9:1"},)"
                      R"({"public_key":")" + key_text(7) + R"(","endpoint":")" + megabyte + R"("}]})");
  ASSERT_TRUE(turn(3s).has_value());
  EXPECT_EQ(logged(), (std::vector<std::string>{"refused advice for " + std::string(100, 'K') + "...: not a key",
                                                "refused " + key_text(7).substr(0, 10) + " at " +
                                                    std::string(100, 'K') + "..."}));
  // Each quote is cut to 100 characters plus "...", so the log stays under 1000 bytes although the
  // answer is over 2 MiB.
  EXPECT_LT(std::filesystem::file_size(folder_ / "log.txt"), 1000u);
}

TEST_F(DirectPathsTurn, ANetworkOutsideTheTunnelsOwnNeverReachesTheDriver) {
  coordinator_.advise(R"({"peers":[{"public_key":")" + key_text(7) +
                      R"(","endpoint":"203.0.113.7:1","allowed_ips":["8.8.8.0/24"]},{"public_key":")" + key_text(8) +
                      R"(","endpoint":"203.0.113.8:1","allowed_ips":["203.0.113.64/26","1.0.0.0/8"]},)"
                      R"({"public_key":")" + direct_key + R"(","endpoint":"203.0.113.9:1","allowed_ips":["203.0.113.96/27"]}]})");
  ASSERT_TRUE(turn(3s).has_value());
  // Two refusals of one kind: the first is written, the second counted until the run's end.
  const std::string first = "refused " + key_text(7).substr(0, 10) + " - 8.8.8.0/24 is not one of the tunnel's networks";
  // Key 8's refusal is of the same kind as key 7's, so it is counted rather than written.
  EXPECT_EQ(logged(), (std::vector<std::string>{first, "holding " + direct_key.substr(0, 10) + " at direct"}));
  log_pending_counts(*log_);
  EXPECT_EQ(logged().back(), first + " ... and 1 more like it");
  ASSERT_EQ(applied_.size(), 1u) << "the server keeps both its networks: neither is carried exactly";
  EXPECT_EQ(applied_[0].public_key, key_bytes(9));
  // The held peer gets exactly the /27 it asked for.
  EXPECT_EQ(applied_[0].allowed_ips, std::optional<std::vector<Ipv4Net>>({net("203.0.113.96/27")}));
}

// An answer advising `count` peers with keys no earlier poll used, each with a network outside the
// tunnel's.
std::string fresh_out_of_range_peers(int poll, int count) {
  std::string peers;
  for (int i = 0; i < count; ++i) {
    KeyBytes key{};
    key[0] = static_cast<std::uint8_t>(i & 0xFF);
    key[1] = static_cast<std::uint8_t>(i >> 8);
    // Byte 2 carries the poll number, so no key repeats from one poll to the next.
    key[2] = static_cast<std::uint8_t>(poll);
    key[31] = 0x66;
    peers += (i > 0 ? "," : "") + std::string(R"({"public_key":")") + encode_key(key) +
             R"(","endpoint":"203.0.113.9:51820","allowed_ips":["8.8.8.0/24"]})";
  }
  // A poll_after_ms of 1 with no exchange time is raised to one second, so turns one second apart
  // each poll.
  return R"({"poll_after_ms":1,"peers":[)" + peers + "]}";
}

TEST_F(DirectPathsTurn, ACoordinatorThatAdvisesNewPeersAtEveryPollWritesOneLinePerKindAndTheirCount) {
  constexpr int polls = 20;
  for (int poll = 0; poll < polls; ++poll) {
    coordinator_.replace_advice(fresh_out_of_range_peers(poll, 300));
    ASSERT_TRUE(turn(std::chrono::seconds(3 + poll)).has_value());
    ASSERT_EQ(coordinator_.requests().size(), 1u) << "asked at every turn";
  }
  const auto lines = logged();
  // Each poll advises 300 peers: 256 are looked at and refused for the network, and the 44 past
  // the limit are refused together. Over 20 polls that makes 20 x 256 = 5,120 network refusals.
  ASSERT_EQ(lines.size(), 2u) << "5,120 refusals and 20 refusals of the rest";
  EXPECT_TRUE(lines[0].ends_with(" - 8.8.8.0/24 is not one of the tunnel's networks")) << lines[0];
  // 300 - 256 = 44, the same line at every poll.
  EXPECT_EQ(lines[1], "refused 44 more advised peer(s) - at most 256 are held at once");

  log_pending_counts(*log_);
  // 5,120 refusals minus the one written leaves 5,119 counted.
  EXPECT_EQ(logged(), (std::vector<std::string>{lines[0], lines[1], lines[0] + " ... and 5,119 more like it"}))
      << "the refusal of the rest was the same at every poll: never written again, never counted";
  // Two written lines plus the count line keep the log small.
  EXPECT_LT(std::filesystem::file_size(folder_ / "log.txt"), 400u);
}

TEST_F(DirectPathsTurn, ANoteIsWrittenAgainOnceAPollWentWithoutIt) {
  const std::string refused_note = "refused " + key_text(7).substr(0, 10) + " - 8.8.8.0/24 is not one of the tunnel's networks";
  // poll_after_ms 1, raised to one second, so the turns at 3, 4, 5 and 6 s each poll.
  const std::string refused = R"({"poll_after_ms":1,"peers":[{"public_key":")" + key_text(7) +
                              R"(","endpoint":"203.0.113.7:1","allowed_ips":["8.8.8.0/24"]}]})";
  coordinator_.replace_advice(refused);
  ASSERT_TRUE(turn(3s).has_value());
  // At 4 s the note repeats the poll just before it, so it is neither written nor counted.
  ASSERT_TRUE(turn(4s).has_value());
  EXPECT_EQ(logged(), std::vector<std::string>{refused_note});

  coordinator_.replace_advice(R"({"poll_after_ms":1})");
  // A poll that does not give the note.
  ASSERT_TRUE(turn(5s).has_value());
  coordinator_.replace_advice(refused);
  // After that gap, the repeated note counts toward its run instead of being skipped, but it is
  // still not written. The flush below reports the one.
  ASSERT_TRUE(turn(6s).has_value());
  EXPECT_EQ(logged(), std::vector<std::string>{refused_note}) << "counted in the run that goes on";
  log_pending_counts(*log_);
  EXPECT_EQ(logged(), (std::vector<std::string>{refused_note, refused_note + " ... and 1 more like it"}));
}

TEST_F(DirectPathsTurn, ANetworkAdvisedToASecondPeerAtEveryPollIsRefusedInOneLineAndNeverReachesTheDriver) {
  held_direct_peer();
  const std::string second = key_text(8);
  // The newcomer first: the network is still its holder's.
  coordinator_.advise(R"({"poll_after_ms":1,"peers":[{"public_key":")" + second +
                      R"(","endpoint":"203.0.113.8:51820","allowed_ips":["203.0.113.64/26"]},{"public_key":")" +
                      direct_key +
                      R"(","endpoint":"203.0.113.9:51820","keepalive":25,"allowed_ips":["203.0.113.64/26"]}]})");
  // At every poll the second peer's claim on the /26 is refused, because direct_key carries that
  // network. The holder is set again with its endpoint and keepalive but with allowed_ips left
  // unset, since its network does not change.
  for (int poll = 0; poll < 4; ++poll) {
    applied_.clear();
    ASSERT_TRUE(turn(std::chrono::seconds(3 + poll)).has_value());
    ASSERT_EQ(coordinator_.requests().size(), static_cast<std::size_t>(poll + 1)) << "asked at every turn";
    // Only the holder, given its endpoint and keepalive again and left with the network it has.
    ASSERT_EQ(applied_.size(), 1u) << "poll " << poll;
    EXPECT_EQ(applied_[0].public_key, key_bytes(9));
    EXPECT_EQ(applied_[0].allowed_ips, std::nullopt);
  }
  const std::string refused = "refused " + second.substr(0, 10) + " - 203.0.113.64/26 is carried by " +
                              direct_key.substr(0, 10);
  // The refusal names the peer that carries the network.
  EXPECT_EQ(logged(), std::vector<std::string>{refused});
  log_pending_counts(*log_);
  EXPECT_EQ(logged(), std::vector<std::string>{refused})
      << "the same note at every poll: never written again, never counted";
  EXPECT_EQ(state_.held.size(), 1u);
  // The server keeps only the /24 the whole time.
  EXPECT_EQ(state_.server_networks, std::vector<Ipv4Net>{net("203.0.113.0/24")});
}

// Each case runs one turn with its own log, coordinator and state, so one case's notes cannot
// satisfy another case's search.
TEST(DirectPathsTurnText, TheCoordinatorsTextsReachTheLogEscaped) {
  struct Case {
    const char* what;
    std::string peer;    // one advised peer, as JSON
    std::string logged;  // the note as the log holds it
  };
  const std::string k7 = key_text(7);
  const Case cases[] = {
      {"ESC and BEL in an endpoint",
       R"({"public_key":")" + k7 + R"(","endpoint":"1.2.3.4:5\u001b[2J\u001b]0;owned\u0007"})",
       "refused " + k7.substr(0, 10) + " at 1.2.3.4:5\\x1b[2J\\x1b]0;owned\\x07"},
      {"NUL in an endpoint", R"({"public_key":")" + k7 + R"(","endpoint":"1.2.3.4:5\u0000\u001b[31mRED"})",
       "refused " + k7.substr(0, 10) + " at 1.2.3.4:5\\x00\\x1b[31mRED"},
      {"DEL in an advised network",
       R"({"public_key":")" + k7 + R"(","endpoint":"203.0.113.7:1","allowed_ips":["203.0.113.64/26\u007f"]})",
       "refused " + k7.substr(0, 10) + " - 203.0.113.64/26\\x7f is not an IPv4 prefix"},
      {"a C1 control in a key", R"({"public_key":"\u009b31mkey","endpoint":"203.0.113.7:1"})",
       "refused advice for \\u009b31mkey: not a key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir folder;
    auto log = open_log(folder / "log.txt");
    PathCoordinator coordinator;
    coordinator.advise(R"({"peers":[)" + c.peer + "]}");
    PathState state = new_path_state(server_key, {net("203.0.113.0/24"), net("203.0.113.64/26")});
    const Clock::time_point start = Clock::now();
    // due equals the turn's start, so the single turn polls at once.
    Clock::time_point due = start;
    bool silenced = false;
    PathSeam seam;
    seam.log = log.get();
    seam.bounds.whole = 10s;
    seam.own_networks = [] { return std::vector<Ipv4Net>{net("192.0.2.0/24")}; };
    DriverReport report;
    report.peers = {reported_peer(1)};
    const CoordinatorLink link{parse_socket_address(coordinator.address()).value(), due, silenced};
    // The profile pointer is null here, and the turn still completes.
    ASSERT_TRUE(run_direct_paths(state, link, nullptr, report, PathTurn{start, 0, pc_key}, seam).has_value());
    const std::string text = testing::read_text(folder / "log.txt");
    // The note is matched between the space after the time stamp and the line's end.
    EXPECT_NE(text.find(" " + c.logged + "\n"), std::string::npos) << text;
    for (const char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte);
    }
  }
}

// pc_public_key finds the profile by id and encodes the public key of its stored private key. A
// key that does not parse, no key at all, or no such profile each give "".
TEST(PcPublicKey, IsTheStoredPrivateKeysPublicKeyOrEmpty) {
  const PrivateKey key = new_private_key().value();
  std::vector<ProfileState> profiles(3);
  profiles[0].id = "00000001";
  profiles[0].private_key = Secret(std::string_view("not a key"));
  profiles[1].id = "00000002";
  profiles[1].private_key = encode_private_key(key);
  profiles[2].id = "00000003";
  EXPECT_EQ(pc_public_key(profiles, "00000002"), encode_key(public_key_of(key)));
  EXPECT_EQ(pc_public_key(profiles, "00000001"), "");
  EXPECT_EQ(pc_public_key(profiles, "00000003"), "") << "no key made yet";
  EXPECT_EQ(pc_public_key(profiles, "00000004"), "") << "the profile is gone";
}

// The due time is the latest of three: the asked time, 20 exchange lengths after the turn's start,
// and one second after it. A negative exchange counts as zero. For example, with 1500 ms asked and
// a 100-ms exchange, 20 x 100 = 2000 ms beats 1500.
TEST(PacedPollDue, IsTwentyExchangesAfterTheTurnAndNeverUnderASecond) {
  using std::chrono::milliseconds;
  const Clock::time_point turn_start = Clock::now();
  const struct Case {
    milliseconds asked;     // the advice's delay, or the retry, from the turn's start
    milliseconds exchange;  // how long the exchange held the engine
    milliseconds due;       // from the turn's start
  } cases[] = {
      {milliseconds(1), milliseconds(0), 1000ms},                // poll_after_ms 1 from a quick coordinator
      {milliseconds(1), milliseconds(2800), 56'000ms},            // ...from one that holds its answers 2.8 s
      {milliseconds(1500), milliseconds(10), 1500ms},             // a quick exchange keeps the advised delay
      {milliseconds(1500), milliseconds(100), 2000ms},
      {30'000ms, milliseconds(3000), 60'000ms},                   // a poll given up at its 3-s bound
      {30'000ms, milliseconds(1000), 30'000ms},
      {600'000ms, milliseconds(2800), 600'000ms},                 // a long delay is kept
      {milliseconds(1), milliseconds(-5), 1000ms},                // a clock that went back counts as nothing
  };
  for (const Case& c : cases) {
    // Both times are measured from the same turn_start, so each case's due is an offset from it.
    EXPECT_EQ(paced_poll_due(turn_start, turn_start + c.asked, c.exchange), turn_start + c.due)
        << c.asked.count() << " ms asked, " << c.exchange.count() << " ms exchange";
  }
}

// Unlike the direct test above, this one paces through a whole turn, with the exchange measured by
// the fixture's stepping clock.
TEST_F(DirectPathsTurn, TheNextPollIsPacedByHowLongTheExchangeHeldTheEngine) {
  using std::chrono::milliseconds;
  const struct Case {
    CoordinatorAnswer answer;
    milliseconds exchange;
    milliseconds due;  // from the polling turn
  } cases[] = {
      {{.body = R"({"poll_after_ms":1})"}, milliseconds(2800), 56'000ms},
      {{.body = R"({"poll_after_ms":1})"}, milliseconds(0), 1000ms},
      {{.body = R"({"poll_after_ms":5000})"}, milliseconds(100), 5000ms},
      {{.status = 503}, milliseconds(2900), 58'000ms},
      {{.body = "not an advice"}, milliseconds(10), 30'000ms},
  };
  // Each case polls 100 s after the last, past any due time set before, and due_ is reset to the
  // turn so that the turn polls.
  std::chrono::seconds at{3};
  for (const Case& c : cases) {
    // The coordinator is given this single answer for the case.
    coordinator_.reset({c.answer});
    // The fixture clock moves on by this much per reading, so the turn measures the exchange as
    // this long.
    exchange_length_ = c.exchange;
    due_ = start_ + at;
    ASSERT_TRUE(turn(at).has_value());
    EXPECT_EQ(coordinator_.requests().size(), 1u) << c.answer.status << " " << c.answer.body;
    // A 503 is paced like any answer: 20 x 2.9 s = 58 s beats the 30-s retry. An answer that is no
    // advice keeps the 30-s retry over 20 x 10 ms.
    EXPECT_EQ(due_, start_ + at + c.due) << c.answer.status << " " << c.answer.body;
    at += std::chrono::seconds(100);
  }
}

TEST_F(DirectPathsTurn, AnAnswerCutAtItsSizeLimitIsSaidToBeTooLong) {
  // The pad alone is kMaxAnswerBody bytes, so the whole answer goes past the limit and reading
  // stops there.
  coordinator_.advise(R"({"peers":[],"pad":")" + std::string(kMaxAnswerBody, 'x') + R"("})");
  silenced_ = true;
  ASSERT_TRUE(turn(3s).has_value());
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "the coordinator's answer: longer than 10485760 bytes, the most that is read"}));
  EXPECT_FALSE(silenced_) << "it did answer";
  // The too-long answer is treated like any answer that is no advice: a retry 30 s later.
  EXPECT_EQ(due_, start_ + 33s);
  EXPECT_TRUE(applied_.empty());
}

TEST_F(DirectPathsTurn, AfterTheDriverRefusesAChangeTheNextAdviceHandsEveryNetworkAgain) {
  held_direct_peer();
  // poll_after_ms 1000 with a zero exchange, so the turns at 3, 4, 5 and 6 s each poll.
  coordinator_.advise(advice_for_direct_peer(1000));
  // Unchanged advice leaves the networks to the driver...
  ASSERT_TRUE(turn(3s).has_value());
  ASSERT_EQ(applied_.size(), 1u);
  // The advised network is the one the held peer already has, so the spec leaves allowed_ips unset
  // and sets only the endpoint and keepalive.
  EXPECT_EQ(applied_[0].allowed_ips, std::nullopt);
  EXPECT_EQ(applied_[0].keepalive, std::optional<std::uint16_t>(25));

  // ...until the driver refuses a change: what it carries is then in doubt.
  applied_.clear();
  refuse_from_ = 1;
  // The driver refuses this turn's only change, and the turn fails.
  ASSERT_FALSE(turn(4s).has_value());
  refuse_from_.reset();
  applied_.clear();
  ASSERT_TRUE(turn(5s).has_value());
  ASSERT_EQ(applied_.size(), 1u);
  // After the refusal, the held peer's network is handed in full once more.
  EXPECT_EQ(applied_[0].allowed_ips, std::optional<std::vector<Ipv4Net>>({net("203.0.113.64/26")}));

  applied_.clear();
  ASSERT_TRUE(turn(6s).has_value());
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].allowed_ips, std::nullopt) << "handed in full once, left to the driver again";
}

}  // namespace
}  // namespace vornik
