#pragma once
// Which origin a page or a request is on, read by the URL parser rather than by cutting text.
#include <string_view>

namespace webshell {

// Whether `uri` is on `origin` ("scheme://host[:port]"): the same scheme, host and port. Special
// schemes compare their URL Standard origins; the app's own scheme is not special, so its
// origin is opaque to the standard and its scheme, host and port are compared instead.
bool same_origin(std::string_view uri, std::string_view origin);

} // namespace webshell
