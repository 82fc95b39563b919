#pragma once
// Replacing the installed program: the package is written to a private temporary file beside
// it and, once verified, renamed over it in one step, so that the program on disk is at every
// moment either the old build or the whole new one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace update {

// A package being received. Dropping it without commit removes the temporary file.
class StagedPackage {
public:
  virtual ~StagedPackage() = default;
  virtual std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
  // What was written, read back from the temporary file; valid until the package is committed
  // or dropped. What is verified is then what is installed.
  virtual std::expected<std::span<const std::uint8_t>, std::string> contents() = 0;
  // Makes the file executable, syncs it, renames it over the program and syncs the folder.
  virtual std::expected<void, std::string> commit() = 0;
};

class Installer {
public:
  virtual ~Installer() = default;
  virtual std::expected<std::unique_ptr<StagedPackage>, std::string> stage() = 0;
  // Removes the temporary files that no running install holds: those of an install whose
  // process ended before it could remove them.
  virtual void remove_leftovers() = 0;
};

// Installs over `program`, the running binary's path as resolved at start-up.
std::shared_ptr<Installer> make_file_installer(std::filesystem::path program);

} // namespace update
