#include "main/sandbox_records.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

constexpr const char* kRecord = "bwrapinfo.json";

// An open folder. Everything below the runtime folder is opened without following a symlink and
// then reached through its descriptor only: a name swapped for a link to another folder between
// the look and the removal can never lead the removal there.
class Folder {
public:
  Folder(int at, const char* name, int flags) : fd_(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags)) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Its entries' names, "." and ".." left out; none when it cannot be read.
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
      ::close(copy);
      return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
  }

private:
  int fd_;
};

Folder below(const Folder& parent, const std::string& name) { return Folder(parent.fd(), name.c_str(), O_NOFOLLOW); }

// "webkit-<pid>-<digits>", with nothing before or after.
bool is_record_folder_of(std::string_view name, pid_t pid) {
  const std::string prefix = "webkit-" + std::to_string(pid) + "-";
  if (!name.starts_with(prefix) || name.size() == prefix.size())
    return false;
  const std::string_view index = name.substr(prefix.size());
  return std::all_of(index.begin(), index.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool holds_only_the_record(const Folder& folder) {
  if (folder.names() != std::vector<std::string>{kRecord})
    return false;
  struct stat record{};
  return ::fstatat(folder.fd(), kRecord, &record, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(record.st_mode);
}

} // namespace

void remove_sandbox_records(const std::filesystem::path& runtime_folder, pid_t pid) {
  const Folder runtime(AT_FDCWD, runtime_folder.c_str(), 0);
  if (!runtime)
    return;
  const Folder records = below(runtime, ".flatpak");
  if (!records)
    return;
  for (const std::string& name : records.names()) {
    if (!is_record_folder_of(name, pid))
      continue;
    const Folder folder = below(records, name);
    if (!folder || !holds_only_the_record(folder) || ::unlinkat(folder.fd(), kRecord, 0) != 0)
      continue;
    // Refused unless the name still is an empty folder.
    (void)::unlinkat(records.fd(), name.c_str(), AT_REMOVEDIR);
  }
  // ".flatpak" itself stays: the desktop's sandboxed applications share it.
}

} // namespace app
