// The settings of a run: built-in defaults, then hostvolume.ini in the
// per-user data folder, then (with /p) a user profile. The file's keys keep
// their names (VESMO_URL, BLOCKSIZE_FOR_OPTIMIZ_RD, ...); the record names
// what each value means here.
//
// A plain record: the program fills it on the main thread before the mount
// and hands copies to the parts that need them; nothing changes it while
// mounted (the block sizes the transfers tune live with the tuners).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

inline constexpr uint32_t kDefaultBlockSize = 65536;

struct Settings {
  std::string server_url;          // VESMO_URL: host[:port][/folder], no scheme
  bool use_https = true;           // VESMO_IS_HTTPS
  char drive_letter = 'u';         // DRIVE_LETTER, always 'a'..'z'
  int32_t thread_count = 0;        // THREAD_COUNT: FUSE worker threads; 0 = libfuse's choice
  uint32_t read_block_size = kDefaultBlockSize;   // BLOCKSIZE_FOR_OPTIMIZ_RD
  bool tune_read_blocks = true;                   // the file gave 0 (automatic)
  uint32_t write_block_size = kDefaultBlockSize;  // BLOCKSIZE_FOR_OPTIMIZ_WR
  bool tune_write_blocks = true;
  uint32_t min_read_seconds = 2;   // MIN_TIME_FOR_BLOCK_OPTIMIZ_RD: wanted time of one block
  uint32_t max_read_seconds = 4;   // MAX_TIME_FOR_BLOCK_OPTIMIZ_RD
  uint32_t min_write_seconds = 2;  // MIN_TIME_FOR_BLOCK_OPTIMIZ_WR
  uint32_t max_write_seconds = 4;  // MAX_TIME_FOR_BLOCK_OPTIMIZ_WR
  std::string temp_folder = "TEMP";  // TEMP_FILE_PATH; resolved to the per-run folder at start
  int32_t cache_lifetime = 10;       // FILE_NAME_LIVE_TIME: seconds a cached entry stays valid
  bool debug = true;                 // DEBUG_MODE
  bool make_log_file = false;        // MAKE_LOG_FILE (reported only)
  bool hide_console = true;          // HIDE_CONSOLE_WIN: go to the background once mounted
  bool tls_accept_other_host = false;  // TLS_ACCEPT_OTHER_HOST: a certificate may name another host
  std::string login;                 // VESMO_LOGIN of a profile
  std::string password;              // VESMO_PASSWD of a profile: usually its SHA-1 hex form
  std::string data_folder;           // the per-user data folder ".../Vesmo"
};

// Applies the lines of an initialization file's text and returns the status
// word: one decimal digit 1 per accepted line of the fifteen keys (fifteen
// ones when every key was accepted once). Keys are found anywhere in a line;
// a value that is not acceptable lets the later keys try the line. The
// optional key TLS_ACCEPT_OTHER_HOST, tried last, is not counted.
uint64_t apply_ini_text(std::string_view text, Settings* settings);

// The status word of a file in which every key was accepted once.
inline constexpr uint64_t kAllIniKeysRead = 111111111111111ULL;

// A block size of 0 becomes the default size with automatic tuning.
void apply_automatic_block_sizes(Settings* settings);

}  // namespace hv
