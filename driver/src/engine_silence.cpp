/*
 * Keeps one engine's run of missed answers under a mutex: a miss opens or extends the run, and an
 * answer clears it.
 */
#include "engine_silence.h"

namespace vornik::driver {

bool EngineSilence::may_ask(Clock::time_point now) const {
  const std::lock_guard lock(mutex_);
  return !last_miss_ || now - *last_miss_ >= bounds_.quiet_after_miss;
}

bool EngineSilence::missed(Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  if (!first_miss_) first_miss_ = now;
  last_miss_ = now;
  // Measured from the run's first miss, so with default bounds a miss 3000 ms after the first
  // reports hung.
  return now - *first_miss_ >= bounds_.hung_after;
}

void EngineSilence::answered() {
  const std::lock_guard lock(mutex_);
  first_miss_.reset();
  last_miss_.reset();
}

bool EngineSilence::silent() const {
  const std::lock_guard lock(mutex_);
  return first_miss_.has_value();
}

}  // namespace vornik::driver
