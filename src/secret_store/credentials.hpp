#pragma once
// The blocking edge between the credential store and the OS: one text secret per account, under
// the application's service name. Calls block for as long as the OS store takes; callers run them
// on the blocking pool (SecretStore does).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace secret_store {

inline constexpr std::string_view service_name = "com.kelvara.tolkaro";
inline constexpr std::string_view session_account = "auth.refresh-session";
inline constexpr std::string_view openai_api_key_account = "provider.openai.api-key";

struct CredentialError {
  enum class Kind {
    unavailable, // no usable connection to the store: nothing was read, written or deleted
    failed,      // the store answered, with an error
  };
  Kind kind;
  std::string message; // the client's own text; never holds a secret
};

class Credentials {
public:
  virtual ~Credentials() = default;
  // Absent when nothing is stored for the account.
  virtual std::expected<std::optional<std::string>, CredentialError> read(std::string_view account) = 0;
  // Replaces whatever the account held.
  virtual std::expected<void, CredentialError> write(std::string_view account, std::string_view secret) = 0;
  // Succeeds when nothing was stored.
  virtual std::expected<void, CredentialError> remove(std::string_view account) = 0;
};

} // namespace secret_store
