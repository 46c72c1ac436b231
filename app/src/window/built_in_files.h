#pragma once

// The files built into the executable (compressed): the page, its notices and the icon images.

#include <glib.h>

#include <string>
#include <string_view>

namespace vornik {

// The page's files by their path under the page's origin ("/index.html"), or null for a path that
// is not one of them. The caller owns the bytes.
GBytes* built_in_page_file(std::string_view path);

// The content type a page file is served with.
std::string content_type_of(std::string_view path);

// The resource path of the icon image of a size (16, 24, 32, 48, 64, 128 or 256).
std::string icon_resource_path(int size);

// The icon sizes built in, smallest first.
inline constexpr int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace vornik
