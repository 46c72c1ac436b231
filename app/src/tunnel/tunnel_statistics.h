#pragma once

#include "tunnel/driver_records.h"
#include "tunnel/tunnel.h"

namespace vornik {

// Takes the driver's report into the tunnel: the server peer's handshake (kept as it was when the
// report has no peer with the server's key) and the byte totals over every reported peer.
void tunnel_statistics(Tunnel& tunnel, const DriverReport& report);

}  // namespace vornik
