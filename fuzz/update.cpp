// The update feed, minisign keys and signatures, version texts, the signed comment, and the
// whole check-download-verify chain of the updater over a feed from the input. The first byte
// picks the reader. A key pair made here from a fixed seed signs one genuine package; its
// signature file is in the seeds.
//
// Properties: nothing but the key's own signature (in either form) verifies the genuine package, and the updater
// installs only the genuine package of the release its signed comment names, whatever the feed
// says; a feed that reads has an https package URL in written-out form and the version its
// text reads as; a key or a version that reads writes out as a text that reads back the same;
// a signature made with the key verifies its bytes and no others.
#include "check.hpp"
#include "common/base64.hpp"
#include "common/url.hpp"
#include "update/feed.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"
#include "update/version.hpp"

#include <sodium.h>

#include <algorithm>
#include <span>
#include <string_view>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Signer {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  update::KeyId key_id{0x4b, 0x54, 0x66, 0x75, 0x7a, 0x7a, 0x30, 0x31};

  Signer() {
    KT_FUZZ_CHECK(sodium_init() >= 0);
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x4b);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }

  update::PublicKey key() const { return {key_id, public_key}; }

  // The public key file as the build settings carry it.
  std::string encoded_key() const {
    Bytes line{'E', 'd'};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), public_key.begin(), public_key.end());
    const std::string file = "untrusted comment: minisign public key\n" + common::base64::encode(line) + "\n";
    return common::base64::encode(file);
  }

  update::Signature sign(std::span<const std::uint8_t> package, std::string comment, bool prehashed) const {
    update::Signature signature;
    signature.prehashed = prehashed;
    signature.key_id = key_id;
    signature.trusted_comment = std::move(comment);
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (prehashed) {
      crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
      package = digest;
    }
    crypto_sign_detached(signature.signature.data(), nullptr, package.data(), package.size(), secret_key.data());
    Bytes global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    crypto_sign_detached(signature.global_signature.data(), nullptr, global.data(), global.size(), secret_key.data());
    return signature;
  }

  // The .minisig file of a signature.
  static std::string file(const update::Signature& signature) {
    Bytes raw{'E', static_cast<std::uint8_t>(signature.prehashed ? 'D' : 'd')};
    raw.insert(raw.end(), signature.key_id.begin(), signature.key_id.end());
    raw.insert(raw.end(), signature.signature.begin(), signature.signature.end());
    return "untrusted comment: signature from minisign secret key\n" + common::base64::encode(raw) +
           "\ntrusted comment: " + signature.trusted_comment + "\n" + common::base64::encode(signature.global_signature) +
           "\n";
  }
};

const Signer& signer() {
  static const Signer instance;
  return instance;
}

constexpr std::string_view genuine_package = "the kelvara-tolkaro 0.2.0 package\n";
constexpr std::string_view genuine_comment = "kelvara-tolkaro 0.2.0 timestamp:1765843200";

bool same(const update::Signature& a, const update::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// The key's own signature of the genuine package, in the form `signature` has ("ED" or "Ed").
bool genuine(const update::Signature& signature) {
  static const update::Signature prehashed = signer().sign(bytes_of(genuine_package), std::string(genuine_comment), true);
  static const update::Signature legacy = signer().sign(bytes_of(genuine_package), std::string(genuine_comment), false);
  return same(signature, signature.prehashed ? prehashed : legacy);
}

bool verifies(const update::PublicKey& key, const update::Signature& signature, std::span<const std::uint8_t> package) {
  return update::verify(key, signature, package).has_value();
}

// The feed is the input; the package is always the genuine one.
struct Server final : update::HttpClient {
  std::string feed;
  std::expected<std::string, std::string> get(const std::string&, std::chrono::milliseconds, std::size_t) override {
    return feed;
  }
  std::expected<void, std::string> download(const std::string&, std::chrono::milliseconds,
                                            const update::ChunkSink& sink) override {
    const auto package = bytes_of(genuine_package);
    if (!sink(package.first(7), package.size()) || !sink(package.subspan(7), package.size()))
      return std::unexpected(std::string("stopped"));
    return {};
  }
};

struct Staged final : update::StagedPackage {
  bool& committed;
  Bytes written;
  explicit Staged(bool& flag) : committed(flag) {}
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    written.insert(written.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::expected<std::span<const std::uint8_t>, std::string> contents() override { return written; }
  std::expected<void, std::string> commit() override {
    committed = true;
    return {};
  }
};

struct Installer final : update::Installer {
  bool committed = false;
  std::expected<std::unique_ptr<update::StagedPackage>, std::string> stage() override {
    return std::make_unique<Staged>(committed);
  }
  void remove_leftovers() override {}
};

void check_feed_release(const update::FeedRelease& release) {
  const auto version = update::parse_version(release.version_text);
  KT_FUZZ_CHECK(version && *version == release.version);
  const auto url = common::parse_url(release.url);
  KT_FUZZ_CHECK(url && url->scheme == "https" && url->host && !url->host->empty() && url->href() == release.url);
}

void update_from_feed(std::string_view text) {
  if (const auto release = update::read_feed(text)) check_feed_release(*release);
  auto server = std::make_shared<Server>();
  server->feed = std::string(text);
  auto installer = std::make_shared<Installer>();
  const auto updater = update::Updater::create(
      {"https://updates.kelvara.example/feed.json", signer().encoded_key(), "0.1.0", update::kFeedTimeout}, server,
      installer);
  KT_FUZZ_CHECK(updater);
  const auto found = updater->check();
  if (!found || !*found) return;
  const auto& record = **found;
  KT_FUZZ_CHECK(record.release.version > *update::parse_version("0.1.0"));
  const auto installed = updater->download_and_install(record, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {});
  KT_FUZZ_CHECK(installed.has_value() == installer->committed);
  if (installer->committed) {
    KT_FUZZ_CHECK(genuine(record.release.signature));
    KT_FUZZ_CHECK(record.release.version_text == "0.2.0");
  }
}

void read_key(std::string_view text) {
  const auto key = update::read_public_key(text);
  if (!key) return;
  Bytes line{'E', 'd'};
  line.insert(line.end(), key->key_id.begin(), key->key_id.end());
  line.insert(line.end(), key->key.begin(), key->key.end());
  const auto again = update::read_public_key(common::base64::encode(line));
  KT_FUZZ_CHECK(again && again->key_id == key->key_id && again->key == key->key);
}

void read_signature(std::string_view text) {
  const auto signature = update::read_signature(text);
  if (!signature) return;
  const auto again = update::read_signature(Signer::file(*signature));
  KT_FUZZ_CHECK(again && same(*again, *signature));
  if (verifies(signer().key(), *signature, bytes_of(genuine_package)))
    KT_FUZZ_CHECK(genuine(*signature));
}

std::string version_text(const update::Version& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  for (std::size_t i = 0; i < version.prerelease.size(); ++i) text += (i == 0 ? "-" : ".") + version.prerelease[i];
  return text;
}

void read_version(std::string_view text) {
  const auto version = update::parse_version(text);
  if (!version) return;
  const auto again = update::parse_version(version_text(*version));
  KT_FUZZ_CHECK(again && *again == *version && again->prerelease == version->prerelease);
  // Build metadata takes no part in the order; any pre-release of a release sorts below it.
  if (text.find('+') != std::string_view::npos) return;
  KT_FUZZ_CHECK(*update::parse_version(std::string(text) + "+b.1") == *version);
  if (version->prerelease.empty()) KT_FUZZ_CHECK(*update::parse_version(std::string(text) + "-0") < *version);
}

// A fresh signature over the input verifies it, in both forms, and no longer once a byte changes.
void sign_input(std::span<const std::uint8_t> package, bool prehashed) {
  const auto signature = signer().sign(package, "kelvara-tolkaro 9.9.9", prehashed);
  KT_FUZZ_CHECK(verifies(signer().key(), signature, package));
  if (package.empty()) return;
  Bytes changed(package.begin(), package.end());
  changed[changed.size() / 3] ^= 0x01;
  KT_FUZZ_CHECK(!verifies(signer().key(), signature, changed));
  auto relabelled = signature;
  relabelled.trusted_comment += " ";
  KT_FUZZ_CHECK(!verifies(signer().key(), relabelled, package));
}

// The comment and the version, split at the first NUL.
void comment_names(std::string_view text) {
  const auto nul = text.find('\0');
  if (nul == std::string_view::npos) return;
  const std::string_view comment = text.substr(0, nul);
  const std::string_view version = text.substr(nul + 1);
  if (!update::trusted_comment_names(comment, version)) return;
  const std::string named = std::string(update::kTrustedCommentProduct) + " " + std::string(version);
  KT_FUZZ_CHECK(comment.starts_with(named));
  KT_FUZZ_CHECK(comment.size() == named.size() || comment[named.size()] == ' ' || comment[named.size()] == '\t');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
  case 0: update_from_feed(text); break;
  case 1: read_key(text); break;
  case 2: read_signature(text); break;
  case 3: read_version(text); break;
  case 4: sign_input(bytes_of(text), true); break;
  case 5: sign_input(bytes_of(text), false); break;
  default: comment_names(text); break;
  }
  return 0;
}
