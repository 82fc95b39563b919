// The shell's windows and views: the web context, creating and finding windows, navigation
// policy, automation and the window operations.
#include "webshell/shell.hpp"

#include <cstdlib>
#include <system_error>

#include "webshell/asset_server.hpp"
#include "webshell/callback_guard.hpp"
#include "webshell/origin.hpp"
#include "webshell/page_accessibility.hpp"
#include "webshell/shell_view.hpp"

namespace webshell {
namespace {

// A folder that already exists counts as success, so this can run at each start.
std::expected<void, std::string> make_folder(const std::filesystem::path& folder, std::string_view what) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return std::unexpected("Could not create the " + std::string(what) + " " + folder.string() + ": " +
                           error.message());
  return {};
}

} // namespace

std::expected<std::unique_ptr<Shell>, std::string>
Shell::create(const AppContext& context, ShellOptions options, std::shared_ptr<common::MainExecutor> executor) {
  if (auto made = make_folder(options.data_dir, "web view's data folder"); !made)
    return std::unexpected(made.error());
  if (auto made = make_folder(options.cache_dir, "web view's cache folder"); !made)
    return std::unexpected(made.error());
  // The constructor is private, which rules out std::make_unique here. Both folders exist by now,
  // before the web context is pointed at them.
  return std::unique_ptr<Shell>(new Shell(context, std::move(options), std::move(executor)));
}

Shell::Shell(const AppContext& context, ShellOptions options, std::shared_ptr<common::MainExecutor> executor)
    : context_(context), options_(std::move(options)), executor_(std::move(executor)),
      alive_(std::make_shared<bool>(true)) {
  build_web_context();
}

// Work posted to the executor holds its own copy of the alive_ pointer and reads the flag before
// it touches the shell, so the flag is cleared before anything is torn down.
Shell::~Shell() {
  *alive_ = false;
  if (flush_timer_ != 0)
    g_source_remove(flush_timer_);
  // The handlers go before the window is destroyed. Otherwise on_destroy would call forget_view,
  // which erases from views_ while this loop walks it and would also report the last window as
  // closed.
  for (auto& view : views_) {
    g_signal_handlers_disconnect_by_data(view->window, view.get());
    g_signal_handlers_disconnect_by_data(view->web_view, view.get());
    g_signal_handlers_disconnect_by_data(view->content, view.get());
    gtk_widget_destroy(GTK_WIDGET(view->window));
  }
  views_.clear();
}

void Shell::build_web_context() {
  g_autoptr(WebKitWebsiteDataManager) data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", options_.data_dir.c_str(),
      "base-cache-directory", options_.cache_dir.c_str(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
  if (options_.sandbox) {
    webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
    page_listeners_ = register_page_listeners();
  }
  // The scheme has to be known to the context before a view loads a page from it; views are made
  // later, by create_window.
  register_schemes();
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
  }
  // The pixbuf wraps the icon's bytes without copying them and has no release function, so the
  // pixels in context_ must stay alive as long as GTK uses the icon. A row takes four bytes per
  // pixel.
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_data(
      context_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, manifest::kIconSize, manifest::kIconSize,
      manifest::kIconSize * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
}

void Shell::set_invoke_handler(InvokeHandler handler) { invoke_ = std::move(handler); }

void Shell::start_serving() { serving_ = true; }

void Shell::on_last_window_closed(std::function<void()> fn) { last_window_closed_ = std::move(fn); }

bool Shell::create_window(const manifest::WindowDefinition& definition) {
  if (find(definition.label) != nullptr)
    return false;
  // The three steps below depend on their order: the web view is built with the content manager,
  // and the window takes the web view in. The signal handlers receive the View's raw address,
  // which stays the same when the unique_ptr moves into views_.
  auto view = std::make_unique<View>();
  view->shell = this;
  view->label = std::string(definition.label);
  view->content = new_content_manager(*view);
  view->web_view = new_web_view(*view, definition);
  view->window = new_window(*view, definition);

  // In development the dev server's root is loaded whatever page the definition names; otherwise
  // the page is a path on the app origin.
  const std::string page = context_.development
                               ? std::string(manifest::kDevServerUrl)
                               : std::string(manifest::kAppOrigin) + "/" + std::string(definition.page);
  webkit_web_view_load_uri(view->web_view, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(view->window));
  views_.push_back(std::move(view));
  return true;
}

// The view keeps its own reference to `view.content`; this function's goes when it returns.
WebKitWebView* Shell::new_web_view(View& view, const manifest::WindowDefinition& definition) {
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, definition.devtools);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (!options_.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The text is kept in a local because g_object_new below reads it through c_str(). Only
  // development uses it as the view's default policy; pages on the app origin get theirs as a
  // response header from the asset scheme.
  const std::string dev_policy = policy_text(*context_.page_policy);
  g_autoptr(WebKitUserContentManager) content = view.content;
  auto* web_view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager", content,
      "settings", settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
      "default-content-security-policy", context_.development ? dev_policy.c_str() : nullptr,
      nullptr));
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), &view);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&Shell::on_load_changed), &view);
  // The driver ends its session by closing the view; a page's own window.close() must not end
  // the application, so the view honours it only under automation.
  if (options_.automation)
    g_signal_connect(web_view, "close", G_CALLBACK(&Shell::on_view_close), &view);
  // Files dropped on the window are not the page's to open.
  gtk_drag_dest_unset(GTK_WIDGET(web_view));
  return web_view;
}

// The window takes the floating view.
GtkWindow* Shell::new_window(View& view, const manifest::WindowDefinition& definition) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const std::string title(definition.title);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, definition.initial_size.width, definition.initial_size.height);
  // The other fields stay zero and are not read, since the mask passed below names the minimum
  // size alone.
  GdkGeometry hints{};
  hints.min_width = definition.smallest_size.width;
  hints.min_height = definition.smallest_size.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (definition.centred)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view.web_view));
  g_signal_connect(window, "destroy", G_CALLBACK(&Shell::on_destroy), &view);
  return window;
}

// The pointer is borrowed from views_ and dies when forget_view erases the entry, so callers look
// a label up again instead of keeping it. An unknown label gives null.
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

// Erasing the entry frees the View, so `view` must not be used after the first statement. The
// callback runs last and therefore finds the list already empty.
void Shell::forget_view(View* view) {
  std::erase_if(views_, [view](const auto& entry) { return entry.get() == view; });
  if (views_.empty() && last_window_closed_)
    last_window_closed_();
}

// --- navigation -------------------------------------------------------------------------------

bool Shell::navigation_allowed(std::string_view uri) const {
  // One origin is allowed per mode: in development a link to the app origin is refused, and
  // outside it the dev server is.
  if (same_origin(uri, manifest::kAppOrigin))
    return !context_.development;
  return context_.development && same_origin(uri, manifest::kDevServerUrl);
}

// A view that has not loaded anything yet has no URI and counts as being elsewhere.
bool Shell::on_app_origin(const View& view) const {
  const gchar* uri = webkit_web_view_get_uri(view.web_view);
  if (uri == nullptr)
    return false;
  return same_origin(uri, context_.development ? manifest::kDevServerUrl : manifest::kAppOrigin);
}

// Returning TRUE tells WebKit that the decision has been made here, and FALSE leaves it to
// WebKit's default. A refusal therefore needs both the ignore call and TRUE.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  return guarded("the navigation policy", [&]() -> gboolean {
    auto* view = static_cast<View*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without a URI falls through to the refusal.
      if (uri != nullptr && view->shell->navigation_allowed(uri))
        return FALSE; // the default: use
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Requests for a new window are refused whatever their target, so a page cannot open windows;
    // they come from create_window.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other decisions, such as those about responses, keep WebKit's default.
    default:
      return FALSE;
    }
  });
}

// A new document starts with no listeners: the old page's callbacks are gone with it.
void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Both events clear the state: between start and commit the old page still runs and can register
  // listeners again, and those must not carry over to the new document.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED)
    return;
  auto* view = static_cast<View*>(data);
  view->listeners.clear();
  view->forget_calls();
}

// The View is freed inside this call, so nothing may follow that uses it. The destructor
// disconnects this handler first, which means it runs only for windows closed while the shell
// lives.
void Shell::on_destroy(GtkWidget*, gpointer data) {
  guarded("closing a window", [&] {
    auto* view = static_cast<View*>(data);
    view->shell->forget_view(view);
  });
}

// Destroying the window emits its "destroy" signal, so the View is dropped through on_destroy and
// forget_view as for any other closing.
gboolean Shell::on_view_close(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(static_cast<View*>(data)->window));
  return TRUE;
}

// --- automation -------------------------------------------------------------------------------

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  guarded("starting automation", [&] {
    auto* shell = static_cast<Shell*>(self);
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(shell->context_.package.name).c_str());
    webkit_application_info_set_version(info, 0, 1, 5);
    webkit_automation_session_set_application_info(session, info);
    // The session asks for its view through this signal, so the handler is attached as soon as the
    // session starts.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_view), self);
  });
}

WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return guarded("automation", [&] {
    auto* shell = static_cast<Shell*>(self);
    // The driver is given the main window's existing view instead of a new one. That view was
    // built as controlled by automation in new_web_view; without a main window the result is null.
    return shell->view(shell->context_.main_window.label);
  });
}

// --- window operations ------------------------------------------------------------------------

// Callers on the async runtime use this too, so it always goes through the main context.
void Shell::show_main_window() {
  // The closure holds a copy of the alive_ pointer, so the flag can still be read after the shell
  // is gone. The label and the time are read when the closure runs, not when it is posted.
  executor_->post([this, alive = alive_] {
    if (!*alive)
      return;
    show_window(context_.main_window.label, user_time_);
    // A user-action time serves for one presentation; later calls fall back to the current time
    // until another startup notification brings a new one.
    user_time_ = GDK_CURRENT_TIME;
  });
}

void Shell::take_startup_notification(std::string_view startup_id) {
  // The C functions below need a terminated string, which a string_view does not promise.
  const std::string id(startup_id);
  // The notification is ended first, so that it also ends for an id that carries no usable time.
  gdk_notify_startup_complete_with_id(id.c_str());
  const std::size_t at = id.rfind("_TIME");
  if (at == std::string::npos)
    return;
  char* end = nullptr;
  const unsigned long time = std::strtoul(id.c_str() + at + 5, &end, 10);
  // The number must have at least one digit and run to the end of the id. `x_TIME3456` gives 3456,
  // while `x_TIME` and `x_TIME34z` leave the stored time unchanged.
  if (end != id.c_str() + at + 5 && *end == '\0')
    user_time_ = static_cast<guint32>(time);
}

void Shell::show_window(std::string_view label, guint32 timestamp) {
  GtkWindow* target = window(label);
  if (target == nullptr)
    return;
  // A hidden or minimised window is brought back before it is presented. The timestamp lets the
  // window manager judge whether the request follows a recent user action and may take the focus.
  gtk_widget_show(GTK_WIDGET(target));
  gtk_window_deiconify(target);
  gtk_window_present_with_time(target, timestamp);
}

void Shell::open_devtools(std::string_view label) {
  // An unknown label is ignored. The inspector also depends on the developer extras, which
  // new_web_view sets from the window's definition.
  if (WebKitWebView* web_view = view(label))
    webkit_web_inspector_show(webkit_web_view_get_inspector(web_view));
}

} // namespace webshell
