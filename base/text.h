// Small text helpers shared by every layer: the readers of settings and
// profiles, the answer parsers, the logs. Texts are UTF-8; where a bound is
// given in characters it counts UTF-16 code units, as the server does.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

// The longest text the protocol and the settings carry: paths, queries,
// header values, setting values.
inline constexpr size_t kMaxTextChars = 2047;

// Number of UTF-16 code units the UTF-8 text takes (a 4-byte sequence takes
// two; an invalid byte counts as one).
size_t utf16_length(std::string_view text);

// More than max UTF-16 units (counted only when the bytes exceed it).
bool longer_than(std::string_view text, size_t max);

// Length of the valid UTF-8 sequence at text[pos], or 0 when it is not
// one (overlong forms, surrogates and code points past U+10FFFF included).
size_t utf8_sequence_length(std::string_view text, size_t pos);

// True when the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// When the first character is a control character or a space (code 1 to 32),
// removes all leading characters with codes up to 32. Never trims the end.
void trim_left(std::string* text);

// When the text is longer than one character and ends in '\' or '/',
// removes that last character (once).
void strip_trailing_separator(std::string* text);

// The standard text-to-integer conversion: leading white space, an optional
// sign, digits up to the first non-digit; no digits gives 0. Values beyond
// the type's range are clamped to it.
int32_t parse_int32(std::string_view text);
int64_t parse_int64(std::string_view text);

// ASCII lower-casing of one character (other bytes unchanged).
char ascii_lower(char c);

// Removes one line break from the end of a line: LF, CR LF or a lone CR.
void strip_line_break(std::string* line);

// The folder of a mount path ("/a/b" gives "/a", "/a" and "/" give "/").
std::string parent_path(const std::string& path);

// A folder's mount path joined with a name.
std::string child_path(const std::string& folder, std::string_view name);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hv
