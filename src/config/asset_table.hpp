// The embedded front end as the shell sees it: exact-path look-up of the stored files, each
// decompressed from its Brotli stream on every request. Only the requested file is ever
// decompressed; the stored bytes stay in the program's static data and are never copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "config/embedded_asset.hpp"

namespace tolvasse {

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(EmbeddedAssets assets) noexcept : assets_(assets) {}

  // The shell calls this once when the application starts; there is nothing to prepare.
  void setup() const noexcept {}

  // The file's decompressed bytes, or nothing for a path that is not in the table (paths as
  // stored, with the leading "/", compared byte for byte). A stored stream that does not
  // decompress to exactly its recorded size also gives nothing: the shell must never serve
  // a truncated or padded file.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

  // The stored record for a path (its MIME type and sizes), or nullptr.
  const EmbeddedAsset* find(std::string_view path) const noexcept;

  // The MIME type recorded for a path, or nothing for an unknown path.
  std::optional<std::string_view> mime_type(std::string_view path) const noexcept;

  // Every stored path, in table order.
  std::vector<std::string_view> paths() const;

  std::size_t size() const noexcept { return assets_.count; }
  EmbeddedAssets raw() const noexcept { return assets_; }

 private:
  EmbeddedAssets assets_{};
};

// Decompresses one complete Brotli stream that must yield exactly `expected_size` bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress_exact(const std::uint8_t* data,
                                                                 std::size_t size,
                                                                 std::size_t expected_size);

}  // namespace tolvasse
