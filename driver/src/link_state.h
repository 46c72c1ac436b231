// The interface's link over rtnetlink: its administrative state, and removing it.
#pragma once

#include <string>

struct nl_sock;

namespace vornik::driver {

// A route netlink socket made in the network namespace of the thread that makes it: it keeps
// speaking of that namespace whichever thread uses it later, so an adapter's interface is looked
// for where it was made.
class LinkWatch {
 public:
  LinkWatch();
  ~LinkWatch();
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;

  // False only when the kernel says that no link has this index; a question it cannot ask (no
  // socket, a failed exchange) counts as the link being there.
  bool link_exists(unsigned interface_index);

 private:
  nl_sock* sock_ = nullptr;
};

// Sets the link with this index up or down. Gives 0 or an errno.
int set_link_up(unsigned interface_index, bool up);

// Deletes the link of this name, whatever its kind. Gives 0 (also when there is none) or an errno.
int delete_link(const std::string& name);

}  // namespace vornik::driver
