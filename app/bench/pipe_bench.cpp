// Round trips of `status` over the service's local socket, with 10 profiles stored: one connection
// reused for every request, and a new connection per request as the window makes them. Prints the
// round trips per second and the median latency of one round trip.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "os/line_reader.h"
#include "os/local_socket.h"
#include "service/engine.h"
#include "service/log_writer.h"
#include "service/pipe_server.h"
#include "window/pipe_client.h"

namespace vornik {
namespace {

// Set once by start_service and read by both benchmarks and by main, which deletes bench_folder
// after the runs.
std::filesystem::path bench_folder;
std::filesystem::path bench_socket;

// The service's door in this process, over an engine that holds 10 profiles.
void start_service() {
  char pattern[] = "/tmp/vornik-pipe-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in pattern in place and creates the folder; the socket path and
  // the state folder are placed under it.
  bench_folder = ::mkdtemp(pattern);
  bench_socket = bench_folder / "run" / "vornik-vpn.sock";
  ::setenv("STATE_DIRECTORY", (bench_folder / "state").c_str(), 1);

  auto shared = std::make_shared<SharedEngine>();
  Engine& engine = shared->engine;
  engine.log = std::make_shared<LogWriter>();
  engine.state.version = 2;
  for (int i = 0; i < 10; ++i) {
    ProfileState p;
    p.id = "0000000" + std::to_string(i);
    p.label = "Profile " + std::to_string(i);
    p.typed = "vpn" + std::to_string(i) + ".example.com";
    p.server = "https://" + p.typed;
    p.username = "user" + std::to_string(i);
    p.token = Secret(std::string(40, 't'));
    p.owner_sid = i % 2 == 0 ? "S-1-22-1-0" : "";
    p.last_used_at = 1'800'000'000;
    p.last_connected_at = i % 3 == 0 ? 0 : 1'700'000'000;
    p.last_sites = 3;
    engine.state.profiles.push_back(std::move(p));
  }
  // Must match an id made in the loop: "0000000" + "3" gives 00000003, profile 3.
  engine.state.current = "00000003";

  // The server runs on a detached thread until the process ends; the loop then polls until it
  // accepts a connection, up to 500 tries with a 10 ms pause each, and returns quietly if none
  // succeeds, leaving the benchmarks to skip.
  std::thread(serve_pipe, bench_socket, pipe_request_handler(shared), engine.log).detach();
  for (int i = 0; i < 500; ++i) {
    if (os::connect_local(bench_socket, std::chrono::milliseconds(100))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// One item per iteration gives round trips per second. nth_element reorders micros so the middle
// index holds what a full sort would put there: with 4 samples that is index 2, the higher of the
// two middle ones.
void report(benchmark::State& state, std::vector<double>& micros) {
  state.SetItemsProcessed(state.iterations());
  if (micros.empty()) return;
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
}

void StatusOnOneConnection(benchmark::State& state) {
  auto connection = os::connect_local(bench_socket, std::chrono::milliseconds(2000));
  if (!connection) {
    state.SkipWithError("no connection");
    return;
  }
  // Kept for the whole run so that bytes read past a reply's line feed stay buffered for the next
  // read.
  os::LineReader reader(connection->get(), 65536);
  // Built once; each iteration sends the same status request as one line.
  const std::string request = write_request(Request{Request::Status{}}) + "\n";
  std::string answer;
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Any failure, or an empty answer at end of input, stops the run; read_line keeps the line
    // feed, so a real reply is never empty.
    if (!os::write_all(connection->get(), request) || !reader.read_line(answer) || answer.empty()) {
      state.SkipWithError("exchange failed");
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(answer);
  }
  // Size of the last answer, line feed included.
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
  report(state, micros);
}
BENCHMARK(StatusOnOneConnection)->UseRealTime();

void StatusOnANewConnectionEach(benchmark::State& state) {
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Each call opens and drops a connection of its own, so connection setup is inside every timed
    // sample.
    auto answer = ask_service_at(bench_socket, Request{Request::Status{}});
    // Ten profiles must come back, matching what start_service stored.
    if (!answer || !answer->ok || answer->status.profiles.size() != 10) {
      state.SkipWithError("ask_service failed");
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(answer);
  }
  report(state, micros);
}
BENCHMARK(StatusOnANewConnectionEach)->UseRealTime();

}  // namespace
}  // namespace vornik

int main(int argc, char** argv) {
  // The service must be listening before any benchmark runs.
  vornik::start_service();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing.
  std::filesystem::remove_all(vornik::bench_folder, ec);
  return 0;
}
