#include "os/dynamic_library.h"

#include <dlfcn.h>

namespace vornik::os {
namespace {

std::string loader_error(const char* step) {
  const char* text = dlerror();
  if (text == nullptr || *text == '\0') {
    return std::string(step) + " failed, but system did not report the error";
  }
  return text;
}

}  // namespace

std::expected<void*, std::string> open_library(const std::string& full_path) {
  dlerror();
  // A path with a "/" in it is taken as it stands: dlopen searches only for bare names.
  if (full_path.find('/') == std::string::npos) return std::unexpected("dlopen needs a full path");
  void* library = dlopen(full_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::unexpected(loader_error("dlopen"));
  return library;
}

std::expected<void*, std::string> library_function(void* library, const char* name) {
  dlerror();
  void* address = dlsym(library, name);
  if (address == nullptr) return std::unexpected(loader_error("dlsym"));
  return address;
}

void close_library(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace vornik::os
