#pragma once
// The provider-key commands on the OS credential store. The key itself never goes back to the
// page: every answer is {"configured": true|false} or an error text.
#include "main/services.hpp"
#include "secret_store/secret_store.hpp"

#include <memory>

namespace app {

class StoredSecrets final : public SecretsService {
public:
  explicit StoredSecrets(std::shared_ptr<const secret_store::SecretStore> store);

  Task<Answer> openai_key_status() override;
  // Both stop every live session first, whatever then becomes of the key.
  Task<Answer> openai_key_save(RealtimeService& realtime, std::string api_key) override;
  Task<Answer> openai_key_delete(RealtimeService& realtime) override;

  const std::shared_ptr<const secret_store::SecretStore>& store() const { return store_; }

private:
  std::shared_ptr<const secret_store::SecretStore> store_;
};

} // namespace app
