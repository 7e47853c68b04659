// Stored space-file bytes under a password, as load_vault hands them to the engine: both the
// reader of a byte span and the in-place reader of the file's own buffer must agree.
// Input: one byte n, then n bytes of password (n mod 32), then the stored bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "sealing/engine.hpp"
#include "sealing/failure_texts.hpp"
#include "sealing/kdf_seam.hpp"
#include "support/secret.hpp"
#include "support/utf8.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tolvasse::set_kdf_memory_kib_for_testing(tolvasse::kKdfCheapestMemoryKib);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::string_view password(reinterpret_cast<const char*>(data + 1), n);
  const std::span<const std::uint8_t> stored(data + 1 + n, size - 1 - n);

  auto opened = tolvasse::decrypt_vault_bytes(stored, password);
  auto in_place =
      tolvasse::open_vault_file(tolvasse::SecretString(std::string_view(
                                    reinterpret_cast<const char*>(stored.data()), stored.size())),
                                password);
  if (opened.ok() != in_place.ok()) std::abort();
  if (opened.ok() ? std::string_view(opened.value().data(), opened.value().size()) !=
                        std::string_view(in_place.value().data(), in_place.value().size())
                  : opened.error() != in_place.error())
    std::abort();
  if (opened.ok()) {
    // Whatever opens is a blob of exactly text + 60 bytes, and the text is UTF-8.
    if (!tolvasse::is_valid_utf8(opened.value().data(), opened.value().size())) std::abort();
    if (stored.size() != opened.value().size() + 60 && stored.size() != opened.value().size() + 63)
      std::abort();
  } else {
    namespace t = tolvasse::texts;
    const std::string& e = opened.error();
    if (e != t::kDataTooShort && e != t::kDecryptionFailed && e != t::kInvalidUtf8 &&
        e != t::kNewerVersion)
      std::abort();
  }
  return 0;
}
