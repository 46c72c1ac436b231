// Reaching the control panel of a fake driver library that the binding has loaded.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_driver_control.h"

namespace vornik::testing {

// The fake's control panel; valid while the binding keeps the fake loaded.
inline FakeDriverControl& control_of(const std::filesystem::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  auto* control = reinterpret_cast<FakeDriverControl* (*)()>(dlsym(handle, "fake_driver_control"))();
  dlclose(handle);
  return *control;
}

}  // namespace vornik::testing
