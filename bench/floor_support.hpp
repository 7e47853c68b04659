// The pieces every floor is built from: what no implementation of the same work can avoid,
// given the best allocation policy any implementation could use, and the summary that sets a
// measured path against its floor.
//
// - Fresh memory for each call (no buffer kept between calls), never filled by the program
//   before use (the kernel hands the pages over zeroed): small blocks from malloc, large ones
//   mapped for the call alone, either 2 MiB-aligned and advised for huge pages or in 4 KiB
//   pages. Each floor is measured both ways and the summary takes the faster: huge pages
//   usually win, but on a virtual machine a huge page the host has never backed costs far
//   more to fault in than 512 small pages it has, so neither policy is a lower bound alone.
// - Argon2id from libargon2 itself, with the real cost, in an arena that stays mapped and
//   warm between calls (the program keeps one too).
// - One UTF-8 check with an ASCII fast path, one wipe with OPENSSL_cleanse.
#pragma once

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// ASCII text of `n` bytes like the Base64 of a picture.
inline std::string text_of_size(std::size_t n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string t(n, '\0');
  for (std::size_t i = 0; i < n; ++i) t[i] = alphabet[(i * 7 + i / 64) % 64];
  return t;
}

// Collects the time of every repetition (real time, per call) and prints, per operation and
// size, min/median/max of the measured path and of its floor and the ratio of the medians.
// Benchmarks are named "<op>/path", "<op>/floor" (huge pages) and "<op>/floor-4k" (small
// pages), with the size as their argument; the floor shown is the one with the lower median
// ("h" or "4k" after it).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[r.run_name.function_name][r.run_name.args].push_back(r.GetAdjustedRealTime());
    std::vector<Run> shown;
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") shown.push_back(r);
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void summary(const std::vector<std::string>& ops, const std::vector<std::int64_t>& sizes,
               const char* path_name) const {
    std::printf(
        "\nratio = median %s / median floor (ms per call, real time, repetitions "
        "shuffled)\n",
        path_name);
    std::printf("%-6s %10s  %26s  %29s  %6s\n", "op", "bytes", "path min / median / max",
                "floor min / median / max", "ratio");
    for (const auto& op : ops) {
      for (const auto n : sizes) {
        const auto p = stats(op + "/path", n), huge = stats(op + "/floor", n),
                   small = stats(op + "/floor-4k", n);
        const bool small_wins =
            small.median > 0 && (huge.median == 0 || small.median < huge.median);
        const Stats& f = small_wins ? small : huge;
        if (p.median == 0 && f.median == 0) continue;  // filtered out of this run
        std::printf("%-6s %10lld  %8.2f %8.2f %8.2f  %8.2f %8.2f %8.2f %-2s  %6.2f\n", op.c_str(),
                    static_cast<long long>(n), p.min, p.median, p.max, f.min, f.median, f.max,
                    small_wins ? "4k" : "h", f.median > 0 ? p.median / f.median : 0.0);
      }
    }
  }

 private:
  struct Stats {
    double min = 0, median = 0, max = 0;
  };
  Stats stats(const std::string& name, std::int64_t n) const {
    Stats s;
    const auto by_name = times_.find(name);
    if (by_name == times_.end()) return s;
    const auto it = by_name->second.find(std::to_string(n));
    if (it == by_name->second.end() || it->second.empty()) return s;
    auto v = it->second;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
  }
  std::map<std::string, std::map<std::string, std::vector<double>>> times_;
};

// Shuffles the repetitions of all benchmarks together, so that a change of machine load
// during the run touches the measured path and its floor alike.
inline void initialize_interleaved(int* argc, char*** argv, std::vector<char*>& storage) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  storage.assign(*argv, *argv + *argc);
  storage.insert(storage.begin() + 1, interleave);
  *argc = static_cast<int>(storage.size());
  *argv = storage.data();
  benchmark::Initialize(argc, *argv);
}

using Benchmark = void (*)(benchmark::State&);

// Registers each benchmark once per size, timed per call in real time, as RatioReporter
// expects.
inline void register_per_size(std::initializer_list<std::pair<const char*, Benchmark>> benchmarks,
                              const std::vector<std::int64_t>& sizes, double min_time,
                              int repetitions) {
  for (const auto n : sizes)
    for (const auto& [name, fn] : benchmarks)
      benchmark::RegisterBenchmark(name, fn)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(min_time)
          ->UseRealTime()
          ->Repetitions(repetitions);
}

// Runs what is registered, repetitions shuffled, and prints the summary of `ops` over `sizes`.
// benchmark::Shutdown() is left to the caller, which may print more first.
inline void run_with_summary(int argc, char** argv, const std::vector<std::string>& ops,
                             const std::vector<std::int64_t>& sizes, const char* path_name) {
  static std::vector<char*> storage;  // the arguments Initialize saw, kept to the end of the run
  initialize_interleaved(&argc, &argv, storage);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary(ops, sizes, path_name);
}

}  // namespace floor_support
