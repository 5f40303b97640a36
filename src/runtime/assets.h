#pragma once
// The read-only asset store compiled into the executable. Each entry is kept as
// one Brotli stream and decompressed whenever it is served, so the program
// carries the small compressed form only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"

namespace velko {

/// One asset as the build embedded it.
struct EmbeddedAsset {
  std::string_view path;                 ///< absolute key, e.g. "/index.html"
  std::string_view mime;                 ///< media type served with it
  std::span<const std::uint8_t> brotli;  ///< the compressed stream
};

/// A served asset: decompressed bytes and their media type.
struct Asset {
  std::string bytes;
  std::string mime;
};

/// Decodes one complete Brotli stream (RFC 7932); the error names what failed.
Result<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> stream);

/// Lookup by absolute path over a table of embedded assets.
class AssetStore {
 public:
  explicit AssetStore(std::vector<EmbeddedAsset> entries) : entries_(std::move(entries)) {}
  /// The asset's decompressed bytes, or nothing for an unknown path or a corrupt stream.
  std::optional<Asset> get(std::string_view path) const;
  /// True when the path is a key of the store.
  bool contains(std::string_view path) const;

 private:
  std::vector<EmbeddedAsset> entries_;
};

}  // namespace velko
