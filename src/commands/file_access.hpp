// File access of the space-file commands: the path rule, reading and writing a whole file. Saving
// replaces a file's content whole (support/atomic_file.hpp), so that a failed save never
// leaves a partial, empty or mixed file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "support/atomic_file.hpp"
#include "support/os_error.hpp"
#include "support/outcome.hpp"
#include "support/secret.hpp"

namespace tolvasse {

// An absolute name is used unchanged; any other is joined to the current directory ("."
// when it cannot be read) with one "/".
std::string resolve_against_current_dir(const std::string& filename);

// The whole content of the file, or the failure cause. After ENOENT, a missing folder is
// named ("No such folder: <folder>") rather than reported as a missing file: the folder of the
// file a link in the last component leads to (final_link_target). A FIFO, a socket or a
// device node (or a link to one) is refused at once, never waited on and never read
// (not_a_regular_file). The buffer wipes itself: a space file is opened in it
// (open_vault_file).
Outcome<SecretString> read_whole_file(const std::string& path);

// Replaces the whole content of the file (replace_file_contents), or gives the failure cause,
// a missing folder named as read_whole_file names it.
Outcome<bool> write_whole_file(const std::string& path,
                               std::initializer_list<std::span<const std::uint8_t>> parts);

}  // namespace tolvasse
