#pragma once

// The add and edit forms' server boxes: a workspace name, or an own server as host and port.
// Every rule about the boxes is decided here, so the page decides none of them.

#include <string>
#include <string_view>

#include "json/record.h"

namespace vornik {

// The answer of `form_check`.
struct FormCheck {
  bool ok = false;
  std::string typed;    // what the page sends as `server`
  std::string server;   // the resolved address
  std::string host;     // the workspace host shown under the workspace box
  std::string code;     // on refusal, the said code of `message`
  std::string message;  // on refusal, the English sentence
  friend bool operator==(const FormCheck&, const FormCheck&) = default;
};

// The answer of `form_of`: a stored server split back into the form's boxes.
struct FormFields {
  std::string kind;  // "ws" or "own"
  std::string workspace;
  std::string host;
  std::string port;
  friend bool operator==(const FormFields&, const FormFields&) = default;
};

const json::Record<FormCheck>& json_table(json::tag<FormCheck>);
const json::Record<FormFields>& json_table(json::tag<FormFields>);

// The boxes checked: `kind` "own" for an own server (host and port), anything else a workspace.
// The first form uses the workspace domain built into this program.
FormCheck check_server_form(std::string_view kind, std::string_view workspace, std::string_view host,
                            std::string_view port);
FormCheck check_server_form(std::string_view kind, std::string_view workspace, std::string_view host,
                            std::string_view port, std::string_view built_in_domain);

// The boxes of a stored server address.
FormFields form_of(std::string_view server);
FormFields form_of(std::string_view server, std::string_view built_in_domain);

}  // namespace vornik
