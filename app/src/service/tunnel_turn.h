#pragma once

#include "service/engine.h"

namespace vornik {

// One turn's work on the running tunnel, with the engine lock held and `now` taken once: the
// profile refresh when due (a rebuild when it changed in a member that counts), the route check
// when due, and the driver's report every turn. A failure is logged as "the tunnel: {}" and
// becomes the shown message; the same report failure in turn after turn is logged once. A failure
// of the route check or of the report is taken back from the status when that check next passes.
// A report that shows the adapter gone (read every turn, and after a failed route check) closes
// the tunnel ("the tunnel was lost: {}") and arms the connect retry.
void tunnel_turn(Engine& engine, MonotonicClock::time_point now);

}  // namespace vornik
