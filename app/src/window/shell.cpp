#include "window/shell.h"

#include "product.h"
#include "window/app_icon.h"
#include "window/tray_look.h"

namespace vornik {

std::expected<std::unique_ptr<WindowApp>, std::string> build_window_app(AppContext context) {
  auto app = std::make_unique<WindowApp>();
  app->context = std::move(context);
  const WindowConfig& config = app->context.window;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return std::unexpected(std::string("the window could not be made"));
  app->main = GTK_WINDOW(window);
  gtk_widget_set_name(window, config.label.c_str());
  gtk_window_set_title(app->main, config.title.c_str());
  gtk_window_set_default_size(app->main, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(app->main, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(app->main, GTK_WIN_POS_CENTER);
  set_window_icons(app->main);
  g_signal_connect(window, "delete-event", G_CALLBACK(hide_instead_of_close), app.get());

  auto view = create_page_view(*app);
  if (!view) {
    gtk_widget_destroy(window);
    return std::unexpected(std::move(view.error()));
  }
  app->view = *view;
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app->view));

  if (auto ready = setup_shell(*app); !ready) {
    gtk_widget_destroy(window);
    return std::unexpected(std::move(ready.error()));
  }
  webkit_web_view_load_uri(app->view, config.url.c_str());
  return app;
}

std::expected<void, std::string> setup_shell(WindowApp& app) {
  if (app.main != nullptr) gtk_window_set_title(app.main, std::string(product_name).c_str());

  const IconPixels* picture = app.context.icon ? &*app.context.icon : nullptr;
  WindowApp* target = &app;
  auto tray = TrayIcon::create(main_window_label, product_name, picture, first_tray_menu(),
                               [target](std::string_view item_id) { on_tray_menu(*target, item_id); });
  if (!tray) return std::unexpected(std::move(tray.error()));
  app.tray = std::move(*tray);
  // A window hidden while a tray host showed the icon can come back only through the icon: when
  // the host goes, the window is shown again rather than left running out of reach.
  app.tray->on_host_change([target](bool registered) {
    if (!registered && target->main != nullptr && !gtk_widget_get_visible(GTK_WIDGET(target->main))) {
      on_tray_menu(*target, "open");
    }
  });

  app.tray_state = std::make_unique<TrayState>();
  if (picture != nullptr) {
    app.tray_state->icon = picture->rgba;
    app.tray_state->width = picture->width;
    app.tray_state->height = picture->height;
  }
  return {};
}

gboolean hide_instead_of_close(GtkWidget* window, GdkEvent*, gpointer data) {
  gtk_widget_hide(window);
  // A hidden window comes back only through the tray's "Open": with no tray host to show the icon
  // (a desktop without a notification area), closing ends the window process as "Close this
  // window" does, rather than leaving it running out of reach.
  auto* app = static_cast<WindowApp*>(data);
  const bool tray_shown = app != nullptr && app->tray != nullptr && app->tray->host_registered();
  if (!tray_shown && app != nullptr && app->quit) app->quit();
  return TRUE;  // the close is cancelled
}

}  // namespace vornik
