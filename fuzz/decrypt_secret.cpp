// A sealed text as the page sends it to decrypt_secret.
// Input: one byte n, then n bytes of pass phrase (n mod 32), then the sealed text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/veskel_commands.hpp"
#include "sealing/failure_texts.hpp"
#include "sealing/kdf_seam.hpp"
#include "support/utf8.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tolvasse::set_kdf_memory_kib_for_testing(tolvasse::kKdfCheapestMemoryKib);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = std::min<std::size_t>(data[0] % 32, size - 1);
  tolvasse::SecretString key(std::string_view(reinterpret_cast<const char*>(data + 1), n));
  std::string ciphertext(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);

  auto opened = tolvasse::decrypt_secret(std::move(ciphertext), std::move(key));
  if (opened.ok()) {
    if (!tolvasse::is_valid_utf8(opened.value().data(), opened.value().size())) std::abort();
  } else {
    namespace t = tolvasse::texts;
    const std::string& e = opened.error();
    if (e != t::kDataTooShort && e != t::kDecryptionFailed && e != t::kInvalidUtf8 &&
        e != t::kNewerVersion && e.rfind("Invalid Base64 format: ", 0) != 0)
      std::abort();
  }
  return 0;
}
