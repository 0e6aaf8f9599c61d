/*
 * Implements the UTF-8, trimming, integer-parsing, formatting and mount-path helpers declared
 * beside it. The UTF-8 walkers share utf8_sequence_length: utf16_length counts a rejected byte as
 * one unit and moves on, while is_valid_utf8 stops at the first rejection. The integer parser
 * clamps instead of failing, and the path helpers work on '/'-separated paths rooted at "/".
 */
#include "base/text.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

namespace hv {

// Example: "aé" followed by a four-byte emoji is 1+2+4 bytes and gives 1+1+2 = 4 units. A stray
// 0xFF byte adds 1 and advances one byte, so the loop always moves forward.
size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_sequence_length(text, i);
    if (length == 0) length = 1;  // an invalid byte counts as one
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

// UTF-8 never takes fewer bytes than UTF-16 units, so a text whose byte size is within max cannot
// be longer and skips the full count.
bool longer_than(std::string_view text, size_t max) {
  return text.size() > max && utf16_length(text) > max;
}

size_t utf8_sequence_length(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(pos);
  if (c < 0x80) return 1;
  size_t length = 0;
  uint32_t code = 0;
  // Leads 0xC0 and 0xC1 fall to the else branch, since they could only start overlong two-byte
  // forms; continuation bytes 0x80..0xBF and leads 0xF5..0xFF are rejected there too.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so the loop below never reads past
  // size().
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // E0 80 80 decodes to 0 and is rejected as overlong. F4 90 80 80 passes the lead check but
  // decodes past U+10FFFF and fails the next line.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

void trim_left(std::string* text_ptr) {
  std::string& text = *text_ptr;
  if (text.empty()) return;
  unsigned char c = static_cast<unsigned char>(text[0]);
  // A first byte of 0 or above 32 leaves the text unchanged. Once trimming starts, NUL bytes are
  // removed along with spaces and controls.
  if (c < 1 || c > 32) return;
  size_t skip = 0;
  while (skip < text.size() && static_cast<unsigned char>(text[skip]) <= 32) ++skip;
  text.erase(0, skip);
}

void strip_trailing_separator(std::string* text_ptr) {
  std::string& text = *text_ptr;
  // A lone "/" or "\" stays, so a root path keeps its separator; "a//" loses only one slash.
  if (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
}

namespace {

template <typename T>
T parse_integer(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that the minimum fits.
  constexpr T kMin = std::numeric_limits<T>::min();
  constexpr T kMax = std::numeric_limits<T>::max();
  T value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    T digit = static_cast<T>(text[i] - '0');
    // value*10 - digit must stay at or above kMin. Because integer division rounds toward zero,
    // this holds exactly when value >= (kMin+digit)/10. After an overflow the loop still consumes
    // the remaining digits.
    if (value < (kMin + digit) / 10) {
      overflow = true;
      continue;
    }
    value = static_cast<T>(value * 10 - digit);
  }
  if (overflow) return negative ? kMin : kMax;
  if (negative) return value;
  // kMin is the one value with no positive twin. For int32, "2147483648" builds -2147483648 and is
  // clamped to 2147483647, while "-12" builds -12 and returns directly.
  return value == kMin ? kMax : static_cast<T>(-value);
}

}  // namespace

int32_t parse_int32(std::string_view text) { return parse_integer<int32_t>(text); }

int64_t parse_int64(std::string_view text) { return parse_integer<int64_t>(text); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

void strip_line_break(std::string* line_ptr) {
  std::string& line = *line_ptr;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // The first call only measures and consumes a copy of the list, because a va_list cannot be
  // walked twice; args is kept for the real write.
  int length = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string result;
  if (length > 0) {
    // One extra byte for the terminator vsnprintf always writes, then trimmed off. A length of 0
    // or a negative error gives an empty string.
    result.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(result.data(), result.size(), fmt, args);
    result.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return result;
}

std::string parent_path(const std::string& path) {
  size_t slash = path.rfind('/');
  // A name with no slash, or a path directly under the root, has "/" as its folder.
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string child_path(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  // A slash is added only when the folder lacks one, so "/" and "x" give "/x", not "//x"; an empty
  // folder also gives "/x".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace hv
