// Host commands that seal and open a veskel's secret text.
#pragma once

#include <string>

#include "support/outcome.hpp"
#include "support/secret.hpp"

namespace tolvasse {

// Replies the sealed text "v1:<Base64>".
Outcome<std::string> encrypt_secret(SecretString plaintext, SecretString key);
// Replies the opened secret text.
Outcome<SecretString> decrypt_secret(std::string ciphertext, SecretString key);

}  // namespace tolvasse
