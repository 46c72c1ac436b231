#include "os/os_error.h"

#include <cstring>

namespace vornik {

std::string os_error_text(int code) {
  char buffer[256] = {};
  // The GNU strerror_r gives back a pointer that may or may not be the buffer.
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vornik
