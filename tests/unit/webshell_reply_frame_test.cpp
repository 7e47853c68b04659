#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "freed_blocks.hpp"
#include "support/secret.hpp"
#include "webshell/ipc_frame.hpp"

namespace webshell {
namespace {

using tolvasse::testing_support::FreedBlockWatch;
using tolvasse::testing_support::kSeesFreedBlocks;
using tolvasse::testing_support::pieces_of;

// A text of `size` bytes that no other block of the process holds by chance.
std::string opened_secret(std::size_t size) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  std::uint32_t x = 0x9e3779b9u ^ static_cast<std::uint32_t>(size);
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out += kLetters[(x >> 24) % (sizeof kLetters - 1)];
  }
  return out;
}

// An opened secret's reply is re-formed with its status in front while it is short; the
// buffer that held it before is wiped before it is freed, whatever room it had, on both
// sides of the small-string limit and of the size from which a reply goes in pieces (which
// is carried as it is, not re-formed).
TEST(ReplyFrame, NoReplyLeavesItsOldBufferUnwiped) {
  const std::size_t sizes[] = {15, 16, 57, 58, 59, 1000, 4094, 4095, 4096, 4097, 70000};
  for (const std::size_t size : sizes) {
    for (const bool spare_room : {false, true}) {
      const std::string row = std::to_string(size) + (spare_room ? " with spare room" : "");
      const std::string secret = opened_secret(size);
      const std::vector<std::string> watched = pieces_of(secret, 8);
      ReplyText reply{kReplyString, std::string(secret)};  // a buffer of exactly its size
      if (spare_room) reply.text.reserve(size + 100);
      const char* const before = reply.text.data();

      FreedBlockWatch watch(watched);
      const bool whole = put_status_in_front(reply);
      watch.close();

      EXPECT_EQ(whole, size < kShortReply) << row;
      EXPECT_EQ(reply.text, whole ? kReplyString + secret : secret) << row;
      if (!whole) {
        EXPECT_EQ(reply.text.data(), before) << row << ": a long reply is not copied";
      }
      if (kSeesFreedBlocks) {
        EXPECT_FALSE(watch.seen_any()) << row;
      }
      tolvasse::wipe_string(reply.text);
    }
  }
  if (!kSeesFreedBlocks) GTEST_SKIP() << "needs the sanitizers' allocator to see freed blocks";
}

}  // namespace
}  // namespace webshell
