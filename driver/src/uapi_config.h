// Translation between the driver's configuration records and wireguard-go's UAPI text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "wireguard_abi.h"

namespace vornik::driver {

// Overwrites a text that held a key, then empties it.
void wipe_text(std::string& text);

// Walks the records of a WireGuardSetConfiguration call and writes the UAPI "set=1" request they
// stand for, ending with the empty line. Refuses, with an errno, records whose size does not match
// their counts (EINVAL), a peer without a public key (EINVAL), an allowed IP whose length does not
// fit its family (EINVAL) and an unknown address family (EAFNOSUPPORT). Nothing is read past
// `bytes`.
std::expected<std::string, int> uapi_set_request(const void* config, std::uint64_t bytes);

// One peer as wireguard-go reports it.
struct ReportedPeer {
  WIREGUARD_PEER record{};
  std::vector<WIREGUARD_ALLOWED_IP> allowed_ips;
};

// The device as wireguard-go reports it in answer to "get=1".
struct ReportedDevice {
  WIREGUARD_INTERFACE interface{};
  std::vector<ReportedPeer> peers;
  ~ReportedDevice();
};

// Reads the answer to "get=1". An answer with a non-zero errno gives that errno; a line that is
// not "key=value" or a value that does not read gives EPROTO.
std::expected<ReportedDevice, int> parse_uapi_get(std::string_view answer);

// The size of the records for a device: 80 bytes, and per peer 136 plus 24 per allowed IP.
std::uint64_t records_size(const ReportedDevice& device);

// Writes the records into a buffer of *bytes bytes and sets *bytes to their size. When the buffer
// is too small nothing is written, *bytes becomes the size needed and the result is
// WIREGUARD_ERRNO_MORE_DATA; otherwise 0.
int write_records(const ReportedDevice& device, void* buffer, std::uint32_t* bytes);

// A Unix time (seconds and nanoseconds) as the records' file time; 0 for no time at all.
std::uint64_t file_time_from_unix(std::uint64_t seconds, std::uint64_t nanoseconds);

}  // namespace vornik::driver
