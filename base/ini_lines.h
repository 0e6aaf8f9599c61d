// The forgiving line scanner shared by hostvolume.ini and the user profiles:
// lines of at most 2047 bytes (a longer line is read as several pieces),
// one line break removed (LF, CR LF), leading blanks trimmed, comment lines
// ("!", "#", ";", or a line that still starts with a blank or LF) skipped.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hv {

inline constexpr size_t kMaxIniLine = 2047;

// Calls on_line for every line of text that is not a comment.
void for_each_ini_line(std::string_view text, const std::function<void(const std::string&)>& on_line);

// When key occurs anywhere in line (case-sensitive) and the line contains
// "=", stores the text after the first "=" and returns true.
bool find_key_value(const std::string& line, const char* key, std::string* value);

// A status word of a reader: one decimal digit 1 per accepted line.
class AcceptedLines {
 public:
  void accept() {
    word_ += step_;
    step_ *= 10;
  }
  uint64_t word() const { return word_; }

 private:
  uint64_t word_ = 0;
  uint64_t step_ = 1;
};

}  // namespace hv
