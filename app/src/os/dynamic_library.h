// Loading a shared library from one full path and looking up its functions by name.
#pragma once

#include <expected>
#include <string>

namespace vornik::os {

// Loads the library at exactly this path; no other folder is searched. Gives an opaque handle,
// or the loader's description of the failure.
std::expected<void*, std::string> open_library(const std::string& full_path);

// The address of an exported function, or the loader's description of the failure.
std::expected<void*, std::string> library_function(void* library, const char* name);

// Releases one load of the library.
void close_library(void* library);

}  // namespace vornik::os
