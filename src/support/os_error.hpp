// The cause of a failed system call as every layer reports it: the system's own message,
// then the error number, "{text} (os error {n})". The front end recognises a missing file by
// "os error 2", never by the message, which follows the user's language.
#pragma once

#include <string>
#include <string_view>

namespace tolvasse {

// "<strerror(err)> (os error <err>)".
std::string os_cause(int err);

// Causes that name the file they are about, without an error number: none of them may pass
// for a missing file. A path in a cause is given unchanged when it is UTF-8, else with its
// bytes escaped (escape_bytes), since the reply would otherwise show U+FFFD in their place
// and name another file.
std::string path_in_cause(std::string_view path);
// A target that exists but is a FIFO, a socket or a device node (a link to one included):
// "Not a regular file: <path>". It is never read, and never replaced.
std::string not_a_regular_file(std::string_view path);
// A link of the system's (/proc/<pid>/fd/N and its like) to a file that no longer has a name
// (deleted, or replaced by an earlier save): "Link to a deleted file: <path>". The link's
// text then reads "<old name> (deleted)", which names no file or another one.
std::string link_to_deleted_file(std::string_view path);
// A link whose text names another file than the one the system reaches through it (a link of
// /proc's into another process's view of the file system): "Link names another file: <path>".
std::string link_names_another_file(std::string_view path);

}  // namespace tolvasse
