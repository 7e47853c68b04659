#include "support/secret.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

// AddressSanitizer's allocator has to see every block it checks, and its leak checker finds
// pointers only in the blocks it knows: there operator new stays its own.
#if defined(__SANITIZE_ADDRESS__)
#define TOLVASSE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVASSE_ASAN 1
#endif
#endif

namespace tolvasse {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The large blocks now mapped, by start and length. Only large blocks come here, and releasing
// one takes a system call anyway, so one lock and a short scan cost nothing that shows.
struct LargeBlock {
  std::uintptr_t start = 0;
  std::size_t length = 0;
};
constinit std::mutex g_blocks_lock;
constinit std::array<LargeBlock, kLargeBlockSlots> g_blocks{};

bool huge_aligned(const void* p) noexcept {
  return (reinterpret_cast<std::uintptr_t>(p) & (kHugePage - 1)) == 0;
}

}  // namespace

void* map_large_block(std::size_t n) noexcept {
  if (n < kLargeBlock || n > SIZE_MAX / 2) return nullptr;
  const std::size_t length = (n + kHugePage - 1) & ~(kHugePage - 1);
  // Mapped one huge page longer than needed, then trimmed to the 2 MiB-aligned part.
  void* p = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto mapped = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (mapped + kHugePage - 1) & ~(kHugePage - 1);
  if (start > mapped) (void)::munmap(p, start - mapped);
  if (const std::uintptr_t tail = mapped + length + kHugePage - (start + length); tail > 0)
    (void)::munmap(reinterpret_cast<void*>(start + length), tail);
  {
    const std::lock_guard lock(g_blocks_lock);
    for (auto& b : g_blocks) {
      if (b.start != 0) continue;
      b = {start, length};
      (void)::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);  // only a hint
      return reinterpret_cast<void*>(start);
    }
  }
  (void)::munmap(reinterpret_cast<void*>(start), length);
  return nullptr;
}

bool unmap_large_block(void* p) noexcept {
  if (p == nullptr || !huge_aligned(p)) return false;  // the heap's blocks, without the lock
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  std::size_t length = 0;
  {
    const std::lock_guard lock(g_blocks_lock);
    for (auto& b : g_blocks)
      if (b.start == start) {
        length = b.length;
        b = {};
        break;
      }
  }
  if (length == 0) return false;
  (void)::munmap(p, length);
  return true;
}

bool is_large_block(const void* p) noexcept {
  if (p == nullptr || !huge_aligned(p)) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::lock_guard lock(g_blocks_lock);
  for (const auto& b : g_blocks)
    if (b.start == start) return true;
  return false;
}

bool large_blocks_from_new() noexcept {
#ifdef TOLVASSE_ASAN
  return false;
#else
  return true;
#endif
}

void prefer_huge_pages(void* p, std::size_t n) noexcept {
  constexpr std::uintptr_t kHuge = kHugePage;
  if (p == nullptr || n < 4 * kHuge || is_large_block(p)) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

void wipe_string(std::string& s) noexcept {
  // Growing to the capacity never reallocates, and it brings every byte of the buffer (the
  // in-object one of a short string included) inside size(), so the wipe reaches bytes that
  // an earlier, longer value left behind the current end.
  s.resize(s.capacity());
  secure_wipe(s.data(), s.size());
  s.clear();
}

SecretString::SecretString(std::string&& s) noexcept : value_(std::move(s)) {
  wipe_string(s);
}

SecretString::SecretString(std::string_view s) : value_(s) {}

SecretString::SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) {
  wipe_string(other.value_);
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe_string(value_);
    value_ = std::move(other.value_);
    wipe_string(other.value_);
  }
  return *this;
}

SecretString::~SecretString() {
  wipe_string(value_);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : value_(std::move(other.value_)) {
  other.wipe();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = std::move(other.value_);
    other.wipe();
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  wipe();
}

void SecretBytes::shrink_to(std::size_t n) noexcept {
  if (n < value_.size()) value_.resize(n);
}

void SecretBytes::wipe() noexcept {
  value_.resize(value_.capacity());
  secure_wipe(value_.data(), value_.size());
  value_.clear();
}

}  // namespace tolvasse

#ifndef TOLVASSE_ASAN
// The program's allocation: large blocks as above, everything else from the heap, as the
// standard library's own operator new does. The standard library's array and nothrow forms
// call these.
void* operator new(std::size_t n) {
  if (n >= tolvasse::kLargeBlock)
    if (void* p = tolvasse::map_large_block(n)) return p;
  for (;;) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* p) noexcept {
  if (!tolvasse::unmap_large_block(p)) std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  ::operator delete(p);
}
#endif
