#pragma once
// The updater: reads the signed feed and, for a newer release, downloads the package beside
// the installed program, verifies it against the compiled-in key and installs it. Its calls
// block (HTTP, disk) and run on the blocking pool.
#include "update/feed.hpp"
#include "update/http_client.hpp"
#include "update/installer.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace update {

inline constexpr std::chrono::milliseconds kFeedTimeout = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds kDownloadTimeout = std::chrono::seconds(1800);
// A feed is a few hundred bytes; anything far beyond is not one.
inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
// The stripped program is a few MB; a body far beyond is not a release, and is refused as it
// arrives rather than written out whole.
inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;
// The start of every release's trusted comment; the release's version follows.
inline constexpr std::string_view kTrustedCommentProduct = "kelvara-tolkaro";

struct UpdaterSettings {
  std::string feed_url;
  std::string public_key; // standard Base64 of the minisign public key file
  std::string current_version;
  std::chrono::milliseconds request_timeout = kFeedTimeout;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// An offered release, as the check found it.
struct UpdateRecord {
  FeedRelease release;
  std::chrono::milliseconds download_timeout = kFeedTimeout;
};

// True when the trusted comment's first two words are the product and `version`.
bool trusted_comment_names(std::string_view comment, std::string_view version);

class Updater {
public:
  // Fails when a setting is unusable: no key, a key or URL that does not read, a bad version.
  static std::expected<Updater, std::string> create(UpdaterSettings settings, std::shared_ptr<HttpClient> http,
                                                    std::shared_ptr<Installer> installer);

  // A record when the feed offers a strictly greater version, nullopt when it does not.
  std::expected<std::optional<UpdateRecord>, std::string> check() const;

  using OnChunk = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;
  using OnFinish = std::function<void()>;
  // Downloads with a chunk callback per chunk and a finish callback once the body is complete,
  // then verifies the staged file and installs it. Nothing is installed unless every step
  // passed; a signature of another key is refused before anything is downloaded.
  std::expected<void, std::string> download_and_install(const UpdateRecord& record, const OnChunk& on_chunk,
                                                        const OnFinish& on_finish) const;

  // Removes what interrupted installs left beside the program.
  void remove_leftovers() const { installer_->remove_leftovers(); }

private:
  Updater() = default;
  UpdaterSettings settings_;
  PublicKey key_;
  Version current_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Installer> installer_;
};

} // namespace update
