#include "main/sandbox_records.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace app {
namespace {

constexpr std::string_view kRecord = "bwrapinfo.json";

// "webkit-<pid>-<digits>", with nothing before or after.
bool is_record_folder_of(std::string_view name, pid_t pid) {
  const std::string prefix = "webkit-" + std::to_string(pid) + "-";
  if (!name.starts_with(prefix) || name.size() == prefix.size())
    return false;
  const std::string_view index = name.substr(prefix.size());
  return std::all_of(index.begin(), index.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool holds_only_the_record(const std::filesystem::path& folder) {
  std::error_code error;
  bool record = false;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != kRecord || !it->is_regular_file(error))
      return false;
    record = true;
  }
  return !error && record;
}

} // namespace

void remove_sandbox_records(const std::filesystem::path& runtime_folder, pid_t pid) {
  std::error_code error;
  const std::filesystem::path records = runtime_folder / ".flatpak";
  for (std::filesystem::directory_iterator it(records, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path folder = it->path();
    if (!is_record_folder_of(folder.filename().string(), pid) || it->is_symlink(error) || !holds_only_the_record(folder))
      continue;
    std::error_code ignored;
    if (std::filesystem::remove(folder / kRecord, ignored))
      std::filesystem::remove(folder, ignored);
  }
  // ".flatpak" itself stays: the desktop's sandboxed applications share it.
}

} // namespace app
