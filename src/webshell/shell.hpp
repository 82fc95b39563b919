#pragma once
// The web-view shell: windows hosting the front end, the asset scheme, the page bridge with its
// two event commands, events to pages and to native listeners, window operations by label.
// Everything here runs on the main thread, except `emit_*` and the replies of calls, which may
// come from any thread and reach the main context through one FIFO.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/desktop.hpp"
#include "common/event_backlog.hpp"
#include "common/event_sink.hpp"
#include "webshell/app_context.hpp"
#include "webshell/gobject_ptr.hpp"
#include "webshell/ipc_call.hpp"
#include "webshell/main_executor.hpp"

namespace webshell {

inline constexpr std::string_view kListenCommand = "shell_event_listen";
inline constexpr std::string_view kUnlistenCommand = "shell_event_unlisten";
inline constexpr std::string_view kShellCommandPrefix = "shell_";
// The name the page shim posts its messages to.
inline constexpr std::string_view kMessageHandler = "kelvara";

struct ShellOptions {
  std::filesystem::path data_dir;  // the web view's persistent data (local storage)
  std::filesystem::path cache_dir;
  bool sandbox = true;               // the web process sandbox, where it can start
  bool hardware_acceleration = true; // GPU compositing (see compositing.hpp)
  bool automation = false;           // the views may be driven by WebKitWebDriver
  // Pages take their events at most this often: the first after a quiet spell at once, the rest
  // together one interval after the last hand-over. A live page shows changes at most ten times a
  // second, and each hand-over is a script call in the web process whatever it carries.
  std::chrono::milliseconds event_interval{100};
};

// The members are defined by concern: windows, views and navigation in shell.cpp, the asset
// scheme in shell_assets.cpp, the page bridge in shell_bridge.cpp, events in shell_events.cpp.
class Shell final : public common::EventSink, public common::WindowControl {
public:
  // Creates the web view's data and cache folders, then the web context. The error names the
  // folder that could not be made.
  static std::expected<std::unique_ptr<Shell>, std::string>
  create(const AppContext& context, ShellOptions options, std::shared_ptr<common::MainExecutor> executor);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Receives the application's commands. Calls arrive only once `start_serving` was called.
  void set_invoke_handler(InvokeHandler handler);
  void start_serving();

  // Creates a window from its definition and loads its page. Returns false for a label in use.
  bool create_window(const manifest::WindowDefinition& definition);
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;
  // Runs once, when the last window has been destroyed.
  void on_last_window_closed(std::function<void()> fn);

  // common::EventSink; safe from any thread.
  void emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;
  void emit_all(std::string_view event, std::string payload_json) override;
  void emit_state_to(std::string_view window_label, std::string_view event, std::string_view state_key,
                     std::string payload_json) override;
  void announce_all(std::string_view event, std::optional<std::string> payload_json) override;
  // Counts every event sent to the window from its emission until its page has run it (events
  // sent to all windows are not counted). Safe from any thread.
  std::shared_ptr<common::EventBacklog> backlog(std::string_view window_label) override;

  // Native listeners of shell events (for example the open-URL event); main thread.
  void listen_native(std::string event, std::function<void(const std::string& payload_json)> fn);
  // Delivers to native listeners only; safe from any thread.
  void emit_native(std::string_view event, std::string payload_json);

  // common::WindowControl: shows, un-minimises and focuses "main"; a missing window is ignored.
  void show_main_window() override;
  void show_window(std::string_view label, guint32 timestamp = GDK_CURRENT_TIME);
  // Ends the desktop's startup notification `startup_id` and keeps the user-action time it
  // carries ("..._TIME<n>") for the next time the window is brought to the front.
  void take_startup_notification(std::string_view startup_id);
  void open_devtools(std::string_view label);

private:
  struct View;
  struct Responder;

  Shell(const AppContext& context, ShellOptions options, std::shared_ptr<common::MainExecutor> executor);

  // Windows and views.
  void build_web_context();
  WebKitWebView* new_web_view(View& view, const manifest::WindowDefinition& definition);
  GtkWindow* new_window(View& view, const manifest::WindowDefinition& definition);
  bool on_app_origin(const View& view) const;
  bool navigation_allowed(std::string_view uri) const;
  void forget_view(View* view);
  View* find(std::string_view label) const;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer view);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer view);
  static void on_destroy(GtkWidget*, gpointer view);
  static gboolean on_view_close(WebKitWebView*, gpointer view);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  // The asset scheme.
  void register_schemes();
  void serve_asset_request(WebKitURISchemeRequest* request);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);

  // The page bridge.
  WebKitUserContentManager* new_content_manager(View& view);
  void handle_message(View& view, JSCValue* message, const std::shared_ptr<Responder>& responder);
  void handle_shell_command(View& view, const std::string& command, const std::string& args,
                            const std::shared_ptr<Responder>& responder);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer view);

  // Events. An emitted event waits here, off the main thread, until the next hand-over or until
  // a listener comes or goes: a live session emits about a hundred a second, and waking the main
  // loop for each cost more than delivering it.
  struct PendingEvent {
    std::optional<std::string> label; // none: to every window
    std::string event;
    std::string payload;
    std::string state_key; // empty unless a newer event of the same key replaces it
    std::shared_ptr<common::BacklogEntry> entry;
    enum class Standing { no, stands, withdrawn } standing = Standing::no;
  };
  struct Delivery;
  struct CallDone;
  void queue_event(PendingEvent event);
  // Puts the waiting events into the views' batches, against the listeners of now; runs before
  // each hand-over and before a listener is added or removed, so an event reaches the listeners
  // there were when it was sent.
  void deliver_pending();
  void deliver(const std::shared_ptr<const PendingEvent>& pending);
  // Hands a new listener the standing announcement of its event, if there is one.
  void hand_standing(View& view, const std::string& event);
  // Hands each view's waiting calls to its page, unless the page has not run the previous
  // hand-over yet (then they wait, and a state among them is replaced by its newer one). Runs
  // after the deliveries queued with the first one of the batch, and before any reply, which
  // takes the waiting calls along in any case, so it never overtakes an event sent before it.
  void flush_events(bool for_reply = false);
  void send(View& view);
  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data);
  // Hands over at once when the last hand-over is an interval old, else when it will be.
  void schedule_flush();

  const AppContext& context_;
  ShellOptions options_;
  std::shared_ptr<common::MainExecutor> executor_;
  std::shared_ptr<bool> alive_; // guards work posted to the executor against a destroyed shell
  GObjectPtr<WebKitWebContext> web_context_;
  // With the sandbox: the connection holding the listeners its web processes are told of.
  GObjectPtr<GDBusConnection> page_listeners_;
  std::vector<std::unique_ptr<View>> views_;
  InvokeHandler invoke_;
  bool serving_ = false;
  bool flush_posted_ = false;
  std::uint64_t last_call_ = 0; // numbers each hand-over, so a late answer finds its view or none
  bool hand_over_deferred_ = false; // a hand-over came while a page had not run the last one
  guint flush_timer_ = 0;
  // None until the first hand-over: "never" is no time, and the steady clock's zero is the
  // machine's boot, which may be a moment ago.
  std::optional<std::chrono::steady_clock::time_point> last_flush_;
  std::mutex pending_mutex_;
  std::vector<PendingEvent> pending_; // guarded by pending_mutex_
  bool hand_over_asked_ = false;      // guarded by pending_mutex_: a post to schedule one is on its way
  std::multimap<std::string, std::function<void(const std::string&)>> native_listeners_;
  std::map<std::string, std::shared_ptr<const PendingEvent>, std::less<>> standing_; // by event
  std::mutex backlogs_mutex_;
  std::map<std::string, std::shared_ptr<common::EventBacklog>, std::less<>> backlogs_;
  std::function<void()> last_window_closed_;
  guint32 user_time_ = GDK_CURRENT_TIME;
};

} // namespace webshell
