#pragma once

// The desktop's view of the top-level windows on a private X server, read with Xlib as a window
// manager or a task bar reads them, and the close request a window manager sends when a person
// presses a window's close button.

#include <optional>
#include <string>
#include <vector>

namespace vornik::testing {

struct TopWindow {
  unsigned long id = 0;
  long pid = 0;                // _NET_WM_PID
  std::string title;           // _NET_WM_NAME, else WM_NAME
  std::string instance_name;   // WM_CLASS, its first part
  std::string class_name;      // WM_CLASS, its second part
  bool viewable = false;       // mapped, so shown
  int width = 0;
  int height = 0;
};

class XDesktop {
 public:
  explicit XDesktop(const std::string& display);
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  bool connected() const { return display_ != nullptr; }
  // The children of the root window.
  std::vector<TopWindow> top_windows();
  // The largest top-level window of the process with this title (GTK also keeps a small unmapped
  // window of its own per process).
  std::optional<TopWindow> window_of(long pid, const std::string& title);
  // WM_DELETE_WINDOW, as a window manager sends it for the close button.
  bool ask_to_close(unsigned long id);

 private:
  void* display_ = nullptr;
};

}  // namespace vornik::testing
