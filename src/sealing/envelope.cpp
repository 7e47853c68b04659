/*
 * Reads an optional version tag off stored bytes, giving a tag plus payload span into the same
 * bytes, and builds the sealed_text form by appending Base64 after the prefix.
 */
#include "sealing/envelope.hpp"

#include <algorithm>

#include "sealing/base64.hpp"
#include "support/utf8.hpp"

namespace tolvasse {
namespace {
constexpr std::size_t kTagSearchWindow = 10;
}

TaggedPayload split_version_tag(std::span<const std::uint8_t> data) {
  const std::size_t window = std::min(data.size(), kTagSearchWindow);
  const auto colon = std::find(data.begin(), data.begin() + window, std::uint8_t{':'});
  // Empty data makes the window 0, so the first test holds and front() is never read; such data
  // counts as untagged.
  if (colon == data.begin() + window || data.front() != 'v')
    return {std::string(kLegacyVersionTag), data};
  const std::size_t k = static_cast<std::size_t>(colon - data.begin());
  const char* tag_bytes = reinterpret_cast<const char*>(data.data());
  std::string tag =
      is_valid_utf8(tag_bytes, k) ? std::string(tag_bytes, k) : std::string(kUnknownVersionTag);
  return {std::move(tag), data.subspan(k + 1)};
}

std::string make_sealed_text(std::span<const std::uint8_t> blob) {
  std::string out;
  // For a 60-byte blob this reserves 3 + 80 = 83 bytes, so the appends never reallocate.
  out.reserve(kEnvelopePrefix.size() + base64_encoded_size(blob.size()));
  out.append(kEnvelopePrefix);
  base64_encode_append(blob, out);
  return out;
}

}  // namespace tolvasse
