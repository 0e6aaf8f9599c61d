/*
 * Converts text between UTF-8 and UTF-16, escapes drive paths into URL query values, and maps the
 * server's four attribute letters to Windows attribute bits and back. Both converters share one
 * decoder and one encoder in the anonymous namespace, and both clear their output and return 0 on
 * allocation failure. ConvertPathToUrl chains them: it accepts a path only if a UTF-8 to UTF-16 to
 * UTF-8 round trip gives back the same bytes, then hands it to EscapeUrlBytes. AttrStringToFlags
 * counts the letters with UTF8toUTF16, so a multi-byte letter counts as one character.
 */
#include "transport/encodings.h"

#include <new>
#include <utility>

#include "startup/text_util.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool InRange(unsigned char a_c, unsigned char a_nLow, unsigned char a_nHigh) {
  return a_c >= a_nLow && a_c <= a_nHigh;
}

// Decodes the sequence at a_szText[a_nPos]. Returns the number of bytes it
// takes; *a_pnCode is the code point, or -1 for an ill-formed part (then
// the count is that part's length, so each part gives one U+FFFD).
size_t DecodeUtf8(std::string_view a_szText, size_t a_nPos, int32_t* a_pnCode) {
  // Bytes below 0x80 are ASCII and decode to themselves in one byte.
  const unsigned char c = static_cast<unsigned char>(a_szText[a_nPos]);
  *a_pnCode = -1;
  if (c < 0x80) {
    *a_pnCode = c;
    return 1;
  }
  size_t nLen = 0;
  // Only the second byte's range depends on the lead byte. Leads 0xC0, 0xC1 and 0xF5 and above,
  // and stray continuation bytes, fall to the final else and give one U+FFFD per byte.
  unsigned char nLow = 0x80;  // allowed range of the second byte
  unsigned char nHigh = 0xBF;
  if (InRange(c, 0xC2, 0xDF)) {
    nLen = 2;
  } else if (c == 0xE0) {
    nLen = 3;
    // Raising the low bound to 0xA0 rejects three-byte forms of code points below U+0800.
    nLow = 0xA0;
  } else if (InRange(c, 0xE1, 0xEC) || c == 0xEE || c == 0xEF) {
    nLen = 3;
  } else if (c == 0xED) {  // excludes the surrogates
    nLen = 3;
    nHigh = 0x9F;
  } else if (c == 0xF0) {
    nLen = 4;
    // Raising the low bound to 0x90 rejects four-byte forms of code points below U+10000.
    nLow = 0x90;
  } else if (InRange(c, 0xF1, 0xF3)) {
    nLen = 4;
  } else if (c == 0xF4) {  // up to U+10FFFF
    nLen = 4;
    nHigh = 0x8F;
  } else {
    return 1;
  }
  // The lead keeps 5, 4 or 3 payload bits. For C3 A1 this gives (0x03 << 6) | 0x21 = 0xE1.
  int32_t nCode = c & (nLen == 2 ? 0x1F : nLen == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < nLen; ++k) {
    // Returning k consumes only the valid prefix. For E2 82 at the end of the text, 2 is returned
    // and one U+FFFD replaces both bytes; the byte that broke the sequence is decoded again as a
    // new lead.
    if (a_nPos + k >= a_szText.size()) return k;
    const unsigned char d = static_cast<unsigned char>(a_szText[a_nPos + k]);
    if (k == 1 ? !InRange(d, nLow, nHigh) : !InRange(d, 0x80, 0xBF)) return k;
    nCode = (nCode << 6) | (d & 0x3F);
  }
  *a_pnCode = nCode;
  return nLen;
}

// The callers replace lone surrogates before calling, so every code point given here is a scalar
// value of at most U+10FFFF.
void AppendUtf8(char32_t a_nCode, std::string* a_pText) {
  std::string& s = *a_pText;
  if (a_nCode < 0x80) {
    s += static_cast<char>(a_nCode);
  } else if (a_nCode < 0x800) {
    s += static_cast<char>(0xC0 | (a_nCode >> 6));
    s += static_cast<char>(0x80 | (a_nCode & 0x3F));
  } else if (a_nCode < 0x10000) {
    s += static_cast<char>(0xE0 | (a_nCode >> 12));
    s += static_cast<char>(0x80 | ((a_nCode >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (a_nCode & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (a_nCode >> 18));
    s += static_cast<char>(0x80 | ((a_nCode >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((a_nCode >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (a_nCode & 0x3F));
  }
}

bool IsHighSurrogate(char16_t a_c) { return a_c >= 0xD800 && a_c <= 0xDBFF; }
bool IsLowSurrogate(char16_t a_c) { return a_c >= 0xDC00 && a_c <= 0xDFFF; }

bool IsUnreservedPathByte(unsigned char a_c) {
  return (a_c >= 'a' && a_c <= 'z') || (a_c >= 'A' && a_c <= 'Z') || (a_c >= '0' && a_c <= '9') ||
         a_c == '_' || a_c == '-' || a_c == '/' || a_c == '.' || a_c == '~';
}

}  // namespace

int UTF8toUTF16(std::string_view a_szUtf8, std::u16string* a_pUtf16) {
  if (a_pUtf16 == nullptr) return 0;
  a_pUtf16->clear();
  try {
    // One UTF-8 byte never yields more than one UTF-16 unit, so this reserve covers the whole
    // output.
    a_pUtf16->reserve(a_szUtf8.size());
    for (size_t i = 0; i < a_szUtf8.size();) {
      int32_t nCode = 0;
      i += DecodeUtf8(a_szUtf8, i, &nCode);
      if (nCode < 0) {
        *a_pUtf16 += kReplacement;
      } else if (nCode < 0x10000) {
        *a_pUtf16 += static_cast<char16_t>(nCode);
      } else {
        // For U+1F600, 0xF600 splits into the units 0xD83D and 0xDE00.
        nCode -= 0x10000;
        *a_pUtf16 += static_cast<char16_t>(0xD800 + (nCode >> 10));
        *a_pUtf16 += static_cast<char16_t>(0xDC00 + (nCode & 0x3FF));
      }
    }
  } catch (const std::bad_alloc&) {
    a_pUtf16->clear();
    return 0;
  }
  return 1;
}

int UTF16toUTF8(std::u16string_view a_szUtf16, std::string* a_pUtf8) {
  if (a_pUtf8 == nullptr) return 0;
  a_pUtf8->clear();
  try {
    a_pUtf8->reserve(a_szUtf16.size());
    for (size_t i = 0; i < a_szUtf16.size(); ++i) {
      const char16_t c = a_szUtf16[i];
      // A high surrogate pairs only with the unit right after it; the ++i below skips that low
      // unit.
      if (IsHighSurrogate(c) && i + 1 < a_szUtf16.size() && IsLowSurrogate(a_szUtf16[i + 1])) {
        AppendUtf8(0x10000 + ((char32_t{c} - 0xD800) << 10) + (a_szUtf16[i + 1] - 0xDC00), a_pUtf8);
        ++i;
      } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
        AppendUtf8(kReplacement, a_pUtf8);
      } else {
        AppendUtf8(c, a_pUtf8);
      }
    }
  } catch (const std::bad_alloc&) {
    a_pUtf8->clear();
    return 0;
  }
  return 1;
}

int EscapeUrlBytes(std::string_view a_szUtf8Path, std::string* a_pEscaped) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (a_pEscaped == nullptr) return 0;
  std::string& szOut = *a_pEscaped;
  szOut.clear();
  // One slash more than the bound may still be removed at the end.
  const size_t nLimit = kMaxTextChars + 1;
  for (char ch : a_szUtf8Path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      szOut += '/';
    } else if (IsUnreservedPathByte(c)) {
      szOut += ch;
    } else {
      szOut += '%';
      szOut += kHex[c >> 4];
      szOut += kHex[c & 0x0F];
    }
    if (szOut.size() > nLimit) break;
  }
  // Turns "\dir\" into "/dir", while a lone "\" stays "/".
  if (szOut.size() > 1 && szOut.back() == '/') szOut.pop_back();
  if (szOut.size() > kMaxTextChars) {
    szOut.clear();
    return 0;
  }
  return 1;
}

int ConvertPathToUrl(std::string_view a_szPath, std::string* a_pUrl) {
  if (a_pUrl == nullptr) return 0;
  a_pUrl->clear();
  // A NUL survives the round trip unchanged, so it must be rejected separately.
  if (a_szPath.empty() || a_szPath.find('\0') != std::string_view::npos) return 0;
  // The server speaks UTF-8: a path that does not survive the round trip
  // through UTF-16 unchanged holds bytes no server name can match.
  std::u16string szWide;
  std::string szBack;
  // An invalid byte comes back as EF BF BD, so the comparison fails for any text that is not valid
  // UTF-8.
  if (!UTF8toUTF16(a_szPath, &szWide) || !UTF16toUTF8(szWide, &szBack) || szBack != a_szPath) {
    return 0;
  }
  return EscapeUrlBytes(a_szPath, a_pUrl);
}

int AttrStringToFlags(std::string_view a_szAttr, int a_bIsDir, DWORD* a_pdwAttributes) {
  if (a_pdwAttributes == nullptr) return 0;
  *a_pdwAttributes = 0;
  std::u16string szAttr;
  if (!UTF8toUTF16(a_szAttr, &szAttr) || szAttr.size() != kAttrLetters) return 0;
  static constexpr DWORD kBits[kAttrLetters] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE,
                                                FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM};
  DWORD dwAttributes = 0;
  for (size_t i = 0; i < kAttrLetters; ++i) {
    // Any character other than '-' sets the bit at its position. For example, "r-h-" gives
    // READONLY | HIDDEN.
    if (szAttr[i] != u'-') dwAttributes |= kBits[i];
  }
  if (a_bIsDir) dwAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  *a_pdwAttributes = dwAttributes;
  return 1;
}

void FlagsToAttrString(DWORD a_dwFlags, std::string* a_pAttr) {
  std::string szAttr = "----";
  if (a_dwFlags & FILE_ATTRIBUTE_READONLY) szAttr[0] = 'r';
  // The NORMAL test needs an exact match, so NORMAL combined with other bits does not set 'a' on
  // its own.
  if ((a_dwFlags & FILE_ATTRIBUTE_ARCHIVE) || a_dwFlags == FILE_ATTRIBUTE_NORMAL ||
      (a_dwFlags & FILE_FLAG_BACKUP_SEMANTICS)) {
    szAttr[1] = 'a';
  }
  if (a_dwFlags & FILE_ATTRIBUTE_HIDDEN) szAttr[2] = 'h';
  if (a_dwFlags & FILE_ATTRIBUTE_SYSTEM) szAttr[3] = 's';
  // With a null a_pAttr, the letters are computed and then dropped.
  if (a_pAttr != nullptr) *a_pAttr = std::move(szAttr);
}
