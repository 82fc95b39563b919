#include "update/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace update {
namespace {

std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// A name no other file has a reason to use; O_EXCL refuses it if one does.
std::filesystem::path temporary_name(const std::filesystem::path& program) {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 16; ++i) suffix += digits[random() % 16];
  return program.parent_path() / ("." + program.filename().string() + ".update-" + suffix);
}

class FileStaged final : public StagedPackage {
public:
  FileStaged(int fd, std::filesystem::path temporary, std::filesystem::path program)
      : fd_(fd), temporary_(std::move(temporary)), program_(std::move(program)) {}

  ~FileStaged() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_.c_str());
  }

  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return std::unexpected(os_error("write"));
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  }

  std::expected<void, std::string> commit() override {
    if (::fchmod(fd_, 0755) != 0) return std::unexpected(os_error("fchmod"));
    if (::fsync(fd_) != 0) return std::unexpected(os_error("fsync"));
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(os_error("close"));
    if (::rename(temporary_.c_str(), program_.c_str()) != 0) return std::unexpected(os_error("rename"));
    committed_ = true;
    // The rename is done; a folder that cannot be synced leaves it to the next writeback.
    const int folder = ::open(program_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      (void)::fsync(folder);
      ::close(folder);
    }
    return {};
  }

private:
  int fd_;
  std::filesystem::path temporary_;
  std::filesystem::path program_;
  bool committed_ = false;
};

class FileInstaller final : public Installer {
public:
  explicit FileInstaller(std::filesystem::path program) : program_(std::move(program)) {}

  std::expected<std::unique_ptr<StagedPackage>, std::string> stage() override {
    if (program_.empty()) return std::unexpected("the installed program's path is unknown");
    const std::filesystem::path temporary = temporary_name(program_);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(os_error("open"));
    return std::make_unique<FileStaged>(fd, temporary, program_);
  }

private:
  std::filesystem::path program_;
};

} // namespace

std::shared_ptr<Installer> make_file_installer(std::filesystem::path program) {
  return std::make_shared<FileInstaller>(std::move(program));
}

} // namespace update
