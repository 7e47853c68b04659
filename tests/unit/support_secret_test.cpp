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

#include "support/global_new.hpp"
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

// The start of the mapping a large block lies in: the 2 MiB boundary in front of it.
const void* mapping_of(const void* block) {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(block) & ~(2 * kMiB - 1));
}

TEST(LargeBlock, IsMappedFromA2MiBBoundaryInWholeHugePagesAndAdvised) {
  struct Case {
    std::size_t bytes;
    std::size_t alignment;
    std::size_t mapped;  // a block ending up to 4 KiB into a huge page gets a small page there
  };
  for (const Case c :
       {Case{kLargeBlock, 16, 2 * kMiB + 4096}, Case{kLargeBlock + 4081, 16, 4 * kMiB},
        Case{3 * kMiB, 16, 4 * kMiB}, Case{4 * kMiB - 16, 16, 4 * kMiB},
        Case{16 * kMiB + 63, 16, 16 * kMiB + 4096}, Case{64 * kMiB, 64, 64 * kMiB + 4096},
        Case{4 * kMiB, kLargeBlockAlignment, 4 * kMiB + 4096}}) {
    SCOPED_TRACE(c.bytes);
    auto* p = static_cast<std::uint8_t*>(map_large_block(c.bytes, c.alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * kMiB), c.alignment);
    EXPECT_TRUE(is_large_block(p));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[c.bytes - 1], 0);
    p[0] = p[c.bytes - 1] = 0x5a;
    // One mapping, advised from its first byte to its last.
    const MappingInfo info = mapping_at(mapping_of(p));
    EXPECT_EQ(info.kib, c.mapped / 1024);
    EXPECT_NE(info.flags.find(" hg "), std::string::npos) << info.flags;
    EXPECT_TRUE(unmap_large_block(p));
    EXPECT_FALSE(is_large_block(p));
    EXPECT_EQ(mapping_at(mapping_of(p)).kib, 0u);  // the pages are gone with the block
  }
  // Alignments a large block is not given.
  EXPECT_EQ(map_large_block(4 * kMiB, 2 * kLargeBlockAlignment), nullptr);
  EXPECT_EQ(map_large_block(4 * kMiB, 48), nullptr);
}

TEST(LargeBlock, OnlyItsOwnBlocksAreUnmapped) {
  EXPECT_EQ(map_large_block(kLargeBlock - 1), nullptr);
  EXPECT_FALSE(unmap_large_block(nullptr));
  void* heap = std::malloc(64);
  EXPECT_FALSE(unmap_large_block(heap));
  std::free(heap);
  // A pointer into a block as far from a 2 MiB boundary as a block's start is not a block:
  // the block stays.
  auto* p = static_cast<std::uint8_t*>(map_large_block(4 * kMiB));
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(unmap_large_block(p + 2 * kMiB));
  EXPECT_FALSE(is_large_block(p + 2 * kMiB));
  EXPECT_EQ(mapping_at(mapping_of(p)).kib, (4 * kMiB + 4096) / 1024);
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

// Every form of the process's operator new gives a block of that size a large block, and
// every form of delete releases it: other libraries call them all.
TEST(LargeBlock, EveryFormOfOperatorNewAndDeleteTakesPart) {
  if (!large_blocks_from_new()) GTEST_SKIP() << "AddressSanitizer keeps its own allocator";
  constexpr std::size_t n = 4 * kMiB;
  struct Form {
    const char* name;
    std::size_t alignment;
    void* (*make)();
    void (*release)(void*);
  };
  const Form forms[] = {
      {"new", 16, [] { return ::operator new(n); }, [](void* p) { ::operator delete(p); }},
      {"new sized delete", 16, [] { return ::operator new(n); },
       [](void* p) { ::operator delete(p, n); }},
      {"new[]", 16, [] { return ::operator new[](n); }, [](void* p) { ::operator delete[](p); }},
      {"new[] sized delete", 16, [] { return ::operator new[](n); },
       [](void* p) { ::operator delete[](p, n); }},
      {"nothrow", 16, [] { return ::operator new(n, std::nothrow); },
       [](void* p) { ::operator delete(p, std::nothrow); }},
      {"nothrow[]", 16, [] { return ::operator new[](n, std::nothrow); },
       [](void* p) { ::operator delete[](p, std::nothrow); }},
      {"aligned", 64, [] { return ::operator new (n, std::align_val_t{64}); },
       [](void* p) { ::operator delete (p, std::align_val_t{64}); }},
      {"aligned sized", 64, [] { return ::operator new (n, std::align_val_t{64}); },
       [](void* p) { ::operator delete (p, n, std::align_val_t{64}); }},
      {"aligned[]", 4096, [] { return ::operator new[](n, std::align_val_t{4096}); },
       [](void* p) { ::operator delete[](p, std::align_val_t{4096}); }},
      {"aligned[] sized", 4096, [] { return ::operator new[](n, std::align_val_t{4096}); },
       [](void* p) { ::operator delete[](p, n, std::align_val_t{4096}); }},
      {"aligned nothrow", 64, [] { return ::operator new (n, std::align_val_t{64}, std::nothrow); },
       [](void* p) { ::operator delete (p, std::align_val_t{64}, std::nothrow); }},
      {"aligned nothrow[]", 64,
       [] { return ::operator new[](n, std::align_val_t{64}, std::nothrow); },
       [](void* p) { ::operator delete[](p, std::align_val_t{64}, std::nothrow); }},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    void* p = f.make();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(is_large_block(p));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % f.alignment, 0u);
    static_cast<std::uint8_t*>(p)[n - 1] = 1;
    f.release(p);
    EXPECT_FALSE(is_large_block(p));
    EXPECT_EQ(mapping_at(mapping_of(p)).kib, 0u);
  }
  // Aligned further than a large block is, a block comes from the heap, aligned.
  void* p = ::operator new (n, std::align_val_t{2 * kMiB});
  EXPECT_FALSE(is_large_block(p));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * kMiB), 0u);
  ::operator delete (p, std::align_val_t{2 * kMiB});
}

// A library may hand a block it got from operator new to free() or realloc(), which works with
// the C library's own operator new: a large block is released whole, or moved with its bytes.
// (Called as a library built elsewhere calls them, out of the compiler's sight.)
void (*volatile foreign_free)(void*) = std::free;
void* (*volatile foreign_realloc)(void*, std::size_t) = std::realloc;

TEST(LargeBlock, FreeAndReallocTakeALargeBlock) {
  if (!large_blocks_from_new()) GTEST_SKIP() << "AddressSanitizer keeps its own allocator";
  auto* p = static_cast<std::uint8_t*>(::operator new(16 * kMiB + 63));
  ASSERT_TRUE(is_large_block(p));
  const void* mapping = mapping_of(p);
  std::memset(p, 'x', 16 * kMiB + 63);
  foreign_free(p);
  EXPECT_EQ(mapping_at(mapping).kib, 0u);

  auto* q = static_cast<std::uint8_t*>(::operator new(3 * kMiB));
  ASSERT_TRUE(is_large_block(q));
  q[0] = 'a';
  q[3 * kMiB - 1] = 'z';
  auto* moved = static_cast<std::uint8_t*>(foreign_realloc(q, 9 * kMiB));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved[0], 'a');
  EXPECT_EQ(moved[3 * kMiB - 1], 'z');
  moved[9 * kMiB - 1] = 1;
  // The C library's block now, wherever it lies: not the program's to unmap.
  EXPECT_FALSE(unmap_large_block(moved));
  foreign_free(moved);
  // The entries those blocks left behind mislead no later block, however many go that way:
  // more blocks than there are slots, each released by free(), and each one after them still
  // a large block. (Left untouched, they cost address space, not memory.)
  for (std::size_t i = 0; i < kLargeBlockSlots + 8; ++i) {
    void* again = ::operator new(16 * kMiB + 63);
    ASSERT_TRUE(is_large_block(again)) << "block " << i;
    foreign_free(again);
  }
  void* again = ::operator new(16 * kMiB + 63);
  EXPECT_TRUE(is_large_block(again));
  EXPECT_TRUE(unmap_large_block(again));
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
