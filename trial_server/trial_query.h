// Strict reading of the trial server's query strings: splitting at "&" and
// "=", percent-decoding that refuses malformed escapes, UTF-8 validation and
// decimal numbers without sign or blanks. Pure functions of their arguments;
// any thread may call them at any time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One "key=value" pair of a query, both still escaped as they came.
struct QueryParam {
  std::string key;
  std::string raw_value;
  bool has_value = false;  // false for a bare "key" without "="
};

// Splits the text after "?" at every "&"; empty pieces are dropped.
std::vector<QueryParam> SplitQuery(std::string_view query);

// Decodes "%XX" escapes (two hexadecimal digits, either case). A "%" not
// followed by two hexadecimal digits fails with -1 and leaves *out
// unspecified. "+" is kept as it is (spaces travel as %20). Result 0 or -1.
[[nodiscard]] int PercentDecode(std::string_view text, std::string* out);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogate
// code points, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// A 32-bit unsigned decimal: one to ten digits only, at most 4294967295.
// Result 0, or -1 for anything else (sign, blank, empty, too large).
[[nodiscard]] int ParseU32Strict(std::string_view text, uint32_t* value);
