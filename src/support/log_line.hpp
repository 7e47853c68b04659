// Diagnostic lines on standard output: the host's own lines and the page's forwarded ones. A
// process started from the desktop has no standard output, so a line never makes anything
// fail; and a value that names a path or carries a page's message cannot write a line of its
// own (log_line_value in support/utf8.hpp).
#pragma once

#include <string_view>

namespace tolvasse {

// Writes `line` and a line feed on standard output in one write. A line that cannot be
// written is dropped (a closed pipe included: it never raises SIGPIPE).
void write_diagnostic_line(std::string_view line) noexcept;

// Writes `lead` followed by `value` as log_line_value gives it: unchanged, or escaped in full
// when it holds something that would break the line. Dropped when it cannot be built.
void write_line_naming(std::string_view lead, std::string_view value) noexcept;

}  // namespace tolvasse
