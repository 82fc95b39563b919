#define SECRET_API_SUBJECT_TO_CHANGE // for the transfer session's object path
#include "secret_store/libsecret_credentials.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace secret_store {
namespace {

// Matching ignores the schema name: an item is ours when service and account agree.
const SecretSchema schema = {
    "com.kelvara.tolkaro.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr std::string_view plain_algorithm = "plain";
constexpr const char* default_collection = "/org/freedesktop/secrets/aliases/default";

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// A connection to the service with its own transfer session, closed again when it goes: the
// session bus connection is shared by the process and would otherwise collect open sessions.
class ServiceHandle {
public:
  explicit ServiceHandle(SecretService* service) : service_(service) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    // Sent without waiting for a reply: a stalled service must not hold the thread any longer.
    if (const char* path = secret_service_get_session_dbus_path(service_)) {
      g_dbus_connection_call(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)),
                             g_dbus_proxy_get_name(G_DBUS_PROXY(service_)), path, "org.freedesktop.Secret.Session",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    g_object_unref(service_);
  }
  SecretService* get() const { return service_; }

private:
  SecretService* service_;
};

std::string message_of(const ErrorPtr& error) {
  return error && error->message ? error->message : "unknown error";
}

std::unexpected<CredentialError> unavailable(std::string message) {
  return std::unexpected(CredentialError{CredentialError::Kind::unavailable, std::move(message)});
}

std::unexpected<CredentialError> failed(std::string message) {
  return std::unexpected(CredentialError{CredentialError::Kind::failed, std::move(message)});
}

// A fresh, private service object (not libsecret's process-wide one), so each call sees the bus
// as it is now and negotiates its own session.
std::expected<std::unique_ptr<ServiceHandle>, CredentialError> open_service() {
  GError* raw_error = nullptr;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (service == nullptr) return unavailable(message_of(error));
  auto handle = std::make_unique<ServiceHandle>(service);
  // libsecret quietly falls back to the plain session when the encrypted one is refused.
  const char* algorithms = secret_service_get_session_algorithms(service);
  if (algorithms == nullptr || std::string_view(algorithms) == plain_algorithm)
    return unavailable("the Secret Service offers no encrypted transfer session");
  return handle;
}

AttributesPtr attributes_for(std::string_view account) {
  const std::string account_text(account);
  const std::string service_text(service_name);
  return AttributesPtr(secret_attributes_build(&schema, "service", service_text.c_str(), "account",
                                               account_text.c_str(), nullptr));
}

std::expected<ItemList, CredentialError> find_items(SecretService* service, std::string_view account,
                                                    SecretSearchFlags flags) {
  const auto attributes = attributes_for(account);
  GError* raw_error = nullptr;
  GList* items = secret_service_search_sync(service, &schema, attributes.get(), flags, nullptr, &raw_error);
  ErrorPtr error(raw_error);
  ItemList list(items);
  if (error) return failed(message_of(error));
  return list;
}

// Several matching items can exist when other tools wrote one too; the newest is the current one.
SecretItem* newest_item(GList* items) {
  SecretItem* newest = nullptr;
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (newest == nullptr || secret_item_get_modified(item) > secret_item_get_modified(newest)) newest = item;
  }
  return newest;
}

bool any_locked(GList* items) {
  for (GList* node = items; node != nullptr; node = node->next)
    if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) return true;
  return false;
}

std::expected<std::string, CredentialError> text_of(SecretItem* item) {
  const ValuePtr value(secret_item_get_secret(item));
  if (!value) return failed("the stored value could not be loaded");
  const char* content_type = secret_value_get_content_type(value.get());
  if (content_type == nullptr || std::string_view(content_type) != "text/plain")
    return failed("the stored value is not text");
  gsize length = 0;
  const char* data = secret_value_get(value.get(), &length);
  if (!g_utf8_validate_len(data, length, nullptr)) return failed("the stored value is not valid UTF-8");
  return std::string(data, length);
}

std::string label_for(std::string_view account) {
  return "Kelvara Tolkaro (" + std::string(account) + ")";
}

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The item's D-Bus properties: its label and its attributes, as CreateItem takes them.
HashTablePtr item_properties(std::string_view account) {
  const auto attributes = attributes_for(account);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  GHashTableIter iter;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iter, attributes.get());
  while (g_hash_table_iter_next(&iter, &key, &value))
    g_variant_builder_add(&builder, "{ss}", static_cast<const char*>(key), static_cast<const char*>(value));
  HashTablePtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                                reinterpret_cast<GDestroyNotify>(g_variant_unref)));
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&builder)));
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label_for(account).c_str())));
  return properties;
}

// Creates the item in the default collection, replacing one with the same attributes. Unlike
// libsecret's store call it never unlocks on its own: a locked collection is an IsLocked error.
ErrorPtr create_item(SecretService* service, std::string_view account, std::string_view secret) {
  const auto properties = item_properties(account);
  const ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  g_autofree gchar* item = secret_service_create_item_dbus_path_sync(
      service, default_collection, properties.get(), value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw_error);
  if (item == nullptr && raw_error == nullptr)
    raw_error = g_error_new_literal(SECRET_ERROR, SECRET_ERROR_PROTOCOL, "the item was not created");
  return ErrorPtr(raw_error);
}

bool no_such_collection(const GError* error) {
  return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// One unlock prompt, watched until it ends: completed (unlocked or dismissed), or failed because
// the service or the desktop's prompter left the bus while it was open.
class UnlockPrompt {
public:
  UnlockPrompt(GDBusConnection* connection, const char* service_owner, const char* prompt_path)
      : connection_(connection), owner_(service_owner), path_(prompt_path), context_(g_main_context_new()) {}
  UnlockPrompt(const UnlockPrompt&) = delete;
  UnlockPrompt& operator=(const UnlockPrompt&) = delete;
  ~UnlockPrompt() { g_main_context_unref(context_); }

  // True when the person unlocked the collection.
  bool run() {
    g_main_context_push_thread_default(context_);
    const guint completed = g_dbus_connection_signal_subscribe(
        connection_, owner_.c_str(), "org.freedesktop.Secret.Prompt", "Completed", path_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &UnlockPrompt::on_completed, this, nullptr);
    const guint service = g_bus_watch_name_on_connection(connection_, owner_.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                         nullptr, &UnlockPrompt::on_service_gone, this, nullptr);
    const guint prompter =
        g_bus_watch_name_on_connection(connection_, system_prompter, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &UnlockPrompt::on_prompter_seen, &UnlockPrompt::on_prompter_gone, this, nullptr);
    ++pending_calls_;
    g_dbus_connection_call(connection_, owner_.c_str(), path_.c_str(), "org.freedesktop.Secret.Prompt", "Prompt",
                           g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &UnlockPrompt::on_prompt_answered, this);
    while (outcome_ == Outcome::open)
      g_main_context_iteration(context_, TRUE);
    g_bus_unwatch_name(prompter);
    g_bus_unwatch_name(service);
    g_dbus_connection_signal_unsubscribe(connection_, completed);
    // Let the calls started here finish their callbacks before `this` goes.
    while (pending_calls_ > 0)
      g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
    return outcome_ == Outcome::unlocked;
  }

private:
  enum class Outcome { open, unlocked, refused };
  static constexpr const char* system_prompter = "org.gnome.keyring.SystemPrompter";

  void end(Outcome outcome) {
    if (outcome_ == Outcome::open) outcome_ = outcome;
  }

  // A prompt whose prompter went away can never be answered: withdraw it.
  void dismiss() {
    ++pending_calls_;
    g_dbus_connection_call(connection_, owner_.c_str(), path_.c_str(), "org.freedesktop.Secret.Prompt", "Dismiss",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &UnlockPrompt::on_call_done, this);
    end(Outcome::refused);
  }

  static void on_completed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                           gpointer data) {
    gboolean dismissed = TRUE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
      g_variant_get_child(parameters, 0, "b", &dismissed);
    static_cast<UnlockPrompt*>(data)->end(dismissed ? Outcome::refused : Outcome::unlocked);
  }
  static void on_service_gone(GDBusConnection*, const char*, gpointer data) {
    static_cast<UnlockPrompt*>(data)->end(Outcome::refused);
  }
  static void on_prompter_seen(GDBusConnection*, const char*, const char*, gpointer data) {
    static_cast<UnlockPrompt*>(data)->prompter_seen_ = true;
  }
  static void on_prompter_gone(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<UnlockPrompt*>(data);
    if (self->prompter_seen_ && self->outcome_ == Outcome::open) self->dismiss();
  }
  static void on_prompt_answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<UnlockPrompt*>(data);
    --self->pending_calls_;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error != nullptr) self->end(Outcome::refused);
  }
  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    --static_cast<UnlockPrompt*>(data)->pending_calls_;
  }

  GDBusConnection* connection_;
  std::string owner_;
  std::string path_;
  GMainContext* context_;
  Outcome outcome_ = Outcome::open;
  bool prompter_seen_ = false;
  int pending_calls_ = 0;
};

// Asks the service to unlock the default collection, once. A person may answer the prompt that
// the desktop then shows; anything but an unlock (dismissed, or a prompt that cannot be shown or
// answered) is a refusal, and no second prompt follows.
bool unlock_default_collection(SecretService* service) {
  GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  g_autofree gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
  if (owner == nullptr) return false;
  const char* collections[] = {default_collection, nullptr};
  GError* raw_error = nullptr;
  const VariantPtr reply(g_dbus_connection_call_sync(
      connection, owner, g_dbus_proxy_get_object_path(G_DBUS_PROXY(service)), "org.freedesktop.Secret.Service", "Unlock",
      g_variant_new("(^ao)", collections), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) return false;
  g_autoptr(GVariant) unlocked = nullptr;
  const char* prompt = nullptr;
  g_variant_get(reply.get(), "(@ao&o)", &unlocked, &prompt);
  if (std::string_view(prompt) == "/") return g_variant_n_children(unlocked) > 0;
  return UnlockPrompt(connection, owner, prompt).run();
}

} // namespace

std::expected<std::optional<std::string>, CredentialError> LibsecretCredentials::read(std::string_view account) {
  const auto service = open_service();
  if (!service) return std::unexpected(service.error());
  // Never SECRET_SEARCH_UNLOCK: its prompt may have no one to answer it, and calls that overlap
  // then wait on each other's prompt. Secrets load only for unlocked items.
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  const auto items = find_items((*service)->get(), account, flags);
  if (!items) return std::unexpected(items.error());
  if (!*items) return std::nullopt;
  // A locked keyring must not pass for an empty one.
  if (any_locked(items->get())) return failed("the keyring is locked");
  return text_of(newest_item(items->get()));
}

std::expected<void, CredentialError> LibsecretCredentials::write(std::string_view account, std::string_view secret) {
  const auto service = open_service();
  if (!service) return std::unexpected(service.error());
  // No schema name on the item: any item with the same service and account is then replaced,
  // also one that another tool wrote.
  ErrorPtr error = create_item((*service)->get(), account, secret);
  if (error && g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED) &&
      unlock_default_collection((*service)->get()))
    error = create_item((*service)->get(), account, secret);
  // A refused unlock ends the write with the locked collection's own error.
  if (error && !no_such_collection(error.get())) return failed(message_of(error));
  if (error) {
    // No default collection yet: libsecret's store call makes one, as the desktop asks.
    const auto attributes = attributes_for(account);
    const ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw_error = nullptr;
    secret_service_store_sync((*service)->get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                              label_for(account).c_str(), value.get(), nullptr, &raw_error);
    error.reset(raw_error);
    if (error) return failed(message_of(error));
  }
  return {};
}

std::expected<void, CredentialError> LibsecretCredentials::remove(std::string_view account) {
  const auto service = open_service();
  if (!service) return std::unexpected(service.error());
  const auto items = find_items((*service)->get(), account, SECRET_SEARCH_ALL);
  if (!items) return std::unexpected(items.error());
  // Nothing is deleted unless everything can be: a locked item answers at once, without a prompt.
  if (any_locked(items->get())) return failed("Cannot delete a locked item");
  for (GList* node = items->get(); node != nullptr; node = node->next) {
    GError* raw_error = nullptr;
    secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) return failed(message_of(error));
  }
  return {};
}

} // namespace secret_store
