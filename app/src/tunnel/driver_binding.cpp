/*
 * Loads the WireGuard driver library from the executable's folder, resolves six adapter functions
 * into a WireGuardDriver record, and wraps them: making an adapter under a UTF-16 name, reading
 * its LUID, bringing it up, closing it, and writing or reading its configuration record. Each call
 * clears errno before and reads it right after, so the failure text and flags (address in use,
 * adapter gone, timed out, leftover removed) come from that call alone. Buffers holding a
 * configuration, which may carry the private key, are wiped after every set and every read. The
 * `_in` variants reuse a caller's buffer; the plain ones make a fresh one.
 */
#include "tunnel/driver_binding.h"

#include <cerrno>
#include <utility>

#include "os/dynamic_library.h"
#include "os/executable_folder.h"
#include "os/os_error.h"
#include "secret.h"
#include "utf8_lossy.h"

namespace vornik {
namespace {

// UTF-8 to UTF-16 with a terminating zero; each ill-formed sequence becomes U+FFFD.
std::u16string to_utf16(std::string_view text) {
  // The lossy pass leaves only well-formed sequences, so the lead byte alone gives each length and
  // the loop needs no bounds or continuation checks.
  const std::string valid = utf8_lossy(text);
  std::u16string out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // Example: é is C3 A9; C3 gives length 2, payload C3 & 0x1F = 0x03, then (0x03 << 6) | (0xA9 &
    // 0x3F) = 0xE9.
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    // Example: U+1F600 less 0x10000 is 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

}  // namespace

WireGuardDriver::~WireGuardDriver() { os::close_library(module); }

std::expected<SharedDriver, std::string> load_driver(const std::filesystem::path& folder) {
  // Without a folder the bare file name would be looked for in the current directory, where a
  // planted library would run as root.
  if (folder.empty()) {
    return std::unexpected("cannot load " + std::string(driver_file_name) + ": the executable's folder is unknown");
  }
  std::error_code ignored;
  const std::filesystem::path file = folder / driver_file_name;
  // If absolute() fails, `full` is empty and the joined path is used as it is; that error is not
  // reported.
  const std::filesystem::path full = std::filesystem::absolute(file, ignored);
  const std::string path = (full.empty() ? file : full).string();
  auto module = os::open_library(path);
  if (!module) return std::unexpected("cannot load " + path + ": " + module.error());

  auto driver = std::make_shared<WireGuardDriver>();
  driver->module = *module;  // from here on the library is freed with the record, also on failure
  static constexpr const char* names[] = {
      "WireGuardCreateAdapter",    "WireGuardCloseAdapter",     "WireGuardGetAdapterLUID",
      "WireGuardSetAdapterState",  "WireGuardSetConfiguration", "WireGuardGetConfiguration"};
  // Every name is resolved before any pointer is stored, so a missing one returns a message naming
  // it and the record is freed with no pointers set.
  void* found[std::size(names)] = {};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto address = os::library_function(driver->module, names[i]);
    if (!address) return std::unexpected(path + " has no " + names[i] + ": " + address.error());
    found[i] = *address;
  }
  // Each index follows the order of `names`; reordering one list without the other would cast a
  // function to the wrong type.
  driver->create_adapter = reinterpret_cast<WIREGUARD_CREATE_ADAPTER_FUNC>(found[0]);
  driver->close_adapter = reinterpret_cast<WIREGUARD_CLOSE_ADAPTER_FUNC>(found[1]);
  driver->get_adapter_luid = reinterpret_cast<WIREGUARD_GET_ADAPTER_LUID_FUNC>(found[2]);
  driver->set_adapter_state = reinterpret_cast<WIREGUARD_SET_ADAPTER_STATE_FUNC>(found[3]);
  driver->set_configuration = reinterpret_cast<WIREGUARD_SET_CONFIGURATION_FUNC>(found[4]);
  driver->get_configuration = reinterpret_cast<WIREGUARD_GET_CONFIGURATION_FUNC>(found[5]);
  return SharedDriver(std::move(driver));
}

std::expected<SharedDriver, std::string> load_driver() {
  auto folder = os::executable_folder();
  if (!folder) {
    return std::unexpected("cannot load " + std::string(driver_file_name) + ": " +
                           os::os_message(folder.error()));
  }
  return load_driver(*folder);
}

std::expected<MadeAdapter, std::string> create_adapter(const WireGuardDriver& driver, std::string_view name,
                                                       std::string_view tunnel_type) {
  const std::u16string wide_name = to_utf16(name);
  const std::u16string wide_type = to_utf16(tunnel_type);
  // Cleared first so a success that sets no code reads 0, not a stale value; it is read before
  // anything else can change it.
  errno = 0;
  AdapterHandle adapter = driver.create_adapter(wide_name.c_str(), wide_type.c_str(), nullptr);
  const int code = errno;
  if (adapter == nullptr) return std::unexpected("the driver would not make the adapter: " + os::os_message(code));
  // As with a named object of the system made anew, success with "already exists" says that
  // something of that name was there before: the driver removed it first.
  return MadeAdapter{adapter, code == WIREGUARD_ERRNO_LEFTOVER_REMOVED};
}

NetLuid get_adapter_luid(const WireGuardDriver& driver, AdapterHandle adapter) {
  // luid starts at 0, which is what comes back if the driver writes nothing into it.
  NetLuid luid = 0;
  driver.get_adapter_luid(adapter, &luid);
  return luid;
}

std::expected<void, ConfigRefusal> apply_wireguard_config_in(
    const WireGuardDriver& driver, AdapterHandle adapter,
    std::optional<std::span<const std::uint8_t, key_size>> private_key, std::uint16_t listen_port,
    const PeerSpec& peer, std::vector<std::uint8_t>& buffer) {
  build_config_record(private_key, listen_port, peer, buffer);
  errno = 0;
  const bool applied = driver.set_configuration(
      adapter, reinterpret_cast<const WIREGUARD_INTERFACE*>(buffer.data()),
      static_cast<std::uint32_t>(buffer.size()));
  const int code = errno;
  // Wiped whether or not the driver took the record, and before the message is built.
  wipe(buffer.data(), buffer.size());
  if (!applied) {
    return std::unexpected(
        ConfigRefusal{"the driver refused the configuration: " + os::os_message(code), code == EADDRINUSE});
  }
  return {};
}

std::expected<void, ConfigRefusal> apply_wireguard_config(
    const WireGuardDriver& driver, AdapterHandle adapter,
    std::optional<std::span<const std::uint8_t, key_size>> private_key, std::uint16_t listen_port,
    const PeerSpec& peer) {
  std::vector<std::uint8_t> buffer;
  return apply_wireguard_config_in(driver, adapter, private_key, listen_port, peer, buffer);
}

std::expected<void, std::string> set_adapter_up(const WireGuardDriver& driver, AdapterHandle adapter) {
  errno = 0;
  const bool up = driver.set_adapter_state(adapter, WIREGUARD_ADAPTER_STATE_UP);
  const int code = errno;
  if (!up) return std::unexpected("the adapter would not go up: " + os::os_message(code));
  return {};
}

void close_adapter(const WireGuardDriver& driver, AdapterHandle adapter) { driver.close_adapter(adapter); }

bool adapter_gone(int os_code) {
  // Three codes count as a vanished adapter: the driver's own and two system ones.
  return os_code == WIREGUARD_ERRNO_ADAPTER_GONE || os_code == ENOENT || os_code == ECONNREFUSED;
}

std::expected<DriverReport, ReportFailure> read_driver_config_in(const WireGuardDriver& driver,
                                                                 AdapterHandle adapter,
                                                                 std::vector<std::uint8_t>& buffer) {
  constexpr std::size_t kFirstSize = 4096;
  // Clears whatever an earlier call left in the caller's buffer before it is resized to 4096 zero
  // bytes.
  wipe(buffer.data(), buffer.size());
  buffer.assign(kFirstSize, 0);
  while (true) {
    auto bytes = static_cast<std::uint32_t>(buffer.size());
    errno = 0;
    const bool read =
        driver.get_configuration(adapter, reinterpret_cast<WIREGUARD_INTERFACE*>(buffer.data()), &bytes);
    const int code = errno;
    if (read) {
      // Parsed with the byte count the driver wrote and the current file time; the buffer is wiped
      // before the report is returned.
      DriverReport report = parse_driver_report(buffer, bytes, file_time_now());
      wipe(buffer.data(), buffer.size());
      return report;
    }
    // A failed call may still have written part of the report, the private key with it.
    wipe(buffer.data(), buffer.size());
    // Only "more data" with a larger size grows the buffer and retries, e.g. 4096 bytes answered
    // with 6000 gives a 6000-byte buffer next; "more data" asking no more than it has ends the
    // loop instead of repeating forever.
    if (code != WIREGUARD_ERRNO_MORE_DATA || bytes <= buffer.size()) {
      return std::unexpected(
          ReportFailure{"the driver would not report its configuration: " + os::os_message(code), adapter_gone(code),
                        code == ETIMEDOUT});
    }
    // The wiped buffer is replaced by a fresh one of the asked size, and the loop runs until a
    // read succeeds or another error comes.
    buffer = std::vector<std::uint8_t>(bytes, 0);
  }
}

std::expected<DriverReport, ReportFailure> read_driver_config(const WireGuardDriver& driver,
                                                              AdapterHandle adapter) {
  std::vector<std::uint8_t> buffer;
  return read_driver_config_in(driver, adapter, buffer);
}

}  // namespace vornik
