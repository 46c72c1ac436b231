#pragma once

#include <atomic>

namespace vornik::os {

// From now on SIGTERM (systemd's stop, also at shutdown) only sets `stop_flag`, which must live
// until the process ends. Gives false when the handler could not be installed.
bool set_flag_on_terminate(std::atomic<bool>& stop_flag);

}  // namespace vornik::os
