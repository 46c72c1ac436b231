/*
 * Gives the build-time version and build joined into one constant text.
 */
#include "product.h"

namespace vornik {

std::string_view version_with_build() {
  static constexpr std::string_view text = VORNIK_VERSION " (" VORNIK_BUILD ")";
  return text;
}

}  // namespace vornik
