/*
 * Signs a small package with keys made for the run, then checks that genuine signatures are
 * accepted and that altered content, altered comments, foreign keys and malformed text are
 * refused. The suite makes two key pairs once and shares them between tests. signed_package writes
 * the content to disk and signs it, and the verify helper parses key and signature before it
 * checks the content.
 */
#include "update/minisign.hpp"

#include "common/base64.hpp"
#include "update_rig/signing.hpp"

#include <gtest/gtest.h>

namespace update {
namespace {

using test_support::SigningKey;
using test_support::TempDir;

// A view, not a copy: the string must outlive the span. A temporary such as package() lasts to the
// end of the full expression, long enough for a verify call.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Minisign : public ::testing::Test {
protected:
  // Runs once, before the first test. The directory comes first because both key pairs are made in
  // it; teardown goes in reverse.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    key_ = new SigningKey(test_support::make_signing_key(dir_->path(), "release"));
    other_ = new SigningKey(test_support::make_signing_key(dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete dir_;
  }

  // Text that does not parse ends in "unreadable", which keeps it apart from a refusal by
  // update::verify, whose own message is passed on.
  static std::expected<void, std::string> verify(const SigningKey& key, const std::string& signature_text,
                                                 const std::string& content) {
    auto public_key = read_public_key(key.public_key_setting());
    auto signature = read_signature(signature_text);
    if (!public_key || !signature) return std::unexpected(std::string("unreadable"));
    return update::verify(*public_key, *signature, bytes_of(content));
  }

  // The same 5000 bytes on each call, so signing and checking agree. The cast keeps the low eight
  // bits: i = 37 gives 259, stored as 3.
  static std::string package() {
    std::string content;
    for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7);
    return content;
  }

  static std::string signed_package(const SigningKey& key, const std::string& comment, bool legacy) {
    const auto file = dir_->path() / "package";
    test_support::write_file(file, package());
    return test_support::sign_file(key, file, comment, legacy);
  }

  static inline TempDir* dir_ = nullptr;
  static inline SigningKey* key_ = nullptr;
  static inline SigningKey* other_ = nullptr;
};

TEST_F(Minisign, VerifiesBothSignatureForms) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed (legacy)" : "ED (pre-hashed)");
    const std::string signature = signed_package(*key_, "kelvara-tolkaro 0.2.0", legacy);
    EXPECT_EQ(read_signature(signature)->prehashed, !legacy);
    auto verified = verify(*key_, signature, package());
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST_F(Minisign, RefusesWhatDoesNotMatch) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed (legacy)" : "ED (pre-hashed)");
    const std::string signature = signed_package(*key_, "kelvara-tolkaro 0.2.0", legacy);
    std::string tampered = package();
    // Byte 2500 holds the low byte of 17500, which is 92; the flipped bit makes it 93 and leaves
    // the length alone.
    tampered[2500] ^= 0x01;
    EXPECT_FALSE(verify(*key_, signature, tampered)) << "a tampered byte";
    EXPECT_FALSE(verify(*key_, signature, package() + "x")) << "a byte added";
    EXPECT_FALSE(verify(*key_, signature, package().substr(1))) << "a byte missing";
    EXPECT_FALSE(verify(*other_, signature, package())) << "another key";

    std::string comment_changed = signature;
    // Content and key stay right, so the refusal has to come from the check that covers the
    // comment.
    comment_changed.replace(comment_changed.find("0.2.0"), 5, "9.9.9");
    EXPECT_FALSE(verify(*key_, comment_changed, package())) << "a trusted comment changed after signing";
  }
}

TEST_F(Minisign, RefusesAnotherKeyWithTheSameBytes) {
  // The key id of the other key pasted into a signature of ours: the id check alone refuses it,
  // and the signature check would too.
  const std::string signature_text = signed_package(*key_, "kelvara-tolkaro 0.2.0", false);
  auto signature = read_signature(signature_text);
  auto other = read_public_key(other_->public_key_setting());
  ASSERT_TRUE(signature && other);
  auto ours = *read_public_key(key_->public_key_setting());
  // Only the id is swapped: ours keeps its own key bytes and the signature keeps its own id.
  ours.key_id = other->key_id;
  EXPECT_FALSE(signed_with(ours, *signature));
  auto result = update::verify(ours, *signature, bytes_of(package()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The update was signed with another key");
}

TEST_F(Minisign, ReadsThePublicKeyInEitherForm) {
  const std::string file = test_support::read_file(key_->public_file);
  // The file's second line is 56 base64 characters, that is 42 bytes: a 2-byte algorithm tag, an
  // 8-byte key id and the 32-byte key.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  auto from_setting = read_public_key(key_->public_key_setting());
  auto from_line = read_public_key(key_line);
  ASSERT_TRUE(from_setting && from_line);
  EXPECT_EQ(from_setting->key, from_line->key);
  EXPECT_EQ(from_setting->key_id, from_line->key_id);
}

TEST_F(Minisign, RefusesPublicKeysThatDoNotRead) {
  const std::string file = test_support::read_file(key_->public_file);
  std::string wrong_algorithm = file;
  const auto line = file.find('\n') + 1;
  // The key line starts with "RW" for the tag "Ed"; U in place of W turns the second byte from
  // 0x64 ('d') into 0x44 ('D').
  wrong_algorithm.replace(line, 2, "RU"); // "ED" is a signature tag, never a key's
  const std::string rows[] = {"", "!!!", common::base64::encode(std::string_view("untrusted comment: x\n")),
                              common::base64::encode(wrong_algorithm),
                              common::base64::encode(file.substr(0, file.size() - 10))};
  for (const auto& row : rows) EXPECT_FALSE(read_public_key(row)) << row;
}

TEST_F(Minisign, RefusesSignatureFilesThatDoNotRead) {
  const std::string good = signed_package(*key_, "kelvara-tolkaro 0.2.0", false);
  ASSERT_TRUE(read_signature(good));
  // Edits a fresh copy at the first match. The searched text must occur, or replace throws
  // out_of_range.
  auto with = [&](std::string from, std::string to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string rows[] = {
      "",
      good.substr(0, good.find("trusted comment")),
      with("trusted comment: ", "comment: "),
      with("untrusted comment:", "comment:"),
      with("RU", "RX"),
      good + "extra line\n",
  };
  for (const auto& row : rows) EXPECT_FALSE(read_signature(row)) << row;
}

} // namespace
} // namespace update
