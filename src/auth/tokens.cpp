/*
 * Turns raw token and profile answers into values the account flows can use, or into an ApiError.
 * A token body passes through a static read(), which checks its shape and copies out the strings;
 * the OAuth answer then goes through validate(), which ends in validate_token_pair. Reading alone
 * therefore says nothing about whether a token is usable. Error bodies and profiles take their own
 * paths, and the last two functions settle what AuthState reports and when it is cleared. Apart
 * from that state and one cached scope set, the functions work on their arguments alone.
 */
#include "auth/tokens.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "auth/error_body.hpp"
#include "auth/json_reading.hpp"
#include "auth/oauth_constants.hpp"
#include "auth/text_rules.hpp"
#include "common/text.hpp"

namespace auth {
namespace {

constexpr Field native_fields[] = {{"access_token"}, {"refresh_token"}};
constexpr RecordShape native_shape{"NativeTokenResponse", native_fields, json::UnknownKeys::refuse, true};

// The false flags go with the optional() reads in OAuthTokenResponse::read. A missing
// refresh_token thus reads successfully and is refused later, by validate().
constexpr Field oauth_fields[] = {{"access_token"}, {"refresh_token", false}, {"token_type"}, {"scope", false}};
constexpr RecordShape oauth_shape{"OAuthTokenResponse", oauth_fields, json::UnknownKeys::ignore, true};

constexpr Field oauth_error_fields[] = {{"error"}, {"error_description", false}};
constexpr RecordShape oauth_error_shape{"OAuthErrorResponse", oauth_error_fields, json::UnknownKeys::refuse, true};

// The parsed document is placed in the caller's variable, so it is still alive while the caller
// takes fields from the returned record.
Read<json::Record> read_body(std::string_view body, const RecordShape& shape, json::Value& document) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  document = std::move(*parsed);
  return json::read_record(document, shape);
}

// The error of the first of several field reads that failed, in the order given; none when
// every read succeeded.
template <class... T>
std::optional<std::string> first_failure(const Read<T>&... reads) {
  // Once failure is set, the fold skips the remaining reads: if the second and third both failed,
  // the second's text is returned.
  std::optional<std::string> failure;
  ((failure || reads ? void() : void(failure = reads.error())), ...);
  return failure;
}

// Leaves out space, the double quote (0x22), the backslash (0x5C), and everything from 0x7F up, so
// non-ASCII bytes fail too.
bool is_scope_token_byte(unsigned char b) { return b == 0x21 || (b >= 0x23 && b <= 0x5B) || (b >= 0x5D && b <= 0x7E); }

// The pieces of a scope text split at single spaces, or nullopt when a piece is empty, holds a
// character outside RFC 6749's scope-token set, or repeats.
std::optional<std::set<std::string_view>> scope_pieces(std::string_view scope) {
  std::set<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    // At the last piece find gives npos, which min turns into the text's size. For "a b" the ends
    // are 1 and 3; for "a " the second piece starts at 2, is empty and refuses the text, as does
    // an empty scope.
    const std::size_t end = std::min(scope.find(' ', start), scope.size());
    const std::string_view piece = scope.substr(start, end - start);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_scope_token_byte)) return std::nullopt;
    if (!pieces.insert(piece).second) return std::nullopt;
    if (end == scope.size()) return pieces;
    start = end + 1;
  }
}

// Exactly the set of pieces the application asks for, in any order.
bool valid_scope(std::string_view scope) {
  // Split once, on the first call. The set holds views, so the text of OAUTH_SCOPE must outlive
  // it.
  static const auto wanted = scope_pieces(OAUTH_SCOPE);
  // A malformed scope gives nullopt, which differs from the wanted set as long as OAUTH_SCOPE
  // itself splits cleanly; two nullopts would compare equal.
  return scope_pieces(scope) == wanted;
}

bool is_bearer(std::string_view type) {
  static constexpr std::string_view bearer = "bearer";
  if (type.size() != bearer.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != bearer[i]) return false;
  }
  return true;
}

// Null for a missing member and for one of another type. The pointer refers into the object, so it
// must not outlive that member.
const std::string* string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool valid_password_profile(const nlohmann::json& profile) {
  const auto id = profile.find("id");
  if (id == profile.end()) return false;
  if (!id->is_number() && !(id->is_string() && !id->get_ref<const std::string&>().empty())) return false;
  const std::string* username = string_member(profile, "username");
  return username != nullptr && !common::text::is_blank(*username);
}

std::expected<nlohmann::json, ApiError> normalize_oauth_profile(nlohmann::json profile) {
  const std::string* sub = string_member(profile, "sub");
  if (sub == nullptr || common::text::is_blank(*sub)) return std::unexpected(invalid_error_response());
  // Starts from sub as the fallback: with sub "u7", a blank preferred_username and no email, the
  // username stays "u7".
  std::string username = *sub;
  for (const char* key : {"preferred_username", "email"}) {
    const std::string* candidate = string_member(profile, key);
    if (candidate != nullptr && !common::text::is_blank(*candidate)) {
      username = *candidate;
      break;
    }
  }
  // sub points into this same object; adding a member keeps it valid because nlohmann::json stores
  // members in a node-based map. An id or username already present is overwritten.
  profile["id"] = *sub;
  profile["username"] = std::move(username);
  return profile;
}

} // namespace

Read<NativeTokenResponse> NativeTokenResponse::read(std::string_view body) {
  json::Value document;
  auto record = read_body(body, native_shape, document);
  if (!record) return std::unexpected(record.error());
  auto access = record->required("access_token", json::read_string);
  auto refresh = record->required("refresh_token", json::read_string);
  // Must come before the dereferences below, which are valid only on successful reads.
  if (auto failure = first_failure(access, refresh)) return std::unexpected(std::move(*failure));
  return NativeTokenResponse{std::move(*access), std::move(*refresh)};
}

Read<OAuthTokenResponse> OAuthTokenResponse::read(std::string_view body) {
  json::Value document;
  auto record = read_body(body, oauth_shape, document);
  if (!record) return std::unexpected(record.error());
  auto access = record->required("access_token", json::read_string);
  auto refresh = record->optional("refresh_token", json::read_string);
  auto type = record->required("token_type", json::read_string);
  auto scope = record->optional("scope", json::read_string);
  // An absent optional field counts as a successful read holding nullopt, so it does not stop
  // here.
  if (auto failure = first_failure(access, refresh, type, scope)) return std::unexpected(std::move(*failure));
  return OAuthTokenResponse{std::move(*access), std::move(*refresh), std::move(*type), std::move(*scope)};
}

Read<OAuthErrorResponse> OAuthErrorResponse::read(std::string_view body) {
  json::Value document;
  auto record = read_body(body, oauth_error_shape, document);
  if (!record) return std::unexpected(record.error());
  auto error_code = record->required("error", json::read_string);
  auto description = record->optional("error_description", json::read_string);
  if (auto failure = first_failure(error_code, description)) return std::unexpected(std::move(*failure));
  return OAuthErrorResponse{std::move(*error_code), std::move(*description)};
}

// Consumes the response: on the way to the pair its token strings are moved out, hence the &&
// qualifier.
std::expected<TokenPair, ApiError> OAuthTokenResponse::validate() && {
  if (!refresh_token) return std::unexpected(invalid_error_response());
  if (!is_bearer(token_type)) return std::unexpected(invalid_error_response());
  // A missing scope passes, since OAuth lets the server omit it when it grants exactly what was
  // requested.
  if (scope && !valid_scope(*scope)) return std::unexpected(invalid_error_response());
  return validate_token_pair(std::move(access_token), std::move(*refresh_token));
}

ApiError parse_oauth_token_error(std::uint16_t status, std::string_view body) {
  auto oauth = OAuthErrorResponse::read(body);
  // One bad part drops the whole OAuth reading: a valid code with a blank description, or one of
  // 2049 bytes, still goes to parse_api_error.
  if (!oauth || !valid_error_code(oauth->error) ||
      (oauth->error_description && !valid_error_text(*oauth->error_description, 2048)))
    return parse_api_error(status, body);
  return ApiError::make(status, oauth->error, oauth->error_description.value_or(std::string(msg::oauth_rejected)));
}

bool valid_token(std::string_view token) {
  // Trimming can only shorten, so equal sizes mean there was no outer white space; "ab " gives 2
  // against 3. Inner spaces are not refused.
  return !token.empty() && common::text::trim(token).size() == token.size() && token.size() <= MAX_TOKEN_BYTES &&
         !common::text::has_control(token);
}

std::expected<TokenPair, ApiError> validate_token_pair(std::string access_token, std::string refresh_token) {
  if (!valid_token(access_token) || !valid_token(refresh_token)) return std::unexpected(invalid_error_response());
  return TokenPair{std::move(access_token), std::move(refresh_token)};
}

std::expected<nlohmann::json, ApiError> normalize_profile(StoredSessionKind kind, nlohmann::json value) {
  // Both branches look members up by name, so arrays and scalars are turned away first.
  if (!value.is_object()) return std::unexpected(invalid_error_response());
  if (kind == StoredSessionKind::o_auth2) return normalize_oauth_profile(std::move(value));
  if (!valid_password_profile(value)) return std::unexpected(invalid_error_response());
  return value;
}

std::expected<std::optional<Session>, ApiError> session_for_me(const AuthState& state) {
  // A session wins over a pending attempt, so starting another sign-in does not hide the current
  // one.
  if (state.session) return state.session;
  if (state.attempt) return std::unexpected(not_authenticated());
  return std::optional<Session>{};
}

std::expected<void, ApiError> apply_logout_clear_result(AuthState& state, const std::expected<void, std::string>& cleared) {
  // Returns before the state is touched, so the application does not show signed out while the
  // saved session may still exist.
  if (!cleared) return std::unexpected(credential_store_unavailable(msg::session_clear_failed));
  state.set_signed_out();
  return {};
}

} // namespace auth
