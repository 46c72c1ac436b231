#include "window/window_start.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "os/big_stack_thread.h"
#include "product.h"
#include "window/app_config.h"
#include "window/shell.h"

namespace vornik {

namespace {

// The context is built on a thread of its own with a generous stack.
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

std::string start_failure_text(std::string_view reason) {
  return fmt::format("The window could not start: {}", reason);
}

// The start failure as a message box; without a display, on standard error.
void show_start_failure(std::string_view reason, bool have_display) {
  const std::string text = start_failure_text(reason);
  if (!have_display) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(product_name).c_str());
  // GTK no longer draws an image for the message type: the error icon is given explicitly.
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_widget_show(icon);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Settings that keep the window process and its web processes small without changing anything a
// person sees or does, given through the environment, which the web processes inherit. They are
// set before anything starts a thread (the environment is not safe to change once threads run),
// and a value the person set is left alone.
void keep_the_window_small() {
  // The page's little script runs as well without the JavaScript compilers, which hold several
  // MiB in the web process.
  g_setenv("JSC_useJIT", "0", FALSE);
}

}  // namespace

int run_window(const char* program) {
  keep_the_window_small();
  std::expected<AppContext, std::string> context = std::unexpected(std::string("not built"));
  auto ran = os::run_on_thread_with_stack(context_stack_bytes, "generated-context",
                                          [&context] { context = generated_context(); });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!context) {
    std::fprintf(stderr, "the generated context failed during its creation: %s\n", context.error().c_str());
    return 101;
  }

  // The window is one application with its launcher: its program name, and with it the window's
  // class and Wayland application id, is the application's identifier, the desktop entry's name.
  g_set_prgname(std::string(app_identifier).c_str());
  // Every argument after the first is ignored: GTK is handed the program's name alone, so that
  // none of its own options (another display, class, module, fatal warnings) takes effect.
  char* gtk_argv_storage[] = {const_cast<char*>(program != nullptr ? program : "vornik-vpn"), nullptr};
  int gtk_argc = 1;
  char** gtk_argv = gtk_argv_storage;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    const char* display = g_getenv("DISPLAY");
    show_start_failure(fmt::format("cannot open display: {}", display != nullptr ? display : ""), false);
    return 0;
  }
  // GDK makes the class from the program name with a capital first letter; the windows made from
  // now on take the identifier exactly.
  gdk_set_program_class(std::string(app_identifier).c_str());
  g_set_application_name(std::string(product_name).c_str());

  auto app = build_window_app(std::move(*context));
  if (!app) {
    show_start_failure(app.error(), true);
    return 0;
  }
  (*app)->quit = [] { gtk_main_quit(); };
  gtk_widget_show_all(GTK_WIDGET((*app)->main));
  gtk_window_present((*app)->main);
  gtk_main();
  return 0;
}

}  // namespace vornik
