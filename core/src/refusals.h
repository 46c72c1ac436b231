#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"
#include "response.h"
#include "said.h"
#include "status.h"

namespace vornik {

// The control server's error body. Both members are optional texts; a member that
// is present must be a string, or the whole body counts as unreadable.
struct ErrorAnswer {
  std::string error;  // a sentence for a person
  std::string code;   // a machine word naming the refusal

  friend bool operator==(const ErrorAnswer&, const ErrorAnswer&) = default;
};
const json::Record<ErrorAnswer>& json_table(json::tag<ErrorAnswer>);

// A classified refusal of the control server. Four kinds carry a text of the
// server's (`weak_password`, `vpn_limit`, `not_ready`, `other`); for the others
// `text` stays empty and their sentence comes from the said table.
struct ServerErrorKind {
  enum class Kind : std::uint8_t {
    bad_credentials,
    signed_out,
    disabled,
    must_change_password,
    pc_removed,
    too_many_pcs,
    not_registered,
    rate_limited,
    weak_password,
    use_workspace_address,
    vpn_limit,
    not_ready,
    other,
  };

  Kind kind = Kind::other;
  std::string text;

  friend bool operator==(const ServerErrorKind&, const ServerErrorKind&) = default;
};

// Classifies a refusal by the HTTP status and the answer's body. A body that cannot
// be read as an `ErrorAnswer` (an HTML page, an empty body, a member that is not a
// string) counts as one with both members empty; its reading error is never shown.
ServerErrorKind classify_server_error(std::uint16_t status, std::string_view body);

// The same for an error body that has already been read.
ServerErrorKind classify_server_error(std::uint16_t status, const ErrorAnswer& answer);

// The English text of a refusal: the said-table sentence of its kind, or the text
// it carries.
std::string server_error_text(const ServerErrorKind& refusal);

// The word naming a kind, by which the service decides what the refusal means for
// a profile.
std::string_view server_error_word(ServerErrorKind::Kind kind);

// The error answer for a said: its text, code and parameters (by name), the ask word
// ("local_only", "password" or empty) and the caller's fresh status.
Response error_response(Said said, std::string ask, Status status);

}  // namespace vornik
