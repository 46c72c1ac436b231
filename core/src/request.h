#pragma once

// The one message the window sends to the service: one request per line, answered by one
// response line. Sixteen operations, named on the wire by the member `op`.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.h"
#include "secret.h"

namespace vornik {

struct Request {
  struct Status {
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct SignIn {
    std::string server;
    std::string username;
    Secret password;
    friend bool operator==(const SignIn&, const SignIn&) = default;
  };
  struct ChangePassword {
    Secret current;
    Secret new_password;  // the member `new`
    friend bool operator==(const ChangePassword&, const ChangePassword&) = default;
  };
  struct Connect {
    friend bool operator==(const Connect&, const Connect&) = default;
  };
  struct Disconnect {
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
  };
  struct SignOut {
    friend bool operator==(const SignOut&, const SignOut&) = default;
  };
  struct RemovePc {
    friend bool operator==(const RemovePc&, const RemovePc&) = default;
  };
  struct SetAutoConnect {
    bool on = false;
    friend bool operator==(const SetAutoConnect&, const SetAutoConnect&) = default;
  };
  struct AddProfile {
    std::string server;
    std::string username;
    Secret password;
    std::string label;  // empty: none chosen
    friend bool operator==(const AddProfile&, const AddProfile&) = default;
  };
  struct SelectProfile {
    std::string id;
    bool connect = false;
    friend bool operator==(const SelectProfile&, const SelectProfile&) = default;
  };
  struct RenameProfile {
    std::string id;
    std::string label;
    friend bool operator==(const RenameProfile&, const RenameProfile&) = default;
  };
  struct EditIdentity {
    std::string id;
    std::string server;
    std::string username;
    Secret password;
    std::string label;
    friend bool operator==(const EditIdentity&, const EditIdentity&) = default;
  };
  struct SignInAgain {
    std::string id;
    Secret password;
    friend bool operator==(const SignInAgain&, const SignInAgain&) = default;
  };
  struct SignOutProfile {
    std::string id;
    friend bool operator==(const SignOutProfile&, const SignOutProfile&) = default;
  };
  struct DeleteProfile {
    std::string id;
    bool local_only = false;
    friend bool operator==(const DeleteProfile&, const DeleteProfile&) = default;
  };
  struct SignInAndDelete {
    std::string id;
    Secret password;
    friend bool operator==(const SignInAndDelete&, const SignInAndDelete&) = default;
  };

  // The operation; its index is the operation's index (0 to 15).
  using Op = std::variant<Status, SignIn, ChangePassword, Connect, Disconnect, SignOut, RemovePc, SetAutoConnect,
                          AddProfile, SelectProfile, RenameProfile, EditIdentity, SignInAgain, SignOutProfile,
                          DeleteProfile, SignInAndDelete>;
  Op op;

  friend bool operator==(const Request&, const Request&) = default;
};

// The word that names the operation on the wire: "status", "sign_in", ...
std::string_view op_word(const Request& request);

// The request as one compact JSON object, `op` first, then every field in declaration order.
std::string write_request(const Request& request);

// Reads one line (with or without its ending line feed) into a request, or gives the reader's
// refusal text.
std::expected<Request, std::string> read_request(std::string_view line);

}  // namespace vornik
