// The one UTF-8 validator of the host: what counts as well-formed, where the valid run ends,
// and how the replies replace what is not.
#include <gtest/gtest.h>

#include <string>

#include "support/utf8.hpp"

namespace tolvasse {
namespace {

TEST(SupportUtf8, ValidityAcrossTheAsciiFastPath) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\x7F", true},
      {"\xC2\x80 \xDF\xBF", true},
      {"\xE0\xA0\x80 \xED\x9F\xBF \xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},
      {"\x80", false},              // continuation first
      {"\xC0\xAF", false},          // overlong
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3", false},  // cut short
      {"\xE6\x97", false},
      {"\xC3(", false},
  };
  for (const auto& c : cases) {
    // The same bytes after runs of ASCII that end at every position of the wide steps.
    for (std::size_t lead : {0, 7, 8, 31, 32, 33, 64, 70}) {
      const std::string s = std::string(lead, 'a') + c.bytes + std::string(lead % 9, 'b');
      EXPECT_EQ(is_valid_utf8(s.data(), s.size()), c.valid)
          << "lead " << lead << " case " << c.bytes;
    }
  }
}

TEST(SupportUtf8, ReplacesEachByteThatBeginsNoCharacter) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::string lead(40, 'a');       // past the 32-byte ASCII step
  struct Case {
    std::string in;
    std::string out;
    std::size_t valid_prefix;
  } cases[] = {
      {"", "", 0},
      {"snow \xE2\x9D\x84 \xF0\x9F\x98\x80", "snow \xE2\x9D\x84 \xF0\x9F\x98\x80", 13},
      {"x\xFFy", "x" + r + "y", 1},
      {"a\xC3", "a" + r, 1},
      {"\xED\xA0\x80", r + r + r, 0},               // a surrogate: three bytes, none a character
      {"\xF0\x9F\x98!", r + r + r + "!", 0},        // cut short by an ASCII byte
      {"\xC0\xAF\xC3\xA9", r + r + "\xC3\xA9", 0},  // an overlong form, then a valid one
      {lead + "\x80" + lead, lead + r + lead, 40},
  };
  for (const auto& c : cases) {
    std::string out = "kept:";
    append_utf8_replacing(out, c.in);
    EXPECT_EQ(out, "kept:" + c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(out)) << c.in;
    EXPECT_EQ(utf8_valid_prefix(c.in.data(), c.in.size()), c.valid_prefix) << c.in;
  }
}

TEST(SupportUtf8, EscapesExactlyWhatIsNotPrintableText) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"plain.vspace", "plain.vspace"},
      {"caf\xc3\xa9 \xe2\x9d\x84.vspace", "caf\xc3\xa9 \xe2\x9d\x84.vspace"},
      {"caf\xe9.vspace", "caf\\xe9.vspace"},
      {"\xc3", "\\xc3"},                                      // cut short
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                    // surrogate
      {"a\\xe9", "a\\x5cxe9"},                                // a real backslash
      {std::string("a\nb\0c\x7f", 6), "a\\x0ab\\x00c\\x7f"},  // one line, every byte named
      {"\xff\xc3\xa9", "\\xff\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_not_utf8(c.bytes), c.shown) << c.shown;
}

}  // namespace
}  // namespace tolvasse
