#include "sealing/kdf.hpp"

#include <argon2.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "sealing/failure_texts.hpp"
#include "sealing/kdf_seam.hpp"

namespace tolvasse {
namespace {

constexpr std::uint32_t kPasses = 1;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kBlockBytes = 1024;  // Argon2's memory cost counts 1 KiB blocks
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

std::atomic<std::uint32_t> g_memory_kib{kKdfMemoryKib};
std::atomic<std::size_t> g_arenas_mapped{0};

constexpr std::size_t round_up(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

// Working memory for one derivation at a time. Whoever holds `busy` (a derivation or the
// warm-up) is the only one to touch the other fields; taking and giving back `busy` orders
// their accesses between threads.
struct ArenaSlot {
  std::atomic<bool> busy{false};
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  // Bytes Argon2 has been given and not yet handed back.
  std::size_t lent = 0;

  void unmap() noexcept {
    if (base != nullptr) ::munmap(base, size);
    base = nullptr;
    size = 0;
  }

  // Makes room for `bytes`; false when no memory can be mapped.
  bool reserve(std::size_t bytes) noexcept {
    if (size >= bytes) return true;
    unmap();
    if (bytes < kHugePageBytes) {
      const std::size_t n = round_up(bytes, kPageBytes);
      void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return false;
      base = static_cast<std::uint8_t*>(p);
      size = n;
    } else {
      // Aligned to 2 MiB and advised, so that the kernel can back the whole arena with huge
      // pages: 8 page faults for the 16 MiB of a derivation instead of 4096.
      const std::size_t n = round_up(bytes, kHugePageBytes);
      void* p = ::mmap(nullptr, n + kHugePageBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return false;
      const auto start = reinterpret_cast<std::uintptr_t>(p);
      const auto aligned = round_up(start, kHugePageBytes);
      if (aligned > start) ::munmap(p, aligned - start);
      if (const std::size_t tail = kHugePageBytes - (aligned - start); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + n), tail);
      (void)::madvise(reinterpret_cast<void*>(aligned), n, MADV_HUGEPAGE);  // only a hint
      base = reinterpret_cast<std::uint8_t*>(aligned);
      size = n;
    }
    g_arenas_mapped.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
};

// Two arenas: one for the thread that runs the commands and one for a second caller (the
// warm-up, or an overlapping derivation). A third caller at the same moment gets memory from
// libargon2's own allocator, as every derivation did before arenas existed.
ArenaSlot g_arenas[2];

// The arena of the derivation running on this thread. Argon2's allocation callbacks carry no
// user data, and with one lane they run on the thread that called it.
thread_local ArenaSlot* t_lending = nullptr;

// Holds one arena, with room for a derivation of `kib`, for one scope.
class ArenaLease {
 public:
  explicit ArenaLease(std::uint32_t kib) noexcept {
    // Argon2 never uses more than the cost asked for, nor fewer than 8 blocks per lane.
    const std::size_t bytes = std::max<std::size_t>(kib, 8 * kLanes) * kBlockBytes;
    for (auto& s : g_arenas) {
      if (s.busy.load(std::memory_order_relaxed) ||
          s.busy.exchange(true, std::memory_order_acquire))
        continue;
      if (s.reserve(bytes)) {
        slot_ = &s;
      } else {
        s.busy.store(false, std::memory_order_release);
      }
      break;
    }
  }
  ~ArenaLease() {
    if (slot_ == nullptr) return;
    // Argon2 clears its memory before it hands it back; a derivation that stopped in between
    // would leave its blocks here, so they are cleared now.
    if (slot_->lent != 0) secure_wipe(slot_->base, slot_->lent);
    slot_->lent = 0;
    slot_->busy.store(false, std::memory_order_release);
  }
  ArenaLease(const ArenaLease&) = delete;
  ArenaLease& operator=(const ArenaLease&) = delete;

  ArenaSlot* slot() const noexcept { return slot_; }

 private:
  ArenaSlot* slot_ = nullptr;
};

int lend_arena(std::uint8_t** memory, std::size_t bytes) {
  ArenaSlot* slot = t_lending;
  if (slot != nullptr && slot->lent == 0 && bytes <= slot->size) {
    slot->lent = bytes;
    *memory = slot->base;
  } else {
    *memory = static_cast<std::uint8_t*>(std::malloc(bytes));
  }
  return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void take_back_arena(std::uint8_t* memory, std::size_t) {
  ArenaSlot* slot = t_lending;
  if (slot != nullptr && slot->lent != 0 && memory == slot->base) {
    slot->lent = 0;  // already all zeros: Argon2 wiped it before handing it back
    return;
  }
  std::free(memory);
}

}  // namespace

void set_kdf_memory_kib_for_testing(std::uint32_t kib) noexcept {
  g_memory_kib.store(kib, std::memory_order_relaxed);
}

std::uint32_t kdf_memory_kib() noexcept {
  return g_memory_kib.load(std::memory_order_relaxed);
}

std::size_t kdf_arenas_mapped_for_testing() noexcept {
  return g_arenas_mapped.load(std::memory_order_relaxed);
}

bool kdf_arenas_hold_only_zeros_for_testing() noexcept {
  for (auto& s : g_arenas) {
    if (s.busy.exchange(true, std::memory_order_acquire)) continue;  // in use right now
    const bool zeros = std::all_of(s.base, s.base + s.size, [](std::uint8_t b) { return b == 0; });
    s.busy.store(false, std::memory_order_release);
    if (!zeros) return false;
  }
  return true;
}

Outcome<SecretBytes> derive_key(std::string_view password,
                                std::span<const std::uint8_t, kSaltSize> salt) {
  // The context's length field has 32 bits; argon2id_hash_raw refuses longer passwords the
  // same way before it builds its context.
  if (password.size() > ARGON2_MAX_PWD_LENGTH)
    return fail(texts::key_derivation_failed(argon2_error_message(ARGON2_PWD_TOO_LONG)));
  const std::uint32_t kib = kdf_memory_kib();
  SecretBytes key(kKeySize);

  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<std::uint32_t>(key.size());
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = kPasses;
  ctx.m_cost = kib;
  ctx.lanes = kLanes;
  ctx.threads = kLanes;
  ctx.version = ARGON2_VERSION_13;
  // No flag: the password is the caller's and stays as it is. libargon2 always overwrites its
  // working memory before handing it back; that is not a flag of the context.
  ctx.flags = ARGON2_DEFAULT_FLAGS;

  const ArenaLease lease(kib);
  if (lease.slot() != nullptr) {
    ctx.allocate_cbk = &lend_arena;
    ctx.free_cbk = &take_back_arena;
  }
  t_lending = lease.slot();
  const int rc = argon2_ctx(&ctx, Argon2_id);
  t_lending = nullptr;
  if (rc != ARGON2_OK) return fail(texts::key_derivation_failed(argon2_error_message(rc)));
  return key;
}

void warm_kdf_arena() noexcept {
  const ArenaLease lease(kdf_memory_kib());
  ArenaSlot* slot = lease.slot();
  if (slot == nullptr) return;
  // One write per page faults the page in. The kernel hands it over zeroed, so the zero
  // written changes nothing; volatile keeps the writes from being left out.
  volatile std::uint8_t* p = slot->base;
  for (std::size_t off = 0; off < slot->size; off += kPageBytes) p[off] = 0;
}

}  // namespace tolvasse
