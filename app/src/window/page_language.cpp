/*
 * Derives the web view's language tag from the locale variables, falling back to en-US.
 */
#include "window/page_language.h"

#include <cstdlib>

namespace vornik {

namespace {

constexpr std::string_view plain_language = "en-US";

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as empty, so it counts the same as one set to "", and the next
  // variable is tried.
  return value != nullptr ? value : "";
}

}  // namespace

std::string page_language(std::string_view lc_all, std::string_view lc_messages, std::string_view lang) {
  std::string_view locale = !lc_all.empty() ? lc_all : !lc_messages.empty() ? lc_messages : lang;
  // Cuts at the codeset or the modifier: "de_DE@euro" becomes "de_DE", then "de-DE" below.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::string(plain_language);
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::string page_language_from_environment() {
  return page_language(environment("LC_ALL"), environment("LC_MESSAGES"), environment("LANG"));
}

}  // namespace vornik
