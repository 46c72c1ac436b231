#pragma once

// The product icon built into the executable: the window's icon and the tray's picture.

#include <gtk/gtk.h>

#include <optional>

#include "window/tray_icon.h"

namespace vornik {

// The icon at `size` pixels square as RGBA pixels (a size below 1 is taken as 32); none when the
// image cannot be loaded.
std::optional<IconPixels> load_app_icon(int size);

// Gives the window every built-in size of the icon.
void set_window_icons(GtkWindow* window);

}  // namespace vornik
