// The only code that talks to the WireGuard driver library (wireguard.so beside the executable):
// loading it, and creating, configuring, raising, reading and closing an adapter.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"
#include "tunnel/driver_records.h"
#include "wireguard_abi.h"

namespace vornik {

// The loaded library with its six entry points. Shared (the reference count is atomic) between
// the engine and every tunnel; the library is unloaded when the last holder lets go, so an
// adapter is always closed through a library that is still loaded.
struct WireGuardDriver {
  WIREGUARD_CREATE_ADAPTER_FUNC create_adapter = nullptr;
  WIREGUARD_CLOSE_ADAPTER_FUNC close_adapter = nullptr;
  WIREGUARD_GET_ADAPTER_LUID_FUNC get_adapter_luid = nullptr;
  WIREGUARD_SET_ADAPTER_STATE_FUNC set_adapter_state = nullptr;
  WIREGUARD_SET_CONFIGURATION_FUNC set_configuration = nullptr;
  WIREGUARD_GET_CONFIGURATION_FUNC get_configuration = nullptr;
  void* module = nullptr;

  WireGuardDriver() = default;
  WireGuardDriver(const WireGuardDriver&) = delete;
  WireGuardDriver& operator=(const WireGuardDriver&) = delete;
  ~WireGuardDriver();
};

using SharedDriver = std::shared_ptr<const WireGuardDriver>;

// The driver's opaque adapter handle, and the adapter's interface LUID.
using AdapterHandle = WIREGUARD_ADAPTER_HANDLE;
using NetLuid = std::uint64_t;

// The file name of the library, looked for in the executable's folder only.
inline constexpr std::string_view driver_file_name = "wireguard.so";

// Loads `folder`/wireguard.so by its full path and looks up the six entry points. Errors:
// "cannot load {}: {}" and "{} has no {}: {}" (the path, the entry point, the loader's words); an
// empty folder loads nothing.
std::expected<SharedDriver, std::string> load_driver(const std::filesystem::path& folder);
// The same from this executable's own folder.
std::expected<SharedDriver, std::string> load_driver();

// A new adapter, and whether the driver first removed a leftover of the same name: an interface,
// engine or control socket of that name that this process did not hold, left by an earlier run.
struct MadeAdapter {
  AdapterHandle handle = nullptr;
  bool replaced_leftover = false;
};

// Creates an adapter (name and tunnel type go to the driver as UTF-16). Error: "the driver would
// not make the adapter: {}".
std::expected<MadeAdapter, std::string> create_adapter(const WireGuardDriver& driver, std::string_view name,
                                                       std::string_view tunnel_type);

NetLuid get_adapter_luid(const WireGuardDriver& driver, AdapterHandle adapter);

// A configuration the driver would not take: the sentence, and whether the reason is that the
// listen port is already in use on this machine (EADDRINUSE), which only a change that carries
// the port can meet.
struct ConfigRefusal {
  std::string text;
  bool port_taken = false;
};

// Hands the driver one peer change, with the adapter's private key and listen port when a key is
// given (the peer then becomes the adapter's only peer). Error: "the driver refused the
// configuration: {}". The record is wiped whatever the result, as it may hold the private key.
std::expected<void, ConfigRefusal> apply_wireguard_config(
    const WireGuardDriver& driver, AdapterHandle adapter,
    std::optional<std::span<const std::uint8_t, key_size>> private_key, std::uint16_t listen_port,
    const PeerSpec& peer);

// Error: "the adapter would not go up: {}".
std::expected<void, std::string> set_adapter_up(const WireGuardDriver& driver, AdapterHandle adapter);

void close_adapter(const WireGuardDriver& driver, AdapterHandle adapter);

// A report the driver would not give: the sentence, whether the failure shows that the adapter
// itself is gone rather than a passing failure, and whether its engine did not answer in time
// (what it last said about the handshake may no longer hold).
struct ReportFailure {
  std::string text;
  bool adapter_gone = false;
  bool engine_silent = false;
};

// Whether a failure with this OS error code means that the adapter itself is gone: its engine has
// ended or its interface no longer exists (ENODEV), its control socket is gone (ENOENT) or nothing
// serves it any more (ECONNREFUSED). Any other code is a passing failure.
bool adapter_gone(int os_code);

// What the driver reports about the adapter's peers, asking again with a larger buffer when the
// driver needs one. Error: "the driver would not report its configuration: {}".
std::expected<DriverReport, ReportFailure> read_driver_config(const WireGuardDriver& driver,
                                                              AdapterHandle adapter);

// The two calls above with a buffer the caller owns, so a test can see what is left in it: it is
// all zeros on return.
std::expected<void, ConfigRefusal> apply_wireguard_config_in(
    const WireGuardDriver& driver, AdapterHandle adapter,
    std::optional<std::span<const std::uint8_t, key_size>> private_key, std::uint16_t listen_port,
    const PeerSpec& peer, std::vector<std::uint8_t>& buffer);
std::expected<DriverReport, ReportFailure> read_driver_config_in(const WireGuardDriver& driver,
                                                                 AdapterHandle adapter,
                                                                 std::vector<std::uint8_t>& buffer);

}  // namespace vornik
