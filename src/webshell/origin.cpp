/*
 * Compares parsed URLs, so a longer host that merely begins with the expected one does not match;
 * unparsable or hostless addresses are on no origin.
 */
#include "webshell/origin.hpp"

#include "common/url.hpp"

namespace webshell {

bool same_origin(std::string_view uri, std::string_view origin) {
  const auto url = common::parse_url(uri);
  const auto expected = common::parse_url(origin);
  if (!url || !expected || !url->host || url->host->empty())
    return false;
  if (url->is_special())
    return url->origin() == expected->origin();
  return url->scheme == expected->scheme && url->host == expected->host && url->port == expected->port;
}

} // namespace webshell
