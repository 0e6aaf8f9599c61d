/*
 * Turns the server's text answers into values: listings and single entries, the handle of an open,
 * a plain number, the disk's figures, and times in "YYYY-MM-DD hh:mm:ss" form. Each parser first
 * cuts its input at the first NUL and then splits it at LF. ParseDirectoryList goes through the
 * lines and hands each entry line to ParseEntryLine, which splits it at tabs into an HTFItem.
 * Failures are logged to the session's module log. The parsers return 0 on success and -1 or -500
 * on failure, except ParseDateTime, which returns 1 or 0. PrintDirectoryList formats a parsed
 * listing for the console and the log as the global output flags direct.
 */
#include "protocol/parsers.h"

#include <algorithm>
#include <limits>
#include <new>

#include "startup/text_util.h"
#include "transport/encodings.h"
#include "transport/vesmo_session.h"

namespace {

// The fictitious handle of directory and attribute-only opens; a server
// handle of this value could not be told apart from it.
constexpr uint32_t kReservedFileHandle = 199999999;

// The marker time of an unreadable time text.
constexpr SYSTEMTIME kMarkerTime = {2026, 5, 0, 24, 23, 22, 21, 0};

LogFile* ModuleLog() { return &g_VesmoSession.fModuleLog; }

// A body is text: it ends where a terminated string would.
std::string_view CutAtNul(std::string_view a_szText) {
  // When there is no NUL, find gives npos and substr keeps the whole text.
  return a_szText.substr(0, a_szText.find('\0'));
}

// More than a_nMax UTF-16 units (only counted when the bytes exceed it).
bool IsLongerThan(std::string_view a_szText, size_t a_nMax) {
  // A UTF-8 text never has more UTF-16 units than bytes, so a byte count within the limit proves
  // the text short without decoding it.
  return a_szText.size() > a_nMax && Utf16Length(a_szText) > a_nMax;
}

// The text up to the first LF, or the whole text without one.
std::string_view FirstLine(std::string_view a_szText) {
  return a_szText.substr(0, a_szText.find('\n'));
}

bool IsComment(std::string_view a_szLine) {
  // Blank lines are skipped the same way as lines starting with '#', '!' or ';'.
  return a_szLine.empty() || a_szLine[0] == '#' || a_szLine[0] == '!' || a_szLine[0] == ';';
}

// Bytes taken by the first character of a UTF-8 text (1 for an invalid one).
size_t FirstCharLength(std::string_view a_szText) {
  // The caller must pass non-empty text, which holds in this file because blank lines are skipped
  // first. A valid two-byte character gives 2; a stray continuation byte or a truncated sequence
  // gives 1.
  const unsigned char c = static_cast<unsigned char>(a_szText[0]);
  const size_t nLen = c >= 0xF0 && c <= 0xF4   ? 4
                      : c >= 0xE0 && c <= 0xEF ? 3
                      : c >= 0xC2 && c <= 0xDF ? 2
                                               : 1;
  if (nLen > a_szText.size()) return 1;
  for (size_t k = 1; k < nLen; ++k) {
    if ((static_cast<unsigned char>(a_szText[k]) & 0xC0) != 0x80) return 1;
  }
  return nLen;
}

// The C locale's white space: space, tab, LF, VT, FF and CR.
bool IsCSpace(char a_c) { return a_c == ' ' || (a_c >= '\t' && a_c <= '\r'); }
bool IsDigit(char a_c) { return a_c >= '0' && a_c <= '9'; }

// One "%Nu" conversion of the scanf family: white space is skipped, then at
// most a_nWidth characters of an optional sign and digits are read (a minus
// negates modulo 2^32). False when no digit was found.
bool ScanUnsigned(std::string_view a_szText, size_t* a_pnPos, size_t a_nWidth,
                  uint32_t* a_pnValue) {
  size_t i = *a_pnPos;
  while (i < a_szText.size() && IsCSpace(a_szText[i])) ++i;
  // The width is counted from the first non-space character and includes the sign, as in scanf:
  // "-12" read with width 2 yields -1.
  const size_t nEnd = std::min(a_szText.size(), i + a_nWidth);
  bool bNegative = false;
  if (i < nEnd && (a_szText[i] == '+' || a_szText[i] == '-')) {
    bNegative = a_szText[i] == '-';
    ++i;
  }
  uint32_t nValue = 0;
  size_t nDigits = 0;
  for (; i < nEnd && IsDigit(a_szText[i]); ++i, ++nDigits) {
    // The widths used here (4 or 2) keep the value below 10000, so the product cannot wrap.
    nValue = nValue * 10U + static_cast<uint32_t>(a_szText[i] - '0');
  }
  // On failure *a_pnPos is left unchanged, so the caller's position does not move.
  if (nDigits == 0) return false;
  *a_pnValue = bNegative ? 0U - nValue : nValue;
  *a_pnPos = i;
  return true;
}

// An ordinary character of the format: must match exactly.
bool ScanLiteral(std::string_view a_szText, size_t* a_pnPos, char a_c) {
  if (*a_pnPos >= a_szText.size() || a_szText[*a_pnPos] != a_c) return false;
  ++*a_pnPos;
  return true;
}

// The type character for the trace line (the first byte when it is plain
// ASCII, "?" otherwise).
char TypeCharForTrace(std::string_view a_szType) {
  // An empty type, or one starting with a control or non-ASCII byte, is shown as '?' so that the
  // trace line stays readable.
  if (a_szType.empty()) return '?';
  const unsigned char c = static_cast<unsigned char>(a_szType[0]);
  return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
}

// Parses one entry line into *a_pItem. Returns false after reporting why the
// line is malformed.
bool ParseEntryLine(std::string_view a_szLine, HTFItem* a_pItem) {
  // A line has seven fields split by tabs: number, name, type, size, creation time, modification
  // time and attributes. The last field takes the rest of the line, including any further tabs.
  // Fewer than six tabs rejects the line and names the first tab that is missing.
  std::string_view arrFields[7];
  size_t nStart = 0;
  for (int n = 1; n <= 6; ++n) {
    const size_t nTab = a_szLine.find('\t', nStart);
    if (nTab == std::string_view::npos) {
      HttpVesmoPrint(
          kLevelError, ModuleLog(),
          "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare neni v "
          "radku \"%s\" jako oddelovac %i. tabulator!\n",
          std::string(a_szLine).c_str(), n);
      return false;
    }
    arrFields[n - 1] = a_szLine.substr(nStart, nTab - nStart);
    nStart = nTab + 1;
  }
  arrFields[6] = a_szLine.substr(nStart);
  const std::string_view szNumber = arrFields[0], szName = arrFields[1], szType = arrFields[2],
                         szSize = arrFields[3], szCr = arrFields[4], szLM = arrFields[5],
                         szAttr = arrFields[6];

  // A type beginning with 'F' or 'f' marks a directory; anything else, an empty type included, is
  // a file.
  const int32_t bIsDir = !szType.empty() && (szType[0] == 'F' || szType[0] == 'f') ? 1 : 0;
  DWORD dwAttributes = 0;
  // bIsDir is passed with the letters, so the resulting flags take account of the entry's kind; a
  // false result rejects the line.
  if (!AttrStringToFlags(szAttr, bIsDir, &dwAttributes)) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare je "
                   "nespravna delka posledni polozky - atributu!\n");
    return false;
  }
  // Time texts are limited in UTF-16 units before they are stored.
  if (IsLongerThan(szCr, kMaxDateTimeChars) || IsLongerThan(szLM, kMaxDateTimeChars)) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare je v "
                   "radku \"%s\" cas delsi nez %zu znaku!\n",
                   std::string(a_szLine).c_str(), kMaxDateTimeChars);
    return false;
  }
  // A size the 32-bit field cannot hold would be cut silently: refused.
  const int64_t nSize = ParseInt64(szSize);
  // For example, "4294967296" and "-1" are both refused rather than cut down to 32 bits.
  if (nSize < 0 || nSize > int64_t{std::numeric_limits<uint32_t>::max()}) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare je v "
                   "radku \"%s\" velikost mimo rozsah 0 az 4294967295!\n",
                   std::string(a_szLine).c_str());
    return false;
  }
  const int32_t nNumber = ParseInt32(szNumber);
  // Keeps nNumber + kDirIdOffset within int32: 2147383647 is the largest directory number
  // accepted. Files get no offset and so are not checked.
  if (bIsDir && nNumber > std::numeric_limits<int32_t>::max() - kDirIdOffset) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare je v "
                   "radku \"%s\" cislo adresare mimo rozsah!\n",
                   std::string(a_szLine).c_str());
    return false;
  }

  HTFItem item;
  item.nId = bIsDir ? nNumber + kDirIdOffset : nNumber;
  item.szName = szName;
  item.bIsDir = bIsDir;
  item.nSize = static_cast<uint32_t>(nSize);
  item.szCrDateTime = szCr;
  item.szLMDateTime = szLM;
  // An unreadable time leaves the marker time; the text stays as sent.
  ParseDateTime(szCr, &item.stCrDateTime);
  ParseDateTime(szLM, &item.stLMDateTime);
  item.szAttr = szAttr;
  item.dwAttributes = dwAttributes;

  // The trace line is built only when some output flag is set.
  if (g_nOutputFlags != 0) {
    HttpVesmoPrint(kLevelTrace, ModuleLog(), "-Nacteno- %i %s %c %u %s %s %s (%i)\n", nNumber,
                   item.szName.c_str(), TypeCharForTrace(szType), item.nSize,
                   item.szCrDateTime.c_str(), item.szLMDateTime.c_str(), item.szAttr.c_str(),
                   static_cast<int>(dwAttributes));
  }
  *a_pItem = std::move(item);
  return true;
}

}  // namespace

// Reads a time in the "%4u-%2u-%2u %2u:%2u:%2u" form into a SYSTEMTIME. A null target returns 0
// without reading anything. The values are not range-checked, so a month of 99 is copied as it is,
// and text after the seconds is ignored. Any missing piece writes kMarkerTime and returns 0, even
// if the date part was read.
int ParseDateTime(std::string_view a_szText, SYSTEMTIME* a_pstTime) {
  if (a_pstTime == nullptr) return 0;
  a_szText = CutAtNul(a_szText);
  uint32_t arrValues[6] = {};
  size_t nPos = 0;
  // "%4u-%2u-%2u %2u:%2u:%2u"
  bool bRead = ScanUnsigned(a_szText, &nPos, 4, &arrValues[0]) &&
               ScanLiteral(a_szText, &nPos, '-') &&
               ScanUnsigned(a_szText, &nPos, 2, &arrValues[1]) &&
               ScanLiteral(a_szText, &nPos, '-') && ScanUnsigned(a_szText, &nPos, 2, &arrValues[2]);
  if (bRead) {
    while (nPos < a_szText.size() && IsCSpace(a_szText[nPos])) ++nPos;  // the blank
    bRead = ScanUnsigned(a_szText, &nPos, 2, &arrValues[3]) && ScanLiteral(a_szText, &nPos, ':') &&
            ScanUnsigned(a_szText, &nPos, 2, &arrValues[4]) && ScanLiteral(a_szText, &nPos, ':') &&
            ScanUnsigned(a_szText, &nPos, 2, &arrValues[5]);
  }
  if (!bRead) {
    *a_pstTime = kMarkerTime;
    return 0;
  }
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(arrValues[0]);
  st.wMonth = static_cast<WORD>(arrValues[1]);
  st.wDay = static_cast<WORD>(arrValues[2]);
  st.wHour = static_cast<WORD>(arrValues[3]);
  st.wMinute = static_cast<WORD>(arrValues[4]);
  st.wSecond = static_cast<WORD>(arrValues[5]);
  *a_pstTime = st;
  return 1;
}

// Single-entry mode (a_bListMode 0) parses the first non-comment line as an entry and stops there.
// List mode reads the directory number and then every entry line. Only lines ending with LF are
// read, so text after the last LF is ignored, and a lone entry with no LF fails with "no line".
// Empty data gives -500 and every other failure gives -1. On success *a_pnNumber receives the
// entry's nId in single mode, or the directory's nId in list mode.
int ParseDirectoryList(std::string_view a_szUnloadedData, int a_bListMode,
                       std::vector<HTFItem>* a_pItems, HTFItem* a_strHTFItem, int32_t* a_pnNumber) {
  const bool bListMode = a_bListMode != 0;
  a_szUnloadedData = CutAtNul(a_szUnloadedData);
  // In list mode any failure empties the caller's vector, so a partial listing never escapes;
  // single mode leaves its outputs untouched on failure.
  auto fail = [&]() {
    if (bListMode && a_pItems != nullptr) a_pItems->clear();
    return -1;
  };
  if (a_szUnloadedData.empty()) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Fce ParseDirectoryList() dostala data nulove delky!\n");
    if (bListMode && a_pItems != nullptr) a_pItems->clear();
    return -500;
  }

  std::vector<HTFItem> arrItems;
  HTFItem entry;
  bool bHaveEntry = false;
  bool bHaveDirNumber = false;
  int32_t nDirNumber = 0;
  size_t nRequested = 0;  // capacity asked for by the last growth
  try {
    size_t nPos = 0;
    for (;;) {
      const size_t nLf = a_szUnloadedData.find('\n', nPos);
      if (nLf == std::string_view::npos) break;
      const std::string_view szLine = a_szUnloadedData.substr(nPos, nLf - nPos);
      nPos = nLf + 1;
      // The length is checked before the comment test, so even an over-long comment line fails the
      // whole parse.
      if (IsLongerThan(szLine, kMaxTextChars)) {
        HttpVesmoPrint(kLevelError, ModuleLog(),
                       "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare je "
                       "radek delsi nez %zu znaku!\n",
                       kMaxTextChars);
        return fail();
      }
      if (g_nOutputFlags != 0) {
        HttpVesmoPrint(kLevelTrace, ModuleLog(), "Ziskany radek z a_szUnloadedData: %s\n",
                       std::string(szLine).c_str());
      }
      if (IsComment(szLine)) continue;

      if (bListMode && !bHaveDirNumber) {
        // One leading character of any kind, then the number.
        const int32_t nNumber = ParseInt32(szLine.substr(FirstCharLength(szLine)));
        if (nNumber > std::numeric_limits<int32_t>::max() - kDirIdOffset) {
          HttpVesmoPrint(kLevelError, ModuleLog(),
                         "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare "
                         "je v radku \"%s\" cislo adresare mimo rozsah!\n",
                         std::string(szLine).c_str());
          return fail();
        }
        nDirNumber = nNumber + kDirIdOffset;
        bHaveDirNumber = true;
        continue;
      }

      // One bad entry line fails the whole listing rather than being skipped.
      if (!ParseEntryLine(szLine, &entry)) return fail();
      if (!bListMode) {
        bHaveEntry = true;
        break;
      }
      // Grows by at least ten records, geometrically for long listings so
      // that a huge answer costs linear time.
      if (arrItems.size() == arrItems.capacity()) {
        // Capacity grows 0→10→20→30→45 and so on. The comparison uses the real capacity, so any
        // extra that reserve grants is used before the next growth.
        nRequested = arrItems.size() + std::max<size_t>(10, arrItems.size() / 2);
        arrItems.reserve(nRequested);
      }
      arrItems.push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    // The reserve, the push_back or a string copy can throw; nRequested shows the size of the
    // growth last asked for.
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci ParseDirectoryList() - nezdarila se realokace dyn. pameti pro "
                   "polozky vypisu adresare (akt. pocet polozek: %i, pozadovany pocet polozek: %i "
                   "(=%zu B))!\n",
                   static_cast<int>(arrItems.size()), static_cast<int>(nRequested),
                   nRequested * sizeof(HTFItem));
    return fail();
  }

  if (!bListMode) {
    if (!bHaveEntry) {
      HttpVesmoPrint(kLevelError, ModuleLog(),
                     "Chyba ve fci ParseDirectoryList() - v nactenych datech neni zadny radek s "
                     "polozkou!\n");
      return -1;
    }
    // In single mode the number is the entry's nId, which includes kDirIdOffset for a directory.
    if (a_pnNumber != nullptr) *a_pnNumber = entry.nId;
    if (a_strHTFItem != nullptr) *a_strHTFItem = std::move(entry);
    return 0;
  }
  // The caller's vector is replaced only on success; when a_pItems is null the parsed entries are
  // dropped.
  if (a_pItems != nullptr) *a_pItems = std::move(arrItems);
  if (a_pnNumber != nullptr) *a_pnNumber = nDirNumber;
  return 0;
}

// The handle is read from the first line alone. 0, a value outside 32 bits and the reserved handle
// are each refused with their own message, and *a_pnHandle is written only when the value is
// accepted.
int ParseOpenFileHandler(std::string_view a_szText, uint32_t* a_pnHandle) {
  const int64_t nHandle = ParseInt64(FirstLine(CutAtNul(a_szText)));
  if (nHandle == 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci ParseOpenFileHandler() - v nactenem vypisu je cislo file handlu "
                   "prave otevreneho souboru rovno 0!\n");
    return -1;
  }
  if (nHandle < 0 || nHandle > int64_t{std::numeric_limits<uint32_t>::max()}) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci ParseOpenFileHandler() - v nactenem vypisu je cislo file handlu "
                   "prave otevreneho souboru mimo rozsah 1 az 4294967295!\n");
    return -1;
  }
  if (nHandle == kReservedFileHandle) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci ParseOpenFileHandler() - v nactenem vypisu je cislo file handlu "
                   "prave otevreneho souboru rovno rezervovanemu handlu %u!\n",
                   kReservedFileHandle);
    return -1;
  }
  if (a_pnHandle != nullptr) *a_pnHandle = static_cast<uint32_t>(nHandle);
  return 0;
}

// Accepts the first line only when, after optional white space and one optional sign, a digit
// follows. " -7" passes, while "x7" and "-" give -1. The value is then taken from the whole line
// by ParseInt32.
int ParseAnyNumber(std::string_view a_szText, int32_t* a_pnNumber) {
  const std::string_view szLine = FirstLine(CutAtNul(a_szText));
  size_t i = 0;
  while (i < szLine.size() && IsCSpace(szLine[i])) ++i;
  if (i < szLine.size() && (szLine[i] == '+' || szLine[i] == '-')) ++i;
  if (i >= szLine.size() || !IsDigit(szLine[i])) return -1;
  if (a_pnNumber != nullptr) *a_pnNumber = ParseInt32(szLine);
  return 0;
}

// Reads four LF-terminated lines: free bytes for the user, total bytes, total free bytes and the
// volume name. Each number is written before its line's LF is checked, so a failure at a given
// line leaves the earlier outputs, and that line's own number, already written.
int ParseDiskInfo(std::string_view a_szText, uint64_t* a_pnFreeBytesAvailable,
                  uint64_t* a_pnTotalBytes, uint64_t* a_pnTotalFreeBytes,
                  std::string* a_pszVolumeName) {
  static const char* const kMissing[4] = {
      "Chyba ve fci ParseDiskInfo() - v nactenem vypisu neni obsazeno druhe cislo "
      "(TotalNumberOfBytes)!\n",
      "Chyba ve fci ParseDiskInfo() - v nactenem vypisu neni obsazeno druhe cislo "
      "(TotalNumberOfBytes)!\n",
      "Chyba ve fci ParseDiskInfo() - v nactenem vypisu neni obsazeno treti cislo "
      "(TotalNumberOfFreeBytes)!\n",
      "Chyba ve fci ParseDiskInfo() - v nactenem vypisu neni obsazena ctvrta polozka "
      "(VolumeName)!\n"};
  uint64_t* const arrNumbers[3] = {a_pnFreeBytesAvailable, a_pnTotalBytes, a_pnTotalFreeBytes};

  a_szText = CutAtNul(a_szText);
  size_t nPos = 0;
  for (int k = 0; k < 4; ++k) {
    const size_t nLf = a_szText.find('\n', nPos);
    const std::string_view szLine =
        a_szText.substr(nPos, nLf == std::string_view::npos ? std::string_view::npos : nLf - nPos);
    if (k < 3) {
      const int64_t nValue = ParseInt64(szLine);
      // A negative value is stored as 0 rather than being converted to a huge unsigned count.
      if (arrNumbers[k] != nullptr) *arrNumbers[k] = nValue < 0 ? 0 : static_cast<uint64_t>(nValue);
    }
    if (nLf == std::string_view::npos) {
      HttpVesmoPrint(kLevelError, ModuleLog(), "%s", kMissing[k]);
      return -1;
    }
    if (k == 3) {
      // The volume name must itself end with LF and is limited in UTF-16 units.
      if (IsLongerThan(szLine, kMaxTextChars)) {
        HttpVesmoPrint(kLevelError, ModuleLog(),
                       "Chyba ve fci ParseDiskInfo() - v nactenem vypisu je polozka (VolumeName) "
                       "delsi nez %zu znaku!\n",
                       kMaxTextChars);
        return -1;
      }
      if (a_pszVolumeName != nullptr) *a_pszVolumeName = szLine;
    }
    nPos = nLf + 1;
  }
  return 0;
}

// Builds the console text when progress goes to stdout, and the log text when logging is enabled
// and the log is open. It then makes one HttpVesmoDump call. The console version prints names 16
// wide; the log version prints them 20 wide and adds the attribute bits as a number.
void PrintDirectoryList(LogFile* a_pLog, const std::vector<HTFItem>& a_arrItems,
                        int32_t a_nDirNumber) {
  static constexpr char kHeaderLine[] =
      "nId    szName              bIsDir nSize szCrDateTime        szLMDateTime\n";
  // The flags are read once, so both texts and the pause test agree even if the global changes
  // meanwhile.
  const uint32_t nFlags = g_nOutputFlags;
  std::string szConsole;
  std::string szLog;
  if (nFlags & kOutProgressToStdout) {
    szConsole =
        FormatText("\nVypis polozek aktual. adresare (idf.c.: %u), pocet polozek: %i\n",
                   static_cast<uint32_t>(a_nDirNumber), static_cast<int>(a_arrItems.size()));
    szConsole += kHeaderLine;
    for (const HTFItem& item : a_arrItems) {
      szConsole += FormatText("%-6i %-16s%-3s%9u %19s %19s %4s\n", item.nId, item.szName.c_str(),
                              item.bIsDir ? "DIR" : "FIL", item.nSize, item.szCrDateTime.c_str(),
                              item.szLMDateTime.c_str(), item.szAttr.c_str());
    }
  }
  if ((nFlags & kOutToLog) && a_pLog != nullptr && LogFileIsOpen(a_pLog)) {
    szLog = kHeaderLine;
    for (const HTFItem& item : a_arrItems) {
      szLog += FormatText("%-6i %-20s%-3s%9u %19s %19s %4s (=%i)\n", item.nId, item.szName.c_str(),
                          item.bIsDir ? "DIR" : "FILE", item.nSize, item.szCrDateTime.c_str(),
                          item.szLMDateTime.c_str(), item.szAttr.c_str(),
                          static_cast<int>(item.dwAttributes));
    }
  }
  // With the pause flag set, the dump is called even when there is nothing to print.
  if (szConsole.empty() && szLog.empty() && !(nFlags & kOutPause)) return;
  HttpVesmoDump(a_pLog, szConsole, szLog);
}
