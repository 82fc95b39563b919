#include "webshell/page_accessibility.hpp"

#include <array>
#include <cstdlib>
#include <string>

namespace webshell {
namespace {

// The kinds of event a screen reader follows; each stands for all the events of its kind.
constexpr std::array kListenedKinds{"object:", "window:", "focus:", "document:"};
constexpr char kBusLauncher[] = "org.a11y.Bus";
constexpr char kBusLauncherPath[] = "/org/a11y/bus";
constexpr char kRegistry[] = "org.a11y.atspi.Registry";
constexpr char kRegistryPath[] = "/org/a11y/atspi/registry";
// The launcher answers at once when it runs at all; the registry, which the accessibility bus may
// start on the first call, within moments.
constexpr int kCallTimeoutMs = 2000;

GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* arguments, const GVariantType* reply, GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE) {
  return g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, reply, flags, kCallTimeoutMs,
                                     nullptr, nullptr);
}

bool accessibility_on(GDBusConnection* session) {
  g_autoptr(GVariant) reply = call(session, kBusLauncher, kBusLauncherPath, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START);
  if (reply == nullptr)
    return false;
  g_autoptr(GVariant) enabled = nullptr;
  g_variant_get(reply, "(v)", &enabled);
  return g_variant_is_of_type(enabled, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(enabled);
}

// The bus that GTK's bridge, and so the engine, use: the one named in the environment, else the
// launcher's.
std::string bus_address(GDBusConnection* session) {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0')
    return address;
  g_autoptr(GVariant) reply =
      call(session, kBusLauncher, kBusLauncherPath, kBusLauncher, "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
           G_DBUS_CALL_FLAGS_NO_AUTO_START);
  if (reply == nullptr)
    return {};
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  return address;
}

} // namespace

GObjectPtr<GDBusConnection> register_page_listeners() {
  // GTK's bridge stays off the bus then, so no screen reader reaches the page anyway.
  if (std::getenv("NO_AT_BRIDGE") != nullptr)
    return nullptr;
  g_autoptr(GDBusConnection) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (session == nullptr || !accessibility_on(session))
    return nullptr;
  const std::string address = bus_address(session);
  if (address.empty())
    return nullptr;
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!connection)
    return nullptr;
  // The session bus starts no accessibility bus of its own for this; the accessibility bus starts
  // its registry for whichever client calls it first.
  for (const char* kind : kListenedKinds) {
    g_autoptr(GVariant) reply = call(connection.get(), kRegistry, kRegistryPath, kRegistry, "RegisterEvent",
                                     g_variant_new("(s@ass)", kind, g_variant_new_strv(nullptr, 0), ""), nullptr);
    if (reply == nullptr)
      return nullptr;
  }
  return connection;
}

} // namespace webshell
