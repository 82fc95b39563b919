#pragma once
// Credentials held in memory, for the tests of code that uses the credential store. Thread-safe.
// Faults can be injected: a delay or a hold on every call (a store that answers slowly or not at
// all), and an error for the next calls of one kind.
#include "secret_store/credentials.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace test_support {

class MemoryCredentials final : public secret_store::Credentials {
public:
  using CredentialError = secret_store::CredentialError;
  enum class Call { read, write, remove };

  std::expected<std::optional<std::string>, CredentialError> read(std::string_view account) override;
  std::expected<void, CredentialError> write(std::string_view account, std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view account) override;

  // Every later call waits this long before it acts.
  void set_delay(std::chrono::milliseconds delay);
  // Calls wait from hold() until release(); release() also lets the waiting ones go.
  void hold();
  void release();
  // Calls of this kind fail with `error` (and change nothing) until cleared.
  void fail(Call call, CredentialError error);
  void clear_failures();

  // What is stored, without going through a call: for arranging and checking tests.
  void put(std::string_view account, std::string_view secret);
  std::optional<std::string> peek(std::string_view account) const;
  // How many calls of each kind have started, including held and failed ones.
  int calls(Call call) const;

private:
  std::optional<CredentialError> enter(Call call);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::map<Call, CredentialError> failures_;
  std::map<Call, int> calls_;
  std::chrono::milliseconds delay_{0};
  bool held_ = false;
};

} // namespace test_support
