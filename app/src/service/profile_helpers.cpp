#include "service/profile_helpers.h"

#include <algorithm>
#include <optional>

#include "service/state_file.h"
#include "service/status_snapshot.h"

namespace vornik {

namespace {

Said table_said(std::string_view code) { return said_from_str(english_of(code)); }

constexpr std::uint16_t listen_port_base = 49152;
constexpr std::uint16_t listen_port_span = 16000;

// A port of the range from two bytes of a fresh key, which is wiped as it goes out of scope.
template <typename MakeKey>
std::expected<std::uint16_t, std::string> draw_port(MakeKey make_key) {
  auto draw = make_key();
  if (!draw) return std::unexpected(draw.error());
  const std::uint16_t value =
      static_cast<std::uint16_t>(draw->bytes()[1] | (static_cast<std::uint16_t>(draw->bytes()[2]) << 8));
  return listen_port_from(value);
}

template <typename MakeKey>
std::expected<PrivateKey, std::string> make_device_key(Engine& engine, std::string_view id, MakeKey make_key) {
  ProfileState* profile = find_profile(engine.state.profiles, id);
  if (profile == nullptr) return std::unexpected(std::string(english_of("profile_not_found")));
  if (auto stored = decode_private_key(profile->private_key.view())) return std::move(*stored);

  // Both draws are made before anything changes, so a failure leaves the profile and the port as
  // they were.
  auto key = make_key();
  if (!key) return std::unexpected(key.error());
  std::optional<std::uint16_t> port;
  if (engine.state.listen_port == 0) {
    auto drawn = draw_port(make_key);
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    port = *drawn;
  }

  profile->private_key = encode_private_key(*key);
  profile->peer_id.clear();
  if (port) engine.state.listen_port = *port;
  save_state(engine);
  return std::move(*key);
}

}  // namespace

std::expected<ProfileState*, Said> find_profile_or_said(std::vector<ProfileState>& profiles, std::string_view id) {
  if (ProfileState* profile = find_profile(profiles, id)) return profile;
  return std::unexpected(table_said("profile_not_found"));
}

ProfilesSnapshot visible_profiles(const Engine& engine, const Caller& caller) {
  ProfilesSnapshot view;
  for (const ProfileState* profile : visible_profile_states(engine.state, caller)) {
    view.records.push_back(to_core_profile(*profile));
    if (profile->id == engine.state.current) view.current = engine.state.current;
  }
  return view;
}

ProfileRecord to_core_profile(const ProfileState& profile) { return static_cast<const ProfileRecord&>(profile); }

ProfileState clone_profile_state(const ProfileState& profile) { return profile; }

Said profile_rule_said(const ProfileRefusal& refusal) {
  switch (refusal.kind) {
    case ProfileRefusal::Kind::duplicate:
      return said_with(english_of("profile_duplicate"), {{"name", refusal.label}});
    case ProfileRefusal::Kind::limit:
      return table_said("profile_limit");
    case ProfileRefusal::Kind::label_rule:
      return table_said("label_rule");
    case ProfileRefusal::Kind::label_taken:
      return table_said("label_taken");
    case ProfileRefusal::Kind::not_found:
      break;
  }
  return table_said("profile_not_found");
}

std::uint16_t listen_port_from(std::uint16_t value) {
  return static_cast<std::uint16_t>(listen_port_base + value % listen_port_span);
}

std::expected<std::uint16_t, std::string> draw_listen_port() {
  return draw_port([] { return new_private_key(); });
}

std::expected<std::uint16_t, std::string> draw_listen_port(RandomFill fill) {
  return draw_port([fill] { return new_private_key(fill); });
}

std::expected<PrivateKey, std::string> device_key(Engine& engine, std::string_view id) {
  return make_device_key(engine, id, [] { return new_private_key(); });
}

std::expected<PrivateKey, std::string> device_key(Engine& engine, std::string_view id, RandomFill fill) {
  return make_device_key(engine, id, [fill] { return new_private_key(fill); });
}

void release_profile_tunnel(Engine& engine, std::string_view id, std::string_view reason) {
  // The person no longer wants this profile connected; that is settled before the tunnel goes, so
  // that the save which dropping the tunnel makes already holds it. Without a tunnel to drop, a
  // changed wish is saved here: a restart must not connect a profile that was let go.
  bool wish_changed = false;
  if (engine.state.current == id) {
    wish_changed = engine.state.want_connected;
    engine.state.want_connected = false;
    engine.retry_at.reset();
  }
  if (engine.tunnel && engine.tunnel->profile_id == id) {
    drop_tunnel(engine, reason);
  } else if (wish_changed) {
    save_state(engine);
  }
}

void forget_profile(Engine& engine, std::string_view id) {
  const std::string forgotten(id);
  ProfilesSnapshot snapshot = snapshot_profiles(engine.state);
  std::erase_if(snapshot.records, [&](const ProfileRecord& record) { return record.id == forgotten; });
  std::string new_current = snapshot.current;
  if (forgotten == snapshot.current) new_current = snapshot.records.empty() ? std::string() : snapshot.records.front().id;
  if (new_current != engine.state.current) engine.state.want_connected = false;

  // Erasing moves the later profiles down; a moved-from or erased token and key are wiped.
  std::erase_if(engine.state.profiles, [&](const ProfileState& profile) {
    return find_profile_record(snapshot.records, profile.id) == nullptr;
  });
  engine.state.current = std::move(new_current);

  if (engine.shown_message && engine.shown_message->profile_id == forgotten) engine.shown_message.reset();
  save_state(engine);
  log_caller_event(engine, "deleted", "profile " + forgotten + " deleted");
}

}  // namespace vornik
