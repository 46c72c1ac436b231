#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "said.h"

namespace vornik {

// The follow-up question that an error answer may put to the person.
inline constexpr std::string_view ask_none = "";
// The control server did not remove this PC; the person may delete the profile on this PC only.
inline constexpr std::string_view ask_local_only = "local_only";
// The profile holds no sign-in but the PC is still registered; the person may type the password.
inline constexpr std::string_view ask_password = "password";

// What an operation gives the dispatcher: done, with an optional note, or failed, with a said and
// an ask word.
struct Outcome {
  struct Done {
    std::optional<Said> note;
  };
  struct Failed {
    Said said;
    std::string_view ask = ask_none;
  };
  std::variant<Done, Failed> result;

  static Outcome done(std::optional<Said> note = std::nullopt) { return Outcome{Done{std::move(note)}}; }
  static Outcome failed(Said said, std::string_view ask = ask_none) { return Outcome{Failed{std::move(said), ask}}; }
};

}  // namespace vornik
