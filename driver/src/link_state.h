// The interface's administrative state, over rtnetlink.
#pragma once

namespace vornik::driver {

// Sets the link with this index up or down. Gives 0 or an errno.
int set_link_up(unsigned interface_index, bool up);

}  // namespace vornik::driver
