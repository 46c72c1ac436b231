// The account and profile operations are not part of this build yet. Until they are, each looks its
// profile up as the real one does first, then answers with a plain failure and changes nothing; the
// access rule in front of them is already in force.

#include "service/account_operations.h"
#include "service/profile_operations.h"

namespace vornik {

namespace {

Outcome not_built(std::string_view operation) {
  return Outcome::failed(said_from_english("this build of the service cannot carry out " + std::string(operation) + " yet"));
}

// The profile an operation works on must exist; only then does the missing operation fail.
Outcome not_built_for(Engine& engine, std::string_view id, std::string_view operation) {
  auto profile = find_profile_or_said(engine.state.profiles, id);
  if (!profile) return Outcome::failed(std::move(profile.error()));
  return not_built(operation);
}

}  // namespace

std::expected<ProfileState*, Said> find_profile_or_said(std::vector<ProfileState>& profiles, std::string_view id) {
  if (ProfileState* profile = find_profile(profiles, id)) return profile;
  return std::unexpected(said_from_str(english_of("profile_not_found")));
}

Outcome sign_in_new_profile(Engine&, const Caller&, std::string_view, std::string_view, const Secret&, std::string_view) {
  return not_built("sign-in");
}

Outcome handle_sign_in_again(Engine& engine, const Caller&, std::string_view id, const Secret&) {
  return not_built_for(engine, id, "sign-in-again");
}

Outcome change_password(Engine& engine, const Caller&, const Secret&, const Secret&) {
  return not_built_for(engine, engine.state.current, "change-password");
}

Outcome handle_sign_out_profile(Engine& engine, const Caller&, std::string_view id) {
  return not_built_for(engine, id, "sign-out");
}

Outcome handle_rename_profile(Engine& engine, const Caller&, std::string_view id, std::string_view) {
  return not_built_for(engine, id, "rename-profile");
}

Outcome handle_edit_identity(Engine& engine, const Caller&, std::string_view id, std::string_view, std::string_view,
                             const Secret&, std::string_view) {
  return not_built_for(engine, id, "edit-identity");
}

Outcome handle_delete_profile(Engine& engine, const Caller&, std::string_view id, bool) {
  return not_built_for(engine, id, "delete-profile");
}

Outcome handle_sign_in_and_delete(Engine& engine, const Caller&, std::string_view id, const Secret&) {
  return not_built_for(engine, id, "sign-in-and-delete");
}

}  // namespace vornik
