/*
 * Implements the text helpers declared beside it as free functions that share no state. Two
 * integer parsers share one template in an unnamed namespace, which accumulates negatively and
 * clamps on overflow. FormatText measures its output first and then formats into a string of that
 * size.
 */
#include "startup/text_util.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

size_t Utf16Length(std::string_view a_szText) {
  size_t nUnits = 0;
  for (size_t i = 0; i < a_szText.size();) {
    unsigned char c = static_cast<unsigned char>(a_szText[i]);
    size_t nLen = 1;
    // Lead bytes F0 to F4 open four-byte sequences, E0 and above (F5 to FF included) three, and C2
    // to DF two. Any other byte, continuation bytes included, stands alone.
    if (c >= 0xF0 && c <= 0xF4) {
      nLen = 4;
    } else if (c >= 0xE0) {
      nLen = 3;
    } else if (c >= 0xC2 && c < 0xE0) {
      nLen = 2;
    }
    bool bValid = i + nLen <= a_szText.size();
    for (size_t k = 1; bValid && k < nLen; ++k) {
      bValid = (static_cast<unsigned char>(a_szText[i + k]) & 0xC0) == 0x80;
    }
    // A cut-off sequence, or one whose following bytes are not 10xxxxxx, falls back to one byte.
    // For example, "\xE2A" counts as two units and the scan resumes at 'A'.
    if (!bValid) nLen = 1;
    nUnits += nLen == 4 ? 2 : 1;
    i += nLen;
  }
  return nUnits;
}

void TrimLeft(std::string* a_pText) {
  std::string& szText = *a_pText;
  if (szText.empty()) return;
  unsigned char c = static_cast<unsigned char>(szText[0]);
  if (c < 1 || c > 32) return;
  size_t nSkip = 0;
  while (nSkip < szText.size() && static_cast<unsigned char>(szText[nSkip]) <= 32) ++nSkip;
  szText.erase(0, nSkip);
}

void StripTrailingSeparator(std::string* a_pText) {
  std::string& szText = *a_pText;
  if (szText.size() > 1 && (szText.back() == '\\' || szText.back() == '/')) szText.pop_back();
}

namespace {

template <typename T>
T ParseInteger(std::string_view a_szText) {
  size_t i = 0;
  while (i < a_szText.size() &&
         (a_szText[i] == ' ' || (a_szText[i] >= '\t' && a_szText[i] <= '\r'))) {
    ++i;
  }
  bool bNegative = false;
  if (i < a_szText.size() && (a_szText[i] == '+' || a_szText[i] == '-')) {
    bNegative = a_szText[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that the minimum fits.
  constexpr T kMin = std::numeric_limits<T>::min();
  constexpr T kMax = std::numeric_limits<T>::max();
  T nValue = 0;
  bool bOverflow = false;
  for (; i < a_szText.size() && a_szText[i] >= '0' && a_szText[i] <= '9'; ++i) {
    T nDigit = static_cast<T>(a_szText[i] - '0');
    // nValue is never positive here, and a digit is refused when nValue*10 - nDigit would fall
    // below kMin. For int32 at -214748364, the digit 8 gives -2147483648 and 9 sets bOverflow.
    if (nValue < (kMin + nDigit) / 10) {
      bOverflow = true;
      continue;
    }
    nValue = static_cast<T>(nValue * 10 - nDigit);
  }
  if (bOverflow) return bNegative ? kMin : kMax;
  if (bNegative) return nValue;
  // A positive text equal to the size of kMin, such as "2147483648" for int32, accumulates to
  // kMin, which cannot be negated and so yields kMax.
  return nValue == kMin ? kMax : static_cast<T>(-nValue);
}

}  // namespace

int32_t ParseInt32(std::string_view a_szText) { return ParseInteger<int32_t>(a_szText); }

int64_t ParseInt64(std::string_view a_szText) { return ParseInteger<int64_t>(a_szText); }

char AsciiLower(char a_c) { return (a_c >= 'A' && a_c <= 'Z') ? static_cast<char>(a_c + 32) : a_c; }

void StripLineBreak(std::string* a_pLine) {
  std::string& szLine = *a_pLine;
  if (!szLine.empty() && szLine.back() == '\n') szLine.pop_back();
  if (!szLine.empty() && szLine.back() == '\r') szLine.pop_back();
}

std::string FormatText(const char* a_szFormat, ...) {
  va_list args;
  va_start(args, a_szFormat);
  va_list argsCopy;
  va_copy(argsCopy, args);
  int nLen = std::vsnprintf(nullptr, 0, a_szFormat, argsCopy);
  va_end(argsCopy);
  std::string szResult;
  // A negative length (a format error) or zero returns an empty string. The extra byte holds
  // vsnprintf's terminator and is cut off afterwards.
  if (nLen > 0) {
    szResult.resize(static_cast<size_t>(nLen) + 1);
    std::vsnprintf(szResult.data(), szResult.size(), a_szFormat, args);
    szResult.resize(static_cast<size_t>(nLen));
  }
  va_end(args);
  return szResult;
}
