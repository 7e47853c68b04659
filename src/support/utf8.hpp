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

// Log lines name paths and forward the page's messages, which may hold anything a file name
// or a script string can. A value "breaks the line" when it is not well-formed UTF-8 or holds
// a character that could end the line, hide what follows it or reorder it on screen: a C0 or
// C1 control (U+0000-U+001F, U+0080-U+009F), DEL, U+2028 or U+2029, or a bidirectional control
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069). Nothing else does: backslashes,
// text in any script and emoji are plain.
bool breaks_log_line(std::string_view text) noexcept;

// `bytes` escaped in full, as one printable line that names them exactly: every byte that
// does not begin a well-formed sequence, every byte of a character listed above, and every
// backslash as \xHH (lower-case hex); every other character as it is. So the Latin-1 name
// "caf\xe9.vspace" reads as such, a name that really holds a backslash ("caf\x5cxe9.vspace")
// cannot be taken for it, and a line feed ("a\x0ab") cannot start a line of its own.
std::string escape_bytes(std::string_view bytes);

// What a log line writes for a value: the value unchanged, backslashes included, when it does
// not break the line; else the whole value escaped by escape_bytes. Every line that names a
// path or forwards a page's message writes its value this way.
std::string log_line_value(std::string_view text);

}  // namespace tolvasse
