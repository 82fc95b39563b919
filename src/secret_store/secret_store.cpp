/*
 * Turns blocking credential calls into awaitable results whose errors are ready-made texts. A
 * request passes from a SecretStore method through read_text, write_text or remove_text, which
 * pack the account and data into a closure, to on_pool, which runs it and words its failure. Reads
 * are wrapped once more in bounded_credential_read for the time limit. Sessions are encoded before
 * a write and decoded after a read, while the API key is stored as given and normalised on the way
 * out. Closures share ownership of the Credentials, so a call left running after a time-out still
 * has its data.
 */
#include "secret_store/secret_store.hpp"

#include "common/blocking_pool.hpp"
#include "common/timeout.hpp"
#include "secret_store/libsecret_credentials.hpp"
#include "secret_store/validators.hpp"

#include <exception>
#include <utility>

namespace secret_store {
namespace {

using common::Awaitable;

// What each operation says about a failed store call; "{}" takes the client's text.
struct FailureTexts {
  // A prefix that describe puts directly before the client's text, hence the trailing colon and
  // space in the values below.
  std::string_view failed;
  // Stands alone as the whole message. An operation that leaves it empty must not go through
  // bounded_credential_read, or a time-out would yield an empty error.
  std::string_view timed_out = {}; // reads only
};

constexpr FailureTexts session_read = {"Could not read the stored session: ",
                                       "Timed out while reading the saved session from the OS credential store."};
constexpr FailureTexts session_write = {"Could not store the session: "};
constexpr FailureTexts session_delete = {"Could not clear the stored session: "};
constexpr FailureTexts credential_read = {"Could not read the stored credential: ",
                                          "Timed out while reading the OS credential store."};
constexpr FailureTexts credential_write = {"Could not store the credential: "};
constexpr FailureTexts credential_delete = {"Could not clear the stored credential: "};

constexpr std::string_view unavailable_prefix = "OS credential store is unavailable: ";
constexpr std::string_view task_failed_prefix = "Credential task failed: ";

// An unavailable store gets the same prefix whatever the operation, and other errors get the
// operation's own. A session read that fails with "the keyring is locked" becomes "Could not read
// the stored session: the keyring is locked".
std::string describe(const CredentialError& error, const FailureTexts& texts) {
  const auto prefix = error.kind == CredentialError::Kind::unavailable ? unavailable_prefix : texts.failed;
  return std::string(prefix) + error.message;
}

// Runs one store call on the blocking pool and maps its failure to the operation's text.
// `call` must own what it uses: after a time-out it runs on alone.
template <class T, class Call>
Awaitable<Result<T>> on_pool(Call call, FailureTexts texts) {
  // Exceptions derived from std::exception or not end as an error text here, so awaiting callers
  // have one failure path to handle.
  try {
    auto result = co_await common::run_blocking(std::move(call));
    if (!result) co_return std::unexpected(describe(result.error(), texts));
    // A void result has no value to move out, so success is built afresh.
    if constexpr (std::is_void_v<T>)
      co_return Result<void>{};
    else
      co_return std::move(*result);
  } catch (const std::exception& error) {
    co_return std::unexpected(std::string(task_failed_prefix) + error.what());
  } catch (...) {
    co_return std::unexpected(std::string(task_failed_prefix) + "unknown error");
  }
}

// The frame of both reads: the whole wait, pool task included, is bounded.
template <class T>
Awaitable<Result<T>> bounded_credential_read(Awaitable<Result<T>> read, Timings timings, FailureTexts texts) {
  auto result = co_await common::with_timeout(std::move(read), timings.read_timeout);
  // An empty outer result means the time ran out. A read that failed in time is a value here, and
  // the next line passes it on with its own error text.
  if (!result) co_return std::unexpected(std::string(texts.timed_out));
  co_return std::move(*result);
}

Awaitable<Result<std::optional<std::string>>> read_text(std::shared_ptr<Credentials> credentials,
                                                        std::string account, FailureTexts texts) {
  return on_pool<std::optional<std::string>>(
      [credentials = std::move(credentials), account = std::move(account)] { return credentials->read(account); },
      texts);
}

Awaitable<Result<void>> write_text(std::shared_ptr<Credentials> credentials, std::string account,
                                   std::string text, FailureTexts texts) {
  // Credentials::write takes string views. They point into strings the closure owns, so they stay
  // valid for as long as the call runs, even if the awaiting side is gone.
  return on_pool<void>([credentials = std::move(credentials), account = std::move(account),
                        text = std::move(text)] { return credentials->write(account, text); },
                       texts);
}

Awaitable<Result<void>> remove_text(std::shared_ptr<Credentials> credentials, std::string account,
                                    FailureTexts texts) {
  return on_pool<void>(
      [credentials = std::move(credentials), account = std::move(account)] { return credentials->remove(account); },
      texts);
}

Awaitable<Result<std::optional<StoredSession>>> read_session(std::shared_ptr<Credentials> credentials) {
  const auto text = co_await read_text(std::move(credentials), std::string(session_account), session_read);
  if (!text) co_return std::unexpected(text.error());
  // Only a missing entry counts as no session. Stored text that fails to decode is returned as an
  // error below, so damaged data is not mistaken for being signed out.
  if (!*text) co_return std::nullopt;
  auto session = decode_stored_session(**text);
  if (!session) co_return std::unexpected(std::move(session.error()));
  co_return std::move(*session);
}

} // namespace

std::string to_json(OpenAiKeyStatus status) {
  return status.configured ? R"({"configured":true})" : R"({"configured":false})";
}

SecretStore::SecretStore() : SecretStore(std::make_shared<LibsecretCredentials>()) {}

SecretStore::SecretStore(std::shared_ptr<Credentials> credentials, Timings timings)
    : credentials_(std::move(credentials)), timings_(timings) {}

// Not a coroutine: the pointer and timings are copied before it returns, so the awaitable does not
// refer back to this SecretStore. session_read serves twice, its failure prefix inside
// read_session and its time-out text in the outer wrapper.
Awaitable<Result<std::optional<StoredSession>>> SecretStore::get_session() const {
  return bounded_credential_read(read_session(credentials_), timings_, session_read);
}

Awaitable<Result<void>> SecretStore::set_session(StoredSession session) const {
  auto text = encode_stored_session(session);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return co_await write_text(credentials_, std::string(session_account), std::move(*text), session_write);
}

Awaitable<Result<void>> SecretStore::clear_session() const {
  return remove_text(credentials_, std::string(session_account), session_delete);
}

Awaitable<Result<std::optional<std::string>>> SecretStore::read_secret(std::string account) const {
  return bounded_credential_read(read_text(credentials_, std::move(account), credential_read), timings_,
                                 credential_read);
}

// The text is written unchecked. An API key that normalize_openai_api_key rejects is therefore
// stored without complaint and shows up as an error at the next get_openai_api_key or
// openai_key_status.
Awaitable<Result<void>> SecretStore::write_secret(std::string account, std::string text) const {
  return write_text(credentials_, std::move(account), std::move(text), credential_write);
}

Awaitable<Result<void>> SecretStore::delete_secret(std::string account) const {
  return remove_text(credentials_, std::move(account), credential_delete);
}

// A coroutine that reaches its members through this, so the SecretStore must stay alive while it
// is awaited.
Awaitable<Result<std::string>> SecretStore::get_openai_api_key() const {
  const auto stored = co_await read_secret(std::string(openai_api_key_account));
  if (!stored) co_return std::unexpected(stored.error());
  if (!*stored) co_return std::unexpected(std::string(openai_api_key_missing_text));
  co_return normalize_openai_api_key(**stored);
}

// Nothing stored gives configured false, a key that normalises gives true, and a failed read or a
// rejected key gives an error. The key itself is dropped here and never reaches the caller.
Awaitable<Result<OpenAiKeyStatus>> SecretStore::openai_key_status() const {
  const auto stored = co_await read_secret(std::string(openai_api_key_account));
  if (!stored) co_return std::unexpected(stored.error());
  if (!*stored) co_return OpenAiKeyStatus{false};
  const auto key = normalize_openai_api_key(**stored);
  if (!key) co_return std::unexpected(key.error());
  co_return OpenAiKeyStatus{true};
}

} // namespace secret_store
