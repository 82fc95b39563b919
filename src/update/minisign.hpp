#pragma once
// minisign signatures on libsodium: the public key as the manifest carries it, the signature
// file, and a verifier fed the package as it arrives. Both signature forms are accepted:
// "Ed" (the signature covers the file itself) and "ED" (it covers the file's BLAKE2b-512 hash).
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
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

// Checks a package streamed through `update` against a key and a signature: the key ids match,
// the signature covers the bytes, and the global signature covers the signature and the
// trusted comment.
class Verifier {
public:
  Verifier(PublicKey key, Signature signature);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  std::expected<void, std::string> finish();

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace update
