#pragma once

// The asynchronous half of the pipe client: the blocking exchange runs on GLib's thread pool, and
// its outcome comes back on the main loop, so the window never waits for the service.

#include <functional>
#include <string>
#include <string_view>

#include "command_answer.h"
#include "request.h"

namespace vornik {

// Called on the main loop (the thread-default main context of the caller) with the answer.
using AnswerCallback = std::function<void(CommandAnswer)>;

// Runs `ask_service` for the request on GLib's pool for blocking work and calls `done` with its
// answer. A failure to ask becomes an answer with `ok` false, the message "the window could not
// ask the service: {}" and an all-empty status.
void ask_service_async(Request request, AnswerCallback done);

// The answer that stands for a failure to ask the service.
CommandAnswer could_not_ask(std::string_view reason);

}  // namespace vornik
