#pragma once

// What the page learns about the program itself: fixed when the program is built.

#include <string>
#include <string_view>

#include "json/record.h"

namespace vornik {

// The maker's name word, and the copyright line of the program.
inline constexpr std::string_view brand_word = "Vornik";
inline constexpr std::string_view copyright_line = "Copyright \u00A9 2026 Vornik";

struct AppInfo {
  std::string name;
  std::string version;
  std::string build;
  std::string copyright;
  std::string workspace_base;
  std::string brand;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

const json::Record<AppInfo>& json_table(json::tag<AppInfo>);

// The program's own AppInfo.
AppInfo app_info();

// The answer of the `app_info` command: the six members as one compact JSON object.
std::string write_app_info();

}  // namespace vornik
