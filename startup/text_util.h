// Small text helpers shared by the readers of settings and profiles, the
// caches and the parsers. Texts are UTF-8; where a bound is given in
// characters it counts UTF-16 code units, as the Windows interfaces do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A bounded text: 2047 characters plus the terminator.
inline constexpr size_t kMaxTextChars = 2047;

// Number of UTF-16 code units the UTF-8 text takes (a 4-byte sequence takes
// two; an invalid byte counts as one).
size_t Utf16Length(std::string_view a_szText);

// When the first character is a control character or a space (code 1 to 32),
// removes all leading characters with codes up to 32. Never trims the end.
void TrimLeft(std::string* a_pText);

// When the text is longer than one character and ends in '\' or '/', removes
// that last character (once).
void StripTrailingSeparator(std::string* a_pText);

// The standard text-to-integer conversion: leading white space, an optional
// sign, digits up to the first non-digit; no digits gives 0. Values beyond
// the type's range are clamped to it.
int32_t ParseInt32(std::string_view a_szText);
int64_t ParseInt64(std::string_view a_szText);

// ASCII lower-casing of one character (other bytes unchanged).
char AsciiLower(char a_c);

// Removes one line break from the end of a line read from a text file: an
// LF, a CR LF pair or a lone CR. A line without one is left unchanged.
void StripLineBreak(std::string* a_pLine);

// printf into a std::string.
std::string FormatText(const char* a_szFormat, ...) __attribute__((format(printf, 1, 2)));
