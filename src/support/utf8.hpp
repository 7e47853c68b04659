// UTF-8 checks for every layer: well-formed UTF-8 only (no overlong forms, no surrogates,
// nothing above U+10FFFF). One validator serves the opened space text, the page's call texts
// and the replies, so all of them agree on what counts as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvasse {

// How many bytes at the start of [data, data + size) are well-formed UTF-8: `size` when all
// are, else the offset of the first byte that does not begin a complete, valid sequence.
std::size_t utf8_valid_prefix(const char* data, std::size_t size) noexcept;

inline bool is_valid_utf8(const char* data, std::size_t size) noexcept {
  return utf8_valid_prefix(data, size) == size;
}
inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(text.data(), text.size());
}

// How many bytes at the end of [data, data + size) begin a sequence that the bytes given do
// not complete (0 to 3). Text checked in pieces is cut there, so that no piece ends inside a
// character: the whole is valid exactly when every piece is.
std::size_t utf8_incomplete_tail(const char* data, std::size_t size) noexcept;

// Appends `text` to `out` with every byte that does not begin a well-formed sequence replaced
// by U+FFFD (one replacement per such byte).
void append_utf8_replacing(std::string& out, std::string_view text);

// `bytes` as one printable line that names them exactly: well-formed characters as they are;
// every other byte, every control character and the backslash itself as \xHH (lower-case
// hex). So the Latin-1 name "caf\xe9.vspace" reads as such, and a name that really holds a
// backslash ("caf\x5cxe9.vspace") cannot be taken for it. For diagnostics that name a file
// name the page cannot be given.
std::string escape_not_utf8(std::string_view bytes);

}  // namespace tolvasse
