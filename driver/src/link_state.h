// The interface's link over rtnetlink: its administrative state, and removing it.
#pragma once

#include <string>

namespace vornik::driver {

// Sets the link with this index up or down. Gives 0 or an errno.
int set_link_up(unsigned interface_index, bool up);

// Deletes the link of this name, whatever its kind. Gives 0 (also when there is none) or an errno.
int delete_link(const std::string& name);

}  // namespace vornik::driver
