// Sees what code frees: while a FreedBlockWatch is open, every heap block the process frees is
// searched, right before the allocator takes it back, for the texts the watch was given. The
// sanitizers' allocator calls its free hook with the block still whole and readable, so a text
// freed unwiped is seen at the free itself, whatever becomes of the block afterwards (no reuse
// of freed memory is relied on). Shared by the unit tests and the transport's fuzz target.
#pragma once

#include <string.h>  // memmem

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVASSE_SEES_FREED_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVASSE_SEES_FREED_BLOCKS 1
#endif
#endif

#ifdef TOLVASSE_SEES_FREED_BLOCKS
extern "C" {
// The sanitizers' allocator interface (declared here: not every compiler ships its header).
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace tolvasse::testing_support {

// Whether this build's allocator reports the blocks it frees (AddressSanitizer builds).
#ifdef TOLVASSE_SEES_FREED_BLOCKS
inline constexpr bool kSeesFreedBlocks = true;
#else
inline constexpr bool kSeesFreedBlocks = false;
#endif

// `text` as pieces of `size` bytes that cover it (the last one ends where the text ends), so a
// text wiped only in part is still seen; a text shorter than `size` gives none.
inline std::vector<std::string> pieces_of(std::string_view text, std::size_t size) {
  std::vector<std::string> out;
  if (size == 0 || text.size() < size) return out;
  for (std::size_t at = 0; at + size <= text.size(); at += size)
    out.emplace_back(text.substr(at, size));
  if (text.size() % size != 0) out.emplace_back(text.substr(text.size() - size));
  return out;
}

class FreedBlockWatch {
 public:
  // Opens the watch for the non-empty texts of `texts`, which must outlive it (as must every
  // other copy of them the caller keeps: a copy freed while the watch is open is seen too).
  // One watch at a time.
  explicit FreedBlockWatch(const std::vector<std::string>& texts)
      : texts_(texts), hits_(std::make_unique<std::atomic<bool>[]>(texts.size())) {
#ifdef TOLVASSE_SEES_FREED_BLOCKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    (void)installed;
#endif
    open_watch().store(this, std::memory_order_release);
  }
  FreedBlockWatch(const FreedBlockWatch&) = delete;
  FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;
  ~FreedBlockWatch() {
    close();
  }

  // Stops watching; what was seen stays readable.
  void close() noexcept {
    open_watch().store(nullptr, std::memory_order_release);
  }
  // Whether a block freed while the watch was open held texts[i].
  bool seen(std::size_t i) const noexcept {
    return hits_[i].load();
  }
  bool seen_any() const noexcept {
    for (std::size_t i = 0; i < texts_.size(); ++i)
      if (seen(i)) return true;
    return false;
  }

 private:
  static std::atomic<FreedBlockWatch*>& open_watch() noexcept {
    static std::atomic<FreedBlockWatch*> watch{nullptr};
    return watch;
  }
  static void on_malloc(const volatile void*, size_t) {}
  // Runs inside the allocator, so it allocates nothing. It searches with memmem, whose hook in
  // a fuzzer records only the text sought: a fuzzer learns nothing of other blocks' bytes here
  // (bytes it could copy into a text of its own and then find "freed unwiped").
  static void on_free(const volatile void* p) {
#ifdef TOLVASSE_SEES_FREED_BLOCKS
    FreedBlockWatch* w = open_watch().load(std::memory_order_acquire);
    if (w == nullptr || p == nullptr) return;
    const std::size_t size = __sanitizer_get_allocated_size(p);
    const void* block = const_cast<const void*>(p);
    for (std::size_t i = 0; i < w->texts_.size(); ++i) {
      const std::string& t = w->texts_[i];
      if (!t.empty() && memmem(block, size, t.data(), t.size()) != nullptr) w->hits_[i].store(true);
    }
#else
    (void)p;
#endif
  }

  const std::vector<std::string>& texts_;
  std::unique_ptr<std::atomic<bool>[]> hits_;
};

}  // namespace tolvasse::testing_support
