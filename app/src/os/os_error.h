#pragma once

#include <string>

namespace vornik {

// A failed system call in words: the system's message for the code, " (os error ", the decimal
// code and ")".
std::string os_error_text(int code);

}  // namespace vornik
