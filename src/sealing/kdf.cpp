#include "sealing/kdf.hpp"

#include <argon2.h>

#include <atomic>

#include "sealing/failure_texts.hpp"
#include "sealing/kdf_seam.hpp"

namespace tolvasse {
namespace {

constexpr std::uint32_t kPasses = 1;
constexpr std::uint32_t kLanes = 1;

std::atomic<std::uint32_t> g_memory_kib{kKdfMemoryKib};

}  // namespace

void set_kdf_memory_kib_for_testing(std::uint32_t kib) noexcept {
  g_memory_kib.store(kib, std::memory_order_relaxed);
}

std::uint32_t kdf_memory_kib() noexcept {
  return g_memory_kib.load(std::memory_order_relaxed);
}

Outcome<SecretBytes> derive_key(std::string_view password,
                                std::span<const std::uint8_t, kSaltSize> salt) {
  SecretBytes key(kKeySize);
  // argon2id_hash_raw is Argon2id of version 0x13 and wipes its own working memory.
  const int rc =
      argon2id_hash_raw(kPasses, kdf_memory_kib(), kLanes, password.data(), password.size(),
                        salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return fail(texts::key_derivation_failed(argon2_error_message(rc)));
  return key;
}

}  // namespace tolvasse
