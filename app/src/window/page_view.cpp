// The web view of the window `main`: the built-in files served through the custom scheme, and the
// command channel between the page's `invoke` and the native commands.
#include <cstring>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "json/parse.h"
#include "os/random.h"
#include "secret.h"
#include "window/built_in_files.h"
#include "window/commands.h"
#include "window/page_language.h"
#include "window/shell.h"

namespace vornik {

namespace {

// The name under which the page's messages reach the shell.
constexpr const char* channel_name = "vornik";

// The script put at document start into the top frame of the window's page. It defines the one
// global `invoke(name, args)`; its promise resolves with the command's answer, or rejects with
// the rejection text. It keeps its own references to what it uses, so that later changes to the
// page's globals cannot redirect it.
constexpr std::string_view invoke_script_template = R"((() => {{
  const handler = window.webkit.messageHandlers.{0};
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const key = "{1}";
  window.invoke = (name, args) => {{
    let message;
    try {{
      message = stringify({{ key, name: String(name), args: args === undefined ? {{}} : args }});
    }} catch (e) {{
      return Promise.reject(String(e));
    }}
    return post(message).then((reply) => {{
      const envelope = parse(reply);
      if (Object.prototype.hasOwnProperty.call(envelope, "error")) throw envelope.error;
      return envelope.answer;
    }});
  }};
}})();)";

std::string new_channel_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = os::fill_random(bytes); !filled) return {};
  std::string key;
  for (std::uint8_t b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

// True when the view shows one of the built-in files (not another page).
bool shows_built_in_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(std::string(page_origin) + "/");
}

void serve_built_in_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<WindowApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  GBytes* bytes = nullptr;
  if (uri != nullptr && path != nullptr && std::string_view(uri).starts_with(std::string(page_origin) + "/")) {
    bytes = built_in_page_file(path);
  }
  if (bytes == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a built-in file: %s", uri != nullptr ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string content_type = content_type_of(path);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", app->context.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers over
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Nothing but the built-in files loads: a navigation anywhere else is refused, and no page may
// open a window of its own.
gboolean keep_to_built_in_files(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  if (target.starts_with(std::string(page_origin) + "/") || target.starts_with("about:")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::expected<std::string, std::string>& outcome) {
  std::string envelope = "{";
  if (outcome) {
    envelope += "\"answer\":" + *outcome;
  } else {
    envelope += "\"error\":";
    json::append_string(envelope, outcome.error());
  }
  envelope += "}";
  JSCValue* value = jsc_value_new_string(context, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  wipe(envelope);
}

// One message from the page: {"key":..., "name":..., "args":{...}}.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<WindowApp*>(data);
  JSCContext* context = jsc_value_get_context(message);

  std::string text;
  if (jsc_value_is_string(message)) {
    char* raw = jsc_value_to_string(message);
    text = raw;
    wipe(raw, std::strlen(raw));  // it may hold a password
    g_free(raw);
  }
  auto parsed = json::parse(text);
  wipe(text);

  std::string name;
  std::string key;
  const json::Value empty_args;
  const json::Value* args = &empty_args;
  if (parsed) {
    if (const json::Object* members = parsed->as_object()) {
      for (const json::Member& member : *members) {
        if (member.key == "name" && member.value.as_string() != nullptr) name = *member.value.as_string();
        if (member.key == "key" && member.value.as_string() != nullptr) key = *member.value.as_string();
        if (member.key == "args") args = &member.value;
      }
    }
  }

  // Only the top frame of the window `main`'s built-in page knows the key.
  const bool from_main_page = parsed && !app->channel_key.empty() && key == app->channel_key &&
                              shows_built_in_page(app->view);
  if (!from_main_page || !command_permitted(app->context, name)) {
    send_reply(reply, context, std::unexpected(not_allowed_text(name)));
    return TRUE;
  }

  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto answer = [reply, context](std::expected<std::string, std::string> outcome) {
    send_reply(reply, context, outcome);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  if (!dispatch_command(*app, name, *args, answer)) {
    answer(std::unexpected(command_not_found_text(name)));
  }
  return TRUE;
}

}  // namespace

std::expected<WebKitWebView*, std::string> create_page_view(WindowApp& app) {
  app.channel_key = new_channel_key();
  if (app.channel_key.empty()) return std::unexpected(std::string("no randomness for the command channel"));

  // The page's storage (the language chosen in it) stays in the folders the window has always
  // used, named for the executable, not for the program name, which is now the identifier.
  gchar* data_folder = g_build_filename(g_get_user_data_dir(), std::string(page_data_folder).c_str(), nullptr);
  gchar* cache_folder = g_build_filename(g_get_user_cache_dir(), std::string(page_data_folder).c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_folder,
                                                                   "base-cache-directory", cache_folder, nullptr);
  g_free(data_folder);
  g_free(cache_folder);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One small built-in page and nothing fetched from elsewhere: no page or resource caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The page picks its language from the one the web view reports. Left to itself WebKit reports
  // the character-type locale, and only when the C library has it installed; the person's
  // language is the messages locale, read from the environment.
  const std::string language = page_language_from_environment();
  const char* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  webkit_web_context_register_uri_scheme(context, std::string(page_scheme).c_str(), serve_built_in_file, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(page_scheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::vornik", G_CALLBACK(on_page_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_name, nullptr);
  const std::string source = fmt::format(invoke_script_template, channel_name, app.channel_key);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  // The page is drawn without the GPU: nothing in it needs accelerated compositing, which costs
  // the web process tens of MiB.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(keep_to_built_in_files), &app);
  return view;
}

}  // namespace vornik
