/*
 * Splits configuration text into lines capped at kMaxIniLine bytes, strips the line break and
 * leading blanks, drops comment lines and hands each remaining line to a callback; find_key_value
 * then takes the value from such a line.
 */
#include "base/ini_lines.h"

#include "base/text.h"

namespace hv {

void for_each_ini_line(std::string_view text, const std::function<void(const std::string&)>& on_line) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t length = end == std::string_view::npos ? text.size() - pos : end - pos + 1;
    // A longer line is cut here and its rest is read as the next piece in the next round.
    if (length > kMaxIniLine) length = kMaxIniLine;
    // A CR LF pair split between two pieces still counts as one line break.
    if (length == kMaxIniLine && text[pos + length - 1] == '\r' && pos + length < text.size() &&
        text[pos + length] == '\n') {
      ++length;
    }
    std::string line(text.substr(pos, length));
    pos += length;
    strip_line_break(&line);
    trim_left(&line);
    if (!line.empty()) {
      char c = line[0];
      if (c == '\n' || c == ' ' || c == '!' || c == '#' || c == ';') continue;
    }
    on_line(line);
  }
}

bool find_key_value(const std::string& line, const char* key, std::string* value) {
  if (line.find(key) == std::string::npos) return false;
  size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  *value = line.substr(equals + 1);
  return true;
}

}  // namespace hv
