// Networks named in a sentence a person reads: a profile may hold many thousands of them, and a
// sentence that named each would fill the log and every status answer.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "ipv4.h"

namespace vornik {

// How many networks a sentence names before it only counts the rest.
inline constexpr std::size_t named_networks_at_most = 10;

// The networks' texts joined with ", "; past the first ten, only how many more there are:
// "10.0.0.0/30, ..., 10.0.0.36/30 and 99,990 more" (the count with thousands separators).
std::string name_networks(std::span<const Ipv4Net> networks);

}  // namespace vornik
