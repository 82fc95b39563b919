#include "webshell/page_accessibility.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "webshell/callback_guard.hpp"

namespace webshell {
namespace {

// The kinds of event a screen reader follows; each stands for all the events of its kind.
constexpr std::array kListenedKinds{"object:", "window:", "focus:", "document:"};
constexpr char kBusLauncher[] = "org.a11y.Bus";
constexpr char kBusLauncherPath[] = "/org/a11y/bus";
constexpr char kRegistry[] = "org.a11y.atspi.Registry";
constexpr char kRegistryPath[] = "/org/a11y/atspi/registry";
// The registry and the bus launcher answer at once; the page waits for them, so not for long.
constexpr int kCallTimeoutMs = 2000;

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

} // namespace

PageAccessibility::PageAccessibility(std::function<void()> on_ready)
    : on_ready_(std::move(on_ready)), cancellable_(g_cancellable_new()) {
  // GTK's own bridge stays off the bus then, so no screen reader reaches the page anyway.
  if (std::getenv("NO_AT_BRIDGE") != nullptr) {
    ready_ = true;
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &PageAccessibility::on_session_bus, this);
}

PageAccessibility::~PageAccessibility() { g_cancellable_cancel(cancellable_.get()); }

void PageAccessibility::on_session_bus(GObject*, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  if (cancelled(error))
    return;
  guarded("asking whether accessibility is on", [&] {
    auto* accessibility = static_cast<PageAccessibility*>(self);
    if (bus == nullptr)
      return accessibility->finish();
    g_dbus_connection_call(bus, kBusLauncher, kBusLauncherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, accessibility->cancellable_.get(),
                           &PageAccessibility::on_enabled, self);
  });
}

void PageAccessibility::on_enabled(GObject* bus, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (cancelled(error))
    return;
  guarded("finding the accessibility bus", [&] {
    auto* accessibility = static_cast<PageAccessibility*>(self);
    g_autoptr(GVariant) enabled = nullptr;
    if (reply != nullptr)
      g_variant_get(reply, "(v)", &enabled);
    if (enabled == nullptr || !g_variant_is_of_type(enabled, G_VARIANT_TYPE_BOOLEAN) ||
        !g_variant_get_boolean(enabled))
      return accessibility->finish();
    // Set, it names the bus that GTK's bridge, and so the engine, use.
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0')
      return accessibility->connect(address);
    g_dbus_connection_call(G_DBUS_CONNECTION(bus), kBusLauncher, kBusLauncherPath, kBusLauncher, "GetAddress",
                           nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                           accessibility->cancellable_.get(), &PageAccessibility::on_address, self);
  });
}

void PageAccessibility::on_address(GObject* bus, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (cancelled(error))
    return;
  guarded("finding the accessibility bus", [&] {
    auto* accessibility = static_cast<PageAccessibility*>(self);
    if (reply == nullptr)
      return accessibility->finish();
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    accessibility->connect(address);
  });
}

void PageAccessibility::connect(const std::string& address) {
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable_.get(), &PageAccessibility::on_connected, this);
}

void PageAccessibility::on_connected(GObject*, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (cancelled(error))
    return;
  guarded("joining the accessibility bus", [&] {
    auto* accessibility = static_cast<PageAccessibility*>(self);
    if (connection == nullptr)
      return accessibility->finish();
    accessibility->connection_.reset(connection);
    accessibility->register_listeners();
  });
}

void PageAccessibility::register_listeners() {
  for (const char* kind : kListenedKinds) {
    ++unanswered_;
    g_dbus_connection_call(connection_.get(), kRegistry, kRegistryPath, kRegistry, "RegisterEvent",
                           g_variant_new("(s@ass)", kind, g_variant_new_strv(nullptr, 0), ""), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancellable_.get(),
                           &PageAccessibility::on_registered, this);
  }
}

void PageAccessibility::on_registered(GObject* connection, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
  if (cancelled(error))
    return;
  guarded("registering accessibility listeners", [&] {
    auto* accessibility = static_cast<PageAccessibility*>(self);
    if (--accessibility->unanswered_ == 0)
      accessibility->finish();
  });
}

void PageAccessibility::finish() {
  ready_ = true;
  if (auto on_ready = std::exchange(on_ready_, nullptr))
    on_ready();
}

} // namespace webshell
