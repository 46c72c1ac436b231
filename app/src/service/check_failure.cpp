/*
 * Ties a failure that a check shows to that check, so the check passing clears it only if nothing
 * has replaced it since.
 */
#include "service/check_failure.h"

#include <string>
#include <utility>

namespace vornik {

void show_check_failure(std::optional<ShownMessage>& shown, std::optional<Said>& shown_by_check,
                        std::string_view profile_id, Said failure) {
  shown_by_check = failure;
  shown = ShownMessage{std::string(profile_id), std::move(failure)};
}

void check_passed(std::optional<ShownMessage>& shown, std::optional<Said>& shown_by_check,
                  std::string_view profile_id) {
  // A message for another profile, or any newer one, stays shown.
  if (shown_by_check && shown && shown->profile_id == profile_id && shown->said == *shown_by_check) shown.reset();
  shown_by_check.reset();
}

}  // namespace vornik
