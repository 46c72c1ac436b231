// Any line either reads as a request or is refused; a request that reads is written and read back
// unchanged, and written again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = vornik::read_request(line);
  if (!request) {
    if (request.error().empty()) std::abort();
    return 0;
  }
  const std::string text = vornik::write_request(*request);
  auto back = vornik::read_request(text);
  if (!back || !(*back == *request) || vornik::write_request(*back) != text) std::abort();
  return 0;
}
