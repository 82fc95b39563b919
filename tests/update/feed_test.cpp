/*
 * Gives read_feed() JSON texts and checks what it makes of them: one full release field by field,
 * a table of forms it accepts and a table of forms it refuses. feed() builds many of the texts
 * around a fixed signature file, which signature_b64() turns into the Base64 the feed carries; the
 * other rows spell out JSON the helper can't produce. Nothing is signed or downloaded here.
 */
#include "update/feed.hpp"

#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace update {
namespace {

// A signature file as the minisign tool writes it (its content is not checked by the reader).
constexpr const char* kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUT4KoPciiPdDq73WCmHUvTJoBJZVgAGpKvWMnSav3guL0wxH2vUmGmFt/C/HpQB4qZYjf6dBVbC8uOgnwYHwNL9yUGKSJsYiQ8=\n"
    "trusted comment: kelvara-tolkaro 0.2.0\n"
    "h3iNIP+5yYGbPSnjtDBxFGTzqfSoDs8njS/+l3ErMppmu5o6Fa5e0l10f5Uh2CekI3RgvuDQYbFu0Zjf+0b8Dw==\n";

std::string signature_b64() { return common::base64::encode(std::string_view(kSignature)); }

// The arguments are pasted in unescaped, so they must already be fit for a JSON string. `extra`
// lands between the version and the platforms and has to end with its own comma, as "notes":null,
// does.
std::string feed(const std::string& version, const std::string& url, const std::string& signature,
                 const std::string& extra = "") {
  return R"({"version":")" + version + R"(",)" + extra + R"("platforms":{"linux-x86_64":{"url":")" + url +
         R"(","signature":")" + signature + R"("}}})";
}

const std::string kUrl = "https://updates.example.com/b/kelvara-tolkaro/kelvara-tolkaro-0.2.0-x86_64";

TEST(Feed, ReadsARelease) {
  auto release = read_feed(feed("0.2.0", kUrl, signature_b64(),
                                R"("notes":"Faster start","pub_date":"2026-01-01T00:00:00Z","extra":[1],)"));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version_text, "0.2.0");
  EXPECT_EQ(release->version, *parse_version("0.2.0"));
  EXPECT_EQ(release->notes, "Faster start");
  EXPECT_EQ(release->url, kUrl);
  EXPECT_TRUE(release->signature.prehashed);
  EXPECT_EQ(release->signature.trusted_comment, "kelvara-tolkaro 0.2.0");
}

// Each row is valid, and `notes` is what must come out: empty both when the key is missing and
// when it is null.
TEST(Feed, AcceptsTheseRows) {
  struct Row {
    std::string json;
    std::optional<std::string> notes;
    const char* covers;
  };
  const Row rows[] = {
      {feed("0.2.0", kUrl, signature_b64()), std::nullopt, "notes are optional"},
      {feed("0.2.0", kUrl, signature_b64(), R"("notes":null,)"), std::nullopt, "null notes count as none"},
      {feed("0.2.0-rc.1+b7", kUrl, signature_b64()), std::nullopt, "a pre-release with build metadata"},
      {feed("0.2.0", kUrl, signature_b64(), R"("pub_date":5,"platforms_old":{},)"), std::nullopt,
       "unknown keys and a pub_date of any form are ignored"},
      {R"({"platforms":{"windows-x86_64":{"url":1},"linux-x86_64":{"url":")" + kUrl + R"(","signature":")" +
           signature_b64() + R"(","size":3}},"version":"1.0.0"})",
       std::nullopt, "other platforms and keys in any order"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.covers);
    auto release = read_feed(row.json);
    EXPECT_TRUE(release) << release.error();
    // Stop this row here: the notes of a failed read can't be looked at, while the other rows
    // still run.
    if (!release) continue;
    EXPECT_EQ(release->notes, row.notes);
  }
}

TEST(Feed, RefusesTheseRows) {
  // Rows built with feed() take this good signature unless the signature is what they test, so a
  // bad version or URL is the sole reason for refusal.
  const std::string good = signature_b64();
  std::string bad_minisig = kSignature;
  bad_minisig.replace(bad_minisig.find("trusted comment"), 7, "TRUSTED");
  struct Row {
    std::string json;
    const char* covers;
  };
  // Cutting eight characters off the Base64 removes two groups of four, so what remains still has
  // the form of Base64 and it is the shortened content that must be caught.
  const Row rows[] = {
      {"", "empty"},
      {"[]", "not an object"},
      {R"({"version":"0.2.0"})", "no platforms"},
      {R"({"version":"0.2.0","platforms":{}})", "no linux-x86_64 entry"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":"x"}})", "an entry that is not an object"},
      {feed("0.2", kUrl, good), "a version that is not semver"},
      {R"({"version":2,"platforms":{}})", "a version that is not text"},
      {feed("0.2.0", "http://updates.example.com/p", good), "a package URL that is not https"},
      {feed("0.2.0", "ftp://updates.example.com/p", good), "another scheme"},
      {feed("0.2.0", "https://user:pw@updates.example.com/p", good), "credentials in the URL"},
      {feed("0.2.0", "not a url", good), "not a URL"},
      {feed("0.2.0", kUrl, "***"), "a signature that is not Base64"},
      {feed("0.2.0", kUrl, good.substr(0, good.size() - 8)), "a signature cut short"},
      {feed("0.2.0", kUrl, common::base64::encode(std::string_view("hello"))), "Base64 of something else"},
      {feed("0.2.0", kUrl, common::base64::encode(bad_minisig)), "a signature file without its trusted comment"},
      {feed("0.2.0", kUrl, good, R"("notes":7,)"), "notes that are not text"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":")" + good + R"("}}})", "no url"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":")" + kUrl + R"("}}})", "no signature"},
  };
  // The label tells which row was accepted by mistake; the error's wording is not tested.
  for (const auto& row : rows) EXPECT_FALSE(read_feed(row.json)) << row.covers;
}

} // namespace
} // namespace update
