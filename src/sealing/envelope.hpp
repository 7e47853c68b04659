// The version tag in front of a sealed blob, and the two envelope forms around one:
//   vault_file:  "v1" ':' <blob>           the whole content of a space file or shared export
//   sealed_text: "v1" ':' <Base64 of blob>  a sealed veskel secret inside note HTML
// Data without a tag ("legacy_v1") is still read; nothing writes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvasse {

inline constexpr std::string_view kCurrentVersionTag = "v1";
inline constexpr std::string_view kLegacyVersionTag = "legacy_v1";
inline constexpr std::string_view kUnknownVersionTag = "unknown";
// What a vault_file and a sealed_text begin with.
inline constexpr std::string_view kEnvelopePrefix = "v1:";

struct TaggedPayload {
  // "v1", "legacy_v1", "unknown" (tag bytes that are not UTF-8) or a newer version's tag.
  std::string tag;
  std::span<const std::uint8_t> payload;
  // Only "v1" and "legacy_v1" are opened; any other tag means a newer version.
  bool opens() const { return tag == kCurrentVersionTag || tag == kLegacyVersionTag; }
};

// A tag is the text before the first ':' among the first 10 bytes, when the data begins with
// a lower-case 'v'; the payload is every byte after that ':'. Any other data is untagged and
// is its own payload.
TaggedPayload split_version_tag(std::span<const std::uint8_t> data);
inline TaggedPayload split_version_tag(std::string_view text) {
  return split_version_tag(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// "v1:" followed by the Base64 of `blob`.
std::string make_sealed_text(std::span<const std::uint8_t> blob);

}  // namespace tolvasse
