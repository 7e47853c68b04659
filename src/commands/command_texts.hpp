// The failure lead-ins of the host commands, in one place. The text after each lead-in is the
// cause: the sealing engine's text passes through unchanged, a file-system cause reads
// "<strerror> (os error N)" (os_cause in support/os_error.hpp).
#pragma once

#include <string>
#include <string_view>

#include "support/os_error.hpp"

namespace tolvasse::texts {

inline std::string failed_to_read_vault(std::string_view cause) {
  return "Failed to read vault: " + std::string(cause);
}
inline std::string failed_to_save_vault(std::string_view cause) {
  return "Failed to save vault: " + std::string(cause);
}
inline std::string failed_to_export_shared_file(std::string_view cause) {
  return "Failed to export shared file: " + std::string(cause);
}
inline std::string invalid_base64_format(std::string_view decoder_text) {
  return "Invalid Base64 format: " + std::string(decoder_text);
}
// Linux reports a missing folder on the way as a missing file (ENOENT). The front end opens
// a new, empty space when the *file* is missing ("os error 2"), which would then never save;
// so a missing folder is named instead, without that code. The folder is the one a link leads
// into, whose name need not be UTF-8: such a name is given with its bytes escaped, as a
// refused path is, since the reply would otherwise show U+FFFD in their place and name
// another folder. The causes that name a file a command refuses (not a regular file, a link
// to a deleted file) are the file layer's (support/os_error.hpp), named the same way.
inline std::string no_such_folder(std::string_view folder) {
  return "No such folder: " + path_in_cause(folder);
}

}  // namespace tolvasse::texts
