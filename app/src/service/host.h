#pragma once

namespace vornik {

// The systemd service (`--service`): SIGTERM only sets the stop flag; systemd hears "ready" at
// once and "stopping" when the engine has returned. Started other than by systemd (no
// notification socket) it ends at once, silently. Gives the exit code 0, also when another engine
// already serves the window's socket (the engine then logs its refusal and does not start).
int run_service();

// The engine in the foreground (`--console`), with a stop flag that nothing sets and no signal
// handler: it runs until the process is ended. Gives 1 at once when another engine already serves
// the window's socket.
int run_console();

}  // namespace vornik
