#pragma once
// The account commands on the account manager. The service owns the manager, which lives as
// long as the process; the commands have read their arguments and checked the window already.
#include "auth/manager.hpp"
#include "main/services.hpp"

#include <expected>
#include <memory>
#include <string>

namespace secret_store {
class SecretStore;
} // namespace secret_store

namespace app {

class ManagedAuth final : public AuthService {
public:
  explicit ManagedAuth(std::shared_ptr<auth::AuthManager> manager);

  Answer snapshot() override;
  Answer open_legal_document(const AppHandle& app, std::string url) override;
  Task<Answer> methods() override;
  Task<Answer> legal_documents(std::string language) override;
  Task<Answer> bootstrap(const AppHandle& app) override;
  Task<Answer> login(const AppHandle& app, auth::LoginRequest request) override;
  Task<Answer> me(const AppHandle& app) override;
  Task<Answer> refresh(const AppHandle& app) override;
  Task<Answer> begin_oauth(const AppHandle& app, OAuthProvider provider) override;
  Task<Answer> cancel_oauth(const AppHandle& app) override;
  // Stops every live session before the sign-out begins.
  Task<Answer> logout(const AppHandle& app, RealtimeService& realtime) override;
  Task<Answer> password_reset_request(std::string email) override;
  Task<Answer> password_reset_confirm(auth::PasswordResetConfirmRequest request) override;
  // The intake's task brings the window to the front when this ends, so it is not shown here.
  Task<void> handle_callback(const AppHandle& app, std::string url) override;

  auth::AuthManager& manager() { return *manager_; }

private:
  std::shared_ptr<auth::AuthManager> manager_;
};

// The manager over the shipped HTTP client and `store`; the error is the set-up failure text.
std::expected<std::shared_ptr<ManagedAuth>, std::string> make_auth_service(
    config::AuthConfig config, std::shared_ptr<const secret_store::SecretStore> store);

} // namespace app
