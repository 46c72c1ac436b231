#pragma once

// A private desktop for one window test: an X server (Xvfb) on a display number it picks itself,
// and a D-Bus session bus of its own. Both end with the value, also when the test fails.

#include <sys/types.h>

#include <string>

namespace vornik::testing {

class DesktopSession {
 public:
  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ready() const { return !display_.empty() && !bus_address_.empty(); }
  const std::string& display() const { return display_; }          // ":N"
  const std::string& bus_address() const { return bus_address_; }  // for DBUS_SESSION_BUS_ADDRESS

 private:
  pid_t x_server_ = -1;
  pid_t bus_ = -1;
  std::string display_;
  std::string bus_address_;
};

}  // namespace vornik::testing
