// Self-wiping holders for passwords, pass phrases, note content and opened text.
//
// Every byte a secret ever occupied inside one of these objects is overwritten with
// OPENSSL_cleanse (which the optimiser may not remove) before the memory is released,
// including the in-object buffer of small strings: a std::string of up to 15 bytes keeps
// its characters inside the object itself, so wiping "the heap block" is not enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvasse {

// Large blocks: a block of kLargeBlock bytes or more gets a mapping of its own that starts on
// a 2 MiB boundary and is advised for huge pages over its whole length, so the kernel can hand
// it over as 2 MiB pages from its first byte to its last. A large space is written once into
// fresh memory, and faulting it in as a few huge pages instead of thousands of 4 KiB ones
// saves most of the time the kernel spends handing out those pages. The block lies 16 bytes
// (or its alignment) into its mapping, behind a header like the one the C library puts in
// front of the blocks it maps, so free() and realloc() take one too. The mapping is rounded up
// to whole 2 MiB pages, or to a 4 KiB page where the block ends at most 4 KiB into its last
// 2 MiB page (the one page faulted in there is then a small one). The mapping goes when the
// block is released, so nothing of a wiped secret outlives it in the process.
//
// operator new gives every C++ allocation of that size such a block (support/global_new.hpp),
// which covers the buffers of the engine, the commands and the transport, most of them
// std::string, and those of every other C++ library in the process too.
inline constexpr std::size_t kLargeBlock = std::size_t{2} << 20;
// How many large blocks may be live at once; beyond that, blocks come from the heap.
inline constexpr std::size_t kLargeBlockSlots = 256;
// The largest alignment a large block is given; a block asked to be aligned further comes from
// the heap.
inline constexpr std::size_t kLargeBlockAlignment = 4096;

// A large block of at least `n` bytes (n >= kLargeBlock) aligned to `alignment` (a power of
// two; less than 16 counts as 16), its bytes zero until written; null when `n` is smaller, the
// alignment is not one a large block is given, the system refuses the mapping, or kLargeBlockSlots
// are in use.
void* map_large_block(std::size_t n, std::size_t alignment = 16) noexcept;
// Unmaps a block from map_large_block and returns true; false, doing nothing, for any other
// pointer (null, the heap's, a pointer into a large block, a block released by free()).
bool unmap_large_block(void* p) noexcept;
// True while `p` is the start of a block from map_large_block (and was not released by free()).
bool is_large_block(const void* p) noexcept;

// Asks the kernel to back the 2 MiB-aligned interior of a block [p, p+n) that did not come
// from map_large_block with huge pages when it is first touched. Only a hint; blocks under
// 8 MiB and large blocks (advised whole when mapped) are left alone.
void prefer_huge_pages(void* p, std::size_t n) noexcept;

// An allocator whose elements start out uninitialised (the kernel hands fresh pages over
// zeroed; filling them with zeros first would be one more pass over the whole block) and whose
// large blocks prefer huge pages (see above). For buffers that are written whole right after
// they are sized, as a cipher's output is.
template <class T>
struct FreshAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = FreshAllocator<U>;
  };
  FreshAllocator() = default;
  template <class U>
  FreshAllocator(const FreshAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    T* p = std::allocator<T>::allocate(n);
    prefer_huge_pages(p, n * sizeof(T));
    return p;
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// Bytes that `resize` leaves as they are: the caller writes every byte it sizes.
using FreshBytes = std::vector<std::uint8_t, FreshAllocator<std::uint8_t>>;

// Overwrites [p, p+n) with zeros in a way the compiler must keep.
void secure_wipe(void* p, std::size_t n) noexcept;

// Wipes every byte of a std::string's current buffer (its capacity, not only its size),
// then empties it. Safe for small strings held inside the object.
void wipe_string(std::string& s) noexcept;

// A text secret. Owns its bytes; wipes them on destruction, on assignment and on move
// (the moved-from object's buffer is wiped too, so no stray copy survives a move).
class SecretString {
 public:
  SecretString() = default;
  // Takes the bytes of `s` and wipes what `s` kept (its small-string buffer after the move).
  explicit SecretString(std::string&& s) noexcept;
  explicit SecretString(std::string_view s);
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString();

  std::string_view view() const noexcept { return value_; }
  const char* data() const noexcept { return value_.data(); }
  std::size_t size() const noexcept { return value_.size(); }
  bool empty() const noexcept { return value_.empty(); }
  // Mutable access for code that fills the secret in place (e.g. a decoder). Callers must
  // not let the string reallocate without wiping the old block: use reserve first.
  std::string& unsafe_mutable() noexcept { return value_; }
  void wipe() noexcept { wipe_string(value_); }

 private:
  std::string value_;
};

// A byte secret (derived keys, opened bytes, the seal's intermediate buffer).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : value_(n) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() noexcept { return value_.data(); }
  const std::uint8_t* data() const noexcept { return value_.data(); }
  std::size_t size() const noexcept { return value_.size(); }
  // Shrinks the logical size (bytes beyond it stay owned and are wiped on release).
  void shrink_to(std::size_t n) noexcept;
  void wipe() noexcept;

 private:
  std::vector<std::uint8_t> value_;
};

}  // namespace tolvasse
