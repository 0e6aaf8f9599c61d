// The process-wide configuration record and the initialization file
// hostvolume.ini.
//
// Start-up fills g_Settings on the main thread (built-in defaults, then the
// file, then a profile in batch mode); afterwards the record is read-only
// except the two block sizes, which the transfer cache retunes while
// mounted and which are therefore atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

struct Settings {
  std::string VESMO_URL;        // server address without scheme; may hold "/folder"
  int VESMO_IS_HTTPS = 1;       // 1 https, 0 http
  char DRIVE_LETTER = 'u';      // always lower-case 'a'..'z'
  int32_t THREAD_COUNT = 0;     // library worker threads; 0 = library's choice
  std::atomic<uint32_t> BLOCKSIZE_FOR_OPTIMIZ_RD{65536};  // tuned at run time
  int bAutoBlockSizeRd = 1;
  std::atomic<uint32_t> BLOCKSIZE_FOR_OPTIMIZ_WR{65536};  // tuned at run time
  int bAutoBlockSizeWr = 1;
  uint32_t MIN_TIME_FOR_BLOCK_OPTIMIZ_RD = 2;  // seconds
  uint32_t MAX_TIME_FOR_BLOCK_OPTIMIZ_RD = 4;
  uint32_t MIN_TIME_FOR_BLOCK_OPTIMIZ_WR = 2;
  uint32_t MAX_TIME_FOR_BLOCK_OPTIMIZ_WR = 4;
  std::string TEMP_FILE_PATH = "TEMP";  // resolved to the per-run folder at start-up
  int32_t FILE_NAME_LIVE_TIME = 10;     // seconds a cache entry stays valid
  std::atomic<int> DEBUG_MODE{1};       // read by DebugPrint on every thread
  int MAKE_LOG_FILE = 0;
  int HIDE_CONSOLE_WIN = 1;
  std::string VESMO_LOGIN;   // from a profile in batch mode
  std::string VESMO_PASSWD;  // from a profile; usually the 40-digit SHA-1 hex form
  std::string USERDATA_FILE_PATH;  // per-user data folder ".../Vesmo"
};

extern Settings g_Settings;

// Start-up paths derived from USERDATA_FILE_PATH (main thread only).
extern std::string szIniFile;
extern std::string szLogFile;
extern std::string szBatFile;
extern std::string szProfFile;

// Puts the built-in defaults into the record (USERDATA_FILE_PATH is kept).
void SetDefaultSettings(Settings* a_pSettings);

// Reads szIniFile into g_Settings. Returns 1 when the file could be opened
// (whatever was found in it), 0 when it could not.
int ReadIniFile();

// Applies the lines of an initialization file's text to the record and
// returns the status word: one decimal digit 1 per accepted line (fifteen
// ones when every key was accepted once).
uint64_t ApplyIniText(std::string_view a_szText, Settings* a_pSettings);

// Writes the commented default szIniFile. Returns 1 when written, 0 when the
// file could not be created.
int WriteDefaultIniFile();

// A block size of 0 becomes 65536 with automatic tuning (after reading).
void ApplyAutomaticBlockSizes(Settings* a_pSettings);
