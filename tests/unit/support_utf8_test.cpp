// The one UTF-8 validator of the host: what counts as well-formed, where the valid run ends,
// how the replies replace what is not, and how log lines and refusals name what is not text.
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
      // C1 controls, the line and paragraph separators and the bidirectional controls are
      // named byte by byte like any control; their neighbours are text.
      {"a\xc2\x85"
       "b\xc2\x80\xc2\x9f\xc2\xa0",
       "a\\xc2\\x85b\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\xe2\\x80\\xa8\\xe2\\x80\\xa9"},
      {"\xd8\x9c\xd8\x9b", "\\xd8\\x9c\xd8\x9b"},
      {"\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\x90",
       "\xe2\x80\x8d\\xe2\\x80\\x8e\\xe2\\x80\\x8f\xe2\x80\x90"},
      {"\xe2\x80\xa7\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf",
       "\xe2\x80\xa7\\xe2\\x80\\xaa\\xe2\\x80\\xae\xe2\x80\xaf"},
      {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa",
       "\xe2\x81\xa5\\xe2\\x81\\xa6\\xe2\\x81\\xa9\xe2\x81\xaa"},
      {"\xc2\x85\xe9", "\\xc2\\x85\\xe9"},  // a control, then a byte that is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(escape_bytes(c.bytes), c.shown) << c.shown;
}

TEST(SupportUtf8, LogLineValueIsUnchangedOrEscapedInFull) {
  // What a log line writes for a value; `logged` equal to `bytes` means the value is plain.
  const struct {
    std::string bytes;
    std::string logged;
  } cases[] = {
      {"", ""},
      {"/home/u/Documents/Tolvasse.vspace", "/home/u/Documents/Tolvasse.vspace"},
      {"C:\\notes\\x41.vspace", "C:\\notes\\x41.vspace"},  // backslashes alone stay
      {"\xf0\x9f\x94\xb4 [React] \xe8\xb7\xaf\xe5\xbe\x84: /a b/c.vspace",
       "\xf0\x9f\x94\xb4 [React] \xe8\xb7\xaf\xe5\xbe\x84: /a b/c.vspace"},
      {"{} %s %n", "{} %s %n"},
      {"\xc2\xa0\xe2\x80\xaf\xd8\x9b", "\xc2\xa0\xe2\x80\xaf\xd8\x9b"},  // next to the controls
      // A line feed would start a line that reads as the host's own.
      {"a.vspace\n[Vorn] \xe5\x87\x86", "a.vspace\\x0a[Vorn] \xe5\x87\x86"},
      {"C:\\x\nb", "C:\\x5cx\\x0ab"},  // escaped in full: the backslash too
      {"a\rb", "a\\x0db"},
      {"a\tb", "a\\x09b"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2Ka", "\\x1b[2Ka"},
      {"a\x7f", "a\\x7f"},
      {"a\xc2\x85\\b", "a\\xc2\\x85\\x5cb"},                    // NEL (C1)
      {"a\xe2\x80\xa8\\b", "a\\xe2\\x80\\xa8\\x5cb"},           // U+2028
      {"a\xe2\x80\xa9", "a\\xe2\\x80\\xa9"},                    // U+2029
      {"\xe2\x80\xaegnp.vspace", "\\xe2\\x80\\xaegnp.vspace"},  // U+202E turns the name round
      {"\xe2\x81\xa7x\xe2\x81\xa9", "\\xe2\\x81\\xa7x\\xe2\\x81\\xa9"},
      {"\xd8\x9c", "\\xd8\\x9c"},
      {"\xe2\x80\x8f", "\\xe2\\x80\\x8f"},
      {"/usb/caf\xe9\\.vspace", "/usb/caf\\xe9\\x5c.vspace"},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_line_value(c.bytes), c.logged) << c.logged;
    EXPECT_EQ(breaks_log_line(c.bytes), c.logged != c.bytes) << c.logged;
  }
}

}  // namespace
}  // namespace tolvasse
