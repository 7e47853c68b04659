/*
 * Checks encrypt_secret and decrypt_secret as a pair: the size, "v1:" tag and '=' padding of
 * sealed text, that sealing one input twice gives different texts that both open, and each error
 * decrypt_secret returns. Each failure row sets the derivation memory cost through
 * ScopedKdfMemoryForTesting. At 1, derivation is refused with "Memory cost is too small", and at 8
 * it runs. Expected messages come from texts:: helpers, and one check ties the Base64 prefix to
 * literal words.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/command_texts.hpp"
#include "commands/veskel_commands.hpp"
#include "sealing/engine.hpp"
#include "sealing/envelope.hpp"
#include "sealing/failure_texts.hpp"
#include "sealing_test_support.hpp"

namespace tolvasse {
namespace {

using namespace testing_support;

SecretString secret(std::string_view s) {
  return SecretString(s);
}

// A sealed text of bytes that encrypt_secret (which seals text) would never produce.
std::string make_sealed_text_for(std::string_view bytes) {
  return make_sealed_text(derive_and_encrypt(bytes, "k").value());
}

class VeskelCommands : public ::testing::Test {
 protected:
  CheapKdf cheap;
};

TEST_F(VeskelCommands, SealedTextForms) {
  struct Case {
    std::string plaintext;
    std::size_t length;
    std::size_t padding;
  } cases[] = {{"", 83, 0}, {"a", 87, 2}, {"ab", 87, 1}, {"abc", 87, 0}, {"✓", 87, 0}};
  for (const auto& c : cases) {
    auto sealed = encrypt_secret(secret(c.plaintext), secret("river"));
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    const std::string& text = sealed.value();
    EXPECT_EQ(text.size(), c.length) << c.plaintext;
    EXPECT_EQ(text.substr(0, 3), "v1:");
    // For 87 characters ending "==", the last non-'=' is at index 84, and 87 - 84 = 3, which is
    // the padding plus one.
    EXPECT_EQ(text.size() - text.find_last_not_of('='), c.padding + 1) << text;
    EXPECT_EQ(decrypt_secret(text, secret("river")).value().view(), c.plaintext);
  }
  auto a = encrypt_secret(secret("same"), secret("k")).value();
  auto b = encrypt_secret(secret("same"), secret("k")).value();
  // Two seals of one plaintext under one key must differ, yet each still opens.
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt_secret(b, secret("k")).value().view(), "same");
  // The bare Base64 of a blob is untagged data and opens too.
  EXPECT_EQ(decrypt_secret(a.substr(3), secret("k")).value().view(), "same");
}

// Every failure of decrypt_secret. Rows run with a derivation that cannot succeed show that
// the check comes before any key is derived.
TEST_F(VeskelCommands, DecryptFailures) {
  const std::string one = encrypt_secret(secret("a"), secret("k")).value();      // ends "=="
  const std::string two = encrypt_secret(secret("ab"), secret("k")).value();     // ends "="
  const std::string three = encrypt_secret(secret("abc"), secret("k")).value();  // no "="
  const std::string body = one.substr(3);
  std::string with_newline = one;
  // Index 20 of the full text is index 17 of the Base64 body, which is where the error places byte
  // 10.
  with_newline.insert(20, "\n");
  std::string bits_one = one;  // 'B' sets a bit beyond the last whole byte
  // Before "==", only the top two bits of the last data symbol fall in the final byte, so 'B'
  // (value 1) sets a spare bit. In body indices that symbol is at 87 - 3 - 3 = 81, and for
  // bits_two it is at 87 - 2 - 3 = 82.
  bits_one[bits_one.size() - 3] = 'B';
  std::string bits_two = two;
  bits_two[bits_two.size() - 2] = 'B';
  const std::string not_utf8 = make_sealed_text_for("\xFF\xFE");

  const auto b64 = [](const std::string& decoder) { return texts::invalid_base64_format(decoder); };
  // Without the lowercase "v1:" tag the whole text is read as Base64, so ':' (58) at index 2
  // fails. A stray symbol makes 84 + 1 = 85 characters.
  struct Case {
    const char* name;
    std::string ciphertext, key;
    std::uint32_t kdf_kib;
    std::string expected;
  } cases[] = {
      {"tag v2", "v2:" + body, "k", 1, std::string(texts::kNewerVersion)},
      {"tag with an accented letter", "v\xC3\xA9:" + body, "k", 1,
       std::string(texts::kNewerVersion)},
      {"tag not UTF-8", "v\xFF:" + body, "k", 1, std::string(texts::kNewerVersion)},
      {"capital V", "V1:" + body, "k", 1, b64(texts::base64_invalid_symbol(58, 2))},
      {"line break", with_newline, "k", 1, b64(texts::base64_invalid_symbol(10, 17))},
      {"padding removed", one.substr(0, one.size() - 2), "k", 1,
       b64(std::string(texts::kBase64InvalidPadding))},
      {"one stray symbol", three + "A", "k", 1, b64(texts::base64_invalid_length(85))},
      {"bits after the last byte, two pads", bits_one, "k", 1,
       b64(texts::base64_invalid_last_symbol('B', 81))},
      {"bits after the last byte, one pad", bits_two, "k", 1,
       b64(texts::base64_invalid_last_symbol('B', 82))},
      {"empty", "", "k", 1, std::string(texts::kDataTooShort)},
      {"tag only", "v1:", "k", 1, std::string(texts::kDataTooShort)},
      {"derivation refused", one, "k", 1, texts::key_derivation_failed("Memory cost is too small")},
      {"wrong pass phrase", one, "K", 8, std::string(texts::kDecryptionFailed)},
      {"opened bytes not UTF-8", not_utf8, "k", 8, std::string(texts::kInvalidUtf8)},
  };
  for (const auto& c : cases) {
    ScopedKdfMemoryForTesting cost(c.kdf_kib);
    auto opened = decrypt_secret(c.ciphertext, secret(c.key));
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error(), c.expected) << c.name;
  }
  EXPECT_EQ(b64("Invalid padding"), "Invalid Base64 format: Invalid padding");

  ScopedKdfMemoryForTesting refused(1);
  EXPECT_EQ(encrypt_secret(secret("a"), secret("k")).error(),
            texts::key_derivation_failed("Memory cost is too small"));
}

}  // namespace
}  // namespace tolvasse
