#include "trial_server/trial_query.h"

namespace {

int HexDigitValue(char a_c) {
  if (a_c >= '0' && a_c <= '9') return a_c - '0';
  if (a_c >= 'A' && a_c <= 'F') return a_c - 'A' + 10;
  if (a_c >= 'a' && a_c <= 'f') return a_c - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<QueryParam> SplitQuery(std::string_view a_szQuery) {
  std::vector<QueryParam> params;
  size_t nStart = 0;
  while (nStart <= a_szQuery.size()) {
    size_t nEnd = a_szQuery.find('&', nStart);
    if (nEnd == std::string_view::npos) nEnd = a_szQuery.size();
    std::string_view szPiece = a_szQuery.substr(nStart, nEnd - nStart);
    if (!szPiece.empty()) {
      QueryParam param;
      size_t nEq = szPiece.find('=');
      if (nEq == std::string_view::npos) {
        param.szKey = std::string(szPiece);
      } else {
        param.szKey = std::string(szPiece.substr(0, nEq));
        param.szRawValue = std::string(szPiece.substr(nEq + 1));
        param.bHasValue = true;
      }
      params.push_back(std::move(param));
    }
    nStart = nEnd + 1;
  }
  return params;
}

int PercentDecode(std::string_view a_szText, std::string* a_pOut) {
  std::string& szOut = *a_pOut;
  szOut.clear();
  szOut.reserve(a_szText.size());
  for (size_t i = 0; i < a_szText.size(); ++i) {
    char c = a_szText[i];
    if (c != '%') {
      szOut.push_back(c);
      continue;
    }
    if (i + 2 >= a_szText.size()) return -1;  // fewer than two characters follow
    int nHigh = HexDigitValue(a_szText[i + 1]);
    int nLow = HexDigitValue(a_szText[i + 2]);
    if (nHigh < 0 || nLow < 0) return -1;
    szOut.push_back(static_cast<char>(nHigh * 16 + nLow));
    i += 2;
  }
  return 0;
}

bool IsValidUtf8(std::string_view a_szText) {
  size_t i = 0;
  while (i < a_szText.size()) {
    unsigned char c = static_cast<unsigned char>(a_szText[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t nLen = 0;
    uint32_t nCode = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      nLen = 2;
      nCode = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      nLen = 3;
      nCode = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      nLen = 4;
      nCode = c & 0x07;
    } else {
      return false;  // continuation byte, C0/C1 or F5..FF as a lead byte
    }
    if (i + nLen > a_szText.size()) return false;
    for (size_t k = 1; k < nLen; ++k) {
      unsigned char cc = static_cast<unsigned char>(a_szText[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      nCode = (nCode << 6) | (cc & 0x3F);
    }
    if (nLen == 3 && nCode < 0x800) return false;          // overlong
    if (nLen == 4 && nCode < 0x10000) return false;        // overlong
    if (nCode >= 0xD800 && nCode <= 0xDFFF) return false;  // surrogate
    if (nCode > 0x10FFFF) return false;
    i += nLen;
  }
  return true;
}

int ParseU32Strict(std::string_view a_szText, uint32_t* a_pValue) {
  if (a_szText.empty() || a_szText.size() > 10) return -1;
  uint64_t nValue = 0;
  for (char c : a_szText) {
    if (c < '0' || c > '9') return -1;
    nValue = nValue * 10 + static_cast<uint64_t>(c - '0');
  }
  if (nValue > 0xFFFFFFFFull) return -1;
  *a_pValue = static_cast<uint32_t>(nValue);
  return 0;
}
