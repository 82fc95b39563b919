/*
 * Turns a caught exception into one line on standard error, rethrowing it to reach its text where
 * it derives from std::exception.
 */
#include "webshell/callback_guard.hpp"

#include <cstdio>

namespace webshell {

void report_escaped_exception(const char* where, std::exception_ptr error) noexcept {
  const char* what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "Kelvara Tolkaro: internal error in %s: %s\n", where, what);
}

} // namespace webshell
