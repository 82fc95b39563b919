#pragma once
// GLib, GTK and WebKit call the shell through C frames, which an exception must never unwind.
// Every callback body runs inside `guarded`: an exception that escapes it is reported on
// standard error and the callback returns the fallback (a value-initialised result).
#include <exception>
#include <type_traits>
#include <utility>

namespace webshell {

// Writes "Kelvara Tolkaro: internal error in <where>: <what>" to standard error.
void report_escaped_exception(const char* where, std::exception_ptr error) noexcept;

template <class Body>
auto guarded(const char* where, Body&& body) noexcept -> std::invoke_result_t<Body> {
  using Result = std::invoke_result_t<Body>;
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    report_escaped_exception(where, std::current_exception());
    if constexpr (!std::is_void_v<Result>)
      return Result{};
  }
}

} // namespace webshell
