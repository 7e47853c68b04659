// Raw libargon2 with the program's key-derivation cost, on warm memory: the floor that a
// derivation inside the program (an unlock, a `load_vault` from the page) is set against.
//
//   bench_kdf_raw [--reps N] [--warm-up N]
//
// Two ways of giving Argon2 its 16 MiB, each repeated N times after a few untimed warm-up
// runs, and the faster one is the floor:
//   hash_raw  argon2id_hash_raw as it is: the library mallocs and frees its memory per call,
//             and after the first calls the allocator hands back the same, already faulted
//             memory of its heap (4 KiB pages)
//   arena     argon2_ctx with a 2 MiB-aligned, huge-page-advised arena mapped once and kept
//             faulted in (fewer TLB misses where the kernel grants huge pages)
// Prints a table for people and, last, one line for programs:
//   kdf_raw {"reps":N,"hash_raw":{"best":..,"median":..,"max":..},"arena":{..},"best":..}
// (milliseconds, wall clock).
#include <argon2.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "sealing/kdf_seam.hpp"

namespace {

constexpr std::uint32_t kPasses = 1;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSaltBytes = 32;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::string_view kPassword = "correct horse battery";

struct Stats {
  double best, median, max;
};

Stats stats_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  const double median = n % 2 != 0 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  return {ms.front(), median, ms.back()};
}

double now_ms() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

void hash_raw(const std::uint8_t* salt, std::uint8_t* key) {
  const int rc = argon2id_hash_raw(kPasses, tolvasse::kKdfMemoryKib, kLanes, kPassword.data(),
                                   kPassword.size(), salt, kSaltBytes, key, kKeyBytes);
  if (rc != ARGON2_OK) {
    std::fprintf(stderr, "argon2id_hash_raw: %s\n", argon2_error_message(rc));
    std::exit(1);
  }
}

std::uint8_t* g_arena = nullptr;

void map_arena() {
  const std::size_t n = std::size_t{tolvasse::kKdfMemoryKib} * 1024;
  void* p =
      ::mmap(nullptr, n + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  g_arena = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) &
                                            ~(kHugePage - 1));
  (void)::madvise(g_arena, n, MADV_HUGEPAGE);
  std::memset(g_arena, 0, n);  // faulted in before anything is timed
}

void in_arena(const std::uint8_t* salt, std::uint8_t* key) {
  argon2_context c{};
  c.out = key;
  c.outlen = kKeyBytes;
  c.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(kPassword.data()));
  c.pwdlen = static_cast<std::uint32_t>(kPassword.size());
  c.salt = const_cast<std::uint8_t*>(salt);
  c.saltlen = kSaltBytes;
  c.t_cost = kPasses;
  c.m_cost = tolvasse::kKdfMemoryKib;
  c.lanes = c.threads = kLanes;
  c.version = ARGON2_VERSION_13;
  c.allocate_cbk = +[](std::uint8_t** m, std::size_t) -> int {
    *m = g_arena;
    return ARGON2_OK;
  };
  c.free_cbk = +[](std::uint8_t*, std::size_t) {};
  const int rc = argon2_ctx(&c, Argon2_id);
  if (rc != ARGON2_OK) {
    std::fprintf(stderr, "argon2_ctx: %s\n", argon2_error_message(rc));
    std::exit(1);
  }
}

int count_arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) {
      const int v = std::atoi(argv[i + 1]);
      return v > 0 ? v : fallback;
    }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = count_arg(argc, argv, "--reps", 20);
  const int warm_up = count_arg(argc, argv, "--warm-up", 3);
  std::uint8_t salt[kSaltBytes];
  for (std::size_t i = 0; i < kSaltBytes; ++i) salt[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::uint8_t key[kKeyBytes];
  std::uint8_t first[kKeyBytes];
  map_arena();

  using Fn = void (*)(const std::uint8_t*, std::uint8_t*);
  const Fn ways[2] = {&hash_raw, &in_arena};
  std::vector<double> ms[2];
  hash_raw(salt, first);
  for (int i = 0; i < warm_up; ++i)
    for (Fn f : ways) f(salt, key);
  // Alternated, so that neither way always runs on a machine the other has just warmed.
  for (int i = 0; i < reps; ++i)
    for (int w = 0; w < 2; ++w) {
      const double t0 = now_ms();
      ways[w](salt, key);
      ms[w].push_back(now_ms() - t0);
      if (std::memcmp(key, first, kKeyBytes) != 0) {
        std::fprintf(stderr, "the two ways derived different keys\n");
        return 1;
      }
    }

  const Stats raw = stats_of(ms[0]);
  const Stats arena = stats_of(ms[1]);
  const double best = std::min(raw.best, arena.best);
  std::printf("raw Argon2id (t=%u, m=%u KiB, p=%u, %zu-byte key), %d runs each, ms:\n", kPasses,
              tolvasse::kKdfMemoryKib, kLanes, kKeyBytes, reps);
  std::printf("  %-30s %8s %8s %8s\n", "", "best", "median", "max");
  std::printf("  %-30s %8.2f %8.2f %8.2f\n", "argon2id_hash_raw (heap)", raw.best, raw.median,
              raw.max);
  std::printf("  %-30s %8.2f %8.2f %8.2f\n", "argon2_ctx, kept huge arena", arena.best,
              arena.median, arena.max);
  std::printf(
      "kdf_raw {\"reps\":%d,\"hash_raw\":{\"best\":%.3f,\"median\":%.3f,\"max\":%.3f},"
      "\"arena\":{\"best\":%.3f,\"median\":%.3f,\"max\":%.3f},\"best\":%.3f}\n",
      reps, raw.best, raw.median, raw.max, arena.best, arena.median, arena.max, best);
  return 0;
}
