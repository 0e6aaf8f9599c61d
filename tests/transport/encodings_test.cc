#include "transport/encodings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConvertPathToUrl, EscapesPathsForTheQuery) {
  struct Case {
    std::string szPath;
    std::string szUrl;
  };
  const Case arrCases[] = {
      {"\\", "/"},
      {"/", "/"},
      {"\\Dokumenty\\", "/Dokumenty"},
      {"\\Složka\\", "/Slo%C5%BEka"},
      {"\\a b\\č.txt", "/a%20b/%C4%8D.txt"},
      {"\\Dokumenty\\zpráva 1.txt", "/Dokumenty/zpr%C3%A1va%201.txt"},
      {"\\a&b=c+d%e?f", "/a%26b%3Dc%2Bd%25e%3Ff"},
      {"\\keep_-.~AZaz09", "/keep_-.~AZaz09"},
      {"\\emoji😀", "/emoji%F0%9F%98%80"},  // a 4-byte sequence: four escapes
      {"\\a\\\\", "/a/"},                  // only one trailing separator goes
      {"\\#;'\"", "/%23%3B%27%22"},
  };
  for (const Case& c : arrCases) {
    std::string szUrl = "stale";
    EXPECT_EQ(ConvertPathToUrl(c.szPath, &szUrl), 1) << c.szPath;
    EXPECT_EQ(szUrl, c.szUrl) << c.szPath;
  }
}

TEST(ConvertPathToUrl, RefusesPathsTheServerCannotName) {
  const std::string arrPaths[] = {
      "",
      std::string("\\a\0b", 4),  // a NUL would cut the name
      "\\bad\xFF",               // not UTF-8
      "\\\xC4",                  // truncated sequence
      "\\\xED\xA0\x80",          // an encoded surrogate
  };
  for (const std::string& szPath : arrPaths) {
    std::string szUrl = "stale";
    EXPECT_EQ(ConvertPathToUrl(szPath, &szUrl), 0) << szPath;
    EXPECT_EQ(szUrl, "");
  }
}

TEST(ConvertPathToUrl, BoundsTheEscapedTextAt2047Characters) {
  // 682 escaped bytes take 2046 characters; with "/" in front 2047.
  std::string szFits = "\\" + std::string(682, ' ');
  std::string szUrl;
  ASSERT_EQ(ConvertPathToUrl(szFits, &szUrl), 1);
  EXPECT_EQ(szUrl.size(), 2047u);

  std::string szTooLong = szFits + "a";
  EXPECT_EQ(ConvertPathToUrl(szTooLong, &szUrl), 0);
  EXPECT_EQ(szUrl, "");

  // A trailing separator that brings the text to 2048 is removed, so it fits.
  EXPECT_EQ(ConvertPathToUrl(szFits + "\\", &szUrl), 1);
  EXPECT_EQ(szUrl.size(), 2047u);

  // A huge path is refused without building its whole escaped form.
  EXPECT_EQ(EscapeUrlBytes(std::string(10'000'000, '%'), &szUrl), 0);
}

TEST(Utf8Utf16, ConvertBothWays) {
  const std::string szText = "zpráva č. 1 😀";
  std::u16string szWide;
  ASSERT_EQ(UTF8toUTF16(szText, &szWide), 1);
  EXPECT_EQ(szWide, u"zpráva č. 1 😀");
  std::string szBack;
  ASSERT_EQ(UTF16toUTF8(szWide, &szBack), 1);
  EXPECT_EQ(szBack, szText);

  ASSERT_EQ(UTF8toUTF16("", &szWide), 1);
  EXPECT_TRUE(szWide.empty());
  EXPECT_EQ(UTF8toUTF16("x", nullptr), 0);
}

TEST(Utf8Utf16, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string szUtf8;
    std::u16string szWide;
  };
  const Case arrCases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC4", u"\uFFFD"},  // truncated at the end
      {"\xE2\x82"
       "x",
       u"\uFFFDx"},                                       // one U+FFFD for the broken part
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : arrCases) {
    std::u16string szWide;
    EXPECT_EQ(UTF8toUTF16(c.szUtf8, &szWide), 1);
    EXPECT_EQ(szWide, c.szWide);
  }

  std::string szUtf8;
  ASSERT_EQ(UTF16toUTF8(std::u16string(u"a\xD800"
                                       "b\xDC00"),
                        &szUtf8),
            1);
  EXPECT_EQ(szUtf8,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(AttrStringToFlags, ReadsTheFourLetters) {
  struct Case {
    std::string szAttr;
    int bIsDir;
    int nResult;
    DWORD dwBits;
  };
  const Case arrCases[] = {
      {"----", 0, 1, 0x00}, {"r-h-", 1, 1, 0x13},
      {"rash", 0, 1, 0x27}, {"x---", 0, 1, FILE_ATTRIBUTE_READONLY},  // any letter but "-" counts
      {"-a--", 1, 1, 0x30}, {"čřšž", 0, 1, 0x27},  // four characters, though eight bytes
      {"rah", 0, 0, 0},     {"rash-", 0, 0, 0},
      {"-a--\r", 0, 0, 0},  // a CR left on the line is a fifth character
      {"", 1, 0, 0},
  };
  for (const Case& c : arrCases) {
    DWORD dwBits = 0xDEAD;
    EXPECT_EQ(AttrStringToFlags(c.szAttr, c.bIsDir, &dwBits), c.nResult) << c.szAttr;
    EXPECT_EQ(dwBits, c.dwBits) << c.szAttr;
  }
}

TEST(FlagsToAttrString, WritesTheFourLetters) {
  struct Case {
    DWORD dwFlags;
    const char* szAttr;
  };
  const Case arrCases[] = {
      {0, "----"},
      {FILE_ATTRIBUTE_NORMAL, "-a--"},
      {FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY, "r---"},  // NORMAL only alone
      {0x21, "ra--"},
      {0x27, "rahs"},
      {FILE_FLAG_BACKUP_SEMANTICS, "-a--"},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH, "--h-"},
  };
  for (const Case& c : arrCases) {
    std::string szAttr;
    FlagsToAttrString(c.dwFlags, &szAttr);
    EXPECT_EQ(szAttr, c.szAttr) << std::hex << c.dwFlags;
  }
}

}  // namespace
