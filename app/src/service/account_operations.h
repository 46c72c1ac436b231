#pragma once

// The account operations behind the dispatcher: signing in (a new profile or an existing one
// again), changing the password, and signing a profile out.

#include <string_view>

#include "profiles.h"
#include "secret.h"
#include "service/engine.h"
#include "service/outcome.h"

namespace vornik {

// Signs in to a server typed in the form and keeps the account as a new profile of the caller's
// (`sign_in` and `add_profile`); an empty label asks for a default one. The new profile becomes
// current unless a tunnel is up while the caller has a current profile, or the VPN is in use for
// another user's profile. This PC is registered for the account at once, unless the password must
// be changed first.
Outcome sign_in_new_profile(Engine& engine, const Caller& caller, std::string_view server,
                            std::string_view username, const Secret& password, std::string_view label);

// Signs a stored profile in again with a password.
Outcome handle_sign_in_again(Engine& engine, const Caller& caller, std::string_view id, const Secret& password);

// Changes the password of the profile the caller has as current (`id`) at its server.
Outcome change_password(Engine& engine, const Caller& caller, std::string_view id, const Secret& current,
                        const Secret& new_password);

// Signs a profile out: its tunnel is let go, its token signed out at the server (whatever the
// answer) and forgotten. Its verdict is kept.
Outcome handle_sign_out_profile(Engine& engine, const Caller& caller, std::string_view id);

}  // namespace vornik
