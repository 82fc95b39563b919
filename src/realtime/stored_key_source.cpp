#include "realtime/stored_key_source.hpp"

namespace realtime {

StoredKeySource::StoredKeySource(std::shared_ptr<const secret_store::SecretStore> store)
    : store_(std::move(store)) {}

common::Awaitable<std::expected<std::string, std::string>> StoredKeySource::read_openai_api_key() {
  auto store = store_; // the read outlives nothing it needs, even if this source goes first
  co_return co_await store->get_openai_api_key();
}

} // namespace realtime
