/*
 * Serves the page's built-in files from the resource bundle compiled into the program. A requested
 * path is first checked against a fixed list, then placed under the page folder of the resource
 * root and looked up; content types and icon paths are built from the same root.
 */
#include "window/built_in_files.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>

namespace vornik {

namespace {

constexpr std::string_view resource_root = "/id/vornik/vpn";

// The only paths served: nothing outside the built-in files loads.
constexpr std::array<std::string_view, 5> page_files = {"/index.html", "/app.js", "/i18n.js", "/app.css",
                                                        "/THIRD_PARTY_NOTICES.txt"};

}  // namespace

GBytes* built_in_page_file(std::string_view path) {
  // The match is exact: "index.html" without its slash, or "/app.js?v=1", gives null before any
  // lookup.
  if (std::find(page_files.begin(), page_files.end(), path) == page_files.end()) return nullptr;
  const std::string resource = std::string(resource_root) + "/ui" + std::string(path);
  return g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

std::string content_type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  return "text/plain";
}

std::string icon_resource_path(int size) {
  return std::string(resource_root) + "/icons/" + std::to_string(size) + ".png";
}

}  // namespace vornik
