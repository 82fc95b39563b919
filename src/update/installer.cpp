#include "update/installer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace update {
namespace {

std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Every temporary file of the program starts so; nothing else in its folder does.
std::string staged_prefix(const std::filesystem::path& program) {
  return "." + program.filename().string() + ".update-";
}

// A name no other file has a reason to use; O_EXCL refuses it if one does.
std::filesystem::path temporary_name(const std::filesystem::path& program) {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 16; ++i) suffix += digits[random() % 16];
  return program.parent_path() / (staged_prefix(program) + suffix);
}

// A file with no name until commit: however its process ends, the kernel removes it. Held under
// an exclusive flock, so that the name it gets at commit is never taken for a leftover.
int open_unnamed(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) (void)::flock(fd, LOCK_EX);
  return fd;
}

// Where the file system has no unnamed files: a named one under the same lock. A sweep may remove
// it between its creation and the lock; its link count tells, and another name is tried.
int open_named(const std::filesystem::path& program, std::filesystem::path& name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    name = temporary_name(program);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat held{};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && held.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

// Removes `path` unless an install holds it: the lock is taken first, and the name must still be
// the locked file when it is removed.
void remove_if_unheld(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held{};
  struct stat named{};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
    (void)::unlink(path.c_str());
  ::close(fd);
}

class FileStaged final : public StagedPackage {
public:
  // `name` is empty for an unnamed file.
  FileStaged(int fd, std::filesystem::path name, std::filesystem::path program)
      : fd_(fd), name_(std::move(name)), program_(std::move(program)) {}

  ~FileStaged() override {
    if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
    if (!committed_ && !name_.empty()) ::unlink(name_.c_str());
    if (fd_ >= 0) ::close(fd_);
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

  // Mapped, not read into memory: a package of any size costs only page cache.
  std::expected<std::span<const std::uint8_t>, std::string> contents() override {
    if (mapping_ != nullptr) ::munmap(std::exchange(mapping_, nullptr), mapped_);
    struct stat file{};
    if (::fstat(fd_, &file) != 0) return std::unexpected(os_error("fstat"));
    mapped_ = static_cast<std::size_t>(file.st_size);
    if (mapped_ == 0) return std::span<const std::uint8_t>{};
    void* mapping = ::mmap(nullptr, mapped_, PROT_READ, MAP_SHARED, fd_, 0);
    if (mapping == MAP_FAILED) return std::unexpected(os_error("mmap"));
    mapping_ = mapping;
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapping_), mapped_);
  }

  std::expected<void, std::string> commit() override {
    if (::fchmod(fd_, 0755) != 0) return std::unexpected(os_error("fchmod"));
    if (::fsync(fd_) != 0) return std::unexpected(os_error("fsync"));
    if (auto named = give_name(); !named) return named;
    if (::rename(name_.c_str(), program_.c_str()) != 0) return std::unexpected(os_error("rename"));
    committed_ = true;
    ::close(std::exchange(fd_, -1));
    // The rename is done; a folder that cannot be synced leaves it to the next writeback.
    const int folder = ::open(program_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      (void)::fsync(folder);
      ::close(folder);
    }
    return {};
  }

private:
  // An unnamed file is linked under a temporary name, which the rename then moves; it stays
  // locked until the rename is done.
  std::expected<void, std::string> give_name() {
    if (!name_.empty()) return {};
    const std::filesystem::path name = temporary_name(program_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return std::unexpected(os_error("linkat"));
    name_ = name;
    return {};
  }

  int fd_;
  std::filesystem::path name_;
  std::filesystem::path program_;
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  bool committed_ = false;
};

class FileInstaller final : public Installer {
public:
  explicit FileInstaller(std::filesystem::path program) : program_(std::move(program)) {}

  std::expected<std::unique_ptr<StagedPackage>, std::string> stage() override {
    if (program_.empty()) return std::unexpected("the installed program's path is unknown");
    std::filesystem::path name;
    int fd = open_unnamed(program_.parent_path());
    if (fd < 0) fd = open_named(program_, name);
    if (fd < 0) return std::unexpected(os_error("open"));
    return std::make_unique<FileStaged>(fd, std::move(name), program_);
  }

  void remove_leftovers() override {
    if (program_.empty()) return;
    const std::string prefix = staged_prefix(program_);
    std::error_code error;
    std::filesystem::directory_iterator entries(program_.parent_path(), error);
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error))
      if (entries->path().filename().string().starts_with(prefix)) remove_if_unheld(entries->path());
  }

private:
  std::filesystem::path program_;
};

} // namespace

std::shared_ptr<Installer> make_file_installer(std::filesystem::path program) {
  return std::make_shared<FileInstaller>(std::move(program));
}

} // namespace update
