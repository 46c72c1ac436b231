#pragma once

#include <expected>
#include <string>
#include <vector>

#include "keys.h"
#include "service/state.h"

namespace vornik {

// A profile id no stored profile has: 8 lower-case hexadecimal digits from the first 4 bytes of
// a newly made private key (so the first two digits are a multiple of 8), drawn at most 16 times.
// Fails with the key's failure text, or "no fresh profile id" when every draw was taken.
std::expected<std::string, std::string> fresh_profile_id(const std::vector<ProfileState>& profiles);
std::expected<std::string, std::string> fresh_profile_id(const std::vector<ProfileState>& profiles,
                                                         RandomFill fill);

}  // namespace vornik
