// Kelvara Tolkaro's entry point: builds the application context on a thread of its own, then
// runs the single-instance application whose primary opens the window "main" and runs set-up.
#include <boost/asio/strand.hpp>
#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/http_client.hpp"
#include "common/runtime.hpp"
#include "main/app_state.hpp"
#include "main/audio_devices.hpp"
#include "main/build_version.hpp"
#include "main/deep_link.hpp"
#include "main/diagnostics_log.hpp"
#include "main/dispatcher.hpp"
#include "main/auth_service.hpp"
#include "main/launch_hooks.hpp"
#include "main/realtime_service.hpp"
#include "main/sandbox_records.hpp"
#include "main/secrets_service.hpp"
#include "main/services.hpp"
#include "main/setup.hpp"
#include "main/update_service.hpp"
#include "main/user_folders.hpp"
#include "webshell/app_context.hpp"
#include "webshell/compositing.hpp"
#include "webshell/application.hpp"
#include "webshell/desktop_services.hpp"
#include "webshell/scheme_registration.hpp"
#include "webshell/shell.hpp"

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Builds the context on a named thread with an 8 MiB stack and joins it. A failure inside the
// builder ends the process with status 101.
webshell::AppContext build_context_on_thread() {
  struct Job {
    std::optional<webshell::AppContext> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  const bool created =
      pthread_attr_setstacksize(&attributes, kContextThreadStack) == 0 &&
      pthread_create(&thread, &attributes, [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "kt-context");
        try {
          static_cast<Job*>(data)->context = webshell::build_context(webshell::embedded_assets());
        } catch (const std::exception& error) {
          std::fprintf(stderr, "Kelvara Tolkaro: building the application context panicked: %s\n",
                       error.what());
          std::fflush(stderr);
          _exit(101);
        } catch (...) {
          std::fputs("Kelvara Tolkaro: building the application context panicked\n", stderr);
          std::fflush(stderr);
          _exit(101);
        }
        return nullptr;
      }, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return *job.context;
}

bool env_is(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set != nullptr && value == set;
}

// "error while running Kelvara Tolkaro": building or running the shell failed.
constexpr std::string_view kRunFailure = "error while running Kelvara Tolkaro";

std::string run_failure(std::string_view reason) {
  return std::string(kRunFailure) + ": " + std::string(reason);
}

webshell::ShellOptions shell_options(const webshell::AppContext& context, const app::UserFolders& folders,
                                     bool automation) {
  const std::string id(context.identifier);
  webshell::ShellOptions options;
  options.data_dir = folders.data / id;
  options.cache_dir = folders.cache / id;
  g_autofree gchar* bwrap = g_find_program_in_path("bwrap");
  // The web process sandbox needs bubblewrap; without it the web process could not start.
  options.sandbox = bwrap != nullptr && !env_is("KELVARA_WEBVIEW_SANDBOX", "off");
  options.hardware_acceleration = webshell::compositing_for_this_machine() == webshell::Compositing::accelerated;
  options.automation = automation;
  return options;
}

// Runs the account manager's OAuth callback task for one link, detached, and brings the window
// to the front when it ends, whatever its outcome.
app::DeepLinkIntake::CallbackTask callback_task(std::shared_ptr<app::AppState> state,
                                                std::function<void(const std::string&)> received) {
  return [state, received = std::move(received)](std::string link) {
    if (received)
      received(link);
    auto manager = state->auth;
    if (!manager)
      return;
    common::spawn(boost::asio::make_strand(state->app.runtime), [](std::shared_ptr<app::AppState> state,
                                         std::shared_ptr<app::AuthService> manager,
                                         std::string link) -> common::Awaitable<void> {
      co_await manager->handle_callback(state->app, std::move(link));
      state->app.windows->show_main_window();
    }(state, std::move(manager), std::move(link)));
  };
}

// The updater of this build. A test build may point it at a test feed, key and server.
app::UpdateSettings update_settings(const app::LaunchHooks& hooks) {
  app::UpdateSettings settings = app::built_in_update_settings(std::string(app::build_version()));
  if (hooks.adjust_updates)
    hooks.adjust_updates(settings);
  return settings;
}

// The updater's HTTP: the system's trust and resolver, unless a test build routes it to its server.
std::shared_ptr<update::HttpClient> update_http(const app::LaunchHooks& hooks) {
  if (hooks.update_http)
    if (auto client = hooks.update_http())
      return client;
  return update::make_curl_client();
}

bool unique_instance(const app::LaunchHooks& hooks) {
  return hooks.automation ? hooks.unique_under_automation : true;
}

class Program {
public:
  Program(const webshell::AppContext& context, int argc, char** argv, app::LaunchHooks hooks)
      : context_(context), arguments_(argv, argv + argc), launch_(webshell::Launch::of_this_process()),
        hooks_(std::move(hooks)),
        intake_(app::pending_deep_links(), [this] {
          if (shell_)
            shell_->show_main_window();
        }),
        application_(std::string(context.identifier), unique_instance(hooks_), handlers()) {}

  int run(int argc, char** argv) { return application_.run(argc, argv); }

private:
  webshell::ApplicationHandlers handlers() {
    return {
        .startup = [this] { return startup(); },
        .startup_failure = std::string(kRunFailure),
        .second_launch = [this](std::vector<std::string> arguments, std::string) {
          intake_.on_second_launch(arguments);
        },
        .startup_notification = [this](std::string startup_id) {
          if (shell_)
            shell_->take_startup_notification(startup_id);
        },
        .open_uris = [this](std::vector<std::string> uris) {
          if (shell_)
            shell_->emit_native(app::open_url_event, nlohmann::json(uris).dump());
        },
        .activate = [this] {
          if (shell_)
            shell_->show_main_window();
        },
    };
  }

  std::expected<void, std::string> startup() {
    if (!gtk_init_check(nullptr, nullptr))
      return std::unexpected(run_failure("cannot open the display"));
    auto folders = app::user_folders();
    if (!folders)
      return std::unexpected(run_failure(folders.error()));
    if (auto usable = app::check_handed_on_folders(); !usable)
      return std::unexpected(run_failure(usable.error()));
    folders_ = *std::move(folders);
    executor_ = std::make_shared<webshell::GlibMainExecutor>();
    auto shell = webshell::Shell::create(context_, shell_options(context_, folders_, hooks_.automation), executor_);
    if (!shell)
      return std::unexpected(run_failure(shell.error()));
    shell_ = std::move(*shell);
    state_ = std::make_shared<app::AppState>();
    state_->app = app::AppHandle{
        .runtime = common::Runtime::global().executor(),
        .events = shell_,
        .windows = shell_,
        .links = std::make_shared<webshell::SystemLinkOpener>(),
        .restarter = std::make_shared<webshell::ExecRestarter>(launch_),
        .audio = app::make_audio_devices(),
    };
    shell_->on_last_window_closed([this] { application_.release(); });
    shell_->create_window(context_.main_window);
    if (hooks_.main_view_created)
      hooks_.main_view_created(shell_->view(context_.main_window.label));
    application_.hold();

    if (auto done = app::setup(setup_steps(), intake_); !done)
      return std::unexpected(app::setup_failure_report(done.error()));
    webshell::InvokeHandler handler = app::make_invoke_handler(state_);
    if (hooks_.wrap_commands)
      handler = hooks_.wrap_commands(std::move(handler), shell_, state_->app.runtime);
    shell_->set_invoke_handler(std::move(handler));
    shell_->start_serving();
    return {};
  }

  app::SetupSteps setup_steps() {
    return {
        .open_log = [this]() -> std::expected<app::SetupLog, std::string> {
          auto log = diagnostics::DiagnosticsLog::initialize_in(diagnostics::log_directory_in(folders_.data));
          if (!log)
            return std::unexpected(log.error());
          state_->diagnostics = std::make_shared<diagnostics::DiagnosticsLog>(*log);
          return app::SetupLog{[log = *log](std::string_view m) { log.info(m); },
                               [log = *log](std::string_view m) { log.error(m); }};
        },
        .start_services = [this](config::AuthConfig config) -> std::expected<void, std::string> {
          auto store = std::make_shared<const secret_store::SecretStore>();
          auto auth = app::make_auth_service(std::move(config), store);
          if (!auth)
            return std::unexpected(auth.error());
          state_->auth = *std::move(auth);
          // The account requests of the first screen would wait for it otherwise.
          auth::preload_system_trust();
          state_->secrets = std::make_shared<app::StoredSecrets>(store);
          state_->realtime = app::make_realtime_service(state_->app.events, store);
          state_->updates = app::make_update_service(state_->app.events, update_settings(hooks_), launch_.program,
                                                     state_->app.restarter, update_http(hooks_));
          return {};
        },
        .callback_task = [this] { return callback_task(state_, hooks_.deep_link_received); },
        .register_schemes = [this] {
          (void)webshell::register_scheme_handler(folders_.data / "applications",
                                                  std::string(context_.identifier) + ".desktop",
                                                  context_.package.name,
                                                  webshell::current_executable(),
                                                  context_.deep_link_schemes);
        },
        .launch_links = [this] {
          const std::vector<std::string> rest(arguments_.begin() + 1, arguments_.end());
          return webshell::links_in_arguments(rest, context_.deep_link_schemes);
        },
        .listen_open_urls = [this](std::function<void(const std::string&)> listener) {
          shell_->listen_native(std::string(app::open_url_event), std::move(listener));
        },
        .start_update_check = [this] { state_->updates->start_background_check(state_->app); },
    };
  }

  const webshell::AppContext& context_;
  std::vector<std::string> arguments_;
  // Read before an install can replace the program file.
  webshell::Launch launch_;
  app::LaunchHooks hooks_;
  app::UserFolders folders_;
  app::DeepLinkIntake intake_;
  std::shared_ptr<webshell::GlibMainExecutor> executor_;
  std::shared_ptr<webshell::Shell> shell_;
  std::shared_ptr<app::AppState> state_;
  webshell::Application application_;
};

} // namespace

int main(int argc, char** argv) {
  // A restart by exec keeps the replaced image's children; they are ours to reap.
  webshell::reap_inherited_children();
  // Before any thread exists, as the environment may only be changed then: the audio layer's
  // "jack" device must never start a JACK server while the device list is probed.
  setenv("JACK_NO_START_SERVER", "1", 0);
  // GLib reads a relative XDG variable as given, where the XDG rules (and the rest of the
  // desktop) ignore it; drop such variables so every folder is the one `user_folders` names.
  app::drop_relative_xdg_variables();
  const webshell::AppContext context = build_context_on_thread();
  app::LaunchHooks hooks = app::launch_hooks(argc, argv);
  // GApplication parses no options of its own for us; hide the test build's from it.
  std::vector<char*> forwarded;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || std::find(hooks.options.begin(), hooks.options.end(), argv[i]) == hooks.options.end())
      forwarded.push_back(argv[i]);
  forwarded.push_back(nullptr);
  Program program(context, argc, argv, std::move(hooks));
  const int status = program.run(static_cast<int>(forwarded.size()) - 1, forwarded.data());
  // GLib's runtime folder, where the engine put them.
  app::remove_sandbox_records(g_get_user_runtime_dir(), getpid());
  // Live sessions and blocking calls may still be running on the runtime's threads; running the
  // destructors of the objects they use would race them. The log is written unbuffered, so
  // nothing is lost by leaving at once.
  std::fflush(nullptr);
  std::_Exit(status);
}
