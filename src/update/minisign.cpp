/*
 * Turns minisign text into fixed-size keys and signatures, then checks package bytes against them
 * with libsodium. Both readers decode Base64 and test the exact length before copying a field, so
 * verify always works on full arrays. The key id links the two: signed_with compares only that id
 * and proves nothing about the bytes, while verify repeats the comparison before its two Ed25519
 * checks.
 */
#include "update/minisign.hpp"

#include "common/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace update {
namespace {

constexpr std::string_view kCommentPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines of a text, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A final line end adds no
  // empty line: "a\r\nb\n" gives "a" and "b", and empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool sodium_ready() {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure. The static keeps the first outcome for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  auto raw = common::base64::decode(line);
  // The 42 bytes are the letters "Ed", 8 bytes of key id and 32 of key, hence the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

} // namespace

std::expected<PublicKey, std::string> read_public_key(std::string_view encoded) {
  if (auto key = key_from_line(encoded)) return *key;
  const std::string invalid = "The update signing key is not a minisign public key";
  auto decoded = common::base64::decode(encoded);
  if (!decoded) return std::unexpected(invalid);
  const std::string text(decoded->begin(), decoded->end());
  for (std::string_view line : lines_of(text)) {
    // The first line that is neither empty nor a comment decides; if it is not a key, later lines
    // are not tried.
    if (line.empty() || line.starts_with(kCommentPrefix)) continue;
    if (auto key = key_from_line(line)) return *key;
    break;
  }
  return std::unexpected(invalid);
}

std::expected<Signature, std::string> read_signature(std::string_view text) {
  const std::string invalid = "The update signature is not a minisign signature";
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kCommentPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(invalid);
  auto raw = common::base64::decode(lines[1]);
  auto global = common::base64::decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is 64 bare
  // bytes.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return std::unexpected(invalid);
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) return std::unexpected(invalid);
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return std::unexpected(invalid);
  Signature signature;
  signature.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

bool signed_with(const PublicKey& key, const Signature& signature) { return signature.key_id == key.key_id; }

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> package) {
  const std::string mismatch = "The update signature does not match";
  if (!sodium_ready()) return std::unexpected(mismatch);
  if (!signed_with(key, signature)) return std::unexpected("The update was signed with another key");
  // Declared outside the branch because signed_bytes may view it until the first check below is
  // done.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> signed_bytes = package;
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0)
    return std::unexpected(mismatch);
  // The global signature covers the 64 signature bytes followed by the comment text without its
  // prefix, so an edited comment fails here even when the package is intact.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected(mismatch);
  return {};
}

} // namespace update
