// The text helpers every reader and parser builds on: trimming, integer
// conversion, UTF-8 checks and UTF-16 lengths, line breaks and format().
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(TextHelpers, TrimLeftAndStripTrailingSeparator) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string stripped;
  } const cases[] = {
      {"  \t abc ", "abc ", "  \t abc "},
      {"\x01\x20x", "x", "\x01\x20x"},
      // Code 0 takes part only once a code from 1 to 32 started the trim.
      {std::string("\x01\0x", 3), "x", std::string("\x01\0x", 3)},
      {std::string("\0 x", 3), std::string("\0 x", 3), std::string("\0 x", 3)},
      {"   ", "", "   "},
      {"\xC2\xA0x", "\xC2\xA0x", "\xC2\xA0x"},  // bytes above 127 are text
      {"c:\\temp\\", "c:\\temp\\", "c:\\temp"},
      {"/dir//", "/dir//", "/dir/"},  // one separator only
      {"\\", "\\", "\\"},
      {"/", "/", "/"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::string trimmed = c.text;
    hv::trim_left(&trimmed);
    EXPECT_EQ(trimmed, c.trimmed);
    std::string stripped = c.text;
    hv::strip_trailing_separator(&stripped);
    EXPECT_EQ(stripped, c.stripped);
  }
}

TEST(TextHelpers, ParseIntegerHasStandardSemanticsAndClamps) {
  struct Case {
    const char* text;
    int32_t value32;
    int64_t value64;
  } const cases[] = {
      {"42", 42, 42},
      {"  -7x", -7, -7},
      {"+5", 5, 5},
      {" \t\n\v\f\r12", 12, 12},
      {"- 5", 0, 0},
      {"0x10", 0, 0},
      {"abc", 0, 0},
      {"", 0, 0},
      {"2147483647", INT32_MAX, 2147483647LL},
      {"2147483648", INT32_MAX, 2147483648LL},
      {"-2147483648", INT32_MIN, -2147483648LL},
      {"-2147483649", INT32_MIN, -2147483649LL},
      {"21474836470", INT32_MAX, 21474836470LL},
      {"9223372036854775807", INT32_MAX, INT64_MAX},
      {"9223372036854775808", INT32_MAX, INT64_MAX},
      {"-9223372036854775808", INT32_MIN, INT64_MIN},
      {"-99999999999999999999999", INT32_MIN, INT64_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hv::parse_int32(c.text), c.value32) << c.text;
    EXPECT_EQ(hv::parse_int64(c.text), c.value64) << c.text;
  }
}

TEST(TextHelpers, Utf8SequencesFollowTheStandard) {
  struct Case {
    std::string text;
    size_t length;  // of the sequence at position 0
  } const cases[] = {
      {"a", 1},
      {std::string(1, '\0'), 1},
      {"\xC4\x8D", 2},          // č
      {"\xE6\x97\xA5", 3},      // 日
      {"\xEF\xBF\xBF", 3},      // U+FFFF
      {"\xF0\x9F\x98\x80", 4},  // an emoji
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\x80", 0},              // a continuation byte alone
      {"\xC0\xAF", 0},          // overlong
      {"\xC1\xBF", 0},
      {"\xE0\x80\x80", 0},
      {"\xF0\x8F\xBF\xBF", 0},
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xC4", 0},              // cut off
      {"\xE6\x97", 0},
      {"\xC4x", 0},             // not continued
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(hv::utf8_sequence_length(c.text, 0), c.length);
    EXPECT_EQ(hv::is_valid_utf8(c.text), c.length == c.text.size());
    // The same sequence further into a text.
    EXPECT_EQ(hv::utf8_sequence_length("ab" + c.text, 2), c.length);
  }
  EXPECT_TRUE(hv::is_valid_utf8(""));
  EXPECT_TRUE(hv::is_valid_utf8("zpráva č. 1 😀"));
  EXPECT_FALSE(hv::is_valid_utf8("zpráva \xC4 1"));
  EXPECT_FALSE(hv::is_valid_utf8("ok\xF0\x9F\x98"));  // cut at the end
}

TEST(TextHelpers, Utf16LengthCountsCodeUnits) {
  struct Case {
    std::string text;
    size_t units;
  } const cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC4\x8D", 1},                         // č
      {"\xE6\x97\xA5", 1},                     // 日
      {"\xF0\x9F\x98\x80", 2},                 // a surrogate pair
      {"a\xF0\x9F\x98\x80z", 4},
      {"\xFF\xC4", 2},                         // invalid bytes count one each
      {"\xC4", 1},
      {"\xF0\x9F\x98", 3},                     // a cut sequence: three invalid bytes
      {"\x80\x80", 2},
      {"\xFF\x80\x80", 3},                    // no lead byte of any length
      {"\xED\xA0\x80", 3},                    // a surrogate in UTF-8
      {"\xE0\x80\x80", 3},                    // an overlong form
      {"\xF4\x90\x80\x80", 4},               // past U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hv::utf16_length(c.text), c.units) << testing::PrintToString(c.text);
  }
}

TEST(TextHelpers, LongerThanCountsUtf16Units) {
  const std::string ascii(2047, 'x');
  EXPECT_FALSE(hv::longer_than(ascii, 2047));
  EXPECT_TRUE(hv::longer_than(ascii + "y", 2047));
  // 2047 two-byte characters are 4094 bytes but 2047 units.
  std::string wide;
  for (int i = 0; i < 2047; ++i) wide += "\xC4\x8D";
  EXPECT_FALSE(hv::longer_than(wide, hv::kMaxTextChars));
  EXPECT_TRUE(hv::longer_than(wide + "a", hv::kMaxTextChars));
  // Emoji count two units each.
  std::string emoji;
  for (int i = 0; i < 1024; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(hv::longer_than(emoji, hv::kMaxTextChars));
  EXPECT_FALSE(hv::longer_than(emoji, 2048));
}

TEST(TextHelpers, StripLineBreakRemovesOneBreak) {
  struct Case {
    std::string line;
    std::string stripped;
  } const cases[] = {
      {"a\n", "a"},     {"a\r\n", "a"},     {"a\r", "a"},   {"a\n\n", "a\n"},
      {"a\r\r\n", "a\r"}, {"a\n\r", "a\n"}, {"a", "a"},     {"\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    hv::strip_line_break(&line);
    EXPECT_EQ(line, c.stripped) << testing::PrintToString(c.line);
  }
}

TEST(TextHelpers, AsciiLowerChangesOnlyAsciiLetters) {
  EXPECT_EQ(hv::ascii_lower('A'), 'a');
  EXPECT_EQ(hv::ascii_lower('Z'), 'z');
  for (char c : {'a', 'z', '@', '[', '0', '\0', '\xC4', '\xDA'}) {
    EXPECT_EQ(hv::ascii_lower(c), c) << static_cast<int>(c);
  }
}

TEST(TextHelpers, FormatBuildsTextsOfAnyLength) {
  EXPECT_EQ(hv::format("%d-%s", 5, "x"), "5-x");
  EXPECT_EQ(hv::format("%s", "100%s.txt"), "100%s.txt");
  EXPECT_EQ(hv::format("%d%%", 50), "50%");
  EXPECT_EQ(hv::format("%s", ""), "");
  const std::string long_text(100000, 'q');
  EXPECT_EQ(hv::format("<%s>", long_text.c_str()), "<" + long_text + ">");
}

}  // namespace
