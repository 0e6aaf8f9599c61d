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
  std::string szKey;
  std::string szRawValue;
  bool bHasValue = false;  // false for a bare "key" without "="
};

// Splits the text after "?" at every "&"; empty pieces are dropped.
std::vector<QueryParam> SplitQuery(std::string_view a_szQuery);

// Decodes "%XX" escapes (two hexadecimal digits, either case). A "%" not
// followed by two hexadecimal digits fails with -1 and leaves *a_pOut
// unspecified. "+" is kept as it is (spaces travel as %20). Result 0 or -1.
[[nodiscard]] int PercentDecode(std::string_view a_szText, std::string* a_pOut);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogate
// code points, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view a_szText);

// A 32-bit unsigned decimal: one to ten digits only, at most 4294967295.
// Result 0, or -1 for anything else (sign, blank, empty, too large).
[[nodiscard]] int ParseU32Strict(std::string_view a_szText, uint32_t* a_pValue);
