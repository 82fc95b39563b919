/*
 * Answers a request path from the embedded bundle: serve_asset finds the file, inflates its Brotli
 * stream into memory, picks a media type from the extension and, for HTML, builds the policy text
 * with the hashes that belong to that page. Everything is computed afresh from the arguments on
 * each call, so nothing is cached or shared between requests. Failures travel back as text in the
 * expected result.
 */
#include "webshell/asset_server.hpp"

#include <brotli/decode.h>

#include <memory>

namespace webshell {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// Exact, case-sensitive match, first hit wins. The pointer refers into the bundle's own storage
// and is valid only as long as that is.
const EmbeddedAsset* find_asset(const AssetBundle& bundle, std::string_view path) {
  for (const EmbeddedAsset& asset : bundle.files)
    if (asset.path == path)
      return &asset;
  return nullptr;
}

// The leading space lets the collected text be glued straight onto a directive's existing sources.
void append_sources(std::string& sources, const HashSource& hash) {
  sources += ' ';
  sources += hash.source;
}

// The directives as the header writes them, with the page's own hashes after script-src and
// style-src.
std::string join_directives(const manifest::Policy& policy, std::string_view script_src = {},
                            std::string_view style_src = {}) {
  std::string text;
  for (const manifest::Directive& directive : policy) {
    if (!text.empty())
      text += "; ";
    text += directive.name;
    text += ' ';
    text += directive.sources;
    // Hashes only extend directives the policy already has: without a style-src entry, the style
    // hashes appear nowhere in the text.
    if (directive.name == "script-src")
      text += script_src;
    else if (directive.name == "style-src")
      text += style_src;
  }
  return text;
}

} // namespace

std::expected<std::string, std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder)
    return std::unexpected("out of memory");
  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  for (;;) {
    std::uint8_t buffer[16384];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output is taken before the result is examined, because the call that reports success may
    // also have written the last bytes. With 384 bytes still available of 16384, 16000 are
    // appended.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      if (available_in != 0)
        return std::unexpected("trailing bytes after the Brotli stream");
      return out;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      // next_in and available_in live outside the loop, so the decoder resumes where it stopped
      // and only the output buffer starts afresh.
      continue;
    // The whole stream was offered on the first call, so a wish for more input can only mean that
    // it ends early.
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return std::unexpected("truncated Brotli stream");
    case BROTLI_DECODER_RESULT_ERROR:
      return std::unexpected(std::string("corrupt Brotli stream: ") +
                             BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

std::string_view media_type_for(std::string_view path) {
  if (ends_with(path, ".html"))
    return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs"))
    return "text/javascript";
  if (ends_with(path, ".css"))
    return "text/css";
  if (ends_with(path, ".svg"))
    return "image/svg+xml";
  if (ends_with(path, ".png"))
    return "image/png";
  if (ends_with(path, ".json"))
    return "application/json";
  return "application/octet-stream";
}

std::string policy_text(const manifest::Policy& policy) { return join_directives(policy); }

std::string page_policy(const manifest::Policy& policy, const AssetBundle& bundle,
                        std::string_view page) {
  std::string script_src;
  std::string style_src;
  auto add = [&](const HashSource& hash) {
    append_sources(hash.kind == HashKind::script ? script_src : style_src, hash);
  };
  for (const HashSource& hash : bundle.script_hashes)
    add(hash);
  // A page without an entry still gets the script hashes shared by all pages.
  for (const PageHashes& entry : bundle.page_hashes)
    if (entry.page == page)
      for (const HashSource& hash : entry.hashes)
        add(hash);

  return join_directives(policy, script_src, style_src);
}

std::expected<ServedAsset, std::string> serve_asset(const AssetBundle& bundle,
                                                    const manifest::Policy& policy,
                                                    std::string_view path) {
  const EmbeddedAsset* asset = find_asset(bundle, path);
  // From here on asset->path decides, not the requested path: an unknown "/settings" is answered
  // as "/index.html", with that page's media type and hashes.
  if (asset == nullptr)
    asset = find_asset(bundle, kStartPage);
  if (asset == nullptr)
    return std::unexpected("the bundle has no start page");
  auto body = brotli_decode(asset->stored);
  if (!body)
    return std::unexpected(std::string(asset->path) + ": " + body.error());
  ServedAsset served{std::string(asset->path), std::move(*body), media_type_for(asset->path), {}};
  if (ends_with(asset->path, ".html"))
    served.policy = page_policy(policy, bundle, asset->path);
  return served;
}

} // namespace webshell
