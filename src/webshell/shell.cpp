#include "webshell/shell.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "webshell/asset_server.hpp"
#include "webshell/page_shim.hpp"

namespace webshell {
namespace {

using nlohmann::json;

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}
std::string not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string json_string(std::string_view text) { return json(std::string(text)).dump(); }

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// "scheme://host" of a URI, or nothing when it has no authority.
std::optional<std::string> origin_of(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos)
    return std::nullopt;
  const std::size_t host_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> result;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    result = text;
    g_free(text);
  }
  if (value != nullptr)
    g_object_unref(value);
  return result;
}

// The bytes of a raw payload, sent by the shim as an array of numbers 0..255.
std::optional<std::vector<std::uint8_t>> bytes_property(JSCValue* object) {
  JSCValue* array = jsc_value_object_get_property(object, "bytes");
  std::optional<std::vector<std::uint8_t>> result;
  if (array != nullptr && jsc_value_is_array(array)) {
    JSCValue* length_value = jsc_value_object_get_property(array, "length");
    const gint32 length = jsc_value_to_int32(length_value);
    g_object_unref(length_value);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::max(length, 0)));
    bool valid = true;
    for (gint32 i = 0; i < length && valid; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
      const gint32 byte = jsc_value_to_int32(item);
      valid = jsc_value_is_number(item) && byte >= 0 && byte <= 255;
      g_object_unref(item);
      bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    if (valid)
      result = std::move(bytes);
  }
  if (array != nullptr)
    g_object_unref(array);
  return result;
}

void finish_with_text(WebKitURISchemeRequest* request, std::string body,
                      std::string_view media_type, const std::optional<std::string>& policy) {
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string content_type(media_type);
  // With nosniff, WebKit reads the media type from the header map only.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (policy)
    soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

} // namespace

// One web-view window and its bridge state.
struct Shell::View {
  Shell* shell;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  WebKitUserContentManager* content = nullptr;
  struct Listener {
    std::string event;
    std::uint32_t id;
    std::uint32_t callback;
  };
  std::vector<Listener> listeners;
  std::uint32_t next_event_id = 1;
};

// The one answer to a page call. `answer` may come from any thread; the reply itself, and the
// release of the WebKit objects, happen on the main thread.
struct Shell::Responder : std::enable_shared_from_this<Responder> {
  Responder(WebKitScriptMessageReply* reply, JSCContext* context,
            std::shared_ptr<GlibMainExecutor> executor)
      : reply(webkit_script_message_reply_ref(reply)),
        context(JSC_CONTEXT(g_object_ref(context))), executor(std::move(executor)) {}

  ~Responder() {
    executor->post([reply = reply, context = context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void answer(IpcReply result) {
    if (answered.exchange(true))
      return;
    std::string envelope = result.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    envelope += result.json.empty() ? "null" : result.json;
    envelope += '}';
    executor->post([self = shared_from_this(), envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(self->context, envelope.c_str());
      webkit_script_message_reply_return_value(self->reply, value);
      g_object_unref(value);
    });
  }

  void resolve(std::string value_json) { answer({true, std::move(value_json)}); }
  void reject(std::string_view message) { answer({false, json_string(message)}); }

  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::shared_ptr<GlibMainExecutor> executor;
  std::atomic<bool> answered{false};
};

Shell::Shell(const AppContext& context, ShellOptions options,
             std::shared_ptr<GlibMainExecutor> executor)
    : context_(context), options_(std::move(options)), executor_(std::move(executor)),
      alive_(std::make_shared<bool>(true)) {
  build_web_context();
}

Shell::~Shell() {
  *alive_ = false;
  for (auto& view : views_) {
    g_signal_handlers_disconnect_by_data(view->window, view.get());
    g_signal_handlers_disconnect_by_data(view->web_view, view.get());
    g_signal_handlers_disconnect_by_data(view->content, view.get());
    gtk_widget_destroy(GTK_WIDGET(view->window));
  }
  views_.clear();
  if (web_context_ != nullptr)
    g_object_unref(web_context_);
}

void Shell::build_web_context() {
  std::filesystem::create_directories(options_.data_dir);
  std::filesystem::create_directories(options_.cache_dir);
  WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", options_.data_dir.c_str(),
      "base-cache-directory", options_.cache_dir.c_str(), nullptr));
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (options_.sandbox)
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);

  const std::string scheme(manifest::kAppScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &Shell::on_asset_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  for (const ShellOptions::ExtraScheme& extra : options_.extra_schemes) {
    extra_schemes_.push_back(std::make_unique<ShellOptions::ExtraScheme>(extra));
    webkit_web_context_register_uri_scheme(web_context_, extra.scheme.c_str(),
                                           &Shell::on_extra_request, extra_schemes_.back().get(),
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, extra.scheme.c_str());
  }

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
  }

  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             manifest::kIconSize, manifest::kIconSize,
                                             manifest::kIconSize * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

void Shell::set_invoke_handler(InvokeHandler handler) { invoke_ = std::move(handler); }

void Shell::start_serving() { serving_ = true; }

void Shell::on_last_window_closed(std::function<void()> fn) { last_window_closed_ = std::move(fn); }

bool Shell::create_window(const manifest::WindowDefinition& definition) {
  if (find(definition.label) != nullptr)
    return false;
  auto view = std::make_unique<View>();
  view->shell = this;
  view->label = std::string(definition.label);

  view->content = webkit_user_content_manager_new();
  const std::string shim(kPageShim);
  WebKitUserScript* script = webkit_user_script_new(
      shim.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(view->content, script);
  webkit_user_script_unref(script);
  if (manifest::kFreezePrototype) {
    WebKitUserScript* freeze = webkit_user_script_new(
        "Object.freeze(Object.prototype);", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view->content, freeze);
    webkit_user_script_unref(freeze);
  }
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(view->content,
                                                                        handler.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(view->content, signal.c_str(), G_CALLBACK(&Shell::on_script_message), view.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, definition.devtools);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (!options_.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  const std::string dev_policy = policy_text(*context_.page_policy);
  view->web_view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", view->content,
      "settings", settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
      "default-content-security-policy", context_.development ? dev_policy.c_str() : nullptr,
      nullptr));
  g_object_unref(settings);
  g_object_unref(view->content); // the view holds it now
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), view.get());
  g_signal_connect(view->web_view, "load-changed", G_CALLBACK(&Shell::on_load_changed), view.get());
  // The driver ends its session by closing the view; a page's own window.close() must not end
  // the application, so the view honours it only under automation.
  if (options_.automation)
    g_signal_connect(view->web_view, "close", G_CALLBACK(&Shell::on_view_close), view.get());
  // Files dropped on the window are not the page's to open.
  gtk_drag_dest_unset(GTK_WIDGET(view->web_view));

  view->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const std::string title(definition.title);
  gtk_window_set_title(view->window, title.c_str());
  gtk_window_set_default_size(view->window, definition.initial_size.width, definition.initial_size.height);
  GdkGeometry hints{};
  hints.min_width = definition.smallest_size.width;
  hints.min_height = definition.smallest_size.height;
  gtk_window_set_geometry_hints(view->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (definition.centred)
    gtk_window_set_position(view->window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(view->web_view));
  g_signal_connect(view->window, "destroy", G_CALLBACK(&Shell::on_destroy), view.get());

  const std::string page = context_.development
                               ? std::string(manifest::kDevServerUrl)
                               : std::string(manifest::kAppOrigin) + "/" + std::string(definition.page);
  webkit_web_view_load_uri(view->web_view, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(view->window));
  views_.push_back(std::move(view));
  return true;
}

void Shell::load_uri(std::string_view label, std::string_view uri) {
  if (View* view = find(label))
    webkit_web_view_load_uri(view->web_view, std::string(uri).c_str());
}

Shell::View* Shell::find(std::string_view label) const {
  for (const auto& view : views_)
    if (view->label == label)
      return view.get();
  return nullptr;
}

GtkWindow* Shell::window(std::string_view label) const {
  View* view = find(label);
  return view != nullptr ? view->window : nullptr;
}

WebKitWebView* Shell::view(std::string_view label) const {
  View* view = find(label);
  return view != nullptr ? view->web_view : nullptr;
}

void Shell::forget_view(View* view) {
  std::erase_if(views_, [view](const auto& entry) { return entry.get() == view; });
  if (views_.empty() && last_window_closed_)
    last_window_closed_();
}

// --- assets -----------------------------------------------------------------------------------

void Shell::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Shell*>(self)->serve_asset_request(request);
}

void Shell::serve_asset_request(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (origin_of(uri) != std::string(manifest::kAppOrigin)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*context_.assets, *context_.page_policy, path != nullptr ? path : "");
  if (!served) {
    std::fprintf(stderr, "Kelvara Tolkaro: cannot serve %s: %s\n", path, served.error().c_str());
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_with_text(request, std::move(served->body), served->media_type, served->policy);
}

void Shell::on_extra_request(WebKitURISchemeRequest* request, gpointer scheme) {
  const auto* extra = static_cast<const ShellOptions::ExtraScheme*>(scheme);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  finish_with_text(request, extra->serve_html(path != nullptr ? path : ""), "text/html", std::nullopt);
}

// --- navigation -------------------------------------------------------------------------------

bool Shell::navigation_allowed(std::string_view uri) const {
  const std::optional<std::string> origin = origin_of(uri);
  if (!origin)
    return false;
  if (*origin == manifest::kAppOrigin)
    return !context_.development;
  if (context_.development && *origin == manifest::kDevServerUrl)
    return true;
  return std::any_of(extra_schemes_.begin(), extra_schemes_.end(), [&](const auto& extra) {
    return uri.starts_with(extra->scheme + "://");
  });
}

bool Shell::on_app_origin(const View& view) const {
  const gchar* uri = webkit_web_view_get_uri(view.web_view);
  if (uri == nullptr)
    return false;
  const std::optional<std::string> origin = origin_of(uri);
  if (!origin)
    return false;
  return context_.development ? *origin == manifest::kDevServerUrl : *origin == manifest::kAppOrigin;
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<View*>(data);
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && view->shell->navigation_allowed(uri))
      return FALSE; // the default: use
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    webkit_policy_decision_ignore(decision);
    return TRUE;
  default:
    return FALSE;
  }
}

// A new document starts with no listeners: the old page's callbacks are gone with it.
void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
    static_cast<View*>(data)->listeners.clear();
}

void Shell::on_destroy(GtkWidget*, gpointer data) {
  auto* view = static_cast<View*>(data);
  view->shell->forget_view(view);
}

gboolean Shell::on_view_close(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(static_cast<View*>(data)->window));
  return TRUE;
}

// --- automation -------------------------------------------------------------------------------

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(shell->context_.package.name).c_str());
  webkit_application_info_set_version(info, 0, 1, 5);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_view), self);
}

WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  return shell->view(shell->context_.main_window.label);
}

// --- the bridge -------------------------------------------------------------------------------

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<View*>(data);
  view->shell->handle_message(*view, message, reply);
  return TRUE;
}

void Shell::handle_message(View& view, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto responder = std::make_shared<Responder>(reply, jsc_value_get_context(message), executor_);
  const std::optional<std::string> command =
      jsc_value_is_object(message) ? string_property(message, "cmd") : std::nullopt;
  if (!command) {
    responder->reject("The bridge message has no command name");
    return;
  }
  std::optional<IpcPayload> payload;
  if (auto args = string_property(message, "args"))
    payload = std::move(*args);
  else if (auto bytes = bytes_property(message))
    payload = std::move(*bytes);
  if (!payload) {
    responder->reject("The bridge message has no arguments");
    return;
  }

  // Only the app's own pages reach the native side at all.
  if (!on_app_origin(view)) {
    responder->reject(not_allowed(*command));
    return;
  }
  if (command->starts_with(kShellCommandPrefix)) {
    const std::string* args = std::get_if<std::string>(&*payload);
    handle_shell_command(view, *command, args != nullptr ? *args : std::string(), responder);
    return;
  }
  if (!serving_ || !invoke_) {
    responder->reject("The application is not ready");
    return;
  }
  IpcCall call{
      .command = *command,
      .payload = std::move(*payload),
      .window_label = view.label,
      .respond = [responder](IpcReply result) { responder->answer(std::move(result)); },
      .open_devtools = [this, alive = alive_, label = view.label] {
        if (*alive)
          open_devtools(label);
      },
  };
  if (!invoke_(std::move(call)))
    responder->reject(not_found(*command));
}

void Shell::handle_shell_command(View& view, const std::string& command, const std::string& args,
                                 const std::shared_ptr<Responder>& responder) {
  const bool granted = std::any_of(context_.allow_list.begin(), context_.allow_list.end(),
                                   [&](const manifest::CommandGrant& grant) {
                                     return grant.command == command && grant.window == view.label;
                                   });
  if (!granted) {
    responder->reject(not_allowed(command));
    return;
  }
  const json parsed = json::parse(args, nullptr, false);
  auto invalid = [&](std::string_view what) {
    responder->reject("invalid args for command " + command + ": " + std::string(what));
  };
  if (!parsed.is_object() || !parsed.contains("event") || !parsed["event"].is_string())
    return invalid("`event` must be a string");
  const std::string event = parsed["event"];
  if (!valid_event_name(event))
    return invalid("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");

  if (command == kListenCommand) {
    if (!parsed.contains("handler") || !parsed["handler"].is_number_unsigned() ||
        parsed["handler"].get<std::uint64_t>() > UINT32_MAX)
      return invalid("`handler` must be a callback id");
    // The only target the page may ask for admits every event of the name: those sent to all
    // windows and those sent to this one.
    if (parsed.contains("target") && parsed["target"] != json{{"kind", "Any"}} && parsed["target"] != "any")
      return invalid("`target` must be {\"kind\":\"Any\"}");
    const std::uint32_t id = view.next_event_id++;
    view.listeners.push_back({event, id, parsed["handler"].get<std::uint32_t>()});
    responder->resolve(std::to_string(id));
    return;
  }
  if (!parsed.contains("eventId") || !parsed["eventId"].is_number_unsigned())
    return invalid("`eventId` must be an event id");
  const std::uint64_t id = parsed["eventId"];
  std::erase_if(view.listeners, [&](const View::Listener& l) { return l.event == event && l.id == id; });
  responder->resolve("null");
}

// --- events -----------------------------------------------------------------------------------

void Shell::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  executor_->post([this, alive = alive_, label = std::string(window_label), event = std::string(event),
                   payload = std::move(payload_json)] {
    if (*alive)
      deliver(&label, event, payload);
  });
}

void Shell::emit_all(std::string_view event, std::string payload_json) {
  executor_->post([this, alive = alive_, event = std::string(event), payload = std::move(payload_json)] {
    if (*alive)
      deliver(nullptr, event, payload);
  });
}

void Shell::deliver(const std::string* label, const std::string& event, const std::string& payload) {
  for (const auto& view : views_) {
    if (label != nullptr && view->label != *label)
      continue;
    for (const View::Listener& listener : view->listeners) {
      if (listener.event != event)
        continue;
      // The payload travels as an argument, never as script source: it may hold outside text.
      GVariantDict arguments;
      g_variant_dict_init(&arguments, nullptr);
      g_variant_dict_insert(&arguments, "callback", "u", listener.callback);
      g_variant_dict_insert(&arguments, "event", "s", event.c_str());
      g_variant_dict_insert(&arguments, "eventId", "u", listener.id);
      g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
      webkit_web_view_call_async_javascript_function(
          view->web_view, "window.__KELVARA__.dispatch(callback, event, eventId, payload);", -1,
          g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  for (auto [it, end] = native_listeners_.equal_range(event); it != end; ++it)
    it->second(payload);
}

void Shell::listen_native(std::string event, std::function<void(const std::string&)> fn) {
  native_listeners_.emplace(std::move(event), std::move(fn));
}

void Shell::emit_native(std::string_view event, std::string payload_json) {
  executor_->post([this, alive = alive_, event = std::string(event), payload = std::move(payload_json)] {
    if (!*alive)
      return;
    for (auto [it, end] = native_listeners_.equal_range(event); it != end; ++it)
      it->second(payload);
  });
}

// --- window operations ------------------------------------------------------------------------

// Callers on the async runtime use this too, so it always goes through the main context.
void Shell::show_main_window() {
  executor_->post([this, alive = alive_] {
    if (!*alive)
      return;
    show_window(context_.main_window.label, user_time_);
    user_time_ = GDK_CURRENT_TIME;
  });
}

void Shell::take_startup_notification(std::string_view startup_id) {
  const std::string id(startup_id);
  gdk_notify_startup_complete_with_id(id.c_str());
  const std::size_t at = id.rfind("_TIME");
  if (at == std::string::npos)
    return;
  char* end = nullptr;
  const unsigned long time = std::strtoul(id.c_str() + at + 5, &end, 10);
  if (end != id.c_str() + at + 5 && *end == '\0')
    user_time_ = static_cast<guint32>(time);
}

void Shell::show_window(std::string_view label, guint32 timestamp) {
  GtkWindow* target = window(label);
  if (target == nullptr)
    return;
  gtk_widget_show(GTK_WIDGET(target));
  gtk_window_deiconify(target);
  gtk_window_present_with_time(target, timestamp);
}

void Shell::open_devtools(std::string_view label) {
  if (WebKitWebView* web_view = view(label))
    webkit_web_inspector_show(webkit_web_view_get_inspector(web_view));
}

} // namespace webshell
