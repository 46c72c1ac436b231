// Any line either reads as a response or is refused; a response that reads is written and read
// back unchanged, and written again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto response = vornik::read_response(line);
  if (!response) {
    if (response.error().empty()) std::abort();
    return 0;
  }
  const std::string text = vornik::write_response(*response);
  auto back = vornik::read_response(text);
  if (!back || !(*back == *response) || vornik::write_response(*back) != text) std::abort();
  return 0;
}
