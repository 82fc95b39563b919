/*
 * Builds each recorded operation from a fixed name plus the arguments worth checking, so one
 * string comparison shows both that a service was reached and what it received. The fakes pass
 * that string to a Spy they hold by reference and return its answer, directly or as a coroutine
 * result. The Spy is shared between the test thread and pool threads, so its list is guarded by a
 * mutex. It must outlive any operation still running on a fake.
 */
#pragma once
// Fakes of the services the commands reach. Each records which operation ran and on which
// thread, and answers the operation's name as a JSON string.
#include "main/services.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class Spy {
public:
  struct Call {
    std::string operation;
    std::thread::id thread;
  };
  // The thread id is read here, inside the service operation, so it names the thread that ran the
  // body and not the one that sent the command. The operation is copied into the list, which
  // leaves the argument whole for the answer.
  app::Answer record(std::string operation) {
    std::lock_guard lock(mutex_);
    calls_.push_back({operation, std::this_thread::get_id()});
    return app::Answer::text(operation);
  }
  // Returns a copy made under the lock, so a test can walk it while pool threads are still
  // recording.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    // Relies on calls() to take the lock; locking here as well would deadlock, since the mutex is
    // not recursive. The loop keeps the returned copy alive until it ends.
    for (const auto& c : calls()) out.push_back(c.operation);
    return out;
  }

private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

class FakeAuth : public app::AuthService {
public:
  explicit FakeAuth(Spy& spy) : spy_(spy) {}
  app::Answer snapshot() override { return spy_.record("auth.snapshot"); }
  app::Answer open_legal_document(const app::AppHandle&, std::string url) override {
    return spy_.record("auth.open_legal_document " + url);
  }
  app::Task<app::Answer> methods() override { co_return spy_.record("auth.methods"); }
  app::Task<app::Answer> legal_documents(std::string language) override {
    co_return spy_.record("auth.legal_documents " + language);
  }
  app::Task<app::Answer> bootstrap(const app::AppHandle&) override { co_return spy_.record("auth.bootstrap"); }
  // Records the username alone; the password is left out, so tests cannot tell from the spy
  // whether it arrived.
  app::Task<app::Answer> login(const app::AppHandle&, auth::LoginRequest r) override {
    co_return spy_.record("auth.login " + r.username);
  }
  app::Task<app::Answer> me(const app::AppHandle&) override { co_return spy_.record("auth.me"); }
  app::Task<app::Answer> refresh(const app::AppHandle&) override { co_return spy_.record("auth.refresh"); }
  // The provider is recorded as its enum number, so reordering the enum changes the expected text;
  // "github" is expected as 1.
  app::Task<app::Answer> begin_oauth(const app::AppHandle&, app::OAuthProvider p) override {
    co_return spy_.record("auth.begin_oauth " + std::to_string(static_cast<int>(p)));
  }
  app::Task<app::Answer> cancel_oauth(const app::AppHandle&) override { co_return spy_.record("auth.cancel_oauth"); }
  // The realtime service is ignored, so logging out through this fake adds one call and no
  // realtime entry.
  app::Task<app::Answer> logout(const app::AppHandle&, app::RealtimeService&) override {
    co_return spy_.record("auth.logout");
  }
  // There is no answer to give, so the one from record is dropped and the call shows up only in
  // the spy.
  app::Task<void> handle_callback(const app::AppHandle&, std::string url) override {
    spy_.record("auth.handle_callback " + url);
    co_return;
  }
  app::Task<app::Answer> password_reset_request(std::string email) override {
    co_return spy_.record("auth.password_reset_request " + email);
  }
  app::Task<app::Answer> password_reset_confirm(auth::PasswordResetConfirmRequest r) override {
    co_return spy_.record("auth.password_reset_confirm " + r.code);
  }

private:
  // Borrowed, not owned: the test reads the same Spy after the command has run.
  Spy& spy_;
};

class FakeRealtime : public app::RealtimeService {
public:
  explicit FakeRealtime(Spy& spy) : spy_(spy) {}
  // Only the volume is recorded, with the six decimals of std::to_string, so -6 becomes
  // "-6.000000".
  app::Task<app::Answer> start(app::RealtimeStartRequest r) override {
    co_return spy_.record("realtime.start " + std::to_string(r.playback_volume_db));
  }
  // Channel number first, then the switch: turning system off gives "realtime.set_playback_enabled
  // 1 off".
  app::Task<app::Answer> set_playback_enabled(app::RealtimeChannel c, bool enabled) override {
    co_return spy_.record("realtime.set_playback_enabled " + std::to_string(static_cast<int>(c)) +
                          (enabled ? " on" : " off"));
  }
  app::Task<app::Answer> set_playback_volume(app::RealtimeChannel c, float db) override {
    co_return spy_.record("realtime.set_playback_volume " + std::to_string(static_cast<int>(c)) + " " +
                          std::to_string(db));
  }
  app::Task<app::Answer> stop(app::RealtimeChannel c) override {
    co_return spy_.record("realtime.stop " + std::to_string(static_cast<int>(c)));
  }
  app::Task<app::Answer> stop_all() override { co_return spy_.record("realtime.stop_all"); }

private:
  Spy& spy_;
};

// The live sessions as a command that stops them sees them: only `stop_all` is reached.
class StopAllOnly : public app::RealtimeService {
public:
  app::Task<app::Answer> start(app::RealtimeStartRequest) override { co_return unreached(); }
  app::Task<app::Answer> set_playback_enabled(app::RealtimeChannel, bool) override { co_return unreached(); }
  app::Task<app::Answer> set_playback_volume(app::RealtimeChannel, float) override { co_return unreached(); }
  app::Task<app::Answer> stop(app::RealtimeChannel) override { co_return unreached(); }

private:
  // Answers an error and not a value, so a command that strays to another operation gets a visible
  // failure in its result. stop_all has no override here and is left to a derived class.
  static app::Answer unreached() { return app::Answer::error("not reached by this test"); }
};

class FakeSecrets : public app::SecretsService {
public:
  explicit FakeSecrets(Spy& spy) : spy_(spy) {}
  app::Task<app::Answer> openai_key_status() override { co_return spy_.record("secrets.key_status"); }
  // Does not touch the realtime service, so a save is recorded as a single secrets entry with the
  // key text.
  app::Task<app::Answer> openai_key_save(app::RealtimeService&, std::string key) override {
    co_return spy_.record("secrets.key_save " + key);
  }
  app::Task<app::Answer> openai_key_delete(app::RealtimeService&) override {
    co_return spy_.record("secrets.key_delete");
  }

private:
  Spy& spy_;
};

class FakeUpdates : public app::UpdateService {
public:
  explicit FakeUpdates(Spy& spy) : spy_(spy) {}
  app::Task<app::Answer> check(const app::AppHandle&) override { co_return spy_.record("update.check"); }
  // A successful install restarts the application and never answers.
  app::Task<std::optional<app::Answer>> install(const app::AppHandle&) override {
    // Recorded before the empty result, since the spy is the only trace that an install leaves.
    spy_.record("update.install");
    co_return std::nullopt;
  }
  void start_background_check(const app::AppHandle&) override { spy_.record("update.start_background_check"); }

private:
  Spy& spy_;
};

class FakeAudio : public app::AudioDevices {
public:
  explicit FakeAudio(Spy& spy) : spy_(spy) {}
  // A plain function and not a coroutine, so it records the thread of its direct caller.
  app::Answer list() override { return spy_.record("audio.list"); }

private:
  Spy& spy_;
};

} // namespace test_support
