// How fast the pipe messages are read and written: the service reads one request and writes one
// response (with the caller's whole status) for every line.
#include <benchmark/benchmark.h>

#include "request.h"
#include "response.h"
#include "status_sample.h"

namespace vornik {
namespace {

void read_request_sign_in(benchmark::State& state) {
  const std::string line =
      write_request({Request::EditIdentity{"0a1b2c3d", "https://acme.vpn.example.com", "ann.lee",
                                           Secret(std::string_view("correct horse battery staple")), "Home"}});
  for (auto _ : state) {
    auto request = read_request(line);
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(read_request_sign_in);

void read_request_status(benchmark::State& state) {
  const std::string line = R"({"op":"status"})";
  for (auto _ : state) {
    auto request = read_request(line);
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(read_request_status);

// A status of 10 profiles and 20 sites, as the service sends after every request.
void write_response_busy(benchmark::State& state) {
  const Response response{Response::Ok{sample::busy_status(), Note{"Profile {name} added.", "profile_added", {{"name", "Home"}}}}};
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = write_response(response);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["bytes_per_line"] = static_cast<double>(size);
}
BENCHMARK(write_response_busy);

void read_response_busy(benchmark::State& state) {
  const std::string line = write_response({Response::Ok{sample::busy_status(), std::nullopt}});
  for (auto _ : state) {
    auto response = read_response(line);
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(read_response_busy);

}  // namespace
}  // namespace vornik
