/*
 * Talks to systemd-resolved on the system bus. set_link_dns opens a bus connection that it owns
 * for the duration of the call. The call helper builds each method call with the link index first,
 * lets a lambda append the rest and waits for the reply. The second method is sent only when the
 * first succeeded, and every sd-bus failure, which sd-bus gives as a negative errno, comes back
 * positive.
 */
#include "os/resolver.h"

#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>

namespace vornik::os {
namespace {

constexpr const char* resolve_service = "org.freedesktop.resolve1";
constexpr const char* resolve_path = "/org/freedesktop/resolve1";
constexpr const char* resolve_manager = "org.freedesktop.resolve1.Manager";
// A resolver that does not answer must not hold the engine for long.
constexpr std::uint64_t call_timeout_usec = 10'000'000;

struct BusFree {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageFree {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageFree>;

// Builds and sends one call; `fill` appends its arguments after the link index.
template <typename Fill>
int call(sd_bus* bus, const char* method, unsigned interface_index, Fill fill) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, resolve_service, resolve_path, resolve_manager, method);
  if (r < 0) return r;
  // Owning the message here frees it on every return below, including the early ones.
  const Message message(raw);
  r = sd_bus_message_append(raw, "i", static_cast<std::int32_t>(interface_index));
  if (r >= 0) r = fill(raw);
  if (r < 0) return r;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call(bus, raw, call_timeout_usec, &error, &reply);
  // Nothing from the reply is used, so the reply and any bus error are released at once and only
  // the return code counts.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r;
}

}  // namespace

std::expected<void, int> set_link_dns(unsigned interface_index,
                                      const std::vector<std::array<std::uint8_t, 4>>& servers) {
  sd_bus* raw = nullptr;
  if (const int r = sd_bus_open_system(&raw); r < 0) return std::unexpected(-r);
  const std::unique_ptr<sd_bus, BusFree> bus(raw);
  int r = call(raw, "SetLinkDNS", interface_index, [&](sd_bus_message* message) {
    // One (family, four bytes) struct goes in per server, and step stops every later append after
    // the first failure. An empty server list sends an empty array.
    int step = sd_bus_message_open_container(message, 'a', "(iay)");
    for (const auto& server : servers) {
      if (step >= 0) step = sd_bus_message_open_container(message, 'r', "iay");
      if (step >= 0) step = sd_bus_message_append(message, "i", static_cast<std::int32_t>(AF_INET));
      if (step >= 0) step = sd_bus_message_append_array(message, 'y', server.data(), server.size());
      if (step >= 0) step = sd_bus_message_close_container(message);
    }
    if (step >= 0) step = sd_bus_message_close_container(message);
    return step;
  });
  if (r >= 0) {
    r = call(raw, "SetLinkDomains", interface_index, [](sd_bus_message* message) {
      // One entry: the root domain "." with its routing flag set to true.
      return sd_bus_message_append(message, "a(sb)", 1, ".", 1);
    });
  }
  if (r < 0) return std::unexpected(-r);
  return {};
}

}  // namespace vornik::os
