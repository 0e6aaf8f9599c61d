// The default settings file the program writes reads back whole, with the
// built-in values.
#include "program/default_ini.h"

#include <gtest/gtest.h>

#include "base/settings.h"

namespace {

TEST(DefaultIni, ReadsBackWithAllFifteenKeysAndTheBuiltInValues) {
  const hv::Settings defaults;
  hv::Settings s;
  EXPECT_EQ(hv::apply_ini_text(hv::default_ini_file_text(), &s), hv::kAllIniKeysRead);
  // The file asks for automatic block sizes ...
  EXPECT_EQ(s.read_block_size, 0u);
  EXPECT_FALSE(s.tune_read_blocks);
  hv::apply_automatic_block_sizes(&s);
  // ... and otherwise names the built-in values, apart from the log file.
  EXPECT_EQ(s.server_url, defaults.server_url);
  EXPECT_EQ(s.use_https, defaults.use_https);
  EXPECT_EQ(s.drive_letter, defaults.drive_letter);
  EXPECT_EQ(s.thread_count, defaults.thread_count);
  EXPECT_EQ(s.read_block_size, hv::kDefaultBlockSize);
  EXPECT_TRUE(s.tune_read_blocks);
  EXPECT_EQ(s.write_block_size, hv::kDefaultBlockSize);
  EXPECT_TRUE(s.tune_write_blocks);
  EXPECT_EQ(s.min_read_seconds, defaults.min_read_seconds);
  EXPECT_EQ(s.max_read_seconds, defaults.max_read_seconds);
  EXPECT_EQ(s.min_write_seconds, defaults.min_write_seconds);
  EXPECT_EQ(s.max_write_seconds, defaults.max_write_seconds);
  EXPECT_EQ(s.temp_folder, "TEMP");
  EXPECT_EQ(s.cache_lifetime, defaults.cache_lifetime);
  EXPECT_EQ(s.debug, defaults.debug);
  EXPECT_TRUE(s.make_log_file);
  EXPECT_EQ(s.hide_console, defaults.hide_console);
}

}  // namespace
