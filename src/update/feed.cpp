/*
 * Turns the feed's JSON text into a release record, stopping at the first member that is missing
 * or malformed. The version is read first, then the optional notes, then this platform's entry,
 * whose URL and signature are both required. The signature is only decoded and parsed here, not
 * checked against a package.
 */
#include "update/feed.hpp"

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/json_reader.hpp"
#include "common/url.hpp"

namespace update {
namespace {

using common::json::find_member;
using common::json::Value;

std::expected<std::string, std::string> string_member(const Value& object, std::string_view key) {
  const Value* value = find_member(object, key);
  if (value == nullptr) return std::unexpected("the feed has no \"" + std::string(key) + "\"");
  auto text = common::json::read_string(*value);
  if (!text) return std::unexpected("the feed's \"" + std::string(key) + "\" is not a string");
  return *text;
}

std::expected<std::string, std::string> package_url(std::string_view text) {
  const auto url = common::parse_url(text);
  if (!url || url->scheme != "https" || !url->host || url->host->empty() || url->has_credentials())
    return std::unexpected("the package URL is not an https URL");
  // Returns the parser's own rendering instead of the input, so the URL stored in the release is
  // the one that passed the checks above.
  return url->href();
}

} // namespace

std::expected<FeedRelease, std::string> read_feed(std::string_view json_text) {
  auto document = common::json::parse(json_text);
  if (!document || !document->is_object()) return std::unexpected("the feed is not a JSON object");
  FeedRelease release;
  auto version_text = string_member(*document, "version");
  if (!version_text) return std::unexpected(version_text.error());
  auto version = parse_version(*version_text);
  if (!version) return std::unexpected(version.error());
  release.version_text = *version_text;
  release.version = *version;

  // Missing and null notes both leave the field empty; another type, such as a number, fails the
  // whole feed.
  if (const Value* notes = find_member(*document, "notes"); notes != nullptr && !notes->is_null()) {
    auto text = common::json::read_string(*notes);
    if (!text) return std::unexpected("the feed's \"notes\" is not a string");
    release.notes = *text;
  }

  const Value* platforms = find_member(*document, "platforms");
  const Value* entry = platforms ? find_member(*platforms, kPlatform) : nullptr;
  // A missing entry is an error whatever the version says, since versions are not compared here.
  if (entry == nullptr || !entry->is_object())
    return std::unexpected("the feed has no " + std::string(kPlatform) + " package");
  auto url_text = string_member(*entry, "url");
  if (!url_text) return std::unexpected(url_text.error());
  auto url = package_url(*url_text);
  if (!url) return std::unexpected(url.error());
  release.url = *url;

  auto encoded = string_member(*entry, "signature");
  if (!encoded) return std::unexpected(encoded.error());
  auto decoded = common::base64::decode(*encoded);
  if (!decoded) return std::unexpected("the package signature is not Base64");
  // Base64 is only the outer wrapping: the decoded bytes are the signature file's text, which has
  // its own parser and its own errors.
  auto signature = read_signature(std::string(decoded->begin(), decoded->end()));
  if (!signature) return std::unexpected(signature.error());
  release.signature = std::move(*signature);
  return release;
}

} // namespace update
