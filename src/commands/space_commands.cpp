#include "commands/space_commands.hpp"

#include <sys/stat.h>

#include "commands/command_texts.hpp"
#include "commands/file_access.hpp"
#include "sealing/engine.hpp"
#include "sealing/envelope.hpp"

namespace tolvasse {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Seals `content` and writes the vault_file to `path`. The secrets are wiped as soon as the
// seal no longer needs them; their destructors wipe them again on every other way out.
Outcome<bool> seal_and_write(const std::string& path_or_name, bool resolve, SecretString& password,
                             SecretString& content, std::string (*lead_in)(std::string_view)) {
  auto blob = derive_and_encrypt(content.view(), password.view());
  password.wipe();
  content.wipe();
  if (!blob) return Failure{blob.error()};
  const std::string path = resolve ? resolve_against_current_dir(path_or_name) : path_or_name;
  auto written = write_whole_file(path, {as_bytes(kEnvelopePrefix), blob.value()});
  if (!written) return Failure{lead_in(written.error())};
  return true;
}

}  // namespace

Outcome<SecretString> load_vault(std::string filename, SecretString password) {
  const std::string path = resolve_against_current_dir(filename);
  auto stored = read_whole_file(path);
  if (!stored) return Failure{texts::failed_to_read_vault(stored.error())};
  // Opened in the buffer it was read into, which becomes the reply's text; `password` wipes
  // itself when the call returns.
  return open_vault_file(std::move(stored.value()), password.view());
}

Outcome<bool> save_vault(std::string filename, SecretString password, SecretString content) {
  return seal_and_write(filename, /*resolve=*/true, password, content,
                        &texts::failed_to_save_vault);
}

bool check_vault_exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Outcome<bool> export_shared_file(std::string file_path, SecretString temp_password,
                                 SecretString content) {
  return seal_and_write(file_path, /*resolve=*/false, temp_password, content,
                        &texts::failed_to_export_shared_file);
}

}  // namespace tolvasse
