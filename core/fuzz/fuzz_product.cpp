// Placeholder target so the fuzz build has something to run until the message readers exist.
#include "product.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)data;
  (void)size;
  return vornik::version_with_build().empty() ? 1 : 0;
}
