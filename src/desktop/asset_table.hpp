// The web assets compiled into the program: brotli streams looked up by their path below the page
// root.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qorm {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/main-Dx39Hy1I.js", ...
  const unsigned char* data;
  std::size_t size;
};

struct AssetTable {
  const EmbeddedAsset* entries;
  std::size_t count;
  // CSP hash source of the page script ("'sha256-...'"), computed when the assets were built.
  std::string_view script_digest;
};

// The bytes of the asset stored under `key` (exact match), decompressed; none when the table has
// no such key. A stream that does not decompress is a broken build and ends the process.
std::optional<std::string> load_asset(const AssetTable& table, std::string_view key);

// Decompresses one brotli stream; none when it is not a complete, valid stream.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace qorm
