// Which of the tunnel's networks are routed into it: a network the PC is already on, or one that
// holds the VPN server itself, stays off the tunnel and is reported as a collision.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "ipv4.h"
#include "service/server_answers.h"
#include "tunnel/tunnel_plan.h"

namespace vornik {

// A tunnel network that is not routed, and the name it is reported under: its site's name, its
// own text, or "the VPN server itself".
struct RouteCollision {
  Ipv4Net network;
  std::string name;

  friend bool operator==(const RouteCollision&, const RouteCollision&) = default;
};

struct RoutePlan {
  std::vector<Ipv4Net> routes;              // sorted, without repeats
  std::vector<RouteCollision> collisions;  // in the plan's order of networks

  friend bool operator==(const RoutePlan&, const RoutePlan&) = default;
};

// True when the shorter prefix of the two is 0, or their addresses agree in that many bits.
bool networks_overlap(const Ipv4Net& a, const Ipv4Net& b);

// Plans the plan's networks against the PC's own networks; the sites of `profile` name the
// collisions.
RoutePlan plan_routes(const TunnelPlan& plan, const Profile& profile, std::span<const Ipv4Net> local_networks);

// "{network} ({name}) is also the network this PC is on, so it is reached directly and not
// through the VPN".
std::string collision_sentence(const RouteCollision& collision);

}  // namespace vornik
