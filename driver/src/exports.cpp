// The library's six entry points. An adapter is one wireguard-go process with its interface;
// its LUID is the interface index. A false result leaves the reason in errno.
#include <net/if.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "engine_silence.h"
#include "interface_name.h"
#include "leftover.h"
#include "link_state.h"
#include "uapi_config.h"
#include "uapi_socket.h"
#include "wireguard_abi.h"
#include "wireguard_process.h"

#define WIREGUARD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using vornik::driver::WireGuardProcess;

struct Adapter {
  std::string interface_name;
  std::unique_ptr<WireGuardProcess> engine;
  unsigned interface_index = 0;
  vornik::driver::LinkWatch links;  // made by the creating thread, in the adapter's namespace
  vornik::driver::EngineSilence silence;  // the engine's missed answers
};

// The interface names of the adapters this process holds open. Any other interface or control
// socket under one of this library's names is a leftover of an earlier run.
std::mutex held_mutex;
std::set<std::string> held_names;

// Claims a name for a new adapter; false when this process already holds an adapter of that name.
bool claim_name(const std::string& name) {
  const std::lock_guard lock(held_mutex);
  return held_names.insert(name).second;
}

void release_name(const std::string& name) {
  const std::lock_guard lock(held_mutex);
  held_names.erase(name);
}

Adapter* adapter_of(WIREGUARD_ADAPTER_HANDLE handle) { return static_cast<Adapter*>(handle); }

WIREGUARD_BOOL fail(int code) {
  errno = code;
  return 0;
}

// The adapter is gone once its engine has ended (killed, or gone with its interface) or its
// interface no longer exists (its engine follows it a moment later): the interface, its control
// socket and everything set on them went with it.
bool is_gone(Adapter& adapter) {
  return adapter.engine->has_ended() || !adapter.links.link_exists(adapter.interface_index);
}

// The engine that ends closes its socket before the system has taken the process down: a
// connection that fails so is given the moment to tell an engine that died (the adapter is gone)
// from one that only failed this exchange.
constexpr std::chrono::milliseconds kEndShowsWithin{1000};

int exchange_failure(Adapter& adapter, int code) {
  const bool connection_lost = code == ECONNREFUSED || code == ENOENT || code == ECONNRESET || code == EPIPE;
  if (connection_lost && adapter.engine->ends_within(kEndShowsWithin)) return WIREGUARD_ERRNO_ADAPTER_GONE;
  return code;
}

// One exchange with the adapter's engine. Right after a missed answer nothing is tried (ETIMEDOUT
// at once), so a caller making several calls waits on a silent engine once. An engine whose
// answers have gone missing for long enough is hung: it is ended for good (SIGKILL), and the
// adapter is gone, as with an engine that died.
std::expected<std::string, int> exchange(Adapter& adapter, const std::string& request) {
  using Clock = vornik::driver::EngineSilence::Clock;
  if (!adapter.silence.may_ask(Clock::now())) return std::unexpected(ETIMEDOUT);
  auto answer = vornik::driver::uapi_exchange(adapter.interface_name, adapter.engine->pid(), request);
  if (answer) {
    adapter.silence.answered();
    return answer;
  }
  if (answer.error() != ETIMEDOUT) return std::unexpected(exchange_failure(adapter, answer.error()));
  if (!adapter.silence.missed(Clock::now())) return std::unexpected(ETIMEDOUT);
  adapter.engine->kill_now();
  return std::unexpected(WIREGUARD_ERRNO_ADAPTER_GONE);
}

// A control socket that its engine left behind when it was killed; one that answers is somebody
// else's and stays.
void remove_stale_socket(const std::string& interface_name) {
  const std::string path = vornik::driver::uapi_socket_path(interface_name);
  struct stat file {};
  if (lstat(path.c_str(), &file) != 0) return;
  auto fd = vornik::driver::uapi_connect(interface_name);
  if (fd) {
    close(*fd);
    return;
  }
  if (fd.error() == ECONNREFUSED) unlink(path.c_str());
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
  // An adapter of that name this process still holds is refused.
  if (!claim_name(*name)) {
    errno = EEXIST;
    return nullptr;
  }
  auto* adapter = new (std::nothrow) Adapter{*name, nullptr, 0, {}, {}};
  if (adapter == nullptr) {
    release_name(*name);
    errno = ENOMEM;
    return nullptr;
  }
  auto undo = [&](int code) {
    delete adapter;
    release_name(*name);
    errno = code;
    return nullptr;
  };
  // Anything else of that name is what an earlier run left: it goes first.
  const auto leftover = remove_leftover(*name);
  if (!leftover) return undo(leftover.error());
  auto engine = start_wireguard_go(*name);
  if (!engine) return undo(engine.error());
  adapter->engine = std::move(*engine);
  adapter->interface_index = if_nametoindex(name->c_str());
  if (adapter->interface_index == 0) {
    const int code = errno != 0 ? errno : ENODEV;
    adapter->engine->stop();
    remove_stale_socket(*name);
    return undo(code);
  }
  errno = *leftover ? WIREGUARD_ERRNO_LEFTOVER_REMOVED : 0;
  return adapter;
}

WIREGUARD_EXPORT void WireGuardCloseAdapter(WIREGUARD_ADAPTER_HANDLE Adapter) {
  auto* adapter = adapter_of(Adapter);
  if (adapter == nullptr) return;
  const int saved = errno;
  // An engine that has stopped answering would not act on a request to end either.
  if (adapter->silence.silent()) adapter->engine->kill_now();
  adapter->engine->stop();
  remove_stale_socket(adapter->interface_name);
  release_name(adapter->interface_name);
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
  auto* adapter = adapter_of(Adapter);
  if (adapter == nullptr) return fail(EINVAL);
  if (is_gone(*adapter)) return fail(WIREGUARD_ERRNO_ADAPTER_GONE);
  auto request = uapi_set_request(Config, Bytes);
  if (!request) return fail(request.error());
  auto answer = exchange(*adapter, *request);
  wipe_text(*request);
  if (!answer) return fail(answer.error());
  const auto result = parse_uapi_get(*answer);  // "errno=N" and the empty line
  if (!result) return fail(result.error());
  return 1;
}

WIREGUARD_EXPORT WIREGUARD_BOOL WireGuardGetConfiguration(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                          WIREGUARD_INTERFACE* Config,
                                                          uint32_t* Bytes) {
  auto* adapter = adapter_of(Adapter);
  if (adapter == nullptr || Bytes == nullptr) return fail(EINVAL);
  if (is_gone(*adapter)) return fail(WIREGUARD_ERRNO_ADAPTER_GONE);
  auto answer = exchange(*adapter, "get=1\n\n");
  if (!answer) return fail(answer.error());
  auto device = parse_uapi_get(*answer);
  wipe_text(*answer);
  if (!device) return fail(device.error());
  const int code = write_records(*device, Config, Bytes);
  return code == 0 ? 1 : fail(code);
}
