/*
 * Reads, saves and deletes the provider key through the credential store, answering only whether
 * one is configured. Save and delete wait for realtime.stop_all() before they touch the store. A
 * store or validation error becomes an error answer.
 */
#include "main/secrets_service.hpp"

#include "secret_store/validators.hpp"

#include <nlohmann/json.hpp>

namespace app {
namespace {

Answer status_answer(bool configured) { return Answer::value(nlohmann::json{{"configured", configured}}); }

// Overwrites a key text before its memory goes back to the allocator.
void wipe(std::string& text) {
  // Writes through volatile cannot be optimised away as dead stores. The loop must precede
  // clear(), which sets the length it runs over to zero.
  for (volatile char& c : text) c = 0;
  text.clear();
}

} // namespace

StoredSecrets::StoredSecrets(std::shared_ptr<const secret_store::SecretStore> store) : store_(std::move(store)) {}

Task<Answer> StoredSecrets::openai_key_status() {
  // This copy keeps the store alive while the coroutine is suspended, even if the service is
  // destroyed.
  auto store = store_;
  auto reading = store->openai_key_status();
  auto status = co_await std::move(reading);
  if (!status) co_return Answer::error(status.error());
  co_return status_answer(status->configured);
}

Task<Answer> StoredSecrets::openai_key_save(RealtimeService& realtime, std::string api_key) {
  auto store = store_;
  auto stopping = realtime.stop_all();
  co_await std::move(stopping);
  auto normalized = secret_store::normalize_openai_api_key(api_key);
  // Wiping before the check covers a rejected key too.
  wipe(api_key);
  if (!normalized) co_return Answer::error(normalized.error());
  auto writing = store->write_secret(std::string(secret_store::openai_api_key_account), std::move(*normalized));
  auto written = co_await std::move(writing);
  if (!written) co_return Answer::error(written.error());
  co_return status_answer(true);
}

Task<Answer> StoredSecrets::openai_key_delete(RealtimeService& realtime) {
  auto store = store_;
  auto stopping = realtime.stop_all();
  co_await std::move(stopping);
  auto deleting = store->delete_secret(std::string(secret_store::openai_api_key_account));
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return Answer::error(deleted.error());
  co_return status_answer(false);
}

} // namespace app
