// Arbitrary bytes through the rules that read typed or received text: the network parser, the
// server address, the label rules and the default label. None may crash, and each answer keeps
// its promises (a default label is free and at most 40 characters; a parsed network has no host
// bits and reads back as itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "form.h"
#include "ipv4.h"
#include "profiles.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input is split at its first zero byte into two texts, the second used as the username.
  const std::size_t cut = input.find('\0');
  const std::string_view first = input.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? "" : input.substr(cut + 1);

  if (const auto net = vornik::parse_ipv4_net(first)) {
    const auto again = vornik::parse_ipv4_net(vornik::format_ipv4_net(*net));
    if (!again || *again != *net || net->prefix > 32) std::abort();
  }

  if (const auto server = vornik::server_from_input(first, "vornik.id")) {
    if (!server->starts_with("https://") || server->ends_with("/")) std::abort();
  }
  (void)vornik::server_from_input(first, "");

  std::vector<vornik::ProfileRecord> records(3);
  records[0].id = "00000000";
  records[0].label = std::string(first);
  records[1].id = "00000001";
  records[1].label = vornik::default_label(first, second, records, "00000001", "vornik.id");
  records[2].id = "00000002";
  const std::string label = vornik::default_label(first, second, records, "00000002", "vornik.id");
  if (vornik::count_chars(label) > vornik::label_max_chars) std::abort();
  if (!vornik::label_is_free(records, "00000002", label)) std::abort();

  (void)vornik::check_label(records, second, "00000000");
  (void)vornik::workspace_of(first, second);
  return 0;
}
