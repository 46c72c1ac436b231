#pragma once

#include <string>
#include <string_view>

namespace vornik::os {

// The system's message for an error number, in the form every failing system call is reported
// in: "No such file or directory (os error 2)".
std::string os_message(int error_number);

// The same after a step in plain words: "{step}: {message} (os error {code})".
std::string os_failure(std::string_view step, int error_number);

}  // namespace vornik::os
