// The pieces every floor is built from: what no implementation of the same work can avoid,
// given the best allocation policy any implementation could use.
//
// - Fresh memory for each call (no buffer kept between calls), never filled by the program
//   before use (the kernel hands the pages over zeroed): small blocks from malloc, large ones
//   mapped for the call alone, either 2 MiB-aligned and advised for huge pages or in 4 KiB
//   pages. Each floor is measured both ways and the faster counts: huge pages usually win,
//   but on a virtual machine a huge page the host has never backed costs far more to fault in
//   than 512 small pages it has, so neither policy is a lower bound alone.
// - Argon2id from libargon2 itself, with the real cost, in an arena that stays mapped and
//   warm between calls (the program keeps one too).
// - One UTF-8 check with an ASCII fast path, one wipe with OPENSSL_cleanse.
// Nothing here needs the benchmark library (bench/frontend/unlock_floor.cpp uses it alone).
#pragma once

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sealing/kdf_seam.hpp"

namespace floor_support {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

enum class Pages { huge, small };

// Memory for one call, released when it goes.
class FreshBuffer {
 public:
  FreshBuffer(std::size_t n, Pages pages) : size_(n) {
    if (n < kHugePage || pages == Pages::small) {
      data_ = static_cast<std::uint8_t*>(std::malloc(n == 0 ? 1 : n));
      if (data_ == nullptr) std::abort();
      return;
    }
    mapped_ = (n + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, mapped_ + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const auto aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    if (const std::size_t tail = kHugePage - (aligned - start); tail > 0)
      ::munmap(reinterpret_cast<void*>(aligned + mapped_), tail);
    (void)::madvise(reinterpret_cast<void*>(aligned), mapped_, MADV_HUGEPAGE);
    data_ = reinterpret_cast<std::uint8_t*>(aligned);
  }
  ~FreshBuffer() {
    if (mapped_ != 0)
      ::munmap(data_, mapped_);
    else
      std::free(data_);
  }
  FreshBuffer(const FreshBuffer&) = delete;
  FreshBuffer& operator=(const FreshBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// libargon2 with the real cost, on memory that is mapped once and kept warm.
class WarmArgon2 {
 public:
  WarmArgon2() {
    const std::size_t n = std::size_t{tolvasse::kKdfMemoryKib} * 1024;
    void* p =
        ::mmap(nullptr, n + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    arena_ = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) &
                                             ~(kHugePage - 1));
    (void)::madvise(arena_, n, MADV_HUGEPAGE);
    std::memset(arena_, 0, n);
    instance() = this;
  }
  void key(std::string_view password, const std::uint8_t* salt, std::uint8_t* key) {
    argon2_context c{};
    c.out = key;
    c.outlen = 32;
    c.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    c.pwdlen = static_cast<std::uint32_t>(password.size());
    c.salt = const_cast<std::uint8_t*>(salt);
    c.saltlen = 32;
    c.t_cost = 1;
    c.m_cost = tolvasse::kKdfMemoryKib;
    c.lanes = c.threads = 1;
    c.version = ARGON2_VERSION_13;
    c.allocate_cbk = +[](std::uint8_t** m, std::size_t) {
      *m = instance()->arena_;
      return 0;
    };
    c.free_cbk = +[](std::uint8_t*, std::size_t) {};
    if (argon2_ctx(&c, Argon2_id) != ARGON2_OK) std::abort();
  }

 private:
  static WarmArgon2*& instance() {
    static WarmArgon2* one = nullptr;
    return one;
  }
  std::uint8_t* arena_ = nullptr;
};

// The floors' one kept arena; the first call maps and warms it, so make it before any clock runs.
inline WarmArgon2& warm_argon2() {
  static WarmArgon2 one;
  return one;
}

// AES-256-GCM, fetched once for the whole run so that no timed call pays for the lookup.
inline const EVP_CIPHER* gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Well-formed UTF-8, 32 bytes at a time while the text is ASCII (as the data URLs of
// pictures are).
inline bool utf8_ok(const std::uint8_t* s, std::size_t n) {
  const std::uint8_t* end = s + n;
  while (end - s >= 32) {
    std::uint64_t w[4];
    std::memcpy(w, s, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) break;
    s += 32;
  }
  while (s < end) {
    const std::uint8_t c = *s;
    if (c < 0x80) {
      ++s;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - s) < len) return false;
    for (std::size_t i = 1; i < len; ++i) {
      if ((s[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i] & 0x3f);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    s += len;
  }
  return true;
}

inline void wipe(void* p, std::size_t n) {
  OPENSSL_cleanse(p, n);
}

// Minor page faults of this process so far (each a page the kernel handed over).
inline long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

}  // namespace floor_support
