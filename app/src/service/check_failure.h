// A failure that one of the running tunnel's checks (the route check, the driver's report) shows
// lasts as long as that check fails: once the same check passes again, its message is taken back.
// A message that something else has shown since stays.
#pragma once

#include <optional>
#include <string_view>

#include "said.h"
#include "service/engine.h"

namespace vornik {

// Shows `failure` for the tunnel's profile and remembers it as the one this check showed.
void show_check_failure(std::optional<ShownMessage>& shown, std::optional<Said>& shown_by_check,
                        std::string_view profile_id, Said failure);

// The check passed: its failure, when it is still the shown message for the same profile, is
// cleared; the check has shown nothing from here on.
void check_passed(std::optional<ShownMessage>& shown, std::optional<Said>& shown_by_check,
                  std::string_view profile_id);

}  // namespace vornik
