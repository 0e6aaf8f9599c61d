#include "dialog/dialog_text.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at a_nPos; sets *a_pLen to the bytes used
// (one for an invalid byte, which decodes to U+FFFD).
wchar_t DecodeOne(const std::string& a_s, size_t a_nPos, size_t* a_pLen) {
  unsigned char c = static_cast<unsigned char>(a_s[a_nPos]);
  *a_pLen = 1;
  if (c < 0x80) return static_cast<wchar_t>(c);
  size_t nLen;
  unsigned nValue;
  unsigned nMin;
  if (c >= 0xC2 && c <= 0xDF) {
    nLen = 2, nValue = c & 0x1F, nMin = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    nLen = 3, nValue = c & 0x0F, nMin = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    nLen = 4, nValue = c & 0x07, nMin = 0x10000;
  } else {
    return kReplacement;
  }
  if (a_nPos + nLen > a_s.size()) return kReplacement;
  for (size_t k = 1; k < nLen; ++k) {
    unsigned char d = static_cast<unsigned char>(a_s[a_nPos + k]);
    if ((d & 0xC0) != 0x80) return kReplacement;
    nValue = (nValue << 6) | (d & 0x3F);
  }
  if (nValue < nMin || nValue > 0x10FFFF || (nValue >= 0xD800 && nValue <= 0xDFFF)) {
    return kReplacement;
  }
  *a_pLen = nLen;
  return static_cast<wchar_t>(nValue);
}

void AppendUtf8(unsigned a_nValue, std::string* a_pOut) {
  if (a_nValue > 0x10FFFF || (a_nValue >= 0xD800 && a_nValue <= 0xDFFF)) a_nValue = 0xFFFD;
  if (a_nValue < 0x80) {
    *a_pOut += static_cast<char>(a_nValue);
  } else if (a_nValue < 0x800) {
    *a_pOut += static_cast<char>(0xC0 | (a_nValue >> 6));
    *a_pOut += static_cast<char>(0x80 | (a_nValue & 0x3F));
  } else if (a_nValue < 0x10000) {
    *a_pOut += static_cast<char>(0xE0 | (a_nValue >> 12));
    *a_pOut += static_cast<char>(0x80 | ((a_nValue >> 6) & 0x3F));
    *a_pOut += static_cast<char>(0x80 | (a_nValue & 0x3F));
  } else {
    *a_pOut += static_cast<char>(0xF0 | (a_nValue >> 18));
    *a_pOut += static_cast<char>(0x80 | ((a_nValue >> 12) & 0x3F));
    *a_pOut += static_cast<char>(0x80 | ((a_nValue >> 6) & 0x3F));
    *a_pOut += static_cast<char>(0x80 | (a_nValue & 0x3F));
  }
}

}  // namespace

std::wstring WideFromUtf8(const std::string& a_szUtf8) {
  std::wstring szWide;
  for (size_t i = 0; i < a_szUtf8.size();) {
    size_t nLen;
    szWide += DecodeOne(a_szUtf8, i, &nLen);
    i += nLen;
  }
  return szWide;
}

std::string Utf8FromWide(const std::wstring& a_szWide) {
  std::string szUtf8;
  for (wchar_t c : a_szWide) AppendUtf8(static_cast<unsigned>(c), &szUtf8);
  return szUtf8;
}

std::string CutToUtf16Units(const std::string& a_szUtf8, size_t a_nUnits) {
  size_t nUnits = 0;
  for (size_t i = 0; i < a_szUtf8.size();) {
    size_t nLen;
    wchar_t c = DecodeOne(a_szUtf8, i, &nLen);
    nUnits += Utf16Units(c);
    if (nUnits > a_nUnits) return a_szUtf8.substr(0, i);
    i += nLen;
  }
  return a_szUtf8;
}
