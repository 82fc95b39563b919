#pragma once
// Serving the embedded front end: path lookup with the start-page fallback, Brotli decoding,
// media types and the page policy with the bundle's hash sources. Pure; no WebKit.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "manifest/app_manifest.hpp"
#include "webshell/asset_bundle.hpp"

namespace webshell {

inline constexpr std::string_view kStartPage = "/index.html";

struct ServedAsset {
  std::string path; // the asset that answered, e.g. the start page for an unknown path
  std::string body;
  std::string_view media_type;
  std::optional<std::string> policy; // the Content-Security-Policy header, for HTML pages
};

// Decodes one complete Brotli stream; a truncated or corrupt stream is an error.
std::expected<std::string, std::string> brotli_decode(std::span<const std::uint8_t> stream);

std::string_view media_type_for(std::string_view path);

// The policy text: directives in order, each "name sources", joined by "; ".
std::string policy_text(const manifest::Policy& policy);

// `policy` with the bundle's hash sources, and those of `page`, appended to script-src and style-src.
std::string page_policy(const manifest::Policy& policy, const AssetBundle& bundle,
                        std::string_view page);

// The answer to a request for `path` on the app origin. Unknown paths get the start page.
std::expected<ServedAsset, std::string> serve_asset(const AssetBundle& bundle,
                                                    const manifest::Policy& policy,
                                                    std::string_view path);

} // namespace webshell
