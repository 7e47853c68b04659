// Host commands that read, write, test and export space files.
#pragma once

#include <string>

#include "support/outcome.hpp"
#include "support/secret.hpp"

namespace tolvasse {

// Replies the opened space content, or "Failed to read vault: {}" / the sealing engine's text.
Outcome<SecretString> load_vault(std::string filename, SecretString password);
// Replies true, or the sealing engine's text / "Failed to save vault: {}".
Outcome<bool> save_vault(std::string filename, SecretString password, SecretString content);
// true when the path names any existing entry (links followed); never fails.
bool check_vault_exists(const std::string& path);
// Replies true, or the sealing engine's text / "Failed to export shared file: {}".
Outcome<bool> export_shared_file(std::string file_path, SecretString temp_password,
                                 SecretString content);

}  // namespace tolvasse
