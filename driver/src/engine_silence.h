// How an adapter's engine that stops answering on its control socket is told from a live one. A
// live wireguard-go answers in well under a millisecond; every wait on it is bounded by
// `answer_within`. One missed answer is a passing failure. After a miss no new exchange is tried
// for `quiet_after_miss` (so that a caller making several calls in a row waits on a silent engine
// once, not once per call), and an engine whose exchanges have all missed for `hung_after` is hung:
// it is ended for good, and the adapter is gone.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace vornik::driver {

struct SilenceBounds {
  std::chrono::milliseconds answer_within{250};
  std::chrono::milliseconds quiet_after_miss{900};
  std::chrono::milliseconds hung_after{3000};
};

inline constexpr SilenceBounds silence_bounds{};

class EngineSilence {
 public:
  using Clock = std::chrono::steady_clock;

  EngineSilence() = default;
  explicit EngineSilence(SilenceBounds bounds) : bounds_(bounds) {}

  // Whether an exchange may be tried at `now`: false right after a miss.
  bool may_ask(Clock::time_point now) const;
  // An exchange went unanswered at `now`; gives whether the engine now counts as hung.
  bool missed(Clock::time_point now);
  // An exchange was answered: the run of misses is over.
  void answered();
  // Whether the engine has missed its last exchange (a run of misses is going on).
  bool silent() const;

 private:
  SilenceBounds bounds_ = silence_bounds;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> first_miss_;  // the start of the current run of misses
  std::optional<Clock::time_point> last_miss_;
};

}  // namespace vornik::driver
