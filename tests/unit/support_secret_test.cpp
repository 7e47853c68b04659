#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "support/secret.hpp"

namespace tolvasse {
namespace {

// The bytes of an object's storage after the object is gone: a secret must not be found there.
// The storage is our own byte array, so reading it after the object's lifetime is defined.
template <std::size_t N>
bool storage_holds(const unsigned char (&storage)[N], std::string_view needle) {
  return std::search(storage, storage + N, needle.begin(), needle.end()) != storage + N;
}

constexpr std::string_view kShort = "hunter2";  // fits the in-object buffer of std::string

TEST(SecretString, DestructionWipesTheInObjectBufferOfAShortSecret) {
  alignas(SecretString) unsigned char storage[sizeof(SecretString)];
  auto* s = new (storage) SecretString(kShort);
  ASSERT_EQ(s->view(), kShort);
  ASSERT_TRUE(storage_holds(storage, kShort));  // the bytes really live inside the object
  s->~SecretString();
  EXPECT_FALSE(storage_holds(storage, kShort));
}

TEST(SecretString, TakingAStringWipesWhatTheMovedFromStringKept) {
  alignas(std::string) unsigned char storage[sizeof(std::string)];
  auto* source = new (storage) std::string(kShort);
  ASSERT_TRUE(storage_holds(storage, kShort));
  SecretString secret(std::move(*source));
  EXPECT_EQ(secret.view(), kShort);
  EXPECT_TRUE(source->empty());
  source->~basic_string();
  EXPECT_FALSE(storage_holds(storage, kShort));
}

TEST(SecretString, MoveConstructionAndAssignmentWipeTheSource) {
  {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)];
    auto* source = new (storage) SecretString(kShort);
    SecretString target(std::move(*source));
    EXPECT_EQ(target.view(), kShort);
    EXPECT_TRUE(source->empty());
    source->~SecretString();
    EXPECT_FALSE(storage_holds(storage, kShort));
  }
  {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)];
    auto* source = new (storage) SecretString(kShort);
    SecretString target(std::string_view("an earlier value, long enough for the heap"));
    target = std::move(*source);
    EXPECT_EQ(target.view(), kShort);
    source->~SecretString();
    EXPECT_FALSE(storage_holds(storage, kShort));
  }
}

TEST(SecretString, WipeReachesBytesBeyondTheCurrentEnd) {
  // A string that once held a longer value keeps those bytes behind its end; wipe_string
  // must clear them as well, not only size() bytes.
  alignas(std::string) unsigned char storage[sizeof(std::string)];
  auto* s = new (storage) std::string(kShort);
  s->resize(2);  // "hu": the terminator lands on the "n", "ter2" stays behind it
  ASSERT_TRUE(storage_holds(storage, "ter2"));
  wipe_string(*s);
  EXPECT_TRUE(s->empty());
  EXPECT_FALSE(storage_holds(storage, "ter2"));
  s->~basic_string();
}

// The kernel's view of the mapping that starts at `p`: its length in KiB and its flags
// ("hg" where huge pages are advised), from /proc/self/smaps; length 0 when none starts there.
struct MappingInfo {
  std::size_t kib = 0;
  std::string flags;
};
MappingInfo mapping_at(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  std::ostringstream want;
  want << std::hex << reinterpret_cast<std::uintptr_t>(p) << '-';
  MappingInfo info;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind(want.str(), 0) == 0) {
      inside = true;
    } else if (inside && line.rfind("Size:", 0) == 0) {
      info.kib = std::strtoull(line.c_str() + 5, nullptr, 10);
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      info.flags = line.substr(8) + " ";
      break;
    }
  }
  return info;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(LargeBlock, IsMappedWholeAlignedAndAdvisedForHugePages) {
  struct Case {
    std::size_t bytes;
    std::size_t mapped;
  };
  for (const Case c : {Case{kLargeBlock, 2 * kMiB}, Case{kLargeBlock + 1, 4 * kMiB},
                       Case{16 * kMiB + 63, 18 * kMiB}, Case{64 * kMiB, 64 * kMiB}}) {
    SCOPED_TRACE(c.bytes);
    auto* p = static_cast<std::uint8_t*>(map_large_block(c.bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * kMiB), 0u);
    EXPECT_TRUE(is_large_block(p));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[c.bytes - 1], 0);
    p[0] = p[c.bytes - 1] = 0x5a;
    // One mapping of whole huge pages, advised from its first byte to its last.
    const MappingInfo info = mapping_at(p);
    EXPECT_EQ(info.kib, c.mapped / 1024);
    EXPECT_NE(info.flags.find(" hg "), std::string::npos) << info.flags;
    EXPECT_TRUE(unmap_large_block(p));
    EXPECT_FALSE(is_large_block(p));
    EXPECT_EQ(mapping_at(p).kib, 0u);  // the pages are gone with the block
  }
}

TEST(LargeBlock, OnlyItsOwnBlocksAreUnmapped) {
  EXPECT_EQ(map_large_block(kLargeBlock - 1), nullptr);
  EXPECT_FALSE(unmap_large_block(nullptr));
  void* heap = std::malloc(64);
  EXPECT_FALSE(unmap_large_block(heap));
  std::free(heap);
  // A 2 MiB-aligned pointer into a block is not a block: the block stays.
  auto* p = static_cast<std::uint8_t*>(map_large_block(4 * kMiB));
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(unmap_large_block(p + 2 * kMiB));
  EXPECT_FALSE(is_large_block(p + 2 * kMiB));
  EXPECT_EQ(mapping_at(p).kib, 4 * kMiB / 1024);
  EXPECT_TRUE(unmap_large_block(p));
  EXPECT_FALSE(unmap_large_block(p));  // released once
}

TEST(LargeBlock, RefusesRatherThanLosesTrackWhenEverySlotIsTaken) {
  // Nothing here is touched, so the mappings cost address space only.
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < kLargeBlockSlots + 1; ++i) {
    void* p = map_large_block(kLargeBlock);
    if (p == nullptr) break;
    blocks.push_back(p);
  }
  EXPECT_LE(blocks.size(), kLargeBlockSlots);  // other live blocks may hold a few slots
  EXPECT_GE(blocks.size(), kLargeBlockSlots - 8);
  for (void* p : blocks) EXPECT_TRUE(unmap_large_block(p));
  void* again = map_large_block(kLargeBlock);
  EXPECT_NE(again, nullptr);
  EXPECT_TRUE(unmap_large_block(again));
}

TEST(LargeBlock, SecretsOfThatSizeLiveInLargeBlocks) {
  if (!large_blocks_from_new()) GTEST_SKIP() << "AddressSanitizer keeps its own allocator";
  SecretString text;
  text.unsafe_mutable().reserve(16 * kMiB);
  EXPECT_TRUE(is_large_block(text.data()));
  FreshBytes blob(16 * kMiB + 60);
  EXPECT_TRUE(is_large_block(blob.data()));
  SecretBytes bytes(kLargeBlock);
  EXPECT_TRUE(is_large_block(bytes.data()));
  SecretString small(std::string(1000, 'x'));
  EXPECT_FALSE(is_large_block(small.data()));
}

TEST(SecretString, WipeOfALargeSecretReachesEveryByteOfItsBlock) {
  // Written whole, then shortened: the wipe must reach the bytes behind the end as well.
  SecretString secret;
  std::string& s = secret.unsafe_mutable();
  s.assign(16 * kMiB + 63, 'k');
  s.resize(100);
  const char* block = s.data();
  const std::size_t capacity = s.capacity();
  secret.wipe();
  ASSERT_EQ(secret.unsafe_mutable().data(), block);  // still the same block, now empty
  EXPECT_EQ(std::count(block, block + capacity, 'k'), 0);
}

}  // namespace
}  // namespace tolvasse
