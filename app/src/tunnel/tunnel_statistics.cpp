/*
 * Copies a driver report into the Tunnel. The peer whose key matches the plan's server key gives
 * the handshake age, and the received and sent bytes are summed over all reported peers.
 */
#include "tunnel/tunnel_statistics.h"

namespace vornik {

void tunnel_statistics(Tunnel& tunnel, const DriverReport& report) {
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  for (const DriverPeer& peer : report.peers) {
    if (peer.public_key == tunnel.plan.server_key) tunnel.server_handshake_age = peer.handshake;
    rx += peer.rx_bytes;
    tx += peer.tx_bytes;
  }
  // The sums are assigned rather than added, so each report replaces the previous totals.
  tunnel.rx_bytes = rx;
  tunnel.tx_bytes = tx;
}

}  // namespace vornik
