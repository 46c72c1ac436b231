#pragma once

namespace vornik {

// The systemd service (`--service`): SIGTERM only sets the stop flag; systemd hears "ready" at
// once and "stopping" when the engine has returned. Gives the exit code, 0.
int run_service();

// The engine in the foreground (`--console`), with a stop flag that nothing sets and no signal
// handler: it runs until the process is ended. Gives 0 should the engine ever return.
int run_console();

}  // namespace vornik
