#pragma once
// The sign-in state of the account manager and the read-only snapshot the window sees. The
// manager holds an AuthState under its state mutex; everything here runs under that lock.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace auth {

// How the session was signed in; "password" or "o_auth2" in the stored form.
enum class StoredSessionKind { password, o_auth2 };

std::string_view session_kind_name(StoredSessionKind kind);

// A browser sign-in whose callback has not arrived yet.
struct AuthAttempt {
  std::string state;
  std::string code_verifier;
  std::chrono::steady_clock::time_point started_at;

  friend bool operator==(const AuthAttempt&, const AuthAttempt&) = default;
};

// The profile the window is shown: a sorted object, as normalize_profile made it. The value sits
// behind a pointer so that this header needs only the JSON declarations; a copy is a deep copy,
// and a default-made or moved-from profile is null, as a JSON value is.
class Profile {
public:
  Profile();
  Profile(nlohmann::json value); // implicit: a profile is its JSON value
  Profile(const Profile& other);
  Profile(Profile&& other) noexcept;
  Profile& operator=(const Profile& other);
  Profile& operator=(Profile&& other) noexcept;
  ~Profile();

  const nlohmann::json& value() const;
  nlohmann::json& value();

  friend bool operator==(const Profile& a, const Profile& b);

private:
  std::unique_ptr<nlohmann::json> value_;
};

struct Session {
  std::string access_token; // held in memory only, never stored
  Profile profile;
  StoredSessionKind kind = StoredSessionKind::password;

  friend bool operator==(const Session&, const Session&) = default;
};

// A copy of the state as the window sees it; it shares nothing with the state.
struct AuthSnapshot {
  std::string phase; // "bootstrapping", "authenticated", "authorizing", "error" or "signedOut"
  std::optional<Profile> profile;      // only with "authenticated"
  std::optional<std::string> message; // only with "error"

  // Compact, exactly "phase", "profile", "message" in that order, absent ones as null.
  std::string to_json() const;

  friend bool operator==(const AuthSnapshot&, const AuthSnapshot&) = default;
};

struct AuthState {
  std::optional<AuthAttempt> attempt;
  std::optional<Session> session;
  std::optional<std::string> last_error;
  bool bootstrapping = false;

  void set_signed_out();
  // Replaces any earlier session.
  void set_authenticated(StoredSessionKind kind, std::string access_token, Profile profile);
  // An empty message still gives phase "error" with message "".
  void fail(std::string_view message);

  // The first that applies: bootstrapping, authenticated, authorizing, error, signedOut.
  AuthSnapshot snapshot() const;
};

} // namespace auth
