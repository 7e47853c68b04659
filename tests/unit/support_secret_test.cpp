#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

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

}  // namespace
}  // namespace tolvasse
