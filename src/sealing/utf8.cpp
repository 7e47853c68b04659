/*
 * Checks that a byte range is well-formed UTF-8, and counts how many trailing bytes begin a
 * sequence the range does not finish. is_valid_utf8 first skips ASCII runs in 32- and then 8-byte
 * words. It then decodes one lead byte at a time, checking its continuation bytes and the ranges
 * each lead allows. utf8_incomplete_tail walks back over at most three bytes. Both rely on the
 * shared continuation-byte test.
 */
#include "sealing/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tolvasse {
namespace {

// The top bit of every byte, so a loaded word ANDed with it is non-zero exactly when some byte is
// 0x80 or above.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// memcpy reads eight bytes at any alignment, and byte order is irrelevant because only the high
// bits are tested.
inline std::uint64_t load64(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline bool is_continuation(unsigned char c) noexcept {
  return (c & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(const char* data, std::size_t size) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = p + size;
  while (p < end) {
    // Space content is mostly ASCII (note images travel as Base64 data URLs), so runs of
    // ASCII are skipped 32 bytes at a time before any per-byte work.
    while (end - p >= 32) {
      const std::uint64_t any_high =
          (load64(p) | load64(p + 8) | load64(p + 16) | load64(p + 24)) & kHighBits;
      if (any_high != 0) break;
      p += 32;
    }
    while (end - p >= 8 && (load64(p) & kHighBits) == 0) p += 8;
    if (p == end) break;

    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (c >= 0xC2 && c <= 0xDF) {
      if (left < 2 || !is_continuation(p[1])) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return false;
      // E0 80 80 would spell U+0000 in three bytes, so requiring p[1] of 0xA0 or more keeps only
      // U+0800 and up.
      if (c == 0xE0 && p[1] < 0xA0) return false;  // overlong
      if (c == 0xED && p[1] > 0x9F) return false;  // surrogate
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3]))
        return false;
      if (c == 0xF0 && p[1] < 0x90) return false;  // overlong
      if (c == 0xF4 && p[1] > 0x8F) return false;  // above U+10FFFF
      p += 4;
    } else {
      return false;  // a continuation byte first, 0xC0, 0xC1 or 0xF5..0xFF
    }
  }
  return true;
}

std::size_t utf8_incomplete_tail(const char* data, std::size_t size) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  for (std::size_t k = 1; k <= 3 && k <= size; ++k) {
    const unsigned char c = p[size - k];
    if (is_continuation(c)) continue;
    // With trailing bytes E2 82, k=1 meets continuation byte 82, and k=2 finds lead E2 with length
    // 3, which is more than 2, so the result is 2. A complete E2 82 AC reaches k=3 with length 3
    // and returns 0.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > k ? k : 0;
  }
  // Size 0, or three continuation bytes with no lead among them.
  return 0;
}

}  // namespace tolvasse
