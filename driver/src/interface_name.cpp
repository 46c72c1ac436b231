/*
 * Maps a UTF-16 adapter name to a Linux interface name, writing exactly one byte for each unit it
 * reads.
 */
#include "interface_name.h"

namespace vornik::driver {

std::optional<std::string> interface_name_for(const WIREGUARD_WCHAR* adapter_name) {
  if (adapter_name == nullptr) return std::nullopt;
  constexpr std::size_t kLongest = 15;
  std::string name;
  // Stops at the terminator or at 15 bytes, so a 20-unit name keeps only its first 15 units, each
  // already mapped.
  for (const WIREGUARD_WCHAR* unit = adapter_name; *unit != 0 && name.size() < kLongest; ++unit) {
    const char32_t c = *unit;
    if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.') {
      name += static_cast<char>(c);
    } else {
      name += '-';
    }
  }
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace vornik::driver
