#include "tunnel/network_contest.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace vornik {
namespace {

// One answer's contest. The views are of keys in the state's `held` and in the candidates, which
// stay in place while it is settled.
class Contest {
 public:
  Contest(const PathState& state, std::span<const Candidate> candidates,
          const std::set<std::string, std::less<>>& released)
      : state_(state), candidates_(candidates), released_(released), refusals_(candidates.size()) {}

  std::vector<std::optional<std::string>> settle() {
    std::set<std::string_view> advised;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      advised.insert(candidates_[i].key);
      if (released_.contains(candidates_[i].key)) continue;
      for (const Ipv4Net& net : candidates_[i].networks) claims_[net].push_back(i);
    }
    // What held peers carry whatever else the answer says: all they hold when the answer leaves
    // them out (or refused them on their own), what they are advised with again otherwise (refused
    // for another network, they keep what they held; taken, they carry what they were advised).
    for (const auto& [key, networks] : state_.held) {
      if (released_.contains(key)) continue;
      if (!advised.contains(key)) {
        for (const Ipv4Net& net : networks) keep(net, key);
        continue;
      }
      for (const Ipv4Net& net : networks) {
        if (claims_of(net, key)) keep(net, key);
      }
    }
    // The networks no holder keeps go to the first candidate of the answer to name them, one whose
    // networks are all free at its turn.
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (!standing(i) || released_.contains(candidates_[i].key)) continue;
      const std::string& key = candidates_[i].key;
      for (const Ipv4Net& net : candidates_[i].networks) {
        if (const auto kept = kept_.find(net); kept != kept_.end() && kept->second != key) {
          refuse(i, net, kept->second);
          break;
        }
        if (const auto taken = taken_.find(net); taken != taken_.end()) {
          refuse(i, net, candidates_[taken->second].key);
          break;
        }
      }
      if (!standing(i)) continue;
      for (const Ipv4Net& net : candidates_[i].networks) {
        if (!kept_.contains(net)) taken_.emplace(net, i);
      }
    }
    return std::move(refusals_);
  }

 private:
  bool standing(std::size_t i) const { return !refusals_[i].has_value(); }

  // Whether the candidate with `key` names `net`.
  bool claims_of(const Ipv4Net& net, std::string_view key) const {
    const auto claim = claims_.find(net);
    if (claim == claims_.end()) return false;
    return std::any_of(claim->second.begin(), claim->second.end(),
                       [&](std::size_t i) { return candidates_[i].key == key; });
  }

  // `key` goes on carrying `net`: every other candidate naming it is refused.
  void keep(const Ipv4Net& net, std::string_view key) {
    kept_.emplace(net, key);
    const auto claim = claims_.find(net);
    if (claim == claims_.end()) return;
    for (const std::size_t i : claim->second) {
      if (standing(i) && candidates_[i].key != key) refuse(i, net, key);
    }
  }

  // A refused candidate takes nothing, and a held one keeps what it held: those networks are no
  // other candidate's to take, even one taken before at its turn.
  void refuse(std::size_t i, const Ipv4Net& net, std::string_view carrier) {
    refusals_[i] = format_ipv4_net(net) + " is carried by " + key10(carrier);
    for (const Ipv4Net& claimed : candidates_[i].networks) {
      if (const auto taken = taken_.find(claimed); taken != taken_.end() && taken->second == i) taken_.erase(taken);
    }
    const auto held = state_.held.find(candidates_[i].key);
    if (held == state_.held.end()) return;
    for (const Ipv4Net& kept : held->second) {
      if (!kept_.contains(kept)) keep(kept, held->first);
    }
  }

  const PathState& state_;
  std::span<const Candidate> candidates_;
  const std::set<std::string, std::less<>>& released_;
  std::vector<std::optional<std::string>> refusals_;
  std::map<Ipv4Net, std::vector<std::size_t>> claims_;  // network -> the candidates naming it, in order
  std::map<Ipv4Net, std::string_view> kept_;            // network -> the held peer that carries it
  std::map<Ipv4Net, std::size_t> taken_;                // network -> the candidate taken with it
};

}  // namespace

std::vector<std::optional<std::string>> contested_networks(const PathState& state,
                                                           std::span<const Candidate> candidates,
                                                           const std::set<std::string, std::less<>>& released) {
  return Contest(state, candidates, released).settle();
}

}  // namespace vornik
