/*
 * Tests the sealing engine against independent computations: Argon2id keys made directly with
 * libargon2, and AES-256-GCM blobs built with OpenSSL as a 32-byte salt, a 12-byte nonce, then the
 * ciphertext and a 16-byte tag. The tests check that every seal gets a fresh salt and nonce and
 * that any flipped bit fails. They also pin the exact failure texts and which check comes first,
 * both readers of stored bytes with and without a version tag, and how split_version_tag finds the
 * tag. Most tests lower the derivation memory; the known-answer tests use the real cost.
 */
#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <span>
#include <string>
#include <vector>

#include "sealing/engine.hpp"
#include "sealing/envelope.hpp"
#include "sealing/failure_texts.hpp"
#include "sealing/kdf_seam.hpp"
#include "sealing_test_support.hpp"

namespace tolvasse {
namespace {

using testing_support::bytes_of;
using testing_support::CheapKdf;
using testing_support::from_hex;
using testing_support::to_hex;

// A fixed salt and nonce make the hand-built blobs reproducible. Their sizes match the blob
// layout.
const std::vector<std::uint8_t> kSalt07(32, 0x07);
const std::vector<std::uint8_t> kNonce(12, 0x0b);

// AES-256-GCM straight from OpenSSL, no associated data: what a blob holds after the salt
// and nonce.
std::vector<std::uint8_t> gcm_seal(const std::vector<std::uint8_t>& key,
                                   const std::vector<std::uint8_t>& nonce, std::string_view text) {
  // Room for the ciphertext, which is as long as the text, plus the 16-byte tag written right
  // after it.
  std::vector<std::uint8_t> out(text.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
  EXPECT_EQ(
      EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const std::uint8_t*>(text.data()),
                        static_cast<int>(text.size())),
      1);
  // GCM adds no bytes at Final, so n is just reused. The tag is fetched separately into the last
  // 16 bytes.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &n), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + text.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Salt, nonce, ciphertext and tag, in that order. For "flip" that is 32 + 12 + 4 + 16 = 64 bytes.
std::vector<std::uint8_t> hand_built_blob(const std::vector<std::uint8_t>& key,
                                          std::string_view text) {
  std::vector<std::uint8_t> blob = kSalt07;
  blob.insert(blob.end(), kNonce.begin(), kNonce.end());
  const auto sealed = gcm_seal(key, kNonce, text);
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

// Argon2id at the cheapest memory cost, computed here rather than by the engine.
std::vector<std::uint8_t> cheap_key(std::string_view password) {
  std::vector<std::uint8_t> key(32);
  // One pass, cheapest memory, one lane, fixed salt, 32-byte output. Blobs sealed with this key
  // open through derive_and_decrypt under CheapKdf, which shows the engine derives with the same
  // values.
  EXPECT_EQ(argon2id_hash_raw(1, kKdfCheapestMemoryKib, 1, password.data(), password.size(),
                              kSalt07.data(), kSalt07.size(), key.data(), key.size()),
            ARGON2_OK);
  return key;
}

std::string string_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> with_prefix(std::string_view prefix, std::span<const std::uint8_t> blob) {
  std::vector<std::uint8_t> out = bytes_of(prefix);
  out.insert(out.end(), blob.begin(), blob.end());
  return out;
}

TEST(SealingKdf, RealParametersGiveTheKnownAnswer) {
  ScopedKdfMemoryForTesting real(kKdfMemoryKib);
  // With the real memory cost and the fixed salt, the derived key must equal this hex, which pins
  // every derivation parameter.
  auto key = derive_key("correct horse", std::span<const std::uint8_t, 32>(kSalt07.data(), 32));
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(to_hex({key.value().data(), key.value().size()}),
            "19f005cd7f71f0df25c492bd3923020f74b4fe8e3c1fe2b2592e1e9bc7ef879d");
}

TEST(SealingEngine, HandBuiltBlobOpensUnderTheRealKey) {
  ScopedKdfMemoryForTesting real(kKdfMemoryKib);
  // The key from the known-answer test seals a blob by hand, so the engine's derivation and
  // OpenSSL's GCM must agree for it to open.
  const auto key = from_hex("19f005cd7f71f0df25c492bd3923020f74b4fe8e3c1fe2b2592e1e9bc7ef879d");
  const std::string text = "sealed by hand ✓";
  auto opened = derive_and_decrypt(hand_built_blob(key, text), "correct horse");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().view(), text);
}

TEST(SealingEngine, EveryFlippedBitFailsTheOpen) {
  CheapKdf cheap;
  const std::string text = "flip";
  const auto blob = hand_built_blob(cheap_key("pw"), text);
  ASSERT_EQ(derive_and_decrypt(blob, "pw").value().view(), text);
  // Flips each of the 512 bits of the 64-byte blob in turn. Salt bits change the key and the other
  // bits break the tag check, yet every one gives the same failure text.
  for (std::size_t bit = 0; bit < blob.size() * 8; ++bit) {
    auto damaged = blob;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto opened = derive_and_decrypt(damaged, "pw");
    ASSERT_FALSE(opened.ok()) << "bit " << bit;
    ASSERT_EQ(opened.error(), texts::kDecryptionFailed) << "bit " << bit;
  }
}

TEST(SealingEngine, SealsThatOpen) {
  CheapKdf cheap;
  struct Case {
    std::string text, password;
  } cases[] = {
      {"", "pw"},
      {"[]", ""},  // an empty password is a password
      {"日记 ✓ \x01 mixed", "pässwörd"},
      {std::string(100000, 'a') + "é", "long"},
      // Opened text is checked in 64 KiB pieces: characters across the cut.
      {std::string(65535, 'a') + "日记", "cut"},
      {std::string(65534, 'a') + "\xF0\x9F\x98\x80" + std::string(70000, 'b'), "cut"},
  };
  for (const auto& c : cases) {
    auto blob = derive_and_encrypt(c.text, c.password);
    ASSERT_TRUE(blob.ok()) << blob.error();
    // Each blob is 60 bytes longer than its text (32 salt + 12 nonce + 16 tag); for example, "[]"
    // seals to 62 bytes.
    EXPECT_EQ(blob.value().size(), c.text.size() + 60);
    auto opened = derive_and_decrypt(blob.value(), c.password);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value().view(), c.text);
  }
}

TEST(SealingEngine, EverySealIsFresh) {
  CheapKdf cheap;
  auto a = derive_and_encrypt("same", "pw");
  auto b = derive_and_encrypt("same", "pw");
  EXPECT_NE(a.value(), b.value());
  // Salt and nonce both differ.
  EXPECT_NE(std::vector(a.value().begin(), a.value().begin() + 32),
            std::vector(b.value().begin(), b.value().begin() + 32));
  EXPECT_NE(std::vector(a.value().begin() + 32, a.value().begin() + 44),
            std::vector(b.value().begin() + 32, b.value().begin() + 44));
  EXPECT_EQ(derive_and_decrypt(b.value(), "pw").value().view(), "same");
}

// Every failure text of the engine, reached through the reader of stored bytes. A row run
// with a derivation that cannot succeed proves that the check comes before any derivation.
TEST(SealingEngine, FailureTexts) {
  CheapKdf cheap;
  const auto good = derive_and_encrypt("[]", "pw").value();
  const auto not_utf8 = hand_built_blob(cheap_key("pw"), "ok \xC3\x28 no");
  const auto not_utf8_at_cut =
      hand_built_blob(cheap_key("pw"), std::string(65535, 'a') + "\xE6\x97" + "x");
  const auto not_utf8_after_cut =
      hand_built_blob(cheap_key("pw"), std::string(65536, 'a') + "\x97" + "x");
  // Bytes 0 and 4 make the blob start "v", three salt bytes, ":". The first ':' falls within the
  // bytes the tag rule reads, so this looks like a tag that is not "v1".
  std::vector<std::uint8_t> v_salt(good.begin(), good.end());  // a blob whose salt reads as a tag
  v_salt[0] = 'v';
  v_salt[4] = ':';
  // Here the blob starts "v1:", so it is read as tagged. The payload then starts three bytes into
  // the salt, and decryption fails.
  std::vector<std::uint8_t> v1_salt(good.begin(), good.end());
  v1_salt[0] = 'v';
  v1_salt[1] = '1';
  v1_salt[2] = ':';

  const std::string kdf_refused = texts::key_derivation_failed("Memory cost is too small");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::string password;
    // A cost of 1 KiB makes derivation refuse. A row at 1 that expects any other text therefore
    // shows its check ran before derivation; rows at 8 get far enough to decrypt.
    std::uint32_t kdf_kib;
    std::string expected;
  } cases[] = {
      {"empty data", {}, "pw", 1, std::string(texts::kDataTooShort)},
      {"tag and 43 bytes", with_prefix("v1:", std::vector<std::uint8_t>(43, 1)), "pw", 1,
       std::string(texts::kDataTooShort)},
      {"43 untagged bytes", std::vector<std::uint8_t>(43, 1), "pw", 1,
       std::string(texts::kDataTooShort)},
      {"derivation refused", with_prefix("v1:", good), "pw", 1, kdf_refused},
      {"44 bytes", std::vector<std::uint8_t>(44, 1), "pw", 8,
       std::string(texts::kDecryptionFailed)},
      {"59 bytes", with_prefix("v1:", std::vector<std::uint8_t>(59, 1)), "pw", 8,
       std::string(texts::kDecryptionFailed)},
      {"wrong password", with_prefix("v1:", good), "pw ", 8, std::string(texts::kDecryptionFailed)},
      {"capital V", with_prefix("V1:", good), "pw", 8, std::string(texts::kDecryptionFailed)},
      {"legacy_v1 written out", with_prefix("legacy_v1:", good), "pw", 8,
       std::string(texts::kDecryptionFailed)},
      {"first ':' at byte 10", with_prefix("v123456789:", good), "pw", 8,
       std::string(texts::kDecryptionFailed)},
      {"salt reads as tag v1", v1_salt, "pw", 8, std::string(texts::kDecryptionFailed)},
      {"opened bytes not UTF-8", not_utf8, "pw", 8, std::string(texts::kInvalidUtf8)},
      {"character cut short across 64 KiB", not_utf8_at_cut, "pw", 8,
       std::string(texts::kInvalidUtf8)},
      {"stray continuation after 64 KiB", not_utf8_after_cut, "pw", 8,
       std::string(texts::kInvalidUtf8)},
      {"tag v2", with_prefix("v2:", good), "pw", 1, std::string(texts::kNewerVersion)},
      {"tag v", with_prefix("v:", good), "pw", 1, std::string(texts::kNewerVersion)},
      {"tag v10", with_prefix("v10:", good), "pw", 1, std::string(texts::kNewerVersion)},
      {"tag not UTF-8", with_prefix("v\xFF:", good), "pw", 1, std::string(texts::kNewerVersion)},
      {"salt reads as another tag", v_salt, "pw", 1, std::string(texts::kNewerVersion)},
  };
  for (const auto& c : cases) {
    ScopedKdfMemoryForTesting cost(c.kdf_kib);
    auto opened = decrypt_vault_bytes(c.data, c.password);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error(), c.expected) << c.name;
    // A space file read whole and opened in its own buffer fails the same way.
    auto in_place = open_vault_file(SecretString(string_of(c.data)), c.password);
    ASSERT_FALSE(in_place.ok()) << c.name;
    EXPECT_EQ(in_place.error(), c.expected) << c.name;
  }
  // Only the ASCII prefix of the newer-version text is checked here; its full bytes are pinned in
  // SealingTexts.
  EXPECT_EQ(texts::kNewerVersion.substr(0, 21), "ERROR_NEWER_VERSION: ");

  // Sealing derives a key too, so a refused cost makes derive_and_encrypt fail with the same text.
  ScopedKdfMemoryForTesting refused(1);
  auto sealed = derive_and_encrypt("x", "pw");
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), kdf_refused);
}

// The texts themselves, byte for byte: the front end and other installations match on them.
TEST(SealingTexts, ExactBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(texts::kDataTooShort), "Data too short"},
      {std::string(texts::kDecryptionFailed),
       "Decryption failed: Incorrect password or corrupted data"},
      {std::string(texts::kInvalidUtf8), "Invalid UTF-8 sequence"},
      {std::string(texts::kNewerVersion),
       "ERROR_NEWER_VERSION: \xE5\xBD\x93\xE5\x89\x8D\xE6\x96\x87\xE4\xBB\xB6\xE4\xBD\xBF\xE7"
       "\x94\xA8\xE4\xBA\x86\xE6\x9B\xB4\xE9\xAB\x98\xE7\x89\x88\xE6\x9C\xAC\xE7\x9A\x84\xE5"
       "\x8A\xA0\xE5\xAF\x86\xE7\xAE\x97\xE6\xB3\x95\xEF\xBC\x8C\xE8\xAF\xB7\xE5\xB0\x86 "
       "Tolvasse \xE5\x8D\x87\xE7\xBA\xA7\xE8\x87\xB3\xE6\x9C\x80\xE6\x96\xB0\xE7\x89\x88\xE4"
       "\xBB\xA5\xE8\xA7\xA3\xE9\x94\x81\xE3\x80\x82"},
      {texts::key_derivation_failed("x"), "Key derivation failed: x"},
      {texts::encryption_failed("x"), "Encryption failed: x"},
      {texts::base64_invalid_symbol(58, 2), "Invalid symbol 58, offset 2."},
      {texts::base64_invalid_length(5), "Invalid input length: 5"},
      {std::string(texts::kBase64InvalidPadding), "Invalid padding"},
      {texts::base64_invalid_last_symbol(104, 1), "Invalid last symbol 104, offset 1."},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// Both readers of stored bytes, tagged and untagged; in place also for texts of several pieces
// whose characters straddle the pieces, since the text is written over the ciphertext still
// to be read.
TEST(SealingEngine, StoredBytesOpenTaggedAndUntagged) {
  CheapKdf cheap;
  std::string long_text;
  while (long_text.size() < 3 * 65536 + 11) long_text += "日记 a\xF0\x9F\x93\x9D";
  for (const std::string& text : {std::string("[{\"id\":\"1\"}]"), std::string(), long_text}) {
    const auto sealed = derive_and_encrypt(text, "pw").value();
    const std::vector<std::uint8_t> blob(sealed.begin(), sealed.end());
    // Each blob is read both behind "v1:" and bare; the bare one is taken as legacy_v1.
    for (const auto& data : {with_prefix("v1:", blob), blob}) {
      auto opened = decrypt_vault_bytes(data, "pw");
      ASSERT_TRUE(opened.ok()) << opened.error();
      EXPECT_EQ(opened.value().view(), text);
      auto in_place = open_vault_file(SecretString(string_of(data)), "pw");
      ASSERT_TRUE(in_place.ok()) << in_place.error();
      EXPECT_EQ(in_place.value().view(), text);
    }
  }
}

// The first ':' counts only within the first 10 bytes, and only for data beginning with lowercase
// 'v'. The tag is the text before it if that is UTF-8, otherwise "unknown", with the payload after
// the ':'. Anything else is "legacy_v1", with the whole input as payload.
TEST(SealingVersionTag, Rule) {
  struct Case {
    std::string data, tag;
    std::size_t payload_offset;
  } cases[] = {
      {"", "legacy_v1", 0},
      {"v1:abc", "v1", 3},
      {"v1", "legacy_v1", 0},
      {"v1:a:b", "v1", 3},  // only the first ':' counts
      {"v:x", "v", 2},
      {"v12345678:x", "v12345678", 10},  // ':' at byte 9, the last one looked at
      {"v123456789:x", "legacy_v1", 0},
      {"V1:abc", "legacy_v1", 0},
      {"x1:abc", "legacy_v1", 0},
      {"v\xC3\xA9:abc", "v\xC3\xA9", 4},
      {"v\xFF:abc", "unknown", 3},
      {"legacy_v1:abc", "legacy_v1", 0},
  };
  for (const auto& c : cases) {
    const auto split = split_version_tag(std::string_view(c.data));
    EXPECT_EQ(split.tag, c.tag) << c.data;
    // The payload offset is measured as a pointer difference, which shows the payload is a view
    // into the input and not a copy.
    EXPECT_EQ(split.payload.data() - reinterpret_cast<const std::uint8_t*>(c.data.data()),
              static_cast<std::ptrdiff_t>(c.payload_offset))
        << c.data;
  }
}

}  // namespace
}  // namespace tolvasse
