// Whatever the bytes, the lossy reading is well-formed UTF-8 and leaves well-formed text as it is.
#include "utf8_lossy.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = vornik::utf8_lossy(bytes);
  if (!vornik::is_utf8(text)) std::abort();
  if (vornik::is_utf8(bytes) && text != bytes) std::abort();
  return 0;
}
