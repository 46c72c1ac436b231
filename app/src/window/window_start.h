#pragma once

namespace vornik {

// The window process: the context, the window `main` with its page, the tray, then the event loop
// until the tray's quit item. Gives the process's exit code: 0, or 101 when the context could not
// be built.
int run_window(int argc, char** argv);

}  // namespace vornik
