#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vornik::os {

// Fills `out` from the kernel's random source (getrandom). Failure: "no randomness: " and the
// system's text.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> out);

}  // namespace vornik::os
