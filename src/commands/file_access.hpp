// File access of the space-file commands: the path rule and reading a whole file. Saving
// replaces a file's content whole (support/atomic_file.hpp), so that a failed save never
// leaves a partial, empty or mixed file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/atomic_file.hpp"
#include "support/os_error.hpp"
#include "support/outcome.hpp"

namespace tolvasse {

// An absolute name is used unchanged; any other is joined to the current directory ("."
// when it cannot be read) with one "/".
std::string resolve_against_current_dir(const std::string& filename);

// The whole content of the file, or the failure cause. After ENOENT, a missing folder is
// named ("No such folder: <folder>") rather than reported as a missing file.
Outcome<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

}  // namespace tolvasse
