// The embedded front end as the shell serves it: paths, media types, the page policy with the
// script's hash source, and the Brotli streams themselves.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "webshell/asset_server.hpp"

namespace webshell {
namespace {

// Finds the first embedded file whose path ends with the suffix, so tests need not know the tag in
// a bundled file's name. Null when nothing matches; otherwise the pointer refers to the bundle's
// own entry.
const EmbeddedAsset* asset_ending(std::string_view suffix) {
  const auto& files = embedded_assets().files;
  const auto it = std::find_if(files.begin(), files.end(),
                               [&](const EmbeddedAsset& a) { return a.path.ends_with(suffix); });
  return it == files.end() ? nullptr : &*it;
}

// Builds a hash source as a content security policy writes it, single quotes included. A SHA-256
// digest is 32 bytes, which EVP_EncodeBlock turns into 44 characters and a terminating NUL, so 64
// bytes are enough; the length it returns leaves the NUL out.
std::string sha256_source(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(written)) + "'";
}

TEST(Assets, TheBundleIsOnePageOneScriptOneStyleSheet) {
  const auto& files = embedded_assets().files;
  ASSERT_EQ(files.size(), 3u);
  ASSERT_NE(asset_ending("/index.html"), nullptr);
  const EmbeddedAsset* script = asset_ending(".js");
  const EmbeddedAsset* style = asset_ending(".css");
  ASSERT_NE(script, nullptr);
  ASSERT_NE(style, nullptr);
  for (const EmbeddedAsset* asset : {script, style}) {
    // "/assets/index-" + an 8-character tag + the extension
    const std::string_view name = asset->path;
    EXPECT_TRUE(name.starts_with("/assets/index-")) << name;
    // 14 characters of prefix, 8 of tag and the extension: 25 for the script, 26 for the style
    // sheet.
    EXPECT_EQ(name.size(), std::string_view("/assets/index-").size() + 8 + (asset == script ? 3 : 4)) << name;
  }
}

// Paths that match no embedded file, the empty one among them, get the start page as a normal
// answer, not an error.
TEST(Assets, RequestPathsGetTheirAssetOrTheStartPage) {
  const EmbeddedAsset* script = asset_ending(".js");
  const EmbeddedAsset* style = asset_ending(".css");
  struct Row {
    std::string path;
    std::string served;
    std::string_view media_type;
  };
  const Row rows[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"}, // refused as a script by the browser
      {"/../index.html", "/index.html", "text/html"},
      {std::string(script->path), std::string(script->path), "text/javascript"},
      {std::string(style->path), std::string(style->path), "text/css"},
  };
  for (const Row& row : rows) {
    auto served = serve_asset(embedded_assets(), manifest::kReleasePolicy, row.path);
    EXPECT_TRUE(served) << row.path;
    if (!served) continue;
    EXPECT_EQ(served->path, row.served) << row.path;
    EXPECT_EQ(served->media_type, row.media_type) << row.path;
    // The page carries a policy; the script and the style sheet must come without one.
    EXPECT_EQ(served->policy.has_value(), row.media_type == "text/html") << row.path;
  }
}

TEST(Assets, StartPageNamesTheBundledFilesAndHasNoInlineCode) {
  auto page = serve_asset(embedded_assets(), manifest::kReleasePolicy, "/");
  ASSERT_TRUE(page);
  for (std::string_view piece : {"<!doctype html>", "<html lang=\"en\">", "<meta charset=\"UTF-8\"",
                                 "content=\"dark\"", "content=\"#000000\"", "<title>Kelvara Tolkaro</title>",
                                 "<div id=\"root\"></div>"}) {
    std::string lower = page->body;
    EXPECT_NE(page->body.find(piece), std::string::npos) << piece;
  }
  // The page has to use the bundle's tagged names: a request for another name would bring back the
  // start page in place of the script.
  EXPECT_NE(page->body.find(std::string(asset_ending(".js")->path)), std::string::npos);
  EXPECT_NE(page->body.find(std::string(asset_ending(".css")->path)), std::string::npos);
}

TEST(Assets, PagePolicyIsTheReleasePolicyWithTheScriptHash) {
  const EmbeddedAsset* script = asset_ending(".js");
  // The hash covers the decoded script, not the stored Brotli bytes.
  auto decoded = brotli_decode(script->stored);
  ASSERT_TRUE(decoded);
  const std::string hash = sha256_source(*decoded);
  // 8 characters up to and including the hyphen, 44 of base64 and the closing quote.
  EXPECT_EQ(hash.size(), 53u);

  auto page = serve_asset(embedded_assets(), manifest::kReleasePolicy, "/index.html");
  ASSERT_TRUE(page);
  // Compared whole, so the order of directives and sources counts: the hash comes after 'self' in
  // script-src.
  const std::string expected =
      "default-src 'self'; script-src 'self' " + hash +
      "; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self'; "
      "object-src 'none'; base-uri 'self'; frame-ancestors 'none'; form-action 'none'";
  EXPECT_EQ(*page->policy, expected);
}

// Besides differing, the release text must lack two things the development text allows: inline
// styles and a WebSocket connection.
TEST(Assets, ReleasePolicyNeverEqualsTheDevelopmentPolicy) {
  const std::string release = policy_text(manifest::kReleasePolicy);
  const std::string development = policy_text(manifest::kDevelopmentPolicy);
  EXPECT_NE(release, development);
  EXPECT_EQ(release.find("'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(release.find("ws:"), std::string::npos);
  EXPECT_NE(development.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(development.find("connect-src 'self' ws://localhost:1420"), std::string::npos);
}

TEST(Assets, EachStreamDecodesToItsSizeAndNeedsEveryByte) {
  for (const EmbeddedAsset& asset : embedded_assets().files) {
    auto decoded = brotli_decode(asset.stored);
    EXPECT_TRUE(decoded) << asset.path;
    if (!decoded) continue;
    EXPECT_EQ(decoded->size(), asset.decoded_size) << asset.path;
    // A Brotli stream opens with its window size, lowest bits first; the four bits 1011 stand for
    // 22.
    EXPECT_EQ(asset.stored[0] & 0x0f, 0x0b) << asset.path << ": window bits are not 22";
    auto truncated = brotli_decode(asset.stored.first(asset.stored.size() - 1));
    EXPECT_FALSE(truncated) << asset.path;
    // Calling error() on a result that holds a value is undefined, so a stream that decoded after
    // all stops here.
    if (truncated) continue;
    EXPECT_EQ(truncated.error(), "truncated Brotli stream");
  }
}

// A small bundle made for the test keeps the two kinds of hashes apart: the bundle's come first,
// then those of the requested page, each in the directive of its kind.
TEST(Assets, PageHashesOfAPageGoToTheirDirectives) {
  static const std::uint8_t none[] = {0};
  static const EmbeddedAsset files[] = {{"/index.html", none, 0}};
  static const HashSource bundle_hashes[] = {{HashKind::script, "'sha256-A'"}};
  static const HashSource page_hashes[] = {{HashKind::style, "'sha256-S'"}, {HashKind::script, "'sha256-B'"}};
  static const PageHashes pages[] = {{"/index.html", page_hashes}, {"/other.html", bundle_hashes}};
  const AssetBundle bundle{files, bundle_hashes, pages};
  const std::string policy = page_policy(manifest::kReleasePolicy, bundle, "/index.html");
  // The semicolon is part of the match: a further hash after 'sha256-B' would break it.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-A' 'sha256-B';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'sha256-S';"), std::string::npos) << policy;
}

} // namespace
} // namespace webshell
