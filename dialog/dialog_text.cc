/*
 * Converts UTF-8 to and from wide strings that hold one code point per wchar_t, and cuts UTF-8
 * text to a budget of UTF-16 units. Bad input becomes U+FFFD in both directions. decode_one drives
 * both wide_from_utf8 and cut_to_utf16_units, and append_utf8 drives utf8_from_wide; no state is
 * shared.
 */
#include "dialog/dialog_text.h"

namespace hv {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at pos; sets *used to the bytes used
// (one for an invalid byte, which decodes to U+FFFD).
wchar_t decode_one(const std::string& s, size_t pos, size_t* used) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  *used = 1;
  if (c < 0x80) return static_cast<wchar_t>(c);
  size_t length;
  unsigned value;
  unsigned min;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above would exceed
  // U+10FFFF, so they fall through to the replacement.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, value = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, value = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, value = c & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  // A truncated sequence leaves *used at 1, so the next byte is decoded on its own.
  if (pos + length > s.size()) return kReplacement;
  for (size_t k = 1; k < length; ++k) {
    unsigned char d = static_cast<unsigned char>(s[pos + k]);
    if ((d & 0xC0) != 0x80) return kReplacement;
    value = (value << 6) | (d & 0x3F);
  }
  // The min check rejects overlong forms: E0 80 80 yields 0, below 0x800, so it becomes U+FFFD.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kReplacement;
  }
  *used = length;
  return static_cast<wchar_t>(value);
}

void append_utf8(unsigned value, std::string* out) {
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
  if (value < 0x80) {
    *out += static_cast<char>(value);
  } else if (value < 0x800) {
    *out += static_cast<char>(0xC0 | (value >> 6));
    *out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    *out += static_cast<char>(0xE0 | (value >> 12));
    *out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (value >> 18));
    *out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace

std::wstring wide_from_utf8(const std::string& utf8) {
  std::wstring wide;
  // len is always at least 1, so the loop ends.
  for (size_t i = 0; i < utf8.size();) {
    size_t len;
    wide += decode_one(utf8, i, &len);
    i += len;
  }
  return wide;
}

std::string utf8_from_wide(const std::wstring& wide) {
  std::string utf8;
  for (wchar_t c : wide) append_utf8(static_cast<unsigned>(c), &utf8);
  return utf8;
}

std::string cut_to_utf16_units(const std::string& utf8, size_t max_units) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t len;
    wchar_t c = decode_one(utf8, i, &len);
    units += utf16_units(c);
    // Example: "a😀" with max_units 2 counts 1, then 3, and returns "a". An invalid byte counts as
    // one unit.
    if (units > max_units) return utf8.substr(0, i);
    i += len;
  }
  return utf8;
}

}  // namespace hv
