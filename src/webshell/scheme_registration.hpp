#pragma once
// Registers the application with the desktop as the handler of its URL schemes: a desktop entry
// in the user's applications folder, then the default handler setting through GIO.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// One argument of a desktop entry's Exec key, as the desktop entry format writes it: quoted only
// when it holds a reserved character (a blank, a quote, a backslash, `$`, ...), with `"`, `` ` ``,
// `$` and `\` escaped inside the quotes, then the string escape of the file applied and `%`
// doubled, so no path can change the command. A plain path stays as it is, since launchers that
// split the line at blanks take quotes as part of the program's name. Paths holding a control
// character other than a tab or a line break are refused.
std::expected<std::string, std::string> desktop_exec_argument(std::string_view argument);

// The desktop entry text for `executable` handling `schemes`.
std::expected<std::string, std::string> desktop_entry(std::string_view name,
                                                      const std::filesystem::path& executable,
                                                      std::span<const std::string_view> schemes);

// Writes `<desktop_id>` into `applications_dir` (the user's `<data folder>/applications`) and
// makes it the default handler of "x-scheme-handler/<scheme>" for each scheme.
std::expected<void, std::string> register_scheme_handler(const std::filesystem::path& applications_dir,
                                                         std::string_view desktop_id,
                                                         std::string_view name,
                                                         const std::filesystem::path& executable,
                                                         std::span<const std::string_view> schemes);

// The path of the running executable.
std::filesystem::path current_executable();

// The arguments of a launch that are links of one of `schemes` ("scheme:" prefix, ASCII case
// folded as URL schemes are), in order.
std::vector<std::string> links_in_arguments(std::span<const std::string> arguments,
                                            std::span<const std::string_view> schemes);

} // namespace webshell
