#pragma once
// Credentials in the freedesktop Secret Service on the session bus, through libsecret.
#include "secret_store/credentials.hpp"

namespace secret_store {

// Each call opens its own connection to the service with an encrypted transfer session, and
// refuses a service that offers only the plain one. Items are matched on the attributes
// "service" and "account" alone, so entries written by other tools are found too.
class LibsecretCredentials final : public Credentials {
public:
  std::expected<std::optional<std::string>, CredentialError> read(std::string_view account) override;
  std::expected<void, CredentialError> write(std::string_view account, std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view account) override;
};

} // namespace secret_store
