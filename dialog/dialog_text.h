// Text helpers of the login dialog: the dialog edits wide characters (one
// wchar_t per Unicode code point) and hands UTF-8 to the rest of the program.
// Pure functions; any thread may call them.
#pragma once

#include <string>

static_assert(sizeof(wchar_t) == 4, "the dialog keeps one code point per wchar_t");

namespace hv {

// UTF-8 to code points; an invalid or truncated sequence becomes U+FFFD.
std::wstring wide_from_utf8(const std::string& utf8);

// Code points to UTF-8; a value that is no Unicode scalar becomes U+FFFD.
std::string utf8_from_wide(const std::wstring& wide);

// UTF-16 units of one code point (2 above U+FFFF, else 1).
inline size_t utf16_units(wchar_t c) { return static_cast<unsigned>(c) > 0xFFFF ? 2 : 1; }

// The text cut to at most units UTF-16 units, at a character boundary.
std::string cut_to_utf16_units(const std::string& utf8, size_t units);

}  // namespace hv
