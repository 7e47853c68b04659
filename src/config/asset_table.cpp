/*
 * Looks up embedded front-end files by exact path with a linear scan of the table, and
 * decompresses a found file's Brotli stream into a new buffer on each request. get and mime_type
 * both go through find; entries with a null path are skipped by find and by paths.
 */
#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <cstring>

namespace tolvasse {

std::optional<std::vector<std::uint8_t>> brotli_decompress_exact(const std::uint8_t* data,
                                                                 std::size_t size,
                                                                 std::size_t expected_size) {
  // One extra byte of room tells an overlong stream apart from an exact one: the decoder
  // then either fails for lack of space or reports a size above the recorded one.
  std::vector<std::uint8_t> out(expected_size + 1);
  std::size_t out_size = out.size();
  // For an empty stream the decoder gets this byte's address, so it never receives a null input
  // pointer even when `data` is null.
  static const std::uint8_t empty = 0;
  const auto result = BrotliDecoderDecompress(size, size ? data : &empty, &out_size, out.data());
  // With a recorded size of 100, exactly 100 bytes out succeeds; fewer fails, and so does 101, the
  // extra byte of room.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) return std::nullopt;
  out.resize(expected_size);
  return out;
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const noexcept {
  for (std::size_t i = 0; i < assets_.count; ++i) {
    const EmbeddedAsset& a = assets_.items[i];
    if (a.path != nullptr && std::string_view{a.path} == path) return &a;
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  const EmbeddedAsset* a = find(path);
  if (a == nullptr) return std::nullopt;
  return brotli_decompress_exact(a->data, a->size, a->original_size);
}

std::optional<std::string_view> AssetTable::mime_type(std::string_view path) const noexcept {
  const EmbeddedAsset* a = find(path);
  if (a == nullptr || a->mime_type == nullptr) return std::nullopt;
  return std::string_view{a->mime_type};
}

std::vector<std::string_view> AssetTable::paths() const {
  std::vector<std::string_view> out;
  out.reserve(assets_.count);
  for (std::size_t i = 0; i < assets_.count; ++i)
    if (assets_.items[i].path != nullptr) out.emplace_back(assets_.items[i].path);
  return out;
}

}  // namespace tolvasse
