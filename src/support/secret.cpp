#include "support/secret.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace tolvasse {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kSmallPage = 4096;

// The large blocks now mapped: the block's start, its mapping and the mapping's length. Only
// large blocks come here, and releasing one takes a system call anyway, so one lock and a
// short scan cost nothing that shows.
struct LargeBlock {
  std::uintptr_t start = 0;
  std::uintptr_t mapping = 0;
  std::size_t length = 0;
};
constinit std::mutex g_blocks_lock;
constinit std::array<LargeBlock, kLargeBlockSlots> g_blocks{};

// The header right in front of every large block, laid out as the C library lays out the
// header of a block it maps for itself: the distance from the mapping's start to the header,
// then the rest of the mapping's length with the "mapped" flag. So free() of a large block (a
// library that got it from operator new and hands it to free(), which works with the C
// library's own operator new) unmaps it whole, as it unmaps its own mapped blocks.
struct BlockHeader {
  std::size_t lead;
  std::size_t size_and_flags;
};
constexpr std::size_t kMappedFlag = 2;

BlockHeader header_for(const LargeBlock& b) noexcept {
  const std::size_t lead = b.start - sizeof(BlockHeader) - b.mapping;
  return {lead, (b.length - lead) | kMappedFlag};
}

// A large block starts 16 bytes to 4 KiB into a 2 MiB page: the heap's other blocks are
// ruled out by that, without the lock.
bool may_be_large_block(const void* p) noexcept {
  const auto offset = reinterpret_cast<std::uintptr_t>(p) & (kHugePage - 1);
  return offset >= sizeof(BlockHeader) && offset <= kLargeBlockAlignment;
}

}  // namespace

void* map_large_block(std::size_t n, std::size_t alignment) noexcept {
  if (n < kLargeBlock || n > SIZE_MAX / 4) return nullptr;
  alignment = std::max(alignment, sizeof(BlockHeader));
  if ((alignment & (alignment - 1)) != 0 || alignment > kLargeBlockAlignment) return nullptr;
  // The header lies right in front of the block, in the mapping's first page. The mapping is
  // whole 2 MiB pages, except that a block ending at most 4 KiB into its last 2 MiB page gets
  // one small page there instead: that page is faulted in once either way, and the small one
  // holds 2 MiB less.
  const std::size_t total = alignment + n;
  const std::size_t rest = total & (kHugePage - 1);
  const std::size_t length = rest == 0 || rest > kSmallPage
                                 ? (total + kHugePage - 1) & ~(kHugePage - 1)
                                 : (total + kSmallPage - 1) & ~(kSmallPage - 1);
  // Mapped one huge page longer than needed, then trimmed to the part from a 2 MiB boundary.
  void* p = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto mapped = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t mapping = (mapped + kHugePage - 1) & ~(kHugePage - 1);
  if (mapping > mapped) (void)::munmap(p, mapping - mapped);
  if (const std::uintptr_t tail = mapped + length + kHugePage - (mapping + length); tail > 0)
    (void)::munmap(reinterpret_cast<void*>(mapping + length), tail);
  // Advised before the header is written, so the first page faulted in is a huge one. Only
  // a hint; no other thread knows of the mapping yet, so it needs no lock.
  (void)::madvise(reinterpret_cast<void*>(mapping), length, MADV_HUGEPAGE);
  const LargeBlock block{mapping + alignment, mapping, length};
  const BlockHeader header = header_for(block);
  std::memcpy(reinterpret_cast<void*>(block.start - sizeof header), &header, sizeof header);
  {
    const std::lock_guard lock(g_blocks_lock);
    // A block freed with free() left its entry behind, and the kernel may hand its addresses
    // out again: an entry over this mapping is stale.
    for (auto& b : g_blocks)
      if (b.start != 0 && b.mapping < mapping + length && mapping < b.mapping + b.length) b = {};
    for (auto& b : g_blocks) {
      if (b.start != 0) continue;
      b = block;
      return reinterpret_cast<void*>(block.start);
    }
  }
  (void)::munmap(reinterpret_cast<void*>(mapping), length);
  return nullptr;
}

bool unmap_large_block(void* p) noexcept {
  if (!may_be_large_block(p)) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  LargeBlock block;
  {
    const std::lock_guard lock(g_blocks_lock);
    for (auto& b : g_blocks) {
      if (b.start != start) continue;
      // `p` is a live block, so the header in front of it can be read. One that no longer
      // matches the entry is the C library's: ours went by free() and its addresses were
      // mapped again.
      BlockHeader header;
      std::memcpy(&header, reinterpret_cast<const void*>(start - sizeof header), sizeof header);
      const BlockHeader ours = header_for(b);
      if (header.lead == ours.lead && header.size_and_flags == ours.size_and_flags) block = b;
      b = {};
      break;
    }
  }
  if (block.start == 0) return false;
  (void)::munmap(reinterpret_cast<void*>(block.mapping), block.length);
  return true;
}

bool is_large_block(const void* p) noexcept {
  if (!may_be_large_block(p)) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::lock_guard lock(g_blocks_lock);
  for (const auto& b : g_blocks)
    if (b.start == start) return true;
  return false;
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
