#pragma once
// minisign signatures on libsodium: the public key as the manifest carries it, the signature
// file, and the check of a whole package. Both signature forms are accepted: "Ed" (the signature
// covers the file itself) and "ED" (it covers the file's BLAKE2b-512 hash).
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `encoded` is the standard Base64 of a minisign public key file (a comment line, then the key
// line); the key line alone is accepted too.
std::expected<PublicKey, std::string> read_public_key(std::string_view encoded);

struct Signature {
  bool prehashed = false; // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment; // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// `text` is a whole .minisig file.
std::expected<Signature, std::string> read_signature(std::string_view text);

// True when `signature` names `key`'s id: checked before anything is downloaded.
bool signed_with(const PublicKey& key, const Signature& signature);

// Checks a whole package against a key and a signature: the key ids match, the signature covers
// the bytes, and the global signature covers the signature and the trusted comment. The package
// is read where it lies (the staged file's mapping), never copied.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> package);

} // namespace update
