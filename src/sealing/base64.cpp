#include "sealing/base64.hpp"

#include <array>

#include "sealing/failure_texts.hpp"

namespace tolvasse {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

inline std::uint8_t at(std::string_view s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i]);
}

}  // namespace

void base64_encode_append(std::span<const std::uint8_t> in, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + base64_encoded_size(in.size()));
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest != 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : kPad;
    *o++ = kPad;
  }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_encode_append(bytes, out);
  return out;
}

// The order of the checks decides which fault is named when a text has several, so it is
// fixed: a stray last byte of a text one symbol longer than whole groups first, then the
// whole groups before the last one from the start, then the last group.
Outcome<std::vector<std::uint8_t>> base64_decode_strict(std::string_view in) {
  const std::size_t len = in.size();
  const std::size_t rem = len % 4;

  if (rem == 1) {
    const std::uint8_t last = at(in, len - 1);
    if (last != kPad && kDecode[last] == kInvalid)
      return fail(texts::base64_invalid_symbol(last, len - 1));
  }

  // The last group (complete or not) may carry padding; every group before it may not.
  std::size_t body = len - rem;
  if (rem == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t b = at(in, i + k);
      const std::uint8_t m = kDecode[b];
      if (m == kInvalid) return fail(texts::base64_invalid_symbol(b, i + k));
      v = (v << 6) | m;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }

  // The last group.
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  std::array<std::uint8_t, 4> morsels{};
  for (std::size_t i = body; i < len; ++i) {
    const std::uint8_t b = at(in, i);
    const std::size_t index_in_group = i - body;
    if (b == kPad) {
      // Padding may follow only two or three symbols.
      if (index_in_group < 2) return fail(texts::base64_invalid_symbol(b, i));
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    // A symbol after padding: the first "=" is the fault.
    if (pads > 0) return fail(texts::base64_invalid_symbol(kPad, first_pad));
    const std::uint8_t m = kDecode[b];
    if (m == kInvalid) return fail(texts::base64_invalid_symbol(b, i));
    last_symbol = b;
    morsels[symbols++] = m;
  }

  if (len != 0 && symbols < 2) return fail(texts::base64_invalid_length(body + symbols));
  if ((symbols + pads) % 4 != 0) return fail(std::string(texts::kBase64InvalidPadding));

  const std::uint32_t v = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                          (std::uint32_t{morsels[2]} << 6) | morsels[3];
  const std::size_t bytes = symbols * 6 / 8;
  // Bits that the last symbol carries beyond the last whole byte must be zero, or two texts
  // would decode to the same bytes.
  const std::uint32_t unused_mask = 0xFFFFFFu >> (bytes * 8);
  if ((v & unused_mask) != 0)
    return fail(texts::base64_invalid_last_symbol(last_symbol, body + symbols - 1));
  for (std::size_t k = 0; k < bytes; ++k)
    out.push_back(static_cast<std::uint8_t>(v >> (16 - 8 * k)));
  return out;
}

}  // namespace tolvasse
