/*
 * Tests the base64 codec in three ways: random round trips, the standard reference encodings, and
 * the exact failure text the strict decoder gives for each malformed input. base64_decode_strict
 * returns a result that exposes ok(), value() and error().
 */
#include "sealing/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sealing/failure_texts.hpp"
#include "sealing_test_support.hpp"

namespace tolvasse {
namespace {

using testing_support::bytes_of;

TEST(Base64, EncodesAndDecodesEveryLength) {
  // The fixed seed makes the random bytes, and any failing length, the same on every run.
  std::mt19937 rng(7);
  // Lengths 0 to 69 include the empty input and every remainder modulo 3 many times, so all
  // padding shapes are covered.
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = base64_encode(bytes);
    // The encoded size is padded to groups of four; for example, 5 bytes ("fooba") give 8
    // characters.
    ASSERT_EQ(text.size(), base64_encoded_size(n));
    auto back = base64_decode_strict(text);
    ASSERT_TRUE(back.ok()) << n << ": " << back.error();
    EXPECT_EQ(back.value(), bytes);
  }
}

TEST(Base64, KnownEncodings) {
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    EXPECT_EQ(base64_decode_strict(encoded).value(), bytes_of(plain));
  }
}

// Every decoder text, and which fault is named first when a text holds several.
TEST(Base64, StrictDecoderTexts) {
  // The table also fixes the order of checks: a bad symbol, named by its byte value and index (10
  // for newline), is reported before a bad length. A bad length (1 mod 4) comes before missing
  // padding (2 or 3 mod 4), and padding comes before unused bits in the last symbol.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"Zm9v\nYmFy", texts::base64_invalid_symbol(10, 4)},
      {"Zm9vYmFy\n", texts::base64_invalid_symbol(10, 8)},
      {" Zm9v", texts::base64_invalid_symbol(32, 0)},
      {"V1:Zm9v", texts::base64_invalid_symbol(58, 2)},
      {"Zm9v-_==", texts::base64_invalid_symbol('-', 4)},
      {"Zg==Zm9v", texts::base64_invalid_symbol('=', 2)},  // padding inside the text
      {"Zm9vZ=9v", texts::base64_invalid_symbol('=', 5)},  // "=" after one symbol of a group
      {"Zm9v=Zm9", texts::base64_invalid_symbol('=', 4)},
      {"Zm=v", texts::base64_invalid_symbol('=', 2)},  // a symbol after padding
      {"====", texts::base64_invalid_symbol('=', 0)},
      {"Z===", texts::base64_invalid_symbol('=', 1)},
      {"Zm9v=", texts::base64_invalid_symbol('=', 4)},
      {"Zm9vYg===", texts::base64_invalid_symbol('=', 6)},
      {"Zm9vY\n", texts::base64_invalid_symbol(10, 5)},  // stray last byte named first
      {"Z\nm9vY", texts::base64_invalid_symbol(10, 1)},
      {"Z", texts::base64_invalid_length(1)},
      {"Zm9vY", texts::base64_invalid_length(5)},
      {"Zg", std::string(texts::kBase64InvalidPadding)},
      {"Zg=", std::string(texts::kBase64InvalidPadding)},
      {"Zm8", std::string(texts::kBase64InvalidPadding)},
      {"Zm9vYmE", std::string(texts::kBase64InvalidPadding)},
      {"Zh==", texts::base64_invalid_last_symbol('h', 1)},
      {"Zm9=", texts::base64_invalid_last_symbol('9', 2)},
      {"Zm9vZm9=", texts::base64_invalid_last_symbol('9', 6)},
      {"Zh", std::string(texts::kBase64InvalidPadding)},  // padding is checked before the bits
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode_strict(c.text);
    // An input that decodes aborts the test, since its error() would have nothing to compare.
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tolvasse
