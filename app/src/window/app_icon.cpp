/*
 * Loads the built-in product icon from the program's resources with gdk-pixbuf. load_app_icon
 * picks one built-in size, scales it to the request and copies it out as tightly packed RGBA rows.
 * set_window_icons gives every built-in size to a GTK window.
 */
#include "window/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "window/built_in_files.h"

namespace vornik {

namespace {

constexpr int fallback_size = 32;

}  // namespace

std::optional<IconPixels> load_app_icon(int size) {
  if (size < 1) size = fallback_size;
  // The nearest built-in image at or above the size, scaled when it differs.
  int source = icon_sizes[std::size(icon_sizes) - 1];
  for (int s : icon_sizes) {
    if (s >= size) {
      source = s;
      break;
    }
  }
  GdkPixbuf* loaded =
      gdk_pixbuf_new_from_resource_at_scale(icon_resource_path(source).c_str(), size, size, FALSE, nullptr);
  if (loaded == nullptr) return std::nullopt;
  // An image without alpha is converted, so every pixel has four bytes. An image with alpha gets
  // an extra reference instead, so loaded can be released the same way on both paths.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(loaded) ? g_object_ref(loaded) : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (pixbuf == nullptr) return std::nullopt;

  IconPixels icon;
  icon.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  icon.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  // Rows may be padded beyond width times 4 bytes, so each row is copied separately and only its
  // pixel bytes are kept.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  icon.rgba.reserve(std::size_t{icon.width} * icon.height * 4);
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    icon.rgba.insert(icon.rgba.end(), row, row + std::size_t{icon.width} * 4);
  }
  g_object_unref(pixbuf);
  return icon;
}

void set_window_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (int size : icon_sizes) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(icon_resource_path(size).c_str(), nullptr)) {
      icons = g_list_append(icons, pixbuf);
    }
  }
  gtk_window_set_icon_list(window, icons);
  // Drops this function's reference to each pixbuf in the list, then frees the list itself.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace vornik
