/*
 * Applies hostvolume.ini text to a Settings value line by line. Each non-comment line is offered
 * to a fixed sequence of keys; the first that accepts it sets its field, and accepted lines are
 * counted into a status word. A block size of 0 from the file is left for
 * apply_automatic_block_sizes, which turns it into kDefaultBlockSize with tuning on.
 */
#include "base/settings.h"

#include "base/ini_lines.h"
#include "base/text.h"

namespace hv {

namespace {

// Tries the keys in their order; a key whose value is not acceptable lets the
// search go on with the later keys. Returns true when one key took the line.
bool apply_ini_line(const std::string& line, Settings* settings) {
  Settings& s = *settings;
  std::string value;
  // Values below zero are refused, so a negative THREAD_COUNT leaves the field unchanged.
  auto number = [&](const char* key, int32_t* result) {
    if (!find_key_value(line, key, &value)) return false;
    *result = parse_int32(value);
    return *result >= 0;
  };
  int32_t n = 0;

  if (find_key_value(line, "VESMO_URL", &value)) {
    trim_left(&value);
    s.server_url = value;
    return true;
  }
  if (number("VESMO_IS_HTTPS", &n)) {
    s.use_https = n != 0;
    return true;
  }
  if (find_key_value(line, "DRIVE_LETTER", &value)) {
    trim_left(&value);
    char c = value.empty() ? '\0' : ascii_lower(value[0]);
    if (c >= 'a' && c <= 'z') {
      s.drive_letter = c;
      return true;
    }
  }
  if (number("THREAD_COUNT", &n)) {
    s.thread_count = n;
    return true;
  }
  if (number("BLOCKSIZE_FOR_OPTIMIZ_RD", &n)) {
    // Any size given in the file, 0 included, switches tuning off here.
    s.read_block_size = static_cast<uint32_t>(n);
    s.tune_read_blocks = false;
    return true;
  }
  if (number("BLOCKSIZE_FOR_OPTIMIZ_WR", &n)) {
    s.write_block_size = static_cast<uint32_t>(n);
    s.tune_write_blocks = false;
    return true;
  }
  struct TimeKey {
    const char* key;
    uint32_t* value;
  } const times[] = {
      {"MIN_TIME_FOR_BLOCK_OPTIMIZ_RD", &s.min_read_seconds},
      {"MAX_TIME_FOR_BLOCK_OPTIMIZ_RD", &s.max_read_seconds},
      {"MIN_TIME_FOR_BLOCK_OPTIMIZ_WR", &s.min_write_seconds},
      {"MAX_TIME_FOR_BLOCK_OPTIMIZ_WR", &s.max_write_seconds},
  };
  for (const TimeKey& key : times) {
    if (number(key.key, &n)) {
      *key.value = static_cast<uint32_t>(n);
      return true;
    }
  }
  if (find_key_value(line, "TEMP_FILE_PATH", &value)) {
    trim_left(&value);
    // A value that is empty after trimming and removing the separator is refused, leaving the
    // folder unchanged.
    strip_trailing_separator(&value);
    if (!value.empty()) {
      s.temp_folder = value;
      return true;
    }
  }
  if (number("FILE_NAME_LIVE_TIME", &n)) {
    s.cache_lifetime = n;
    return true;
  }
  struct FlagKey {
    const char* key;
    bool* value;
  } const flags[] = {
      {"DEBUG_MODE", &s.debug},
      {"MAKE_LOG_FILE", &s.make_log_file},
      {"HIDE_CONSOLE_WIN", &s.hide_console},
  };
  for (const FlagKey& key : flags) {
    if (number(key.key, &n)) {
      *key.value = n != 0;
      return true;
    }
  }
  return false;
}

}  // namespace

uint64_t apply_ini_text(std::string_view text, Settings* settings) {
  AcceptedLines accepted;
  for_each_ini_line(text, [&](const std::string& line) {
    std::string value;
    if (apply_ini_line(line, settings)) {
      accepted.accept();
    } else if (find_key_value(line, "TLS_ACCEPT_OTHER_HOST", &value) && parse_int32(value) >= 0) {
      settings->tls_accept_other_host = parse_int32(value) != 0;
    }
  });
  // Debug mode forces a log file whatever order the two keys came in, since this runs after all
  // lines.
  if (settings->debug) settings->make_log_file = true;
  return accepted.word();
}

void apply_automatic_block_sizes(Settings* settings) {
  // BLOCKSIZE_FOR_OPTIMIZ_RD=0 leaves read_block_size 0 with tuning off; here it becomes
  // kDefaultBlockSize and tuning is switched back on.
  if (settings->read_block_size == 0) {
    settings->read_block_size = kDefaultBlockSize;
    settings->tune_read_blocks = true;
  }
  if (settings->write_block_size == 0) {
    settings->write_block_size = kDefaultBlockSize;
    settings->tune_write_blocks = true;
  }
}

}  // namespace hv
