// A stand-in for the desktop's keyring prompter, on the session bus under the name the keyring
// asks for. It never shows anything: each prompt is answered as the mode says.
//   stand-in-prompter dismiss|vanish RECORD
//     dismiss  answers every prompt as a person pressing Cancel would
//     vanish   ends the process when a prompt arrives, without answering
// Each prompt asked for adds a line "prompt" to RECORD; "ready" goes to standard output once the
// name is owned.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr const char* prompter_name = "org.gnome.keyring.SystemPrompter";
constexpr const char* prompter_path = "/org/gnome/keyring/Prompter";
constexpr const char* callback_interface = "org.gnome.keyring.internal.Prompter.Callback";

constexpr const char* introspection = R"(<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/>
      <arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/>
      <arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>)";

struct Prompter {
  bool vanish = false;
  std::string record;
  GMainLoop* loop = nullptr;
};

// Tells the caller's callback object what came of its prompt ("" before any prompt: ready).
void reply_ready(GDBusConnection* connection, const char* caller, const char* callback, const char* reply,
                 const char* exchange) {
  g_dbus_connection_call(connection, caller, callback, callback_interface, "PromptReady",
                         g_variant_new("(s@a{sv}s)", reply, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                       exchange),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void on_call(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<Prompter*>(data);
  const char* callback = nullptr;
  g_variant_get_child(parameters, 0, "&o", &callback);
  const std::string_view name(method);
  if (name == "PerformPrompt") {
    std::ofstream(self->record, std::ios::app) << "prompt\n";
    if (self->vanish) {
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      std::_Exit(0);
    }
    const char* exchange = nullptr;
    g_variant_get_child(parameters, 3, "&s", &exchange);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Handing the caller's own exchange back keeps it well formed; a cancelled prompt carries
    // no secret in it.
    reply_ready(connection, sender, callback, "no", exchange);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "BeginPrompting")
    reply_ready(connection, sender, callback, "", "");
  else if (name == "StopPrompting")
    g_dbus_connection_call(connection, sender, callback, callback_interface, "PromptDone", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void on_acquired(GDBusConnection*, const char*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const char*, gpointer data) {
  std::fputs("stand-in-prompter: the prompter's name could not be owned\n", stderr);
  g_main_loop_quit(static_cast<Prompter*>(data)->loop);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "dismiss" && std::string_view(argv[1]) != "vanish")) {
    std::fputs("usage: stand-in-prompter dismiss|vanish RECORD\n", stderr);
    return 2;
  }
  Prompter self{std::string_view(argv[1]) == "vanish", argv[2], g_main_loop_new(nullptr, FALSE)};
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "stand-in-prompter: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, prompter_path, node->interfaces[0], &vtable, &self, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, prompter_name, G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, on_lost, &self,
                               nullptr);
  g_main_loop_run(self.loop);
  return 1;
}
