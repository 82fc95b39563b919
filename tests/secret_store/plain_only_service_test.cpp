// A Secret Service that refuses the encrypted transfer session and offers only the plain one:
// the store must refuse it rather than send secrets in the clear. Runs on a bus of its own with no
// other Secret Service (see CMakeLists.txt).
#include "secret_store/libsecret_credentials.hpp"
#include "unavailable_calls.hpp"
#include "secret_store/secret_store.hpp"

#include "run_sync.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace secret_store {
namespace {

// GDBus checks incoming calls against this description and answers undeclared methods with an
// error itself, so on_call is reached for OpenSession and SearchItems alone. Replies must match
// the "out" types given here.
constexpr const char* service_xml = R"(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/>
      <arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/>
      <arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/>
      <arg name="locked" type="ao" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
</node>)";

// Owns org.freedesktop.secrets on the session bus from a thread of its own, and records every
// method called on it.
class PlainOnlyService {
public:
  // The thread starts in the body, not in the initializer list, because it uses the mutex, the
  // flags and the call list, which are declared after it and so are built later. The wait tests
  // ready_flag_, so it also ends if the thread signalled before the wait began.
  PlainOnlyService() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return ready_flag_; });
  }
  ~PlainOnlyService() {
    g_main_loop_quit(loop_);
    // The thread uses the loop and the context until it ends, so both are released only after the
    // join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Needs no lock: serving_ is written once, before ready_flag_ is set under the mutex, and the
  // constructor returns only after it has seen that flag.
  bool serving() const { return serving_; }
  // Returns a copy taken under the lock, since the service thread may add calls while the test
  // looks at the list.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  void serve() {
    // GDBus delivers an object's calls in the context that was the thread default when the object
    // was registered. This must therefore come before register_service, or the calls would go to
    // the default context, which this loop does not run.
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = connect();
    guint registration = connection ? register_service(connection) : 0;
    // The object is registered before the name is requested, so a client that sees the name finds
    // the object behind it.
    serving_ = registration != 0 && own_name(connection);
    {
      std::lock_guard lock(mutex_);
      // Set on failure too, or the constructor would wait forever; serving() then tells the test
      // that setup failed.
      ready_flag_ = true;
    }
    ready_.notify_all();
    if (serving_) g_main_loop_run(loop_);
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context_);
  }

  // Opens a connection of its own. g_bus_get_sync would return the one shared by the whole
  // process, which must not be closed when this service ends.
  static GDBusConnection* connect() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return nullptr;
    return g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  guint register_service(GDBusConnection* connection) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&PlainOnlyService::on_call, &PlainOnlyService::on_get, nullptr, {}};
    const guint id = g_dbus_connection_register_object(connection, "/org/freedesktop/secrets",
                                                       node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface, so the parsed description can be
    // released at once.
    g_dbus_node_info_unref(node);
    return id;
  }

  // With flag 4 a name that is already taken gives reply 3 instead of a place in the queue. Only 1
  // counts as success, so the test never runs against some other Secret Service.
  static bool own_name(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1; // primary owner
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<PlainOnlyService*>(self_pointer);
    std::string call = method;
    if (call == "OpenSession") {
      const gchar* algorithm = nullptr;
      g_variant_get_child(parameters, 0, "&s", &algorithm);
      // "&s" lends a pointer into the parameters without copying. The reply calls below consume
      // the invocation, so the name is copied into the record first.
      call += std::string(" ") + algorithm;
      if (std::string_view(algorithm) == "plain") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/plain"));
      } else {
        // NotSupported is the error on which libsecret tries again with "plain", and that second
        // request is what leads the client into the session it must refuse.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "Algorithm is not supported");
      }
    } else {
      // Two empty lists, unlocked and locked items, form a valid answer, so a client that went on
      // to search would get no error here and would be noticed by its recorded call.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao@ao)", g_variant_new_objv(nullptr, 0),
                                                                      g_variant_new_objv(nullptr, 0)));
    }
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back(call);
  }

  // Collections is the one declared property, so the property name needs no check; the service
  // reports no collections.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer) {
    return g_variant_new_objv(nullptr, 0);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool ready_flag_ = false;
  bool serving_ = false;
  std::vector<std::string> calls_;
};

// The service must own the well-known name, which fails on a bus where a Secret Service already
// runs, so the test is skipped unless the environment variable marks a bus set up for it.
TEST(PlainOnlySecretServiceTest, IsRefusedBeforeAnySecretIsSent) {
  if (std::getenv("KT_PLAIN_ONLY_SECRET_SERVICE") == nullptr)
    GTEST_SKIP() << "runs only on a bus of its own, see CMakeLists.txt";
  // Built before the client, so the name is already owned when the client makes its first call.
  PlainOnlyService service;
  ASSERT_TRUE(service.serving());
  LibsecretCredentials credentials;

  testing_support::expect_every_call_unavailable(credentials, "the Secret Service offers no encrypted transfer session");
  // Any SearchItems in the list would mean that the client carried on after being given the plain
  // session.
  for (const auto& call : service.calls())
    EXPECT_TRUE(call.starts_with("OpenSession")) << "called after the plain session: " << call;
  // An empty list would pass the loop above without checking anything, and front() needs an
  // element.
  ASSERT_FALSE(service.calls().empty());
  // The encrypted session must be asked for first; the plain one may appear only as the fallback.
  EXPECT_EQ(service.calls().front(), "OpenSession dh-ietf1024-sha256-aes128-cbc-pkcs7");

  // The same refusal seen one layer up: SecretStore reports it as an unavailable store, with the
  // client's message after its own prefix, and not as a key that is not set.
  common::Runtime runtime{2};
  const auto status = testing_support::run_sync(runtime, SecretStore().openai_key_status());
  EXPECT_EQ(testing_support::failure(status), "OS credential store is unavailable: the Secret Service offers no encrypted transfer session");
}

} // namespace
} // namespace secret_store
