/*
 * Decides whether the feed offers a newer release and carries an offered one through download,
 * verification and installation. An Updater exists only through create, which checks the settings
 * first, so check and download_and_install can use the parsed key and version directly. The record
 * from check is handed back to download_and_install, which stages the package, verifies what was
 * staged and commits last.
 */
#include "update/updater.hpp"

#include "common/url.hpp"

namespace update {

bool trusted_comment_names(std::string_view comment, std::string_view version) {
  if (!comment.starts_with(kTrustedCommentProduct)) return false;
  comment.remove_prefix(kTrustedCommentProduct.size());
  if (!comment.starts_with(' ')) return false;
  comment.remove_prefix(1);
  if (!comment.starts_with(version)) return false;
  comment.remove_prefix(version.size());
  // The version must end at a word boundary: for "1.2.3", a comment going on with "1.2.30" is
  // refused, while "1.2.3 stable" passes.
  return comment.empty() || comment.front() == ' ' || comment.front() == '\t';
}

std::expected<Updater, std::string> Updater::create(UpdaterSettings settings, std::shared_ptr<HttpClient> http,
                                                    std::shared_ptr<Installer> installer) {
  if (settings.public_key.empty()) return std::unexpected("no update signing key is configured");
  auto key = read_public_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  const auto feed = common::parse_url(settings.feed_url);
  if (!feed || feed->scheme != "https" || !feed->host || feed->host->empty())
    return std::unexpected("the update feed is not an https URL");
  auto current = parse_version(settings.current_version);
  if (!current) return std::unexpected(current.error());
  if (!http || !installer) return std::unexpected("the updater has no transport or installer");
  Updater updater;
  updater.settings_ = std::move(settings);
  updater.settings_.feed_url = feed->href();
  updater.key_ = *key;
  updater.current_ = *current;
  updater.http_ = std::move(http);
  updater.installer_ = std::move(installer);
  return updater;
}

std::expected<std::optional<UpdateRecord>, std::string> Updater::check() const {
  auto body = http_->get(settings_.feed_url, settings_.request_timeout, kMaxFeedBytes);
  if (!body) return std::unexpected(body.error());
  auto release = read_feed(*body);
  if (!release) return std::unexpected(release.error());
  // An equal version is no update either: running 1.4.0 against a feed with 1.4.0 gives an empty
  // optional, which is a success and not an error.
  if (!(release->version > current_)) return std::optional<UpdateRecord>{};
  return std::optional<UpdateRecord>{UpdateRecord{std::move(*release), settings_.request_timeout}};
}

std::expected<void, std::string> Updater::download_and_install(const UpdateRecord& record, const OnChunk& on_chunk,
                                                               const OnFinish& on_finish) const {
  const Signature& signature = record.release.signature;
  if (!signed_with(key_, signature)) return std::unexpected("The update was signed with another key");
  installer_->remove_leftovers();
  // The staged package is owned here, so each early return below drops it uncommitted and its
  // temporary file goes with it.
  auto staged = installer_->stage();
  if (!staged) return std::unexpected(staged.error());
  std::string refusal;
  std::uint64_t received = 0;
  const ChunkSink sink = [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total) {
    // received never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and 90
    // received, a chunk of 11 is refused before it is counted or written.
    if ((total && *total > settings_.max_package_bytes) || chunk.size() > settings_.max_package_bytes - received) {
      refusal = "the package is larger than any release";
      return false;
    }
    received += chunk.size();
    on_chunk(chunk.size(), total);
    if (auto written = (*staged)->write(chunk); !written) {
      refusal = written.error();
      return false;
    }
    return true;
  };
  auto downloaded = http_->download(record.release.url, record.download_timeout, sink);
  // Tested before the transport's result, so the caller gets the sink's own reason rather than
  // whatever the stopped download reports.
  if (!refusal.empty()) return std::unexpected(refusal);
  if (!downloaded) return std::unexpected(downloaded.error());
  // Signals only that the body has arrived; verification and commit can still fail after it.
  on_finish();
  auto contents = (*staged)->contents();
  if (!contents) return std::unexpected(contents.error());
  // Must come before the comment is compared, since the comment's text counts only once the global
  // signature has been checked.
  if (auto verified = verify(key_, signature, *contents); !verified) return std::unexpected(verified.error());
  // The signed comment names the release, so a feed cannot pass an older build off as newer.
  if (!trusted_comment_names(signature.trusted_comment, record.release.version_text))
    return std::unexpected("the signed comment names another release");
  return (*staged)->commit();
}

} // namespace update
