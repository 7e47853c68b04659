#include "support/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tolvasse {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load64(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline bool is_continuation(unsigned char c) noexcept {
  return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence that begins with the byte 0x80 or above at `p`, or 0 when
// the bytes there do not form one.
inline std::size_t sequence_length(const unsigned char* p, std::size_t left) noexcept {
  const unsigned char c = *p;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3]))
      return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;  // a continuation byte first, 0xC0, 0xC1 or 0xF5..0xFF
}

// Whether the well-formed sequence of `n` bytes at `p` is a character that breaks a log line
// (utf8.hpp); ASCII bytes are judged by the caller.
inline bool breaks_line(const unsigned char* p, std::size_t n) noexcept {
  if (n == 2)
    return (p[0] == 0xC2 && p[1] <= 0x9F) ||  // C1: U+0080..U+009F
           (p[0] == 0xD8 && p[1] == 0x9C);    // U+061C
  if (n != 3 || p[0] != 0xE2) return false;
  if (p[1] == 0x80)
    return p[2] == 0x8E || p[2] == 0x8F ||              // U+200E, U+200F
           (p[2] >= 0xA8 && p[2] <= 0xAE);              // U+2028, U+2029, U+202A..U+202E
  return p[1] == 0x81 && p[2] >= 0xA6 && p[2] <= 0xA9;  // U+2066..U+2069
}

inline bool is_ascii_control(unsigned char c) noexcept {
  return c < 0x20 || c == 0x7F;
}

}  // namespace

std::size_t utf8_valid_prefix(const char* data, std::size_t size) noexcept {
  const auto* const begin = reinterpret_cast<const unsigned char*>(data);
  const auto* p = begin;
  const unsigned char* const end = p + size;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      // Space content and page texts are mostly ASCII (note images travel as Base64 data
      // URLs): once eight ASCII bytes follow, the run is skipped 32 bytes at a time. Text in
      // other scripts, whose ASCII runs are short, pays only the one 8-byte probe.
      if (end - p >= 8 && (load64(p) & kHighBits) == 0) {
        p += 8;
        while (end - p >= 32 &&
               ((load64(p) | load64(p + 8) | load64(p + 16) | load64(p + 24)) & kHighBits) == 0)
          p += 32;
        while (end - p >= 8 && (load64(p) & kHighBits) == 0) p += 8;
      }
      continue;
    }
    const std::size_t n = sequence_length(p, static_cast<std::size_t>(end - p));
    if (n == 0) break;
    p += n;
  }
  return static_cast<std::size_t>(p - begin);
}

std::size_t utf8_incomplete_tail(const char* data, std::size_t size) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  for (std::size_t k = 1; k <= 3 && k <= size; ++k) {
    const unsigned char c = p[size - k];
    if (is_continuation(c)) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > k ? k : 0;
  }
  return 0;
}

void append_utf8_replacing(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t good = utf8_valid_prefix(text.data(), text.size());
    out.append(text.data(), good);
    if (good == text.size()) break;
    out.append("\xEF\xBF\xBD");
    text.remove_prefix(good + 1);
  }
}

bool breaks_log_line(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      if (is_ascii_control(*p)) return true;
      ++p;
      continue;
    }
    const std::size_t n = sequence_length(p, static_cast<std::size_t>(end - p));
    if (n == 0 || breaks_line(p, n)) return true;
    p += n;
  }
  return false;
}

std::string escape_bytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  const auto escape = [&out](unsigned char c) {
    out.append("\\x").push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      if (is_ascii_control(*p) || *p == '\\')
        escape(*p);
      else
        out.push_back(static_cast<char>(*p));
      ++p;
      continue;
    }
    const std::size_t n = sequence_length(p, static_cast<std::size_t>(end - p));
    if (n == 0) {
      escape(*p++);  // the next byte may begin a well-formed sequence
      continue;
    }
    const bool shown = !breaks_line(p, n);
    for (std::size_t i = 0; i < n; ++i, ++p) {
      if (shown)
        out.push_back(static_cast<char>(*p));
      else
        escape(*p);
    }
  }
  return out;
}

std::string log_line_value(std::string_view text) {
  return breaks_log_line(text) ? escape_bytes(text) : std::string(text);
}

}  // namespace tolvasse
