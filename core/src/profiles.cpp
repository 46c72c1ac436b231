/*
 * Keeps the rules for the list of stored profile records: finding records by id or by account,
 * refusing a duplicate account, a full list, or a bad or taken label, and deriving a default label
 * from the server and username. Accounts match when server and username are equal ignoring ASCII
 * case, after the given values are trimmed. Labels clash when their Unicode lower-case forms are
 * equal. The edit functions finish every check before they touch a record, so a refusal leaves the
 * records as they were. edit_steps and delete_steps only return ordered step lists built from
 * flags.
 */
#include "profiles.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

#include "text.h"
#include "workspace_domain.h"

namespace vornik {
namespace {

// Indexed by the numeric value of LastState, so this order must follow the enum's; last_state_word
// and last_state_from_word both rely on it.
constexpr std::array<std::string_view, 5> last_state_words = {"fine", "needs_signin", "disabled",
                                                              "removed", "limit"};

// A refusal with only its kind; the id and label of a duplicate stay empty.
ProfileRefusal refusal(ProfileRefusal::Kind kind) { return ProfileRefusal{kind, {}, {}}; }

// Names the record that already holds the account, so the message can point at it.
ProfileRefusal duplicate_of(const ProfileRecord& other) {
  return ProfileRefusal{ProfileRefusal::Kind::duplicate, other.id, other.label};
}

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control_char(std::string_view text) {
  // Control characters are all below U+00A0: U+0000 to U+007F are single bytes, U+0080 to
  // U+009F are the two bytes C2 80 to C2 9F.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Only ASCII bytes and a C2 lead byte are examined; any other byte at or above 0x80 is passed
    // over.
    if (byte < 0x80) {
      if (is_control_char(byte)) return true;
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The lower-case labels of every record but the one with skip_id, for repeated look-ups.
std::unordered_set<std::string> taken_labels(std::span<const ProfileRecord> records,
                                             std::string_view skip_id) {
  std::unordered_set<std::string> taken;
  for (const ProfileRecord& record : records) {
    if (record.id != skip_id) taken.insert(unicode_lower(record.label));
  }
  return taken;
}

// Compares lower-case forms, like label_is_free, so "Home" and "home" clash.
bool is_free(const std::unordered_set<std::string>& taken, std::string_view candidate) {
  return !taken.contains(unicode_lower(candidate));
}

// Cuts to label_max_chars characters as first_chars counts them, not to that many bytes.
std::string cut(std::string_view text) { return std::string(first_chars(text, label_max_chars)); }

}  // namespace

// A value outside the table gives an empty word rather than reading past the table's end.
std::string_view last_state_word(LastState state) {
  const auto index = static_cast<std::size_t>(state);
  return index < last_state_words.size() ? last_state_words[index] : std::string_view{};
}

// An exact, case-sensitive match; an unknown word gives none.
std::optional<LastState> last_state_from_word(std::string_view word) {
  for (std::size_t i = 0; i < last_state_words.size(); ++i) {
    if (last_state_words[i] == word) return static_cast<LastState>(i);
  }
  return std::nullopt;
}

// Only the given server and username are trimmed; the stored ones are compared as they are.
bool same_account(const ProfileRecord& record, std::string_view server, std::string_view username) {
  return equal_ignoring_ascii_case(record.server, trim_unicode_space(server)) &&
         equal_ignoring_ascii_case(record.username, trim_unicode_space(username));
}

// skip_id leaves out the record being edited, so moving it to its own current account is not a
// duplicate.
const ProfileRecord* find_other_same_account(std::span<const ProfileRecord> records,
                                             std::string_view server, std::string_view username,
                                             std::string_view skip_id) {
  for (const ProfileRecord& record : records) {
    if (record.id != skip_id && same_account(record, server, username)) return &record;
  }
  return nullptr;
}

// The first record whose id matches exactly, or null when none does; the overload below gives the
// same record for changing.
const ProfileRecord* find_profile_record(std::span<const ProfileRecord> records, std::string_view id) {
  for (const ProfileRecord& record : records) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

ProfileRecord* find_profile_record(std::span<ProfileRecord> records, std::string_view id) {
  for (ProfileRecord& record : records) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

// The duplicate check runs first, so an account already stored is reported as a duplicate even
// when the list is full.
std::expected<void, ProfileRefusal> check_new_profile(std::span<const ProfileRecord> records,
                                                      std::string_view server,
                                                      std::string_view username) {
  for (const ProfileRecord& record : records) {
    if (same_account(record, server, username)) return std::unexpected(duplicate_of(record));
  }
  // Refused at profile_limit records or more, since one more record would pass the limit.
  if (records.size() >= profile_limit) return std::unexpected(refusal(ProfileRefusal::Kind::limit));
  return {};
}

std::expected<std::string, ProfileRefusal> check_label(std::span<const ProfileRecord> records,
                                                       std::string_view label, std::string_view id) {
  // The trimmed text is what is checked, counted and returned, so surrounding blanks never reach
  // the stored label.
  const std::string_view trimmed = trim_unicode_space(label);
  const std::size_t chars = count_chars(trimmed);
  // Counted in characters: an empty label and one longer than label_max_chars are refused alike.
  if (chars == 0 || chars > label_max_chars || has_control_char(trimmed)) {
    return std::unexpected(refusal(ProfileRefusal::Kind::label_rule));
  }
  // The record with this id is skipped, so a profile may take its own label again in another case.
  if (!label_is_free(records, id, trimmed)) {
    return std::unexpected(refusal(ProfileRefusal::Kind::label_taken));
  }
  return std::string(trimmed);
}

bool label_is_free(std::span<const ProfileRecord> records, std::string_view skip_id,
                   std::string_view candidate) {
  // Lower-cases every record's label on each call; default_label builds a set once through
  // taken_labels instead, since it checks many candidates.
  const std::string lower = unicode_lower(candidate);
  return std::none_of(records.begin(), records.end(), [&](const ProfileRecord& record) {
    return record.id != skip_id && unicode_lower(record.label) == lower;
  });
}

std::string_view server_host(std::string_view server) {
  std::string_view host = trim_unicode_space(server);
  if (host.starts_with("https://")) host.remove_prefix(8);
  while (host.ends_with('/')) host.remove_suffix(1);
  return host;
}

std::optional<std::string> workspace_of(std::string_view server) {
  return workspace_of(server, built_in_workspace_domain());
}

std::optional<std::string> workspace_of(std::string_view server, std::string_view built_in_domain) {
  // Host and domain are lower-cased in ASCII only, so the match ignores ASCII case alone.
  const std::string host = ascii_lower(server_host(server));
  std::string_view domain = trim_unicode_space(built_in_domain);
  while (domain.starts_with('.')) domain.remove_prefix(1);
  while (domain.ends_with('.')) domain.remove_suffix(1);
  // Dots are stripped from both ends of the domain first, so ".d.io." and "d.io" give the same
  // suffix ".d.io".
  const std::string suffix = "." + ascii_lower(domain);
  // A suffix under three bytes means a domain of fewer than two characters, an empty one included,
  // and then no workspace is found.
  if (suffix.size() < 3) return std::nullopt;
  if (!host.starts_with("v-")) return std::nullopt;
  if (host.size() < 2 + suffix.size() || !host.ends_with(suffix)) return std::nullopt;
  // Example with domain "d.io": the host "v-team.d.io" (11 bytes) gives substr(2, 11 - 2 - 5) =
  // "team". The host "v-a.b.d.io" gives "a.b", which is refused for its dot.
  const std::string_view name = std::string_view(host).substr(2, host.size() - 2 - suffix.size());
  if (name.empty() || name.find('.') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

std::string label_base(std::string_view server) {
  return label_base(server, built_in_workspace_domain());
}

// The workspace name comes back lower-cased; a plain host keeps its case.
std::string label_base(std::string_view server, std::string_view built_in_domain) {
  if (std::optional<std::string> workspace = workspace_of(server, built_in_domain)) {
    return std::move(*workspace);
  }
  return std::string(server_host(server));
}

std::string default_label(std::string_view server, std::string_view username,
                          std::span<const ProfileRecord> records, std::string_view skip_id) {
  return default_label(server, username, records, skip_id, built_in_workspace_domain());
}

std::string default_label(std::string_view server, std::string_view username,
                          std::span<const ProfileRecord> records, std::string_view skip_id,
                          std::string_view built_in_domain) {
  // Built once, so each of the possibly many candidates below costs one set look-up.
  const std::unordered_set<std::string> taken = taken_labels(records, skip_id);

  const std::string base = cut(label_base(server, built_in_domain));
  if (is_free(taken, base)) return base;

  // The username goes in as given, untrimmed and in its own case.
  const std::string with_user = base + " (" + std::string(username) + ")";
  std::string candidate = cut(with_user);
  if (is_free(taken, candidate)) return candidate;

  // The numbered forms, counter 2, 3, 4 and so on. Each taken label rules out at most one
  // candidate, so among as many distinct candidates as there are other labels, plus one, there is
  // a free one. Distinct candidates run out only when the cut leaves k digits of the counter or
  // fewer: then the counters up to 10^k have already shown every form there is (with k = 1,
  // counter 10 is the first to show "1"). So counters up to max(labels + 2, 10) find the first
  // free candidate in the counters' order whenever there is one at all.
  constexpr std::uint64_t counter_max = std::numeric_limits<std::uint32_t>::max();
  // Example: 3 taken labels give last = max(5, 10) = 10, and 50 give 52; the 32-bit maximum caps
  // it.
  const std::uint64_t last = std::min<std::uint64_t>(
      std::max<std::uint64_t>(static_cast<std::uint64_t>(taken.size()) + 2, 10), counter_max);
  std::string previous;
  for (std::uint64_t counter = 2; counter <= last; ++counter) {
    candidate = cut(with_user + " " + std::to_string(counter));
    // Only a repeat of the candidate just before is skipped. Once the cut hides the counter, each
    // further counter gives the same text again.
    if (candidate == previous) continue;
    if (is_free(taken, candidate)) return candidate;
    previous = candidate;
  }

  // Every numbered form is taken because the cut hides the counter. Shorten the label with its
  // username instead, so that the blank and the counter stay within the 40 characters. These
  // candidates all differ from one another (each ends with its own counter after a blank), so one
  // of the first labels + 1 of them is free.
  for (std::uint64_t counter = 2; counter <= counter_max; ++counter) {
    // The suffix is ASCII, so its byte size is also its character count. Counter 2 keeps
    // label_max_chars - 2 characters of with_user before " 2".
    const std::string suffix = " " + std::to_string(counter);
    candidate = std::string(first_chars(with_user, label_max_chars - suffix.size())) + suffix;
    if (is_free(taken, candidate)) return candidate;
  }
  return candidate;  // not reached: there are fewer stored labels than counters
}

std::expected<void, ProfileRefusal> change_profile_account(std::span<ProfileRecord> records,
                                                           std::string_view id,
                                                           std::string_view new_server,
                                                           std::string_view new_typed,
                                                           std::string_view new_username) {
  return change_profile_account(records, id, new_server, new_typed, new_username,
                                built_in_workspace_domain());
}

std::expected<void, ProfileRefusal> change_profile_account(std::span<ProfileRecord> records,
                                                           std::string_view id,
                                                           std::string_view new_server,
                                                           std::string_view new_typed,
                                                           std::string_view new_username,
                                                           std::string_view built_in_domain) {
  // The duplicate check comes before the look-up, so an unknown id with a taken account is refused
  // as a duplicate, not as not_found.
  if (const ProfileRecord* other = find_other_same_account(records, new_server, new_username, id)) {
    return std::unexpected(duplicate_of(*other));
  }
  ProfileRecord* record = find_profile_record(records, id);
  if (record == nullptr) return std::unexpected(refusal(ProfileRefusal::Kind::not_found));
  std::optional<std::string> label;
  // A custom label is kept. Otherwise the label is worked out anew for the new account, with this
  // record's own label skipped so that it may be given again.
  if (!record->label_custom) {
    label = default_label(new_server, new_username, records, id, built_in_domain);
  }
  record->server = std::string(new_server);
  record->typed = std::string(new_typed);
  record->username = std::string(new_username);
  // The peer id, last connection time, sites count, password flag and state belong to the old
  // account, so they are reset.
  record->peer_id.clear();
  record->last_connected_at = 0;
  record->last_sites = 0;
  record->must_change_password = false;
  record->last_state = LastState::fine;
  if (label) record->label = std::move(*label);
  return {};
}

std::expected<void, ProfileRefusal> rename_profile_record(std::span<ProfileRecord> records,
                                                          std::string_view id,
                                                          std::string_view label) {
  // The label is checked before the look-up, so a bad label is reported even for an unknown id.
  std::expected<std::string, ProfileRefusal> checked = check_label(records, label, id);
  if (!checked) return std::unexpected(std::move(checked.error()));
  ProfileRecord* record = find_profile_record(records, id);
  if (record == nullptr) return std::unexpected(refusal(ProfileRefusal::Kind::not_found));
  record->label = std::move(*checked);
  // Marks the label as chosen, so change_profile_account keeps it from then on.
  record->label_custom = true;
  return {};
}

IdentityEdit compare_identity_edit(const ProfileRecord& record, std::string_view label,
                                   std::string_view server, std::string_view username) {
  // A change of account outranks a change of label.
  if (!same_account(record, server, username)) return IdentityEdit::account;
  // Compared after trimming but with case, so changing only the case of a label counts as a label
  // edit.
  if (trim_unicode_space(label) != record.label) return IdentityEdit::label;
  return IdentityEdit::nothing;
}

// Example: with a device id, signed in and no private key, the steps are sign_in,
// release_by_removing, forget_device, store_identity, refresh_profile, and old_kept is false.
EditPlan edit_steps(bool has_device_id, bool signed_in, bool has_private_key) {
  EditPlan plan;
  plan.steps.push_back(EditStep::sign_in);
  // A release step is added only when signed in: release_by_removing with a device id, otherwise
  // release_by_sign_out.
  if (signed_in) {
    plan.steps.push_back(has_device_id ? EditStep::release_by_removing
                                       : EditStep::release_by_sign_out);
  }
  if (has_device_id || has_private_key) plan.steps.push_back(EditStep::forget_device);
  plan.steps.push_back(EditStep::store_identity);
  plan.steps.push_back(EditStep::refresh_profile);
  // Registered but signed out: nothing can release this PC at the old server without a token.
  plan.old_kept = has_device_id && !signed_in;
  return plan;
}

// With a private key, the device is registered and then removed; without one, only the token is
// signed out. Both lists start with sign_in and close with end.
std::vector<DeleteStep> delete_steps(bool has_private_key) {
  if (has_private_key) {
    return {DeleteStep::sign_in, DeleteStep::register_device, DeleteStep::remove_device,
            DeleteStep::end};
  }
  return {DeleteStep::sign_in, DeleteStep::sign_out_token, DeleteStep::end};
}

// With an empty owner_sid, any caller may change the profile. Otherwise only an admin, or a caller
// whose non-empty sid equals owner_sid, may do so.
bool caller_may_change(const Caller& caller, std::string_view owner_sid) {
  if (owner_sid.empty()) return true;
  if (caller.is_admin) return true;
  return !caller.sid.empty() && caller.sid == owner_sid;
}

}  // namespace vornik
