#pragma once

// The language the web view reports to the page: that of the window process's messages locale.

#include <string>
#include <string_view>

namespace vornik {

// The language tag of a messages locale in the C library's order of precedence: LC_ALL, then
// LC_MESSAGES, then LANG, the first one set and not empty. "id_ID.UTF-8" gives "id-ID"; the
// codeset and modifier are dropped. No locale, "C" or "POSIX" give "en-US".
std::string page_language(std::string_view lc_all, std::string_view lc_messages, std::string_view lang);

// The same for this process's environment.
std::string page_language_from_environment();

}  // namespace vornik
