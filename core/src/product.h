#pragma once

#include <string_view>

namespace vornik {

// The product's fixed identity, set at build time.
inline constexpr std::string_view product_name = "Vornik VPN";
inline constexpr std::string_view product_version = VORNIK_VERSION;
inline constexpr std::string_view product_build = VORNIK_BUILD;

// "0.9.2 (81bd5a66)": the version as the status and the log show it.
std::string_view version_with_build();

}  // namespace vornik
