// Diagnostic logs for developers and administrators: English lines with a
// level, written to standard error and to a log file as configured. A mount
// has two: the program's log (hostvolume.log) with the file-system and
// cache traces, and the protocol log (httpvesmo.log) with every exchange.
//
// Thread-safe: a message is formatted first and then written with one write
// per destination under the log's lock, so lines of different threads never
// mix. enabled() is a cheap check that lets a caller skip formatting.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace hv {

enum class LogLevel : int {
  kNone = -1,  // as a threshold: nothing
  kError = 0,  // something failed
  kInfo = 1,   // what the program does: requests, logins, opens
  kDebug = 2,  // bulk traces: cache decisions, windows, block sizes
};

class Log {
 public:
  Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Messages up to terminal go to standard error, up to file into the
  // file (while one is open).
  void configure(LogLevel terminal, LogLevel file);

  // Creates or truncates the log file; false when it cannot be created.
  bool open_file(const std::string& path);
  void close_file();
  bool file_open() const;

  bool enabled(LogLevel level) const {
    int value = static_cast<int>(level);
    return value <= terminal_level_.load(std::memory_order_relaxed) ||
           value <= file_level_.load(std::memory_order_relaxed);
  }

  // One line (a line break is added) or a block of lines as given.
  void write(LogLevel level, std::string_view text);
  void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  void write_formatted(LogLevel level, const char* fmt, va_list args);

  std::atomic<int> terminal_level_{static_cast<int>(LogLevel::kNone)};
  std::atomic<int> file_level_{static_cast<int>(LogLevel::kNone)};

  mutable std::mutex mutex_;  // guards file_ and the writes
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
};

}  // namespace hv
