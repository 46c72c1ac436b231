#pragma once

// The service's one entry for a parsed request: the access rule, the short operations, and the
// answer with the caller's fresh status.

#include <string_view>

#include "profiles.h"
#include "request.h"
#include "response.h"
#include "service/engine.h"

namespace vornik {

// The operation's name in log lines: its word with hyphens ("sign-in-and-delete").
std::string_view operation_log_name(const Request& request);

// Carries out one request for the caller, with the engine lock held. Never fails: a refusal or a
// failed operation is an error answer. Every answer carries the caller's status after the request.
// The request (and the passwords in it) is released when the call ends.
Response handle_request(Engine& engine, const Caller& caller, Request request);

}  // namespace vornik
