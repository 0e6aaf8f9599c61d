/*
 * Routes each message to standard error and the open log file by comparing its level with two
 * atomic thresholds, so a disabled message takes no lock. The printf-style calls format into a
 * string first; write() then adds a final newline and emits it under the mutex that also guards
 * opening and closing the file.
 */
#include "base/log.h"

#include <cstdarg>

#include "base/env.h"

namespace hv {

void Log::configure(LogLevel terminal, LogLevel file) {
  terminal_level_ = static_cast<int>(terminal);
  file_level_ = static_cast<int>(file);
}

bool Log::open_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.reset(open_private_file(path, "w"));
  return file_ != nullptr;
}

void Log::close_file() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.reset();
}

bool Log::file_open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

void Log::write(LogLevel level, std::string_view text) {
  int value = static_cast<int>(level);
  // Levels compare by number: with threshold kInfo (1), errors (0) and infos pass while debug (2)
  // does not; kNone (-1) lets nothing through.
  bool to_terminal = value <= terminal_level_.load(std::memory_order_relaxed);
  bool to_file = value <= file_level_.load(std::memory_order_relaxed);
  if (!to_terminal && !to_file) return;
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  if (to_terminal) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (to_file && file_) {
    std::fwrite(line.data(), 1, line.size(), file_.get());
    // Errors reach the disk at once: the program may be about to die.
    if (level == LogLevel::kError) std::fflush(file_.get());
  }
}

void Log::write_formatted(LogLevel level, const char* fmt, va_list args) {
  if (!enabled(level)) return;
  // The first vsnprintf consumes a va_list, so it measures with a copy and the original stays
  // usable for the second pass.
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A formatting error or an empty message writes nothing.
  if (length <= 0) return;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, args);
  text.resize(static_cast<size_t>(length));
  write(level, text);
}

void Log::error(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_formatted(LogLevel::kError, fmt, args);
  va_end(args);
}

void Log::info(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_formatted(LogLevel::kInfo, fmt, args);
  va_end(args);
}

void Log::debug(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_formatted(LogLevel::kDebug, fmt, args);
  va_end(args);
}

}  // namespace hv
