/*
 * Checks the engine's key derivation against libargon2 called directly, and checks the reusable
 * memory arena the engine derives in. Each test sets the memory cost with
 * ScopedKdfMemoryForTesting, compares engine_key's hex output with library_key's or with a pinned
 * answer, and then asks the seam whether every arena holds only zeros. The tests cover derivations
 * overlapping on two threads, one arena grown and reused across costs, an arena warmed on a
 * short-lived thread, and a cost one below the cheapest, which is refused.
 */
#include <argon2.h>
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "sealing/kdf.hpp"
#include "sealing/kdf_seam.hpp"
#include "sealing_test_support.hpp"

namespace tolvasse {
namespace {

using testing_support::to_hex;

struct Case {
  std::string password;
  std::vector<std::uint8_t> salt;
};

// libargon2 on its own allocation: what the engine's arena must reproduce.
std::string library_key(const Case& c, std::uint32_t kib) {
  std::vector<std::uint8_t> key(kKeySize);
  // Time cost 1 and parallelism 1, with only the memory cost passed in. The tests expect the
  // engine to give the same bytes for the same password, salt and cost.
  EXPECT_EQ(argon2id_hash_raw(1, kib, 1, c.password.data(), c.password.size(), c.salt.data(),
                              c.salt.size(), key.data(), key.size()),
            ARGON2_OK);
  return to_hex(key);
}

std::string engine_key(const Case& c) {
  auto key = derive_key(c.password, std::span<const std::uint8_t, kSaltSize>(c.salt.data(), 32));
  // A failure is folded into the returned string as "failed: " plus the error text. One equality
  // check then covers both a key and a refusal, as the last test relies on.
  return key.ok() ? to_hex({key.value().data(), key.value().size()}) : "failed: " + key.error();
}

TEST(SealingKdfArena, OverlappingDerivationsOnTwoThreadsGiveTheKnownAnswers) {
  ScopedKdfMemoryForTesting real(kKdfMemoryKib);
  const Case pinned{"correct horse", std::vector<std::uint8_t>(32, 0x07)};
  const Case other{"", std::vector<std::uint8_t>(32, 0xa5)};
  const std::string pinned_key = "19f005cd7f71f0df25c492bd3923020f74b4fe8e3c1fe2b2592e1e9bc7ef879d";
  // The library must give the pinned answer first. A later mismatch then lies with the engine and
  // not with the library build.
  ASSERT_EQ(library_key(pinned, kKdfMemoryKib), pinned_key);
  const std::string other_key = library_key(other, kKdfMemoryKib);

  // Both threads start each round together, so their derivations overlap in time.
  constexpr int kRounds = 4;
  std::vector<std::string> got[2];
  // Neither thread starts deriving until both have reached arrive_and_wait.
  std::latch start(2);
  auto run = [&](int who, const Case& c) {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) got[who].push_back(engine_key(c));
  };
  std::thread a(run, 0, std::cref(pinned));
  std::thread b(run, 1, std::cref(other));
  a.join();
  b.join();
  EXPECT_EQ(got[0], std::vector<std::string>(kRounds, pinned_key));
  EXPECT_EQ(got[1], std::vector<std::string>(kRounds, other_key));
  // Checked after both joins, when no derivation is still running on either thread.
  EXPECT_TRUE(kdf_arenas_hold_only_zeros_for_testing());
}

TEST(SealingKdfArena, KeptArenaHoldsOnlyZerosAfterEveryDerivation) {
  // The real cost and the cheapest one, growing and reusing the same arena.
  const std::uint32_t costs[] = {kKdfMemoryKib, kKdfCheapestMemoryKib, 64, kKdfMemoryKib};
  const Case c{"a password worth hiding", std::vector<std::uint8_t>(32, 0x3c)};
  for (const std::uint32_t kib : costs) {
    ScopedKdfMemoryForTesting cost(kib);
    EXPECT_EQ(engine_key(c), library_key(c, kib)) << kib << " KiB";
    EXPECT_TRUE(kdf_arenas_hold_only_zeros_for_testing()) << kib << " KiB";
  }
}

TEST(SealingKdfArena, WarmingOnAnotherThreadLeavesAnArenaTheNextDerivationUses) {
  ScopedKdfMemoryForTesting real(kKdfMemoryKib);
  std::thread(warm_kdf_arena).join();
  EXPECT_TRUE(kdf_arenas_hold_only_zeros_for_testing());
  const std::size_t mapped = kdf_arenas_mapped_for_testing();
  ASSERT_GE(mapped, 1u);

  const Case pinned{"correct horse", std::vector<std::uint8_t>(32, 0x07)};
  EXPECT_EQ(engine_key(pinned), "19f005cd7f71f0df25c492bd3923020f74b4fe8e3c1fe2b2592e1e9bc7ef879d");
  std::thread(warm_kdf_arena).join();  // a second warm-up finds the arena ready
  EXPECT_EQ(engine_key(pinned), "19f005cd7f71f0df25c492bd3923020f74b4fe8e3c1fe2b2592e1e9bc7ef879d");
  // Neither the second warm-up nor the two derivations map another arena.
  EXPECT_EQ(kdf_arenas_mapped_for_testing(), mapped);
  EXPECT_TRUE(kdf_arenas_hold_only_zeros_for_testing());
}

TEST(SealingKdfArena, RefusedDerivationLeavesTheArenaClear) {
  // One KiB below the cheapest cost, so the derivation is refused. The arena must still be all
  // zeros even though no key was produced.
  ScopedKdfMemoryForTesting too_small(kKdfCheapestMemoryKib - 1);
  const Case c{"pw", std::vector<std::uint8_t>(32, 0x01)};
  EXPECT_EQ(engine_key(c), "failed: Key derivation failed: Memory cost is too small");
  EXPECT_TRUE(kdf_arenas_hold_only_zeros_for_testing());
}

}  // namespace
}  // namespace tolvasse
