/*
 * Describes, for the JSON layer, how each record exchanged with the path coordinator maps to named
 * fields, and builds the report posted to it from the driver's report of live peers. Each
 * json_table builds its table once, on its first call, and returns that same table afterwards.
 * build_path_report reads the held peers from PathState to mark which driver peers are managed.
 */
#include "tunnel/path_records.h"

#include <algorithm>
#include <limits>

#include "keys.h"

namespace vornik {

using json::defaulted;
using json::field;

const json::Record<PathPeer>& json_table(json::tag<PathPeer>) {
  static const json::Record<PathPeer> table{
      .description = "struct PathPeer",
      .fields = {field<&PathPeer::public_key>("public_key"), json::omittable_field<&PathPeer::endpoint>("endpoint"),
                 field<&PathPeer::handshake_age_s>("handshake_age_s"), field<&PathPeer::managed>("managed"),
                 field<&PathPeer::rx_bytes>("rx_bytes")}};
  return table;
}

const json::Record<PathReport>& json_table(json::tag<PathReport>) {
  static const json::Record<PathReport> table{
      .description = "struct PathReport",
      .fields = {field<&PathReport::interface>("interface"), field<&PathReport::public_key>("public_key"),
                 field<&PathReport::listen_port>("listen_port"), field<&PathReport::peers>("peers")}};
  return table;
}

const json::Record<AdvisedPeer>& json_table(json::tag<AdvisedPeer>) {
  static const json::Record<AdvisedPeer> table{
      .description = "struct AdvisedPeer",
      .fields = {field<&AdvisedPeer::public_key>("public_key"), field<&AdvisedPeer::endpoint>("endpoint"),
                 field<&AdvisedPeer::keepalive>("keepalive", defaulted),
                 field<&AdvisedPeer::allowed_ips>("allowed_ips", defaulted)}};
  return table;
}

const json::Record<Advice>& json_table(json::tag<Advice>) {
  static const json::Record<Advice> table{
      .description = "struct Advice",
      .fields = {field<&Advice::peers>("peers", defaulted), field<&Advice::poll_after_ms>("poll_after_ms", defaulted),
                 field<&Advice::remove>("remove", defaulted)}};
  return table;
}

PathReport build_path_report(const PathState& state, std::string_view pc_key, const DriverReport& report) {
  // The driver's handshake age is unsigned 64-bit but the report's is signed, so a larger value is
  // capped here. Cast uncapped, 2^63 would turn negative and could be read like the -1 that means
  // no handshake; capped, it becomes 9223372036854775807.
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  PathReport out;
  out.public_key = std::string(pc_key);
  out.listen_port = report.listen_port;
  out.peers.reserve(report.peers.size());
  for (const DriverPeer& peer : report.peers) {
    PathPeer item;
    item.public_key = encode_key(peer.public_key);
    // With no driver endpoint the field stays empty and is left out of the posted text.
    if (peer.endpoint) item.endpoint = format_socket_address(*peer.endpoint);
    // Without a handshake the age keeps its default of -1.
    if (peer.handshake) item.handshake_age_s = static_cast<std::int64_t>(std::min(*peer.handshake, largest));
    // Held keys are Base64 text, so the driver's raw key is encoded before the lookup; a peer
    // counts as managed only when that text matches a held key exactly.
    item.managed = state.held.contains(item.public_key);
    item.rx_bytes = peer.rx_bytes;
    out.peers.push_back(std::move(item));
  }
  return out;
}

}  // namespace vornik
