// Text and path encodings of the remote protocol: UTF-8 and UTF-16 text,
// the query value of a drive path (percent-encoded UTF-8), and the server's
// four attribute letters against Windows attribute bits.
//
// Pure functions without shared state: any thread may call them at once.
// They report nothing themselves; the commands that call them report a
// failure with their own message.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

// The attribute letters the program writes, in their positions: read-only,
// archive, hidden, system; "-" where an attribute is not set.
inline constexpr size_t kAttrLetters = 4;

// Converts UTF-8 to UTF-16 into *a_pUtf16 (replacing its content). Every
// byte is converted, a NUL byte included; an invalid or truncated sequence
// becomes U+FFFD, one for each maximal ill-formed part, as the platform
// conversion does. Returns 1, or 0 when a_pUtf16 is null or memory is short
// (*a_pUtf16 is then empty).
[[nodiscard]] int UTF8toUTF16(std::string_view a_szUtf8, std::u16string* a_pUtf16);

// The mirror image: UTF-16 to UTF-8 into *a_pUtf8; a surrogate that is not
// part of a pair becomes U+FFFD. Returns 1, or 0 as above.
[[nodiscard]] int UTF16toUTF8(std::u16string_view a_szUtf16, std::string* a_pUtf8);

// The byte-level escaping of a UTF-8 path: "\" becomes "/"; letters, digits
// and "_", "-", "/", ".", "~" stay; every other byte (the space, "%", "&",
// "=", "+", "?" and every byte of 0x80 or above among them) becomes "%" and
// two uppercase hexadecimal digits. Then one trailing "/" is removed when
// the text is longer than one character. Returns 1 with the text in
// *a_pEscaped, or 0 (and an empty *a_pEscaped) when the text would be longer
// than kMaxTextChars (2047) characters.
[[nodiscard]] int EscapeUrlBytes(std::string_view a_szUtf8Path, std::string* a_pEscaped);

// The value of a query's path= parameter for a drive path in Windows form
// (UTF-8, e.g. "\Dokumenty\zpráva 1.txt" gives "/Dokumenty/zpr%C3%A1va%201.txt";
// "\" gives "/"). Returns 1 with the value in *a_pUrl, or 0 with *a_pUrl
// empty: for an empty path, a path that is not valid UTF-8 or holds a NUL
// byte (the server could not name it), or an escaped form longer than 2047.
[[nodiscard]] int ConvertPathToUrl(std::string_view a_szPath, std::string* a_pUrl);

// Attribute bits from the letters: exactly four characters (UTF-16 units),
// each one other than "-" sets, in order, FILE_ATTRIBUTE_READONLY,
// FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM;
// a_bIsDir (non-zero) adds FILE_ATTRIBUTE_DIRECTORY. Returns 1, or 0 when the
// text has another length (*a_pdwAttributes is then 0).
[[nodiscard]] int AttrStringToFlags(std::string_view a_szAttr, int a_bIsDir,
                                    DWORD* a_pdwAttributes);

// The four letters for an attributes-and-flags word: "r", "a", "h", "s" for
// FILE_ATTRIBUTE_READONLY, _ARCHIVE, _HIDDEN, _SYSTEM, "-" otherwise. "a" is
// also set for a word that is exactly FILE_ATTRIBUTE_NORMAL and for a word
// with FILE_FLAG_BACKUP_SEMANTICS. Other bits are ignored.
void FlagsToAttrString(DWORD a_dwFlags, std::string* a_pAttr);
