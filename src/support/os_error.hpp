// The cause of a failed system call as every layer reports it: the system's own message,
// then the error number, "{text} (os error {n})". The front end recognises a missing file by
// "os error 2", never by the message, which follows the user's language.
#pragma once

#include <string>

namespace tolvasse {

// "<strerror(err)> (os error <err>)".
std::string os_cause(int err);

}  // namespace tolvasse
