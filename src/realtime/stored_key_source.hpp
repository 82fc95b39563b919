#pragma once
// The provider key as a session start reads it: from the OS credential store, bounded and
// normalised by the store itself.
#include "realtime/key_source.hpp"
#include "secret_store/secret_store.hpp"

#include <memory>

namespace realtime {

class StoredKeySource final : public OpenAiKeySource {
public:
  explicit StoredKeySource(std::shared_ptr<const secret_store::SecretStore> store);
  common::Awaitable<std::expected<std::string, std::string>> read_openai_api_key() override;

private:
  std::shared_ptr<const secret_store::SecretStore> store_;
};

} // namespace realtime
