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

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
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
  const auto attributes = attributes_for(account);
  const ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  // No schema name on the item: any item with the same service and account is then replaced,
  // also one that another tool wrote.
  secret_service_store_sync((*service)->get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                            label_for(account).c_str(), value.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (error) return failed(message_of(error));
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
