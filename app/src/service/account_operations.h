#pragma once

// The account operations behind the dispatcher: signing in (a new profile or an existing one
// again), changing the password, and signing a profile out.

#include <string_view>

#include "profiles.h"
#include "secret.h"
#include "service/engine.h"
#include "service/outcome.h"

namespace vornik {

Outcome sign_in_new_profile(Engine& engine, const Caller& caller, std::string_view server,
                            std::string_view username, const Secret& password, std::string_view label);
Outcome handle_sign_in_again(Engine& engine, const Caller& caller, std::string_view id, const Secret& password);
Outcome change_password(Engine& engine, const Caller& caller, const Secret& current, const Secret& new_password);
Outcome handle_sign_out_profile(Engine& engine, const Caller& caller, std::string_view id);

}  // namespace vornik
