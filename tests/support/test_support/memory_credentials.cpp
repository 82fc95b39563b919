/*
 * Keeps secrets in a map and lets a test slow, block or fail access to them. The three credential
 * calls first pass through enter(), which counts the call, waits and reports any injected error,
 * and touch the map only if there is none. put() and peek() skip that step, so a test can arrange
 * and check entries even while calls are held.
 */
#include "test_support/memory_credentials.hpp"

#include <thread>

namespace test_support {

std::optional<MemoryCredentials::CredentialError> MemoryCredentials::enter(Call call) {
  std::unique_lock lock(mutex_);
  // Counted before any waiting, so a test can watch calls() to learn that a call has arrived and
  // is held.
  ++calls_[call];
  // Taken before the hold: a delay set while a call is held does not apply to that call.
  const auto delay = delay_;
  released_.wait(lock, [this] { return !held_; });
  // Sleeps without the lock, so other calls and the test's own access go on meanwhile.
  lock.unlock();
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  lock.lock();
  // Looked up after the waiting, so an error injected while a call is held still hits it.
  const auto failure = failures_.find(call);
  if (failure == failures_.end()) return std::nullopt;
  return failure->second;
}

std::expected<std::optional<std::string>, MemoryCredentials::CredentialError> MemoryCredentials::read(std::string_view account) {
  if (auto error = enter(Call::read)) return std::unexpected(std::move(*error));
  return peek(account);
}

std::expected<void, MemoryCredentials::CredentialError> MemoryCredentials::write(std::string_view account, std::string_view secret) {
  if (auto error = enter(Call::write)) return std::unexpected(std::move(*error));
  put(account, secret);
  return {};
}

std::expected<void, MemoryCredentials::CredentialError> MemoryCredentials::remove(std::string_view account) {
  if (auto error = enter(Call::remove)) return std::unexpected(std::move(*error));
  const std::lock_guard lock(mutex_);
  // Removing an account that is not there succeeds.
  if (const auto entry = entries_.find(account); entry != entries_.end()) entries_.erase(entry);
  return {};
}

void MemoryCredentials::set_delay(std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  delay_ = delay;
}

void MemoryCredentials::hold() {
  const std::lock_guard lock(mutex_);
  held_ = true;
}

void MemoryCredentials::release() {
  {
    const std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

void MemoryCredentials::fail(Call call, CredentialError error) {
  const std::lock_guard lock(mutex_);
  failures_.insert_or_assign(call, std::move(error));
}

void MemoryCredentials::clear_failures() {
  const std::lock_guard lock(mutex_);
  failures_.clear();
}

void MemoryCredentials::put(std::string_view account, std::string_view secret) {
  const std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(account), std::string(secret));
}

std::optional<std::string> MemoryCredentials::peek(std::string_view account) const {
  const std::lock_guard lock(mutex_);
  const auto entry = entries_.find(account);
  if (entry == entries_.end()) return std::nullopt;
  return entry->second;
}

int MemoryCredentials::calls(Call call) const {
  const std::lock_guard lock(mutex_);
  const auto count = calls_.find(call);
  return count == calls_.end() ? 0 : count->second;
}

} // namespace test_support
