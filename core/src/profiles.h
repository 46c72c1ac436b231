#pragma once

// The rules for sign-in profiles: whether one may be added, what it is called, whether a new name
// may be used, what an edit of its identity changes, which steps an identity change or a deletion
// takes, and whether a caller may change one. Pure functions on the stored list of records: they
// never reorder it and keep no state.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornik {

// The control server's last verdict on a profile. The values are in the order of their words.
enum class LastState : std::uint8_t {
  fine = 0,          // the server last accepted the profile
  needs_signin = 1,  // the token is no longer valid
  disabled = 2,      // the account or device is disabled
  removed = 3,       // this PC was removed from the workspace
  limit = 4,         // a device or VPN limit refused it
};

// "fine", "needs_signin", "disabled", "removed" or "limit".
std::string_view last_state_word(LastState state);
// The value of one of the five words, exactly as written; none for any other text.
std::optional<LastState> last_state_from_word(std::string_view word);

// The non-secret part of a stored profile. The stored profile of the service carries these
// 13 members first, in this order, followed by its secrets and its owner.
struct ProfileRecord {
  std::string id;                    // 8 lower-case hexadecimal digits
  std::string label;                 // the name shown for the profile
  bool label_custom = false;         // the person chose the label; else it follows the account
  std::string typed;                 // the server as the person typed it
  std::string server;                // the resolved server address
  std::string username;              // the account's username
  std::string peer_id;               // this PC's device id at the control server; empty if none
  bool must_change_password = false; // the server requires a new password first
  LastState last_state = LastState::fine;
  std::uint32_t last_sites = 0;      // sites in the last tunnel description
  std::uint64_t created_at = 0;      // seconds since 1970 UTC
  std::uint64_t last_used_at = 0;    // last signed in or fetched
  std::uint64_t last_connected_at = 0;  // 0 when never connected

  friend bool operator==(const ProfileRecord&, const ProfileRecord&) = default;
};

// Who asks on the service's socket, taken once per connection.
struct Caller {
  std::string sid;        // the user's SID as text; empty when it could not be read
  bool is_admin = false;  // the user is an administrator

  friend bool operator==(const Caller&, const Caller&) = default;
};

// Why a profile rule refused.
struct ProfileRefusal {
  enum class Kind : std::uint8_t {
    duplicate = 0,    // another profile already uses the account (its id and label below)
    limit = 1,        // 10 profiles already
    label_rule = 2,   // the label is empty, longer than 40 characters, or holds a control character
    label_taken = 3,  // another profile already has that label
    not_found = 4,    // no profile has the given id
  };
  Kind kind = Kind::not_found;
  std::string id;     // duplicate only: the other profile's id
  std::string label;  // duplicate only: the other profile's label

  friend bool operator==(const ProfileRefusal&, const ProfileRefusal&) = default;
};

// The most profiles one person may keep.
inline constexpr std::size_t profile_limit = 10;
// The most characters (Unicode scalar values) a label may have.
inline constexpr std::size_t label_max_chars = 40;

// One step of an identity change, numbered as the operation log and the tests refer to them.
enum class EditStep : std::uint8_t {
  sign_in = 0,             // sign in with the new identity
  release_by_removing = 1, // release the old account by removing this PC from it
  release_by_sign_out = 2, // release the old account by signing its token out
  forget_device = 3,       // forget the private key, the managed list and the device id
  store_identity = 4,      // store the new identity in the profile
  refresh_profile = 5,     // refresh the server's profile
};

// The steps of an identity change, and whether the old account keeps this PC listed.
struct EditPlan {
  std::vector<EditStep> steps;
  bool old_kept = false;

  friend bool operator==(const EditPlan&, const EditPlan&) = default;
};

// One step of signing in in order to delete a profile. Steps 1 to 4 do not occur.
enum class DeleteStep : std::uint8_t {
  sign_in = 0,          // sign in with the typed password
  register_device = 5,  // register the device
  remove_device = 6,    // remove the device
  sign_out_token = 7,   // sign the new token out
  end = 8,              // forget the profile
};

// True when the record uses the account: its server equals the trimmed server and its username
// the trimmed username, both with ASCII case ignored. The record's own texts are not trimmed.
bool same_account(const ProfileRecord& record, std::string_view server, std::string_view username);

// The first record other than the one with skip_id that uses the account; null when none.
const ProfileRecord* find_other_same_account(std::span<const ProfileRecord> records,
                                             std::string_view server, std::string_view username,
                                             std::string_view skip_id);

// The first record whose id equals id byte for byte; null when none.
const ProfileRecord* find_profile_record(std::span<const ProfileRecord> records, std::string_view id);
ProfileRecord* find_profile_record(std::span<ProfileRecord> records, std::string_view id);
// The same on a list held in a vector (which would otherwise fit both forms above).
inline const ProfileRecord* find_profile_record(const std::vector<ProfileRecord>& records,
                                                std::string_view id) {
  return find_profile_record(std::span<const ProfileRecord>(records), id);
}
inline ProfileRecord* find_profile_record(std::vector<ProfileRecord>& records, std::string_view id) {
  return find_profile_record(std::span<ProfileRecord>(records), id);
}

// Whether a profile for the account may be added to these records (those the person may see):
// duplicate comes before limit.
std::expected<void, ProfileRefusal> check_new_profile(std::span<const ProfileRecord> records,
                                                      std::string_view server,
                                                      std::string_view username);

// The trimmed label when it may name the profile with the given id (which may be empty), else
// label_rule or label_taken.
std::expected<std::string, ProfileRefusal> check_label(std::span<const ProfileRecord> records,
                                                       std::string_view label, std::string_view id);

// True when no record other than the one with skip_id has the candidate label, compared in
// Unicode lower case.
bool label_is_free(std::span<const ProfileRecord> records, std::string_view skip_id,
                   std::string_view candidate);

// The host part of a server text: trimmed, without a leading "https://" (lower case exactly) and
// without trailing "/". A slice of the text given.
std::string_view server_host(std::string_view server);

// The workspace name of a server address on the workspace domain, in lower case; none when the
// server is not a workspace address. The first form uses the domain built into this program.
std::optional<std::string> workspace_of(std::string_view server);
std::optional<std::string> workspace_of(std::string_view server, std::string_view built_in_domain);

// The workspace name when there is one, else the host part, as a new text.
std::string label_base(std::string_view server);
std::string label_base(std::string_view server, std::string_view built_in_domain);

// A label of at most 40 characters that no record other than the one with skip_id has.
std::string default_label(std::string_view server, std::string_view username,
                          std::span<const ProfileRecord> records, std::string_view skip_id);
std::string default_label(std::string_view server, std::string_view username,
                          std::span<const ProfileRecord> records, std::string_view skip_id,
                          std::string_view built_in_domain);

// Moves the profile with this id to another account, in place: a new default label unless the
// label is the person's own, the device and the server's verdicts forgotten.
std::expected<void, ProfileRefusal> change_profile_account(std::span<ProfileRecord> records,
                                                           std::string_view id,
                                                           std::string_view new_server,
                                                           std::string_view new_typed,
                                                           std::string_view new_username);
std::expected<void, ProfileRefusal> change_profile_account(std::span<ProfileRecord> records,
                                                           std::string_view id,
                                                           std::string_view new_server,
                                                           std::string_view new_typed,
                                                           std::string_view new_username,
                                                           std::string_view built_in_domain);

// Gives the profile with this id the trimmed label as the person's own, in place. The label is
// tested before the id.
std::expected<void, ProfileRefusal> rename_profile_record(std::span<ProfileRecord> records,
                                                          std::string_view id,
                                                          std::string_view label);

// What an edit of a profile's identity changes.
enum class IdentityEdit : std::uint8_t {
  nothing = 0,  // nothing changes
  label = 1,    // only the label changes
  account = 2,  // the account changes
};
IdentityEdit compare_identity_edit(const ProfileRecord& record, std::string_view label,
                                   std::string_view server, std::string_view username);

// The steps of an identity change from three facts about the old profile.
EditPlan edit_steps(bool has_device_id, bool signed_in, bool has_private_key);

// The steps of signing in in order to delete a profile.
std::vector<DeleteStep> delete_steps(bool has_private_key);

// True when the caller may see and change a profile with this owner SID: a profile without an
// owner is open to everyone, an administrator may change every profile, anyone else only their own.
bool caller_may_change(const Caller& caller, std::string_view owner_sid);

}  // namespace vornik
