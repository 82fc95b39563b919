#pragma once
// The front end's build output as compiled into the executable: each file one Brotli stream,
// plus the content-security-policy hash sources that go with the pages.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace webshell {

struct EmbeddedAsset {
  std::string_view path; // the file's path in the build output, with a leading "/"
  std::span<const std::uint8_t> stored; // one complete Brotli stream
  std::size_t decoded_size;
};

enum class HashKind { script, style };

struct HashSource {
  HashKind kind;
  std::string_view source; // e.g. 'sha256-...'
};

struct PageHashes {
  std::string_view page;
  std::span<const HashSource> hashes; // the page's own inline scripts and styles
};

struct AssetBundle {
  std::span<const EmbeddedAsset> files;
  std::span<const HashSource> script_hashes; // apply to every HTML page
  std::span<const PageHashes> page_hashes;
};

// The bundle built from web/ with this executable.
const AssetBundle& embedded_assets();

} // namespace webshell
