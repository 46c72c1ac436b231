#pragma once

namespace vornik {

// The window process: the context, the window `main` with its page, the tray, then the event loop
// until the tray's quit item (or, while no tray host shows the icon, until the window is closed).
// `program` is the command line's first element; every later argument is ignored. Gives the
// process's exit code: 0, or 101 when the context could not be built.
int run_window(const char* program);

}  // namespace vornik
