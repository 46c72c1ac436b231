#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vornik::os {

// Runs `work` on a new thread with a stack of `stack_bytes` and the given name, and waits for it.
// Fails (without running `work`) when the thread cannot be made.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name,
                                                          std::function<void()> work);

}  // namespace vornik::os
