// The control server's error bodies come from outside: whatever they hold, the
// classification must end with one kind, and the texts must keep their shape.
#include "refusals.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string_view body{reinterpret_cast<const char*>(data + 2), size - 2};
  const vornik::ServerErrorKind kind = vornik::classify_server_error(status, body);
  using Kind = vornik::ServerErrorKind::Kind;
  const bool carries = kind.kind == Kind::weak_password || kind.kind == Kind::vpn_limit ||
                       kind.kind == Kind::not_ready || kind.kind == Kind::other;
  if (!carries && !kind.text.empty()) std::abort();
  if (kind.kind == Kind::other && kind.text.empty()) std::abort();
  if (!carries && vornik::server_error_text(kind).empty()) std::abort();
  if (vornik::server_error_word(kind.kind).empty()) std::abort();
  return 0;
}
