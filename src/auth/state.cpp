/*
 * Moves the sign-in state between its outcomes and renders it for the window. set_signed_out,
 * set_authenticated and fail each write all four members of AuthState, so nothing of an earlier
 * attempt, session or error survives them. snapshot() then derives a single phase from those
 * members and copies out the profile or message that goes with it.
 */
#include "auth/state.hpp"

#include <nlohmann/json.hpp>

namespace auth {

std::string_view session_kind_name(StoredSessionKind kind) {
  return kind == StoredSessionKind::password ? "password" : "o_auth2";
}

namespace {

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Profile::Profile() = default;
Profile::Profile(nlohmann::json value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
// Going through value() lets an empty or moved-from profile be copied: the copy holds a JSON null
// and compares equal.
Profile::Profile(const Profile& other) : Profile(other.value()) {}
Profile::Profile(Profile&& other) noexcept = default;
Profile& Profile::operator=(const Profile& other) {
  // The new value is built before the old one is released, so a copy that throws leaves this
  // profile unchanged.
  if (this != &other) value_ = std::make_unique<nlohmann::json>(other.value());
  return *this;
}
Profile& Profile::operator=(Profile&& other) noexcept = default;
// Defined here because unique_ptr needs the complete JSON type to delete it, and the header only
// has its declaration.
Profile::~Profile() = default;

const nlohmann::json& Profile::value() const {
  // One shared null serves every empty profile, so reading never allocates and the returned
  // reference stays valid.
  static const nlohmann::json null;
  return value_ ? *value_ : null;
}

nlohmann::json& Profile::value() {
  // A caller may write through this reference, so an empty profile gets its own null first and the
  // shared one stays untouched.
  if (!value_) value_ = std::make_unique<nlohmann::json>();
  return *value_;
}

bool operator==(const Profile& a, const Profile& b) { return a.value() == b.value(); }

// Signed out gives {"phase":"signedOut","profile":null,"message":null}.
std::string AuthSnapshot::to_json() const {
  // Written member by member to keep the declared order; the profile's own keys stay sorted.
  return "{\"phase\":" + compact(phase) + ",\"profile\":" + (profile ? compact(profile->value()) : "null") +
         ",\"message\":" + (message ? compact(*message) : "null") + "}";
}

void AuthState::set_signed_out() {
  attempt.reset();
  session.reset();
  last_error.reset();
  bootstrapping = false;
}

void AuthState::set_authenticated(StoredSessionKind kind, std::string access_token, Profile profile) {
  attempt.reset();
  last_error.reset();
  bootstrapping = false;
  session = Session{std::move(access_token), std::move(profile), kind};
}

void AuthState::fail(std::string_view message) {
  attempt.reset();
  session.reset();
  bootstrapping = false;
  last_error = std::string(message);
}

AuthSnapshot AuthState::snapshot() const {
  if (bootstrapping) return {"bootstrapping", std::nullopt, std::nullopt};
  // Tested before the attempt, so a browser sign-in started during a session still shows as
  // authenticated.
  if (session) return {"authenticated", session->profile, std::nullopt};
  if (attempt) return {"authorizing", std::nullopt, std::nullopt};
  if (last_error) return {"error", std::nullopt, *last_error};
  return {"signedOut", std::nullopt, std::nullopt};
}

} // namespace auth
