/*
 * Lists the top-level windows of an X display as plain TopWindow records and sends windows the
 * close request. XDesktop opens its own Xlib connection in the constructor and installs an error
 * handler that silently drops errors on that connection while forwarding others. The destructor
 * restores the earlier handler and closes the connection. The handler and its connection live in
 * file-level variables shared by every XDesktop. window_of builds on top_windows, and ask_to_close
 * works from a window id taken from either.
 */
#include "x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vornik::testing {

namespace {

Display* as_display(void* display) { return static_cast<Display*>(display); }

// A window may go between listing it and reading it: errors on this connection are ignored, those
// on any other (GTK's own in the test process) go to the handler that was there before.
Display* own_display = nullptr;
XErrorHandler earlier_handler = nullptr;

int ignore_own_errors(Display* display, XErrorEvent* error) {
  // Returning 0 makes Xlib ignore the error; with no earlier handler, every error is dropped.
  if (display == own_display || earlier_handler == nullptr) return 0;
  return earlier_handler(display, error);
}

// A window property of 8-bit items as text, or of 32-bit items as its first number.
std::optional<std::string> text_property(Display* display, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so up to 16384 bytes of text are read and longer values
  // are cut.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actual, &format,
                         &items, &left, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  // Only an exact type match with 8-bit items becomes text; anything else gives nullopt.
  if (data != nullptr && actual == type && format == 8) text = std::string(reinterpret_cast<char*>(data), items);
  if (data != nullptr) XFree(data);
  return text;
}

long number_property(Display* display, Window window, const char* name) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  long value = 0;
  // Xlib hands format-32 items to the client as long, which is why the read below takes a long; a
  // missing or malformed property gives 0.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &actual,
                         &format, &items, &left, &data) == Success &&
      data != nullptr && format == 32 && items == 1) {
    value = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

}  // namespace

XDesktop::XDesktop(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  // Must be set before the handler goes in, so that errors on this connection are already
  // recognised.
  own_display = as_display(display_);
  earlier_handler = XSetErrorHandler(ignore_own_errors);
}

XDesktop::~XDesktop() {
  XSetErrorHandler(earlier_handler);
  own_display = nullptr;
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

std::vector<TopWindow> XDesktop::top_windows() {
  std::vector<TopWindow> windows;
  Display* display = as_display(display_);
  if (display == nullptr) return windows;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Returns 0 on failure; the children come bottom-most first in stacking order.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return windows;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (unsigned int i = 0; i < count; ++i) {
    TopWindow w;
    w.id = children[i];
    XWindowAttributes attributes{};
    // The error from reading a destroyed window is swallowed by ignore_own_errors.
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;  // gone meanwhile
    w.viewable = attributes.map_state == IsViewable;
    w.width = attributes.width;
    w.height = attributes.height;
    w.pid = number_property(display, children[i], "_NET_WM_PID");
    // value_or evaluates its argument first, so WM_NAME is read even when _NET_WM_NAME exists.
    w.title = text_property(display, children[i], "_NET_WM_NAME", utf8)
                  .value_or(text_property(display, children[i], "WM_NAME", XA_STRING).value_or(""));
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint) != 0) {
      if (hint.res_name != nullptr) w.instance_name = hint.res_name;
      if (hint.res_class != nullptr) w.class_name = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    windows.push_back(std::move(w));
  }
  if (children != nullptr) XFree(children);
  return windows;
}

std::optional<TopWindow> XDesktop::window_of(long pid, const std::string& title) {
  std::optional<TopWindow> largest;
  for (TopWindow& w : top_windows()) {
    if (w.pid != pid || w.title != title) continue;
    // An unmapped 1x1 window loses to an 800x600 one of the same pid and title; on equal areas the
    // first listed stays.
    if (!largest || w.width * w.height > largest->width * largest->height) largest = std::move(w);
  }
  return largest;
}

bool XDesktop::ask_to_close(unsigned long id) {
  Display* display = as_display(display_);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // The result only tells whether the request was queued, not whether the window closes; XFlush
  // then sends it without waiting for a later call.
  const bool sent = XSendEvent(display, id, False, NoEventMask, &event) != 0;
  XFlush(display);
  return sent;
}

}  // namespace vornik::testing
