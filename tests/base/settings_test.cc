// The settings file: the forgiving line reader, the conversions of the
// values and the automatic block sizes.
#include "base/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// A whole settings file, every key in it (the one the program writes).
std::string golden_ini() { return ReadFileText(DEFAULT_INI_GOLDEN); }

TEST(IniText, LinesAreMatchedForgivingly) {
  struct Case {
    const char* text;
    uint64_t status;
  } const cases[] = {
      {"   # DEBUG_MODE=0\n", 0},                   // indented comment
      {"\t;DEBUG_MODE=0\n!DEBUG_MODE=0\n", 0},
      {"DEBUG_MODE = 0\n", 1},                     // blanks around '='
      {"  DEBUG_MODE=0\r\n", 1},
      {"DEBUG_MODE\n", 0},                         // no '='
      {"VESMO_IS_HTTPS=-1\n", 0},                  // negative is refused
      {"THREAD_COUNT=-1\nFILE_NAME_LIVE_TIME=-5\n", 0},
      {"DRIVE_LETTER=1\n", 0},                     // not a letter
      {"DRIVE_LETTER=\n", 0},
      {"TEMP_FILE_PATH=\n", 0},                    // an empty path
      {"THREAD_COUNT=4\nTHREAD_COUNT=5\n", 11},    // duplicates both count
      {"debug_mode=0\n", 0},                       // keys are case-sensitive
      {"unknown=1\n\n;x\n!y\n", 0},
      {"VESMO_URL=a\n#\nDEBUG_MODE=1\nx\nHIDE_CONSOLE_WIN=0", 111},
  };
  for (const Case& c : cases) {
    hv::Settings s;
    EXPECT_EQ(hv::apply_ini_text(c.text, &s), c.status) << c.text;
  }
}

TEST(IniText, ValuesAreConvertedAsDocumented) {
  hv::Settings s;
  const std::string text =
      "DEBUG_MODE =  0\r\n"
      "DRIVE_LETTER= X\n"
      "VESMO_IS_HTTPS=7\n"
      "TEMP_FILE_PATH=c:\\temp\\\n"
      "VESMO_URL= host/dir  \n"
      "BLOCKSIZE_FOR_OPTIMIZ_RD=131072\n"
      "BLOCKSIZE_FOR_OPTIMIZ_WR=0\n"
      "THREAD_COUNT=12abc\n"
      "MIN_TIME_FOR_BLOCK_OPTIMIZ_RD=1\n"
      "MAX_TIME_FOR_BLOCK_OPTIMIZ_RD=9\n"
      "MIN_TIME_FOR_BLOCK_OPTIMIZ_WR=3\n"
      "MAX_TIME_FOR_BLOCK_OPTIMIZ_WR=11\n"
      "FILE_NAME_LIVE_TIME=0\n"
      "MAKE_LOG_FILE=0\n"
      "HIDE_CONSOLE_WIN=0";  // the last line needs no line break
  EXPECT_EQ(hv::apply_ini_text(text, &s), hv::kAllIniKeysRead);
  EXPECT_FALSE(s.debug);
  EXPECT_FALSE(s.make_log_file);
  EXPECT_EQ(s.drive_letter, 'x');
  EXPECT_TRUE(s.use_https);
  EXPECT_EQ(s.temp_folder, "c:\\temp");
  EXPECT_EQ(s.server_url, "host/dir  ");
  EXPECT_EQ(s.read_block_size, 131072u);
  EXPECT_FALSE(s.tune_read_blocks);
  EXPECT_EQ(s.thread_count, 12);
  EXPECT_EQ(s.min_read_seconds, 1u);
  EXPECT_EQ(s.max_read_seconds, 9u);
  EXPECT_EQ(s.min_write_seconds, 3u);
  EXPECT_EQ(s.max_write_seconds, 11u);
  EXPECT_EQ(s.cache_lifetime, 0);
  EXPECT_FALSE(s.hide_console);

  EXPECT_EQ(hv::apply_ini_text("VESMO_IS_HTTPS=0\n", &s), 1u);
  EXPECT_FALSE(s.use_https);
}

TEST(IniText, DebugModeAlwaysKeepsALogFile) {
  struct Case {
    const char* text;
    bool make_log_file;
  } const cases[] = {
      {"MAKE_LOG_FILE=0\n", true},  // DEBUG_MODE is 1 by default
      {"MAKE_LOG_FILE=0\nDEBUG_MODE=1\n", true},
      {"DEBUG_MODE=0\nMAKE_LOG_FILE=1\n", true},
      {"DEBUG_MODE=0\nMAKE_LOG_FILE=0\n", false},
      {"DEBUG_MODE=0\n", false},
  };
  for (const Case& c : cases) {
    hv::Settings s;
    hv::apply_ini_text(c.text, &s);
    EXPECT_EQ(s.make_log_file, c.make_log_file) << c.text;
  }
}

TEST(IniText, KeyIsFoundAnywhereInTheLine) {
  hv::Settings s;
  // The path holds the text of the first key, which therefore takes the line.
  EXPECT_EQ(hv::apply_ini_text("TEMP_FILE_PATH=C:\\VESMO_URL\\x\n", &s), 1u);
  EXPECT_EQ(s.server_url, "C:\\VESMO_URL\\x");
  EXPECT_EQ(s.temp_folder, "TEMP");
  // A single backslash stays; an empty path is refused.
  EXPECT_EQ(hv::apply_ini_text("TEMP_FILE_PATH=\\\nTEMP_FILE_PATH=\n", &s), 1u);
  EXPECT_EQ(s.temp_folder, "\\");
}

TEST(IniText, RefusedValueLetsTheLaterKeysTryTheLine) {
  hv::Settings s;
  // Not a drive letter: THREAD_COUNT, named later in the line, takes it.
  EXPECT_EQ(hv::apply_ini_text("DRIVE_LETTER=7 THREAD_COUNT\n", &s), 1u);
  EXPECT_EQ(s.drive_letter, 'u');
  EXPECT_EQ(s.thread_count, 7);
}

TEST(IniText, MissingKeyKeepsItsValueAndShowsInTheStatusWord) {
  hv::Settings s;
  s.thread_count = 3;
  std::string text = golden_ini();
  size_t at = text.find("\nTHREAD_COUNT=0");
  ASSERT_NE(at, std::string::npos);
  text.erase(at + 1, std::string("THREAD_COUNT=0").size());
  EXPECT_EQ(hv::apply_ini_text(text, &s), 11111111111111ULL);
  EXPECT_EQ(s.thread_count, 3);
}

// The key that lets a certificate name another host is optional: off by
// default, and a file with it still counts as complete.
TEST(IniText, AcceptingCertificatesOfOtherHostsIsAnOptionalKey) {
  hv::Settings s;
  EXPECT_FALSE(s.tls_accept_other_host);
  EXPECT_EQ(hv::apply_ini_text(golden_ini() + "TLS_ACCEPT_OTHER_HOST=1\n", &s),
            hv::kAllIniKeysRead);
  EXPECT_TRUE(s.tls_accept_other_host);
  EXPECT_EQ(hv::apply_ini_text("TLS_ACCEPT_OTHER_HOST=0\n", &s), 0u);
  EXPECT_FALSE(s.tls_accept_other_host);
}

TEST(IniText, LongLinesAreReadInPieces) {
  hv::Settings s;
  // A 3000-byte comment line: its second piece is no comment and is
  // matched on its own; nothing is overrun.
  std::string text = "#" + std::string(2046, 'x') + "DEBUG_MODE=0" + std::string(900, ' ') + "\n";
  EXPECT_EQ(hv::apply_ini_text(text, &s), 1u);
  EXPECT_FALSE(s.debug);

  // A value past the first 2047 bytes of its line is cut there.
  hv::Settings t;
  text = "VESMO_URL=" + std::string(3000, 'h') + "\nDRIVE_LETTER=k\n";
  EXPECT_EQ(hv::apply_ini_text(text, &t), 11u);
  EXPECT_EQ(t.server_url, std::string(2047 - 10, 'h'));
  EXPECT_EQ(t.drive_letter, 'k');
}

TEST(AutomaticBlockSizes, ZeroMeansTheDefaultSizeTuned) {
  struct Case {
    uint32_t read_size;
    uint32_t write_size;
    uint32_t read_result;
    bool read_tuned;
    uint32_t write_result;
    bool write_tuned;
  } const cases[] = {
      {0, 0, hv::kDefaultBlockSize, true, hv::kDefaultBlockSize, true},
      {131072, 0, 131072, false, hv::kDefaultBlockSize, true},
      {0, 32768, hv::kDefaultBlockSize, true, 32768, false},
      {1, 1, 1, false, 1, false},
  };
  for (const Case& c : cases) {
    hv::Settings s;
    std::string text = "BLOCKSIZE_FOR_OPTIMIZ_RD=" + std::to_string(c.read_size) +
                       "\nBLOCKSIZE_FOR_OPTIMIZ_WR=" + std::to_string(c.write_size) + "\n";
    ASSERT_EQ(hv::apply_ini_text(text, &s), 11u) << text;
    hv::apply_automatic_block_sizes(&s);
    EXPECT_EQ(s.read_block_size, c.read_result) << text;
    EXPECT_EQ(s.tune_read_blocks, c.read_tuned) << text;
    EXPECT_EQ(s.write_block_size, c.write_result) << text;
    EXPECT_EQ(s.tune_write_blocks, c.write_tuned) << text;
  }
}

}  // namespace
