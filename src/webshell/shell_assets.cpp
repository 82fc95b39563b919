// The shell's asset scheme: the embedded front end on the app origin.
#include "webshell/shell.hpp"

#include <cstdio>
#include <optional>

#include "webshell/asset_server.hpp"
#include "webshell/callback_guard.hpp"
#include "webshell/origin.hpp"

namespace webshell {
namespace {

// Answers a request with a complete body held in memory and status 200. Failures go through
// finish_with_error instead, so this function has no other status.
void finish_with_text(WebKitURISchemeRequest* request, std::string body, std::string_view media_type,
                      const std::optional<std::string>& policy) {
  const gsize size = body.size();
  // g_bytes_new copies the body, so the stream does not depend on the string, which ends with this
  // function while WebKit may still be reading.
  g_autoptr(GBytes) bytes = g_bytes_new(body.data(), size);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string content_type(media_type);
  // With nosniff, WebKit reads the media type from the header map only. The response takes
  // over the header map.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Without a policy the header is left out altogether, not sent empty.
  if (policy)
    soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// WebKit does not take the error over, so it is freed here once the request has been finished.
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

// A missing path becomes an empty string, since building a std::string from null is undefined.
std::string request_path(WebKitURISchemeRequest* request) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  return path != nullptr ? path : "";
}

} // namespace

// Called from build_web_context, before any view exists. The shell is passed as plain user data
// with no release function, so the context takes no ownership of it.
void Shell::register_schemes() {
  const std::string scheme(manifest::kAppScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), &Shell::on_asset_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  // Registered as secure, the scheme is not treated as insecure content; registered for CORS, it
  // can be the target of cross-origin requests under the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void Shell::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded("serving an asset", [&] { static_cast<Shell*>(self)->serve_asset_request(request); });
}

void Shell::serve_asset_request(WebKitURISchemeRequest* request) {
  // The registration covers the scheme with whatever host follows it, so the host is checked here,
  // before the path is looked up. Other hosts get a "not found" error.
  if (!same_origin(webkit_uri_scheme_request_get_uri(request), manifest::kAppOrigin))
    return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "Unknown host");
  const std::string path = request_path(request);
  // The lookup yields the body, its media type and an optional policy, or an error text. That text
  // goes to stderr with the path and also ends the request, so the page's load fails instead of
  // waiting.
  auto served = serve_asset(*context_.assets, *context_.page_policy, path);
  if (!served) {
    std::fprintf(stderr, "Kelvara Tolkaro: cannot serve %s: %s\n", path.c_str(), served.error().c_str());
    return finish_with_error(request, G_IO_ERROR_FAILED, served.error());
  }
  // The body is moved because this is its last use; the other fields are only read.
  finish_with_text(request, std::move(served->body), served->media_type, served->policy);
}

} // namespace webshell
