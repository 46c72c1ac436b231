#include "os/os_error.h"

#include <cstring>

namespace vornik::os {

std::string os_message(int error_number) {
  // strerrordesc_np is thread-safe and always English, unlike strerror.
  const char* text = strerrordesc_np(error_number);
  std::string message = text != nullptr ? text : "Unknown error " + std::to_string(error_number);
  return message + " (os error " + std::to_string(error_number) + ")";
}

std::string os_failure(std::string_view step, int error_number) {
  return std::string(step) + ": " + os_message(error_number);
}

}  // namespace vornik::os
