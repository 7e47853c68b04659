// Test-only control of the key-derivation cost, and a look into the kept derivation arenas.
//
// Every seal and open of the program runs Argon2id with 16384 KiB of memory; a test that
// seals a few hundred times, or a fuzz target that opens thousands of inputs a second, cannot
// afford that. These functions change only the memory cost (passes, lanes, output and version
// stay); the program itself never calls them. The real cost is pinned by a known-answer test.
//
//   set_kdf_memory_kib_for_testing(8);        // the cheapest cost Argon2 accepts (8 KiB)
//   ScopedKdfMemoryForTesting real(kKdfMemoryKib);   // back to the real cost in one scope
//
// A value below 8 makes every derivation fail with "Key derivation failed: Memory cost is too
// small", which is how tests reach that failure. Process-wide; set it before threads start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvasse {

// The memory cost the program uses: 16384 KiB (16 MiB).
inline constexpr std::uint32_t kKdfMemoryKib = 16384;
// The cheapest memory cost Argon2 accepts with one lane.
inline constexpr std::uint32_t kKdfCheapestMemoryKib = 8;

// Sets the Argon2id memory cost, in KiB, for every later seal and open in this process.
void set_kdf_memory_kib_for_testing(std::uint32_t kib) noexcept;
// The memory cost in force.
std::uint32_t kdf_memory_kib() noexcept;

// How many derivation arenas this process has mapped so far (a kept arena is mapped once).
std::size_t kdf_arenas_mapped_for_testing() noexcept;
// True when every derivation arena not in use right now holds only zero bytes.
bool kdf_arenas_hold_only_zeros_for_testing() noexcept;

// Sets the memory cost for one scope and puts the previous one back at its end.
class ScopedKdfMemoryForTesting {
 public:
  explicit ScopedKdfMemoryForTesting(std::uint32_t kib) noexcept : previous_(kdf_memory_kib()) {
    set_kdf_memory_kib_for_testing(kib);
  }
  ~ScopedKdfMemoryForTesting() { set_kdf_memory_kib_for_testing(previous_); }
  ScopedKdfMemoryForTesting(const ScopedKdfMemoryForTesting&) = delete;
  ScopedKdfMemoryForTesting& operator=(const ScopedKdfMemoryForTesting&) = delete;

 private:
  std::uint32_t previous_;
};

}  // namespace tolvasse
