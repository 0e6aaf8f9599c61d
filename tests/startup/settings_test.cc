// The forgiving ini reader, its text helpers and the bounded prints.
#include <gtest/gtest.h>

#include <cstdio>

#include "startup/diag.h"
#include "startup/settings.h"
#include "startup/text_util.h"
#include "tests/support/test_support.h"

namespace {

// TrimLeft drops leading spaces, tabs and control bytes such as 0x01 but keeps trailing blanks.
// StripTrailingSeparator removes a final backslash or slash unless the separator is the whole
// string.
TEST(TextUtil, TrimLeftAndStripTrailingSeparator) {
  struct {
    const char* szIn;
    const char* szTrimmed;
    const char* szStripped;
  } const cases[] = {
      {"  \t abc ", "abc ", "  \t abc "},
      {"\x01\x20x", "x", "\x01\x20x"},
      {"   ", "", "   "},
      {"c:\\temp\\", "c:\\temp\\", "c:\\temp"},
      {"\\", "\\", "\\"},
      {"/dir/", "/dir/", "/dir"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string szTrim = c.szIn;
    TrimLeft(&szTrim);
    EXPECT_EQ(szTrim, c.szTrimmed) << c.szIn;
    std::string szStrip = c.szIn;
    StripTrailingSeparator(&szStrip);
    EXPECT_EQ(szStrip, c.szStripped) << c.szIn;
  }
}

// Out-of-range input saturates: "2147483648" gives INT32_MAX from ParseInt32 but the exact value
// from ParseInt64, and a 23-digit number clamps to INT64_MAX. Leading whitespace and a sign are
// accepted, parsing stops at the first non-digit, and text without digits yields 0.
TEST(TextUtil, ParseIntegerHasStandardSemantics) {
  struct {
    const char* szIn;
    int64_t n32;
    int64_t n64;
  } const cases[] = {
      {"42", 42, 42},          {"  -7x", -7, -7},       {"+5", 5, 5},
      {"abc", 0, 0},           {"", 0, 0},              {" \t\n12", 12, 12},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", 2147483647, 2147483648LL},
      {"-2147483648", -2147483648LL, -2147483648LL},
      {"-99999999999", -2147483648LL, -99999999999LL},
      {"99999999999999999999999", 2147483647, INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt32(c.szIn), c.n32) << c.szIn;
    EXPECT_EQ(ParseInt64(c.szIn), c.n64) << c.szIn;
  }
}

// Two- and three-byte UTF-8 sequences each count as one UTF-16 unit, and four-byte ones count as
// two.
TEST(TextUtil, Utf16LengthCountsCodeUnits) {
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("\xC4\x8D"), 1u);          // č
  EXPECT_EQ(Utf16Length("\xE6\x97\xA5"), 1u);      // 日
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);  // an emoji: a surrogate pair
  EXPECT_EQ(Utf16Length("\xFF\xC4"), 2u);          // invalid bytes count one each
}

// Every fixture test starts from SetDefaultSettings, so keys the text leaves alone keep their
// defaults.
class IniText : public ::testing::Test {
 protected:
  void SetUp() override { SetDefaultSettings(&settings); }
  Settings settings;
};

// The status word gains one decimal 1 for each accepted key line, fifteen for the golden file.
// ApplyAutomaticBlockSizes then resolves both automatic block sizes to 65536.
TEST_F(IniText, DefaultFileIsReadBackWithFifteenKeys) {
  std::string szText = ReadFileText(DEFAULT_INI_GOLDEN);
  EXPECT_EQ(ApplyIniText(szText, &settings), 111111111111111ULL);
  ApplyAutomaticBlockSizes(&settings);
  EXPECT_EQ(settings.BLOCKSIZE_FOR_OPTIMIZ_RD, 65536u);
  EXPECT_EQ(settings.BLOCKSIZE_FOR_OPTIMIZ_WR, 65536u);
  EXPECT_EQ(settings.bAutoBlockSizeRd, 1);
  EXPECT_EQ(settings.bAutoBlockSizeWr, 1);
  EXPECT_EQ(settings.MAKE_LOG_FILE, 1);
  EXPECT_EQ(settings.TEMP_FILE_PATH, "TEMP");
}

TEST_F(IniText, LinesAreMatchedForgivingly) {
  struct {
    const char* szText;
    uint64_t nStatus;
  } const cases[] = {
      {"   # DEBUG_MODE=0\n", 0},                // indented comment
      {"DEBUG_MODE = 0\n", 1},                  // spaces around '='
      {"VESMO_IS_HTTPS=-1\n", 0},               // negative is refused
      {"DRIVE_LETTER=1\n", 0},                  // not a letter
      {"THREAD_COUNT=4\nTHREAD_COUNT=5\n", 11}, // duplicates both count
      {"unknown=1\n\n;x\n!y\n", 0},
  };
  for (const auto& c : cases) {
    // A fresh Settings per case keeps values from one case out of the next. Refused, unknown,
    // blank and comment lines add nothing to the status, while two lines for one key give 11.
    Settings s;
    SetDefaultSettings(&s);
    EXPECT_EQ(ApplyIniText(c.szText, &s), c.nStatus) << c.szText;
  }
}

TEST_F(IniText, ValuesAreConvertedAsDocumented) {
  std::string szText =
      "DEBUG_MODE =  0\r\n"
      "DRIVE_LETTER= X\n"
      "VESMO_IS_HTTPS=7\n"
      "TEMP_FILE_PATH=c:\\temp\\\n"
      "VESMO_URL= host/dir  \n"
      "BLOCKSIZE_FOR_OPTIMIZ_RD=131072\n"
      "HIDE_CONSOLE_WIN=0";  // last line without a line break keeps its value
  // Seven lines are accepted, including the CRLF line and the unterminated last one;
  // VESMO_IS_HTTPS=7 is not refused.
  EXPECT_EQ(ApplyIniText(szText, &settings), 1111111ULL);
  EXPECT_EQ(settings.DEBUG_MODE, 0);
  // DEBUG_MODE=0 also clears MAKE_LOG_FILE.
  EXPECT_EQ(settings.MAKE_LOG_FILE, 0);
  EXPECT_EQ(settings.DRIVE_LETTER, 'x');
  // Any nonzero value is stored as 1, the drive letter is lowercased, and only leading blanks are
  // trimmed from the URL.
  EXPECT_EQ(settings.VESMO_IS_HTTPS, 1);
  EXPECT_EQ(settings.TEMP_FILE_PATH, "c:\\temp");
  EXPECT_EQ(settings.VESMO_URL, "host/dir  ");
  EXPECT_EQ(settings.BLOCKSIZE_FOR_OPTIMIZ_RD, 131072u);
  // An explicit read block size turns automatic sizing off for reads.
  EXPECT_EQ(settings.bAutoBlockSizeRd, 0);
  EXPECT_EQ(settings.HIDE_CONSOLE_WIN, 0);
}

TEST_F(IniText, KeyIsFoundAnywhereInTheLine) {
  // The path holds the text of the first key, which therefore takes the line.
  EXPECT_EQ(ApplyIniText("TEMP_FILE_PATH=C:\\VESMO_URL\\x\n", &settings), 1u);
  EXPECT_EQ(settings.VESMO_URL, "C:\\VESMO_URL\\x");
  EXPECT_EQ(settings.TEMP_FILE_PATH, "TEMP");
  // A single backslash stays; an empty path is refused.
  EXPECT_EQ(ApplyIniText("TEMP_FILE_PATH=\\\nTEMP_FILE_PATH=\n", &settings), 1u);
  EXPECT_EQ(settings.TEMP_FILE_PATH, "\\");
}

TEST_F(IniText, FourteenKeysShowInTheStatusWord) {
  std::string szText = ReadFileText(DEFAULT_INI_GOLDEN);
  // The search anchors at a line start. Erasing from nPos + 1 keeps that newline and leaves an
  // empty line worth nothing, so fourteen 1s remain and the preset 3 survives.
  size_t nPos = szText.find("\nTHREAD_COUNT=0");
  szText.erase(nPos + 1, std::string("THREAD_COUNT=0").size());
  settings.THREAD_COUNT = 3;
  EXPECT_EQ(ApplyIniText(szText, &settings), 11111111111111ULL);
  EXPECT_EQ(settings.THREAD_COUNT, 3);
}

TEST_F(IniText, LongLinesAreReadInPieces) {
  // A 3000-byte comment line: its second piece is not a comment and is
  // matched on its own; nothing is overrun.
  std::string szText = "#" + std::string(2046, 'x') + "DEBUG_MODE=0" + std::string(900, ' ') + "\n";
  // The key starts at offset 2047, right after the '#' and the 2046 x's.
  EXPECT_EQ(ApplyIniText(szText, &settings), 1u);
  EXPECT_EQ(settings.DEBUG_MODE, 0);
}

// g_Settings is global, and its DEBUG_MODE gates output. A 511-character message prints, but a
// 512-character one is dropped whole, not cut. "%s" inside an argument comes out literally.
TEST(DebugPrint, DropsLongMessagesAndPrintsPercentSigns) {
  g_Settings.DEBUG_MODE = 1;
  testing::internal::CaptureStderr();
  DebugPrint("%s", std::string(511, 'a').c_str());
  DebugPrint("%s", std::string(512, 'b').c_str());
  DebugPrint("name: %s\n", "100%s.txt");
  std::string szOut = testing::internal::GetCapturedStderr();
  EXPECT_EQ(szOut, std::string(511, 'a') + "name: 100%s.txt\n");

  // With DEBUG_MODE 0 nothing reaches stderr, and the test leaves the global at 0.
  g_Settings.DEBUG_MODE = 0;
  testing::internal::CaptureStderr();
  DebugPrint("hidden\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(HttpVesmoPrint, LevelsFollowTheOutputFlags) {
  // With only kOutErrorsToStderr set, progress and trace reach neither stream.
  g_nOutputFlags = kOutErrorsToStderr;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  HttpVesmoPrint(kLevelError, nullptr, "error\n");
  HttpVesmoPrint(kLevelProgress, nullptr, "progress\n");
  HttpVesmoPrint(kLevelTrace, nullptr, "trace\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error\n");

  // kOutProgressToStdout sends progress to stdout, but trace stays off both streams. Resetting the
  // flags to 0 afterwards keeps later tests from inheriting them.
  g_nOutputFlags = kOutErrorsToStderr | kOutProgressToStdout | kOutToLog;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  HttpVesmoPrint(kLevelProgress, nullptr, "progress\n");
  HttpVesmoPrint(kLevelTrace, nullptr, "trace\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "progress\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  g_nOutputFlags = 0;
}

}  // namespace
