/*
 * Drives the minisign command line tool to make key pairs and signatures for tests, and gives each
 * test a temporary folder that lives as long as its TempDir. make_signing_key() writes both key
 * files, sign_file() signs with the secret one and returns the signature's text, and
 * public_key_setting() gives the public one as Base64.
 */
#include "update_rig/signing.hpp"

#include "common/base64.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace update::test_support {
namespace {

// Paths come from mkdtemp and fixed names, and comments from the tests: safe in single quotes.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

} // namespace

TempDir::TempDir() {
  // mkdtemp() overwrites the six X's in place, so it needs a writable string and `pattern` holds
  // the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "kt-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code keeps remove_all from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string SigningKey::public_key_setting() const { return common::base64::encode(read_file(public_file)); }

SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name) {
  SigningKey key{dir / (name + ".pub"), dir / (name + ".key")};
  run("minisign -G -W -p '" + key.public_file.string() + "' -s '" + key.secret_file.string() + "'");
  return key;
}

std::string sign_file(const SigningKey& key, const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy) {
  const std::filesystem::path signature = file.string() + ".minisig";
  // A signature from an earlier call is removed first, so the text read back is this run's.
  std::filesystem::remove(signature);
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.secret_file.string() + "' -m '" +
      file.string() + "' -x '" + signature.string() + "' -t '" + trusted_comment + "'");
  return read_file(signature);
}

} // namespace update::test_support
