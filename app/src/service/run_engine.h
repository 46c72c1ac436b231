#pragma once

#include <atomic>
#include <expected>
#include <string>

#include "service/engine.h"

namespace vornik {

// The service's engine on the calling thread: prepares the data folder and the log, claims the
// window's socket, removes what an interrupted save left behind, loads the state, starts the
// window's listener and turns once a second (writing the counts of repeated lines that are due)
// until `stop_flag` is set; then takes the tunnel down, saves, writes every pending count and logs
// "stopped". When another engine already answers on the socket it logs that and
// gives the sentence back at once, having touched neither the socket nor the state.
std::expected<void, std::string> run_engine(const std::atomic<bool>& stop_flag);

// One turn's work, with the engine lock held and `now` taken once for every deadline: first the
// state is saved again when the last save failed; then, without a tunnel, a pending connect attempt
// once it is due, dropped when the person no longer wants to be connected; with one, keeping it
// healthy.
void engine_turn(Engine& engine, MonotonicClock::time_point now);

// The end of the run, with the engine lock held: the tunnel goes with "the service stopped" and
// the state is saved, tunnel or not.
void stop_engine(Engine& engine);

}  // namespace vornik
