/*
 * Assembles an account manager whose surroundings a test can control and inspect. The rig takes
 * the service and client from its base, puts the real secret store on top of in-memory credentials
 * and hands both store and clock to the manager. A test acts through the manager, then compares
 * the recorders, the stored session and the service's request log with expected text. The
 * recorders use a mutex or atomics, so they may be called from other threads.
 */
#pragma once
// The account manager against the fake account service, with an in-memory credential store,
// a clock moved by hand, and recorders for the events, the opened links, the main window and
// the stop of live sessions.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/account_rig.hpp"
#include "auth/manager.hpp"
#include "test_support/auth_fakes.hpp"
#include "test_support/memory_credentials.hpp"
#include "secret_store/secret_store.hpp"

namespace auth::test_support {

class RecordingSink final : public common::EventSink {
public:
  // Emissions aimed at one window are dropped; only broadcasts are of interest here.
  void emit_to(std::string_view, std::string_view, std::string) override {}
  void emit_all(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    // Other broadcasts are ignored, so payloads() holds just the account changes, in the order
    // they were sent.
    if (event == CHANGED_EVENT) payloads_.push_back(std::move(payload));
  }
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> payloads_;
};

class WindowSpy final : public common::WindowControl {
public:
  void show_main_window() override { ++shown; }
  std::atomic<int> shown{0};
};

class StopRecorder final : public LiveSessions {
public:
  common::Awaitable<void> stop_all() override {
    ++calls;
    co_return;
  }
  std::atomic<int> calls{0};
};

// An opener that can fail and keeps what it was asked, safe across threads.
class SafeOpener final : public common::LinkOpener {
public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so opened() also lists links that were refused.
    opened_.emplace_back(url);
    if (fails) return std::unexpected(std::string("no browser"));
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::atomic<bool> fails{false};

private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

inline const FakeUser alice{7, "alice", "correct horse", "alice@example.com"};
// Compared as text, so the key order matters: nlohmann::json keeps object keys sorted, and its
// dump has no spaces.
inline const std::string alice_profile = R"({"email":"alice@example.com","id":7,"username":"alice"})";
// Here the id is the string "user-7", where the password profile has the number 7.
inline const std::string alice_oauth_profile =
    R"({"email":"alice@example.com","id":"user-7","preferred_username":"alice","sub":"user-7","username":"alice"})";

// The profile is pasted in as ready JSON while the message is quoted and escaped here. With only
// the phase "x" the result is {"phase":"x","profile":null,"message":null}. The phase is not
// escaped, so it must be plain text.
inline std::string snapshot_json(std::string_view phase, std::optional<std::string> profile = std::nullopt,
                                 std::optional<std::string> message = std::nullopt) {
  return R"({"phase":")" + std::string(phase) + R"(","profile":)" + profile.value_or("null") + R"(,"message":)" +
         (message ? nlohmann::json(*message).dump() : std::string("null")) + "}";
}

struct ManagerRig : AccountRig {
  std::shared_ptr<::test_support::MemoryCredentials> memory = std::make_shared<::test_support::MemoryCredentials>();
  // Filled by the constructor's initialiser list. It must stay declared above manager, whose
  // initialiser copies store and clock: members are initialised in declaration order, and a later
  // store would still be null there.
  std::shared_ptr<secret_store::SecretStore> store;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
  std::shared_ptr<SafeOpener> opener = std::make_shared<SafeOpener>();
  std::shared_ptr<WindowSpy> windows = std::make_shared<WindowSpy>();
  std::shared_ptr<StopRecorder> live = std::make_shared<StopRecorder>();
  std::shared_ptr<AuthManager> manager =
      std::make_shared<AuthManager>(client, ManagerParts{store, clock, std::make_shared<SystemRandom>()});

  // The store's read time-out is the product's unless a test of that time-out sets a short one: a
  // short one for every test fails reads on a loaded machine.
  explicit ManagerRig(secret_store::Timings store_timings = {}) : ManagerRig(FakeAccountOptions{}, store_timings) {}
  explicit ManagerRig(FakeAccountOptions service_options, secret_store::Timings store_timings = {})
      : AccountRig(service_options), store(std::make_shared<secret_store::SecretStore>(memory, store_timings)) {
    // Every rig knows this user, which is why sign_in() needs no arguments.
    service.add_user(alice);
  }

  // Hands out the rig's own recorders, so whatever the manager does with them shows up in events,
  // opener and windows.
  Desktop desktop() const { return {events, opener, windows}; }

  // Gives nothing both when no session is stored and when the text does not decode; look at
  // memory->peek() to tell the two apart. It reads past the store, so a held or failing store does
  // not affect it.
  std::optional<secret_store::StoredSession> stored() const {
    auto text = memory->peek(secret_store::session_account);
    if (!text) return std::nullopt;
    auto session = secret_store::decode_stored_session(*text);
    if (!session) return std::nullopt;
    return *session;
  }
  // Writes straight to the memory, so it is not counted as a call and meets no injected fault. The
  // encoded result is used unchecked, so the session must be one that encodes.
  void save(secret_store::StoredSessionKind kind, std::string refresh) {
    memory->put(secret_store::session_account,
                *secret_store::encode_stored_session({secret_store::stored_session_version, kind, std::move(refresh)}));
  }

  LoginRequest login_request(std::string username = alice.username, std::string password = alice.password) {
    return LoginRequest{std::move(username), std::move(password), {}};
  }
  Outcome<Profile> sign_in() { return run(manager->login(desktop(), login_request())); }

  std::string phase() { return manager->snapshot().phase; }
  // One entry per request in the order the service lists them, the method and target joined by a
  // space, such as "GET /x".
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : service.requests()) out.push_back(request.method + " " + request.target);
    return out;
  }
};

// Turns either outcome into one string, so a test can compare it with a profile constant and a
// failure shows its error in the message.
inline std::string profile_text(const Outcome<Profile>& profile) {
  return profile ? profile->value().dump() : "error " + profile.error().into();
}

} // namespace auth::test_support
