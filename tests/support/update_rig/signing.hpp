#pragma once
// Test key pairs and signatures made with the minisign tool, and a private folder per test.
#include <filesystem>
#include <string>

namespace update::test_support {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The public key file as Base64: the form the build setting takes.
  std::string public_key_setting() const;
};

// A key pair without a password, `name`.pub and `name`.key in `dir`.
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);

// The .minisig text for `file`; `legacy` signs the file itself ("Ed") instead of its hash.
std::string sign_file(const SigningKey& key, const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy = false);

} // namespace update::test_support
