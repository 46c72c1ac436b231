// The tray's menu items and the page's `set_tray`.
#include <thread>

#include "request.h"
#include "tray_badge.h"
#include "window/pipe_client.h"
#include "window/shell.h"
#include "window/tray_look.h"

namespace vornik {

namespace {

// One request to the service on a short-lived thread of its own; the answer is dropped, the page's
// next poll shows the outcome.
void ask_in_background(Request request) {
  try {
    std::thread([request = std::move(request)]() mutable { (void)ask_service(std::move(request)); }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the item does nothing, and the page still shows the status.
  }
}

}  // namespace

void on_tray_menu(WindowApp& app, std::string_view item_id) {
  if (item_id == "open") {
    if (app.main == nullptr) return;
    gtk_widget_show(GTK_WIDGET(app.main));
    gtk_window_deiconify(app.main);
    gtk_window_present(app.main);
  } else if (item_id == "quit") {
    if (app.quit) app.quit();
  } else if (item_id == "disconnect") {
    ask_in_background(Request{Request::Disconnect{}});
  } else if (std::optional<std::string_view> id = profile_of_item(item_id)) {
    ask_in_background(Request{Request::SelectProfile{.id = std::string(*id), .connect = true}});
  }
}

std::expected<void, std::string> set_tray(WindowApp& app, const json::Value& args) {
  auto look = read_tray_look(args);
  if (!look) return std::unexpected(std::move(look.error()));
  std::string key = tray_key(*look);

  TrayState& state = *app.tray_state;
  {
    std::lock_guard held(state.lock);
    if (state.last_key == key) return {};
    // Stored before the tray changes, so a repeat of a look that failed half-way changes nothing.
    state.last_key = std::move(key);
  }

  const std::vector<TrayMenuItem> items = tray_menu_items(*look);
  if (!app.tray) return {};
  if (auto r = app.tray->set_menu(items); !r) return r;
  if (auto r = app.tray->set_tooltip(look->tip); !r) return r;
  if (state.icon) {
    IconPixels badged{
        .rgba = draw_status_badge(*state.icon, state.width, state.height, tray_colour_index(look->state)),
        .width = state.width,
        .height = state.height,
    };
    if (auto r = app.tray->set_picture(badged); !r) return r;
  }
  return {};
}

}  // namespace vornik
