// The library's six entry points. An adapter is one wireguard-go process with its interface;
// its LUID is the interface index. A false result leaves the reason in errno.
#include <net/if.h>
#include <string.h>

#include <cerrno>
#include <new>
#include <string>

#include "interface_name.h"
#include "link_state.h"
#include "uapi_config.h"
#include "uapi_socket.h"
#include "wireguard_abi.h"
#include "wireguard_process.h"

#define WIREGUARD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Adapter {
  std::string interface_name;
  pid_t process = 0;
  unsigned interface_index = 0;
};

Adapter* adapter_of(WIREGUARD_ADAPTER_HANDLE handle) { return static_cast<Adapter*>(handle); }

WIREGUARD_BOOL fail(int code) {
  errno = code;
  return 0;
}

}  // namespace

using namespace vornik::driver;

WIREGUARD_EXPORT WIREGUARD_ADAPTER_HANDLE WireGuardCreateAdapter(const WIREGUARD_WCHAR* Name,
                                                                 const WIREGUARD_WCHAR* TunnelType,
                                                                 const WIREGUARD_GUID* RequestedGUID) {
  (void)TunnelType;     // Linux interfaces have no tunnel type.
  (void)RequestedGUID;  // nor a GUID.
  const auto name = interface_name_for(Name);
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  // An interface of that name already there is somebody else's.
  if (if_nametoindex(name->c_str()) != 0) {
    errno = EEXIST;
    return nullptr;
  }
  auto* adapter = new (std::nothrow) Adapter{*name, 0, 0};
  if (adapter == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  const auto process = start_wireguard_go(*name);
  if (!process) {
    delete adapter;
    errno = process.error();
    return nullptr;
  }
  adapter->process = *process;
  adapter->interface_index = if_nametoindex(name->c_str());
  if (adapter->interface_index == 0) {
    const int code = errno != 0 ? errno : ENODEV;
    stop_wireguard_go(adapter->process);
    delete adapter;
    errno = code;
    return nullptr;
  }
  return adapter;
}

WIREGUARD_EXPORT void WireGuardCloseAdapter(WIREGUARD_ADAPTER_HANDLE Adapter) {
  auto* adapter = adapter_of(Adapter);
  if (adapter == nullptr) return;
  const int saved = errno;
  stop_wireguard_go(adapter->process);
  delete adapter;
  errno = saved;
}

WIREGUARD_EXPORT void WireGuardGetAdapterLUID(WIREGUARD_ADAPTER_HANDLE Adapter, uint64_t* Luid) {
  const auto* adapter = adapter_of(Adapter);
  if (Luid != nullptr) *Luid = adapter != nullptr ? adapter->interface_index : 0;
}

WIREGUARD_EXPORT WIREGUARD_BOOL WireGuardSetAdapterState(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                         WIREGUARD_ADAPTER_STATE State) {
  const auto* adapter = adapter_of(Adapter);
  if (adapter == nullptr) return fail(EINVAL);
  if (State != WIREGUARD_ADAPTER_STATE_UP && State != WIREGUARD_ADAPTER_STATE_DOWN) return fail(EINVAL);
  const int code = set_link_up(adapter->interface_index, State == WIREGUARD_ADAPTER_STATE_UP);
  return code == 0 ? 1 : fail(code);
}

WIREGUARD_EXPORT WIREGUARD_BOOL WireGuardSetConfiguration(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                          const WIREGUARD_INTERFACE* Config,
                                                          uint32_t Bytes) {
  const auto* adapter = adapter_of(Adapter);
  if (adapter == nullptr) return fail(EINVAL);
  auto request = uapi_set_request(Config, Bytes);
  if (!request) return fail(request.error());
  auto answer = uapi_exchange(adapter->interface_name, adapter->process, *request);
  wipe_text(*request);
  if (!answer) return fail(answer.error());
  const auto result = parse_uapi_get(*answer);  // "errno=N" and the empty line
  if (!result) return fail(result.error());
  return 1;
}

WIREGUARD_EXPORT WIREGUARD_BOOL WireGuardGetConfiguration(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                          WIREGUARD_INTERFACE* Config,
                                                          uint32_t* Bytes) {
  const auto* adapter = adapter_of(Adapter);
  if (adapter == nullptr || Bytes == nullptr) return fail(EINVAL);
  auto answer = uapi_exchange(adapter->interface_name, adapter->process, "get=1\n\n");
  if (!answer) return fail(answer.error());
  auto device = parse_uapi_get(*answer);
  wipe_text(*answer);
  if (!device) return fail(device.error());
  const int code = write_records(*device, Config, Bytes);
  return code == 0 ? 1 : fail(code);
}
