/*
 * Tests reading the list of legal documents and opening one of them in the browser. The first
 * tests build JSON records, pass them through read_legal_documents and check the verdict or the
 * camel-case text made from the result. The others give URLs to open_legal_document with a
 * recording opener, which shows whether a browser would have been started and with which address.
 */
#include "auth/legal.hpp"

#include <gtest/gtest.h>

#include "config/endpoint.hpp"
#include "test_support/auth_fakes.hpp"

namespace auth {
namespace {

const std::string site = "https://" + std::string(config::ACCOUNT_SITE_HOST);

// The defaults make a valid record, so a row changes just the value it is about. Values go in
// without JSON escaping and must hold no quote or backslash; extra follows the last member and
// must begin with a comma.
std::string record(const std::string& slug = "terms", const std::string& title = "Terms", const std::string& version = "1",
                   const std::string& language = "en", const std::string& extra = "") {
  return R"({"document_slug":")" + slug + R"(","title":")" + title + R"(","version":")" + version +
         R"(","language":")" + language + R"(","required_for_registration":true)" + extra + "}";
}

std::string list_of(std::vector<std::string> records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]";
}

TEST(LegalDocuments, Table) {
  struct Row { const char* covers; std::string body; bool ok; };
  // Lengths are in bytes and include outer blanks: 1 + 510 + 1 makes the accepted title of 512.
  // Sixteen copies of one record pass, so a repeated slug is no ground for refusal. One bad record
  // among good ones refuses the whole list.
  const Row rows[] = {
      {"one record", list_of({record()}), true},
      {"an empty list", "[]", true},
      {"white space after the list", "[] \n", true},
      {"text after the list", "[] x", false},
      {"a title of 512 bytes with blanks at both ends", list_of({record("t", " " + std::string(510, 'T') + " ")}), true},
      {"a title of 513 bytes", list_of({record("t", std::string(513, 'T'))}), false},
      {"a title of blanks", list_of({record("t", "   ")}), false},
      {"a version of 64 bytes", list_of({record("t", "T", std::string(64, 'v'))}), true},
      {"a version of 65 bytes", list_of({record("t", "T", std::string(65, 'v'))}), false},
      {"a blank version", list_of({record("t", "T", " ")}), false},
      {"language EN", list_of({record("t", "T", "1", "EN")}), false},
      {"language de", list_of({record("t", "T", "1", "de")}), false},
      {"a slug with a capital", list_of({record("Terms")}), false},
      {"a slug with an underscore", list_of({record("terms_1")}), false},
      {"a slug of 129 bytes", list_of({record(std::string(129, 's'))}), false},
      {"a slug of letters, digits and hyphens", list_of({record("privacy-policy-2")}), true},
      {"an extra key", list_of({record("t", "T", "1", "en", R"(,"url":"x")")}), true},
      {"no required_for_registration", R"([{"document_slug":"t","title":"T","version":"1","language":"en"}])", false},
      {"a repeated key", list_of({record("t", "T", "1", "en", R"(,"title":"again")")}), false},
      {"16 records", list_of(std::vector<std::string>(16, record())), true},
      {"17 records", list_of(std::vector<std::string>(17, record())), false},
      {"a bad third record", list_of({record(), record(), record("BAD"), record()}), false},
      {"an object instead of a list", record(), false},
      {"a record in array form", R"([["t","T","1","en",true]])", false},
  };
  for (const auto& r : rows) {
    const auto documents = read_legal_documents(r.body);
    EXPECT_EQ(documents.has_value(), r.ok) << r.covers;
    // Whichever rule was broken, the caller gets the same error, so the rows carry no expected
    // text.
    if (!documents) {
      EXPECT_EQ(documents.error(), invalid_error_response()) << r.covers;
    }
  }
}

// The blanks around the title and version must come out as they went in. The comparison also fixes
// the order of the members, which is not alphabetical.
TEST(LegalDocuments, KeepsValuesUntrimmedInCamelCase) {
  const auto documents = read_legal_documents(list_of({record("terms", " Terms ", " 2 ", "ru")}));
  ASSERT_TRUE(documents);
  EXPECT_EQ(legal_documents_json(*documents),
            R"([{"documentSlug":"terms","title":" Terms ","version":" 2 ","language":"ru","requiredForRegistration":true}])");
}

TEST(LegalDocuments, LanguageArgument) {
  EXPECT_TRUE(validate_legal_documents_language("ru"));
  EXPECT_EQ(validate_legal_documents_language("EN").error(), invalid_native_request(msg::legal_language_invalid));
}

TEST(OpenLegalDocument, Table) {
  // Pads the URL to exactly 2048 bytes; the 7 taken off is the length of /legal/. That URL is
  // refused for its slug, and with one s more for its length, so the length is judged before the
  // path.
  const std::string padded_path = "/legal/" + std::string(2048 - site.size() - 7, 's');
  // An empty message marks a URL that must open, with opened as the exact address expected.
  // Otherwise message is the refusal and opened is not read.
  struct Row { const char* covers; std::string url; std::string_view message; std::string opened; };
  const std::string_view ok = "";
  // Host and path are judged after parsing. In the normalised row the outer blanks, the capitals
  // of the scheme, the default port 443, the backslashes and the ./ segment all vanish, and
  // /legal/../../etc/terms becomes /etc/terms, which fails on its path.
  const Row rows[] = {
      {"/legal/slug", site + "/legal/terms", ok, site + "/legal/terms"},
      {"/ru/legal/slug", site + "/ru/legal/privacy", ok, site + "/ru/legal/privacy"},
      {"the normalised form is opened", "  HTTPS://" + std::string(config::ACCOUNT_SITE_HOST) + ":443\\legal\\./terms\t ", ok,
       site + "/legal/terms"},
      {"/en/legal/slug", site + "/en/legal/terms", msg::legal_path_not_allowed, ""},
      {"/Legal/slug", site + "/Legal/terms", msg::legal_path_not_allowed, ""},
      {"a final slash", site + "/legal/terms/", msg::legal_path_not_allowed, ""},
      {"another section", site + "/api/v1/terms", msg::legal_path_not_allowed, ""},
      {"an escaped slash stays one segment", site + "/legal/a%2Fb", msg::legal_slug_invalid, ""},
      {"/legal/ alone", site + "/legal/", msg::legal_slug_invalid, ""},
      {"a slug with a capital", site + "/legal/Terms", msg::legal_slug_invalid, ""},
      {"dot segments cannot climb out", site + "/legal/../../etc/terms", msg::legal_path_not_allowed, ""},
      {"http", "http://" + std::string(config::ACCOUNT_SITE_HOST) + "/legal/terms", msg::legal_url_not_allowed, ""},
      {"port 8443", site + ":8443/legal/terms", msg::legal_url_not_allowed, ""},
      {"an empty query", site + "/legal/terms?", msg::legal_url_not_allowed, ""},
      {"an empty fragment", site + "/legal/terms#", msg::legal_url_not_allowed, ""},
      {"credentials", "https://u@" + std::string(config::ACCOUNT_SITE_HOST) + "/legal/terms", msg::legal_url_not_allowed, ""},
      {"another host", "https://evil.test/legal/terms", msg::legal_url_not_allowed, ""},
      {"a javascript: URL", "javascript:alert(1)", msg::legal_url_not_allowed, ""},
      {"not a URL", "/legal/terms", msg::legal_url_invalid, ""},
      {"a NUL and a non-ASCII letter after the host", site + "%00%C3%BC/legal/terms", msg::legal_url_invalid, ""},
      {"2048 bytes go on to the path checks", site + padded_path, msg::legal_slug_invalid, ""},
      {"2049 bytes", site + padded_path + "s", msg::legal_url_too_long, ""},
  };
  // Guards the padding: if the sum were off, the two length rows would no longer stand on either
  // side of the limit.
  ASSERT_EQ((site + padded_path).size(), 2048u);
  for (const auto& r : rows) {
    test_support::RecordingOpener opener;
    const auto result = open_legal_document(opener, r.url);
    if (r.message.empty()) {
      EXPECT_TRUE(result) << r.covers;
      if (!result) continue;
      EXPECT_EQ(opener.opened, std::vector<std::string>{r.opened}) << r.covers;
      continue;
    }
    EXPECT_FALSE(result) << r.covers;
    if (result) continue;
    EXPECT_EQ(result.error(), invalid_native_request(r.message)) << r.covers;
    // The right error is not enough: a refused URL must not have reached the opener either.
    EXPECT_TRUE(opener.opened.empty()) << r.covers;
  }
}

// The opener is made to fail. Comparing the whole error with the fixed one shows that none of the
// opener's own text is passed on.
TEST(OpenLegalDocument, ABrowserFailureHidesTheOpenersText) {
  test_support::RecordingOpener opener(true);
  const auto result = open_legal_document(opener, site + "/legal/terms");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), browser_open_failed(msg::legal_document_open_failed));
}

} // namespace
} // namespace auth
