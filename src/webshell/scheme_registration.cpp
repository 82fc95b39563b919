/*
 * Installs a desktop entry for an executable, makes it the default handler of a list of URL
 * schemes, and picks links of those schemes out of launch arguments. Registration is a chain:
 * register_scheme_handler takes its text from desktop_entry, which takes the escaped command from
 * desktop_exec_argument, so a refused path ends the work before the disk is touched. The entry
 * must be in place and visible to GIO before a default can point to it, which fixes the order of
 * the steps. No state is kept between calls.
 */
#include "webshell/scheme_registration.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include <fstream>

namespace webshell {

namespace {

// The characters the desktop entry format reserves: an Exec argument holding one is quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

} // namespace

std::expected<std::string, std::string> desktop_exec_argument(std::string_view argument) {
  // The cast matters where char is signed: without it the bytes of a UTF-8 path above 0x7f would
  // be negative and refused as control characters.
  for (char c : argument)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
      return std::unexpected("the path holds a control character");
  // Quoting only when needed: some launchers split the line at blanks and never read quotes.
  const bool quote = argument.find_first_of(kReserved) != std::string_view::npos;
  std::string exec;
  if (quote)
    exec += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
      exec += '\\';
    exec += c;
  }
  if (quote)
    exec += '"';
  // The file's string escapes are undone before the Exec quoting is read, and `%` starts a
  // field code.
  std::string value;
  // This second pass also runs over the backslashes the quoting added. For example `/opt/a$b`
  // becomes `"/opt/a\$b"` above and `"/opt/a\\$b"` here.
  for (char c : exec) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '\t')
      value += "\\t";
    else if (c == '\n')
      value += "\\n";
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  return value;
}

std::expected<std::string, std::string> desktop_entry(std::string_view name,
                                                      const std::filesystem::path& executable,
                                                      std::span<const std::string_view> schemes) {
  auto exec = desktop_exec_argument(executable.string());
  if (!exec)
    return std::unexpected(exec.error());
  // Each scheme ends with its own semicolon, so schemes `a` and `b` give
  // `x-scheme-handler/a;x-scheme-handler/b;`.
  std::string mime_types;
  for (std::string_view scheme : schemes)
    mime_types += "x-scheme-handler/" + std::string(scheme) + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(name) + "\n"
         "Exec=" + *exec + " %u\n"
         "Terminal=false\n"
         "MimeType=" + mime_types + "\n";
}

std::expected<void, std::string> register_scheme_handler(const std::filesystem::path& applications_dir,
                                                         std::string_view desktop_id,
                                                         std::string_view name,
                                                         const std::filesystem::path& executable,
                                                         std::span<const std::string_view> schemes) {
  auto entry = desktop_entry(name, executable, schemes);
  if (!entry)
    return std::unexpected(entry.error());
  const std::filesystem::path& dir = applications_dir;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error)
    return std::unexpected("cannot create " + dir.string() + ": " + error.message());
  const std::filesystem::path file = dir / desktop_id;
  // The temporary file sits in the same folder as the final one, so the rename stays on one
  // filesystem and replaces an older entry in a single step.
  const std::filesystem::path temporary = dir / (std::string(desktop_id) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *entry;
    if (!out)
      return std::unexpected("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, file, error);
  if (error)
    return std::unexpected("cannot write " + file.string() + ": " + error.message());

  // GIO caches the applications folders and notices a new file through a monitor of its own
  // thread; when it had read the folder before the write, give it a moment.
  g_autoptr(GDesktopAppInfo) info = nullptr;
  // At most 100 tries with 20 ms between them, so the calling thread can block for about two
  // seconds before this gives up.
  for (int attempt = 0; attempt < 100 && info == nullptr; ++attempt) {
    info = g_desktop_app_info_new(std::string(desktop_id).c_str());
    if (info == nullptr)
      g_usleep(20 * 1000);
  }
  if (info == nullptr)
    return std::unexpected("the desktop does not see " + file.string());
  // Starts as success. A scheme that fails does not stop the ones after it, and when several fail
  // the last message is the one returned.
  std::expected<void, std::string> result;
  for (std::string_view scheme : schemes) {
    const std::string type = "x-scheme-handler/" + std::string(scheme);
    g_autoptr(GError) gerror = nullptr;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &gerror))
      result = std::unexpected(std::string(gerror->message));
  }
  return result;
}

std::filesystem::path current_executable() {
  std::error_code error;
  // Linux exposes the running program as this symbolic link; when it cannot be read the caller
  // gets an empty path.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::vector<std::string> links_in_arguments(std::span<const std::string> arguments,
                                            std::span<const std::string_view> schemes) {
  std::vector<std::string> links;
  for (const std::string& argument : arguments) {
    for (std::string_view scheme : schemes) {
      // The size test comes first so that the index is in range, and it lets a bare `scheme:`
      // through. With scheme `abc`, `ABC:x` matches, while `abcd:x` fails because position 3 holds
      // `d`.
      const bool matches = argument.size() > scheme.size() && argument[scheme.size()] == ':' &&
                           g_ascii_strncasecmp(argument.c_str(), std::string(scheme).c_str(),
                                               scheme.size()) == 0;
      if (matches) {
        links.push_back(argument);
        // One match is enough: an argument is added once even if the scheme list holds duplicates.
        break;
      }
    }
  }
  return links;
}

} // namespace webshell
