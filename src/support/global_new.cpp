// The global operator new and delete of the whole process: every C++ library in it allocates
// here (support/global_new.hpp says what that means for them).
#include "support/global_new.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "support/secret.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TOLVASSE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVASSE_ASAN 1
#endif
#endif

namespace tolvasse {

bool large_blocks_from_new() noexcept {
#ifdef TOLVASSE_ASAN
  return false;
#else
  return true;
#endif
}

}  // namespace tolvasse

#ifndef TOLVASSE_ASAN
namespace {

// Large blocks as support/secret.hpp maps them, everything else from the C library's heap, as
// the standard library's own operator new does: on failure the new-handler runs and the
// allocation is tried again, or std::bad_alloc when there is none.
void* allocate(std::size_t n, std::size_t alignment) {
  if (n >= tolvasse::kLargeBlock)
    if (void* p = tolvasse::map_large_block(n, alignment)) return p;
  if (n == 0) n = 1;
  for (;;) {
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t))
      p = std::malloc(n);
    else if (::posix_memalign(&p, alignment, n) != 0)
      p = nullptr;
    if (p != nullptr) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_nothrow(std::size_t n, std::size_t alignment) noexcept {
  try {
    return allocate(n, alignment);
  } catch (...) {
    return nullptr;
  }
}

void release(void* p) noexcept {
  if (!tolvasse::unmap_large_block(p)) std::free(p);
}

constexpr std::size_t kDefault = alignof(std::max_align_t);

std::size_t value(std::align_val_t a) {
  return static_cast<std::size_t>(a);
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n, kDefault);
}
void* operator new[](std::size_t n) {
  return allocate(n, kDefault);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, kDefault);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, kDefault);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, value(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, value(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, value(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, value(a));
}

void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
#endif
