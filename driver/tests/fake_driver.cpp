// A fake of the WireGuard driver library with the same six entry points (some can be left out at
// build time), recording what it is given and answering as its control panel says.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fake_driver_control.h"

// C linkage and default visibility let dlsym find each entry by its plain name.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One control panel holds state for as long as the library stays loaded.
FakeDriverControl control;
// The address of this int is the only handle the fake gives, so every successful create returns
// the same pointer.
int adapter_token;

}  // namespace

FAKE_EXPORT FakeDriverControl* fake_driver_control() { return &control; }

FAKE_EXPORT WIREGUARD_ADAPTER_HANDLE WireGuardCreateAdapter(const WIREGUARD_WCHAR* Name,
                                                            const WIREGUARD_WCHAR* TunnelType,
                                                            const WIREGUARD_GUID* RequestedGUID) {
  // The call is recorded before the error check, so failed creates are counted too.
  ++control.creates;
  control.created_name = Name;
  control.created_type = TunnelType;
  control.guid_given = RequestedGUID != nullptr;
  if (control.create_error != 0) {
    errno = control.create_error;
    return nullptr;
  }
  // errno is also set on a successful return.
  if (control.create_success_errno != 0) errno = control.create_success_errno;
  return &adapter_token;
}

#ifndef FAKE_WITHOUT_CLOSE_ADAPTER
FAKE_EXPORT void WireGuardCloseAdapter(WIREGUARD_ADAPTER_HANDLE Adapter) { control.closed.push_back(Adapter); }
#endif

FAKE_EXPORT void WireGuardGetAdapterLUID(WIREGUARD_ADAPTER_HANDLE Adapter, uint64_t* Luid) {
  control.luid_asked.push_back(Adapter);
  *Luid = control.luid;
}

FAKE_EXPORT WIREGUARD_BOOL WireGuardSetAdapterState(WIREGUARD_ADAPTER_HANDLE, WIREGUARD_ADAPTER_STATE State) {
  control.states.push_back(State);
  if (control.set_state_error != 0) {
    errno = control.set_state_error;
    return 0;
  }
  return 1;
}

FAKE_EXPORT WIREGUARD_BOOL WireGuardSetConfiguration(WIREGUARD_ADAPTER_HANDLE, const WIREGUARD_INTERFACE* Config,
                                                     uint32_t Bytes) {
  // The bytes are copied exactly as handed over, even when Bytes is smaller than the struct.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(Config);
  control.config.assign(bytes, bytes + Bytes);
  control.config_address = Config;
  control.config_bytes = Bytes;
  // The port is read only when the record covers the whole header.
  if (Bytes >= sizeof(WIREGUARD_INTERFACE) && (Config->Flags & WIREGUARD_INTERFACE_HAS_LISTEN_PORT) != 0) {
    control.listen_ports.push_back(Config->ListenPort);
  }
  int error = control.set_configuration_error;
  // Queued errors come first and the fixed one comes after, e.g. a queue of {EBUSY, 0} with a
  // fixed 0 fails once with EBUSY and then keeps succeeding.
  if (!control.set_configuration_errors.empty()) {
    error = control.set_configuration_errors.front();
    control.set_configuration_errors.pop_front();
  }
  if (error != 0) {
    errno = error;
    return 0;
  }
  return 1;
}

#ifndef FAKE_WITHOUT_GET_CONFIGURATION
FAKE_EXPORT WIREGUARD_BOOL WireGuardGetConfiguration(WIREGUARD_ADAPTER_HANDLE, WIREGUARD_INTERFACE* Config,
                                                     uint32_t* Bytes) {
  // The caller's buffer size is recorded before anything can fail.
  control.get_sizes.push_back(*Bytes);
  control.get_addresses.push_back(Config);
  // With no answer queued the call fails with EIO and leaves *Bytes as it was.
  if (control.get_answers.empty()) {
    errno = EIO;
    return 0;
  }
  FakeGetAnswer answer = std::move(control.get_answers.front());
  control.get_answers.pop_front();
  // The copy is cut to the caller's buffer, e.g. 240 bytes of data into an 80-byte buffer copies
  // 80, and *Bytes then reports answer.bytes whether or not the call fails.
  const std::size_t fits = std::min<std::size_t>(answer.data.size(), *Bytes);
  if (fits > 0) std::memcpy(Config, answer.data.data(), fits);
  *Bytes = answer.bytes;
  if (answer.error != 0) {
    errno = answer.error;
    return 0;
  }
  return 1;
}
#endif
