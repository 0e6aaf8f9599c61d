/*
 * Sends the remote file commands and turns their answers into results. Each public function logs a
 * trace line and converts any drive path to URL form with ConvertPath. It then formats a query
 * from the script address, its arguments and the current session text, and refuses the query when
 * QueryFits finds it too long. Otherwise it exchanges the query with the server and hands the
 * answer to the parsers. Commands whose answer is a listing, an entry or only an outcome go
 * through AskServer, which repeats network errors, while data reads and writes call the transport
 * once. The three opens share OpenFile, steered by a table of messages.
 */
#include "protocol/commands.h"

#include "platform/clock.h"
#include "protocol/parsers.h"
#include "startup/diag.h"
#include "startup/text_util.h"
#include "transport/encodings.h"
#include "transport/transport.h"
#include "transport/vesmo_session.h"

namespace {

// Every message in this file goes to the session's module log, so a command's trace, its errors
// and the parsers' errors appear together.
LogFile* ModuleLog() { return &g_VesmoSession.fModuleLog; }

// The first "%s" of every query format below; the pointer stays valid only while szScript is not
// changed.
const char* Script() { return g_VesmoSession.szScript.c_str(); }

// A query longer than the 2047 characters of a query buffer is refused
// before anything is sent.
bool QueryFits(const char* a_szFunction, const std::string& a_szQuery) {
  // The length is counted in UTF-16 units, as the limit is. A query one unit over the limit makes
  // the caller return -ERROR_INVALID_NAME without any send.
  if (Utf16Length(a_szQuery) <= kMaxTextChars) return true;
  HttpVesmoPrint(kLevelError, ModuleLog(),
                 "Chyba ve fci %s() - pozadavek na server je delsi nez %zu znaku!\n", a_szFunction,
                 kMaxTextChars);
  return false;
}

// The read exchange of every command but the data transfers (whose blocks
// the transfer cache repeats itself): a network error is repeated twice,
// after short pauses, so that one dropped connection does not fail an open,
// a listing or a close.
int AskServer(const std::string& a_szQuery, std::string* a_pText) {
  // The number of pauses sets the number of repeats: at most three sends in all, the second after
  // 100 ms and the third after a further 400 ms.
  static const uint32_t kPausesMs[] = {100, 400};
  int nCode = InetSendRequestAndReadData(a_szQuery, ModuleLog(), a_pText, nullptr, nullptr);
  // Success, a server or HTTP error (any code above kNetworkErrorLimit) or a failed login ends the
  // loop at once. For example, -12002 is at or below -12000 and is sent again, while 0 or -2 is
  // returned straight away.
  for (uint32_t nPause : kPausesMs) {
    // A session that stayed expired has had its three logins already.
    if (nCode > kNetworkErrorLimit || nCode == -ERROR_INTERNET_LOGIN_FAILURE) break;
    PlatformSleepMs(nPause);
    // The last attempt's code is returned, so a network error on all three sends reaches the
    // caller as that error.
    nCode = InetSendRequestAndReadData(a_szQuery, ModuleLog(), a_pText, nullptr, nullptr);
  }
  return nCode;
}

// Converts a drive path for the query; reports a failure with the command's
// message (a_szWhat is "cesty" or "adresare").
bool ConvertPath(const char* a_szFunction, const char* a_szWhat, const std::string& a_szPath,
                 std::string* a_pUrl) {
  // Only a result of exactly 1 counts as success. Any other result is logged here with the
  // command's name and the path, and callers then return -ERROR_INVALID_NAME with nothing sent.
  if (ConvertPathToUrl(a_szPath, a_pUrl) == 1) return true;
  HttpVesmoPrint(kLevelError, ModuleLog(),
                 "Chyba ve fci %s() - nepodaril se prevod znaku s diakritikou v nazvu %s \"%s\" "
                 "do hexadecim. vyjadreni!\n",
                 a_szFunction, a_szWhat, a_szPath.c_str());
  return false;
}

// The three open commands share everything but their query and messages.
struct OpenCommand {
  // The function name printed in the conversion and length messages.
  const char* szFunction;
  const char* szTrace;       // "%s" = path
  const char* szSendError;   // "%s" = path, "%i" = code
  const char* szParseError;  // "%s" = path, "%i" = parser's result or handle
  // True: the parse message prints the handle read so far, which is 0 when the handle line itself
  // was refused. False: it prints the parser's result instead.
  bool bParseErrorShowsHandle;
};

// Performs one open. The answer's first line must hold the handle. When a_pItem is given, the next
// text must also hold the file's entry, which ParseDirectoryList reads in single-entry mode. For
// example, an answer of "57\n" followed by an entry line gives handle 57 and that entry. On any
// failure *a_pHandle is left untouched.
int OpenFile(const OpenCommand& a_cmd, const char* a_szQueryFormat,
             const std::string& a_szPath, DWORD a_dwFlagsAndAttributes, uint32_t* a_pHandle,
             HTFItem* a_pItem) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(), a_cmd.szTrace, a_szPath.c_str());
  std::string szUrl;
  if (!ConvertPath(a_cmd.szFunction, "cesty", a_szPath, &szUrl)) return -ERROR_INVALID_NAME;
  std::string szAttr;
  FlagsToAttrString(a_dwFlagsAndAttributes, &szAttr);
  // The format holds the script, the converted path, the letters and the session.
  std::string szQuery = FormatText(a_szQueryFormat, Script(), szUrl.c_str(), szAttr.c_str(),
                       GetSessionText().c_str());
  if (!QueryFits(a_cmd.szFunction, szQuery)) return -ERROR_INVALID_NAME;
  std::string szAnswer;
  int nCode = AskServer(szQuery, &szAnswer);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(), a_cmd.szSendError, a_szPath.c_str(), nCode);
    return nCode;
  }
  // Starts at 0, because ParseOpenFileHandler writes it only on success, and the handle-showing
  // error message then prints 0.
  uint32_t nHandle = 0;
  int nParse = ParseOpenFileHandler(szAnswer, &nHandle);
  if (nParse == 0 && a_pItem != nullptr) {
    // The entry follows the handle's line. An answer with no LF has no entry, so -1 turns it into
    // a parse failure.
    size_t nLf = szAnswer.find('\n');
    nParse = nLf == std::string::npos
                 ? -1
                 : ParseDirectoryList(std::string_view(szAnswer).substr(nLf + 1), 0, nullptr,
                                      a_pItem, nullptr);
  }
  // Either parse failure, of the handle or of the entry, becomes -ERROR_INVALID_DATA; the logged
  // number is chosen by the table.
  if (nParse != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(), a_cmd.szParseError, a_szPath.c_str(),
                   a_cmd.bParseErrorShowsHandle ? static_cast<int>(nHandle) : nParse);
    return -ERROR_INVALID_DATA;
  }
  // Only an accepted handle raises the shared maximum, and it does so before the caller sees the
  // handle.
  RaiseMaxHandle(nHandle);
  *a_pHandle = nHandle;
  return 0;
}

// A command whose answer body is not read: only its outcome counts.
int SendSimple(const std::string& a_szQuery) {
  // With no text buffer only the exchange's code matters, still with AskServer's repeats.
  return AskServer(a_szQuery, nullptr);
}

}  // namespace

// Lists a directory. The answer is parsed in list mode, in which the first non-comment line
// carries the directory's number and each later line one entry. The listing is printed only when
// the caller asks for it. A parse failure empties the caller's vector, so it never keeps an older
// listing alongside an error code.
int HttpVesmoListDir(const std::string& a_szPath, std::vector<HTFItem>* a_pList) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoListDir() - vypis adresare \"%s\":\n", a_szPath.c_str());
  std::string szUrl;
  if (!ConvertPath("HttpVesmoListDir", "adresare", a_szPath, &szUrl)) return -ERROR_INVALID_NAME;
  std::string szQuery = FormatText("%s?cmd=list&path=%s&session=%s", Script(), szUrl.c_str(),
                                   GetSessionText().c_str());
  if (!QueryFits("HttpVesmoListDir", szQuery)) return -ERROR_INVALID_NAME;
  std::string szAnswer;
  int nCode = AskServer(szQuery, &szAnswer);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoListDir() pri odesilani http pozadavku na vypis "
                   "adresare \"%s\", vraceny kod chyby: %i!\n",
                   a_szPath.c_str(), nCode);
    return nCode;
  }
  std::vector<HTFItem> list;
  int32_t nDirNumber = 0;
  // nDirNumber comes back with kDirIdOffset already added, as an nId.
  int nParse = ParseDirectoryList(szAnswer, 1, &list, nullptr, &nDirNumber);
  if (nParse != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoListDir() pri parsovani, vraceny kod chyby: %i!\n",
                   nParse);
    if (a_pList != nullptr) a_pList->clear();
    return -ERROR_INVALID_DATA;
  }
  if (a_pList != nullptr) {
    // Printed before the move, while list still holds the entries.
    PrintDirectoryList(ModuleLog(), list, nDirNumber);
    *a_pList = std::move(list);
  }
  return 0;
}

// The table is static, so it is built once. The read open's parse message shows the parser's
// result rather than the handle.
int HttpVesmoOpenExistFile(const std::string& a_szPath, DWORD a_dwFlagsAndAttributes,
                           uint32_t* a_pHandle, HTFItem* a_pItem) {
  static const OpenCommand kCommand = {
      "HttpVesmoOpenExistFile",
      "\n***** Fce HttpVesmoOpenExistFile() - otevirani souboru \"%s\" pro cteni:\n",
      "Chyba ve fci HttpVesmoOpenExistFile() pri odesilani http pozadavku na otevreni souboru "
      "pro cteni \"%s\", vraceny kod chyby %i!\n",
      "Chyba ve fci HttpVesmoOpenExistFile() pri parsovani cisla handlu nebo getinfa prave "
      "otevreneho souboru \"%s\": %i!\n",
      false};
  // The four "%s" of the format receive, in order, the script, the converted path, the attribute
  // letters and the session text.
  return OpenFile(kCommand, "%s?cmd=open&mode=read&path=%s&attr=%s&session=%s", a_szPath,
                  a_dwFlagsAndAttributes, a_pHandle, a_pItem);
}

int HttpVesmoOpenFileForWrite(const std::string& a_szPath, DWORD a_dwDisposition,
                              DWORD a_dwFlagsAndAttributes, uint32_t* a_pHandle,
                              HTFItem* a_pItem) {
  static const OpenCommand kCommand = {
      "HttpVesmoOpenFileForWrite",
      "\n***** Fce HttpVesmoOpenFileForWrite() - otevirani souboru \"%s\" pro zapis:\n",
      "Chyba ve fci HttpVesmoOpenFileForWrite() pri odesilani http pozadavku na otevreni "
      "souboru pro zapis \"%s\", vraceny kod chyby %i!\n",
      "Chyba ve fci HttpVesmoOpenFileForWrite() pri parsovani cisla handlu prave otevreneho "
      "souboru \"%s\": %i!\n",
      true};
  // Only CREATE_NEW adds submode=new. Every other disposition, including any value not otherwise
  // named, sends the plain write query.
  const char* szFormat = a_dwDisposition == CREATE_NEW
                             ? "%s?cmd=open&mode=write&submode=new&path=%s&attr=%s&session=%s"
                             : "%s?cmd=open&mode=write&path=%s&attr=%s&session=%s";
  return OpenFile(kCommand, szFormat, a_szPath, a_dwFlagsAndAttributes, a_pHandle, a_pItem);
}

int HttpVesmoOpenFileForReadWrite(const std::string& a_szPath, DWORD a_dwFlagsAndAttributes,
                                  uint32_t* a_pHandle, HTFItem* a_pItem) {
  static const OpenCommand kCommand = {
      "HttpVesmoOpenFileForReadWrite",
      "\n***** Fce HttpVesmoOpenFileForReadWrite() - otevirani souboru \"%s\" pro cteni i "
      "zapis:\n",
      "Chyba ve fci HttpVesmoOpenFileForReadWrite() pri odesilani http pozadavku na otevreni "
      "souboru pro zapis \"%s\", vraceny kod chyby %i!\n",
      "Chyba ve fci HttpVesmoOpenFileForReadWrite() pri parsovani cisla handlu prave "
      "otevreneho souboru \"%s\": %i!\n",
      true};
  return OpenFile(kCommand, "%s?cmd=open&mode=readwrite&path=%s&attr=%s&session=%s", a_szPath,
                  a_dwFlagsAndAttributes, a_pHandle, a_pItem);
}

// Sends one exchange with no AskServer repeats. The bytes and their count are written by the
// transport straight into the caller's buffers, and a failure code is returned unchanged after
// being logged.
int HttpVesmoReadFile(uint32_t a_nHandle, uint32_t a_nPos, uint32_t a_nLength,
                      std::vector<char>* a_pBytes, uint32_t* a_pCount) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoReadFile() - cteni ze souboru s handle: %u (offset: %u, "
                 "poc.bytu: %u):\n",
                 a_nHandle, a_nPos, a_nLength);
  std::string szQuery =
      FormatText("%s?cmd=read&handle=%u&pos=%u&size=%u&session=%s", Script(), a_nHandle, a_nPos,
                 a_nLength, GetSessionText().c_str());
  if (!QueryFits("HttpVesmoReadFile", szQuery)) return -ERROR_INVALID_NAME;
  int nCode = InetSendRequestAndReadData(szQuery, ModuleLog(), nullptr, a_pBytes, a_pCount);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoReadFile() pri odesilani http pozadavku na cteni "
                   "souboru s handlem: %u, vraceny kod chyby: %i!\n",
                   a_nHandle, nCode);
  }
  return nCode;
}

// Closing goes through SendSimple, so a dropped connection is retried like a listing would be.
int HttpVesmoCloseFile(uint32_t a_nHandle) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoCloseFile() - uzavreni souboru s handle: %u:\n", a_nHandle);
  std::string szQuery = FormatText("%s?cmd=close&handle=%u&session=%s", Script(), a_nHandle,
                                   GetSessionText().c_str());
  if (!QueryFits("HttpVesmoCloseFile", szQuery)) return -ERROR_INVALID_NAME;
  int nCode = SendSimple(szQuery);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoCloseFile() pri odesilani http pozadavku na uzavreni "
                   "souboru s handle: %u, vraceny kod chyby %i!\n",
                   a_nHandle, nCode);
  }
  return nCode;
}

// Gets the entry of a path and, for a directory whose answer carries more lines, its children as
// well. The outputs for children are reset first, so every early return leaves no children and
// false. The children are parsed only when the entry is a directory and both child pointers are
// given. A failure to parse the children fails the whole call, even though the entry itself was
// read.
int HttpVesmoGetFileInfoByName(const std::string& a_szPath, HTFItem* a_pItem,
                               std::vector<HTFItem>* a_pChildren, bool* a_pHasChildren) {
  if (a_pChildren != nullptr) a_pChildren->clear();
  if (a_pHasChildren != nullptr) *a_pHasChildren = false;
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoGetFileInfoByName() - ziskavani informaci o souboru nebo "
                 "adresari \"%s\":\n",
                 a_szPath.c_str());
  std::string szUrl;
  if (!ConvertPath("HttpVesmoGetFileInfoByName", "cesty", a_szPath, &szUrl)) {
    return -ERROR_INVALID_NAME;
  }
  std::string szQuery = FormatText("%s?cmd=getinfo&path=%s&session=%s", Script(), szUrl.c_str(),
                                   GetSessionText().c_str());
  if (!QueryFits("HttpVesmoGetFileInfoByName", szQuery)) return -ERROR_INVALID_NAME;
  std::string szAnswer;
  int nCode = AskServer(szQuery, &szAnswer);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoGetFileInfoByName() pri odesilani http pozadavku na "
                   "ziskani informaci o souboru/adresari \"%s\", vraceny kod chyby %i!\n",
                   a_szPath.c_str(), nCode);
    return nCode;
  }
  HTFItem item;
  // Single-entry mode reads only the first non-comment line that ends with LF; any later lines are
  // left for the children step.
  int nParse = ParseDirectoryList(szAnswer, 0, nullptr, &item, nullptr);
  if (nParse == 0 && item.bIsDir && a_pChildren != nullptr && a_pHasChildren != nullptr) {
    // The children follow the entry's own line, when the server sends them.
    size_t nLf = szAnswer.find('\n');
    std::string_view szRest =
        nLf == std::string::npos ? std::string_view() : std::string_view(szAnswer).substr(nLf + 1);
    if (!szRest.empty()) {
      // List mode treats the first non-comment line of the rest as a number and skips it, so the
      // children are the lines after it. Passing nullptr for the number discards it.
      // *a_pHasChildren stays false when nothing follows the entry's line.
      nParse = ParseDirectoryList(szRest, 1, a_pChildren, nullptr, nullptr);
      *a_pHasChildren = nParse == 0;
    }
  }
  // nParse is now either the entry's result or the children's. Either failure returns
  // -ERROR_INVALID_DATA, and *a_pItem is not written.
  if (nParse != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoGetFileInfoByName() pri parsovani, vraceny kod chyby: "
                   "%i!\n",
                   nParse);
    return -ERROR_INVALID_DATA;
  }
  HttpVesmoPrint(kLevelProgress, ModuleLog(), "%-6i %-16s%-3s%9u %19s %19s %4s\n", item.nId,
                 item.szName.c_str(), item.bIsDir ? "DIR" : "FIL", item.nSize,
                 item.szCrDateTime.c_str(), item.szLMDateTime.c_str(), item.szAttr.c_str());
  // The entry is handed over only after every check has passed.
  if (a_pItem != nullptr) *a_pItem = std::move(item);
  return 0;
}

// Works like the by-name query, but the handle names the file and children are never read.
int HttpVesmoGetFileInfoByHandle(uint32_t a_nHandle, HTFItem* a_pItem) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoGetFileInfoByHandle() - ziskavani informaci o otevrenem "
                 "souboru s handlem: %u:\n\n",
                 a_nHandle);
  std::string szQuery = FormatText("%s?cmd=getinfo&handle=%u&session=%s", Script(), a_nHandle,
                                   GetSessionText().c_str());
  if (!QueryFits("HttpVesmoGetFileInfoByHandle", szQuery)) return -ERROR_INVALID_NAME;
  std::string szAnswer;
  int nCode = AskServer(szQuery, &szAnswer);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoGetFileInfoByHandle() pri odesilani http pozadavku na "
                   "ziskani informaci o otevrenem souboru s handlem: %u, vraceny kod chyby %i!\n",
                   a_nHandle, nCode);
    return nCode;
  }
  HTFItem item;
  // Single-entry mode: the first entry line of the answer describes the open file.
  int nParse = ParseDirectoryList(szAnswer, 0, nullptr, &item, nullptr);
  if (nParse != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoGetFileInfoByHandle() pri parsovani, vraceny kod "
                   "chyby: %i!\n",
                   nParse);
    return -ERROR_INVALID_DATA;
  }
  HttpVesmoPrint(kLevelProgress, ModuleLog(), "%-6i %-20s%-3s%9u %19s %19s %4s (handle=%u)\n",
                 item.nId, item.szName.c_str(), item.bIsDir ? "DIR" : "FIL", item.nSize,
                 item.szCrDateTime.c_str(), item.szLMDateTime.c_str(), item.szAttr.c_str(),
                 a_nHandle);
  if (a_pItem != nullptr) *a_pItem = std::move(item);
  return 0;
}

// Only the outcome is returned; the server's answer body is not read.
int HttpVesmoMakeDir(const std::string& a_szPath) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoMakeDir() - vytvoreni adresare: \"%s\"\n", a_szPath.c_str());
  std::string szUrl;
  if (!ConvertPath("HttpVesmoMakeDir", "adresare", a_szPath, &szUrl)) return -ERROR_INVALID_NAME;
  std::string szQuery = FormatText("%s?cmd=mkdir&path=%s&session=%s", Script(), szUrl.c_str(),
                                   GetSessionText().c_str());
  if (!QueryFits("HttpVesmoMakeDir", szQuery)) return -ERROR_INVALID_NAME;
  int nCode = SendSimple(szQuery);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoMakeDir() pri odesilani http pozadavku na vytvoreni "
                   "noveho adresare: \"%s\", vraceny kod chyby %i!\n",
                   a_szPath.c_str(), nCode);
  }
  return nCode;
}

int HttpVesmoDelete(const std::string& a_szPath) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoDelete() - smazani souboru nebo adresare: \"%s\"\n",
                 a_szPath.c_str());
  std::string szUrl;
  // Delete reports a conversion failure with the word "adresare", the same as make-dir and move.
  if (!ConvertPath("HttpVesmoDelete", "adresare", a_szPath, &szUrl)) return -ERROR_INVALID_NAME;
  std::string szQuery = FormatText("%s?cmd=delete&path=%s&session=%s", Script(), szUrl.c_str(),
                                   GetSessionText().c_str());
  if (!QueryFits("HttpVesmoDelete", szQuery)) return -ERROR_INVALID_NAME;
  int nCode = SendSimple(szQuery);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoDelete() pri odesilani http pozadavku na smazani "
                   "souboru nebo adresare: \"%s\", vraceny kod chyby %i!\n",
                   a_szPath.c_str(), nCode);
  }
  return nCode;
}

// Writes a block of data. *a_pWritten is zeroed first, so every failure path reports 0 bytes
// written. Like reads, this is a single exchange with no repeats, and the count is the server's
// own.
int HttpVesmoWriteFile(uint32_t a_nHandle, uint32_t a_nPos, uint32_t a_nLength,
                       const void* a_pData, uint32_t* a_pWritten) {
  *a_pWritten = 0;
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoWriteFile() - zapis do souboru s handle: %u (offset: %u, "
                 "poc.bytu: %u):\n",
                 a_nHandle, a_nPos, a_nLength);
  std::string szQuery =
      FormatText("%s?cmd=write&handle=%u&pos=%u&size=%u&session=%s", Script(), a_nHandle, a_nPos,
                 a_nLength, GetSessionText().c_str());
  if (!QueryFits("HttpVesmoWriteFile", szQuery)) return -ERROR_INVALID_NAME;
  int32_t nWritten = 0;
  // The transport sends a_nLength bytes from a_pData with the query and returns the server's count
  // in nWritten.
  int nCode =
      InetSendRequestAndWriteData(szQuery, ModuleLog(), a_pData, a_nLength, &nWritten);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoWriteFile() pri odesilani http pozadavku na zapis do "
                   "souboru s handlem: %u, vraceny kod chyby %i!\n",
                   a_nHandle, nCode);
    return nCode;
  }
  *a_pWritten = static_cast<uint32_t>(nWritten);
  return 0;
}

// Moves or renames a path. Both paths are converted before anything is sent; if the first fails,
// the second is not tried.
int HttpVesmoMove(const std::string& a_szPath, const std::string& a_szNewPath, int a_bReplace) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoMove() - prejmenovani nebo presunuti souboru nebo "
                 "adresare: \"%s\" na novy nazev nebo umisteni: \"%s\"\n",
                 a_szPath.c_str(), a_szNewPath.c_str());
  std::string szUrl;
  std::string szNewUrl;
  if (!ConvertPath("HttpVesmoMove", "adresare", a_szPath, &szUrl) ||
      !ConvertPath("HttpVesmoMove", "adresare", a_szNewPath, &szNewUrl)) {
    return -ERROR_INVALID_NAME;
  }
  std::string szQuery =
      FormatText("%s?cmd=move&path=%s&pathnew=%s&replace=%i&session=%s", Script(), szUrl.c_str(),
                 szNewUrl.c_str(), a_bReplace != 0 ? 1 : 0, GetSessionText().c_str());
  if (!QueryFits("HttpVesmoMove", szQuery)) return -ERROR_INVALID_NAME;
  int nCode = SendSimple(szQuery);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoMove() pri odesilani http pozadavku na prejmenovani "
                   "nebo presunuti souboru nebo adresare: \"%s\" na novy nazev nebo umisteni: "
                   "\"%s\", vraceny kod chyby %i!\n",
                   a_szPath.c_str(), a_szNewPath.c_str(), nCode);
  }
  return nCode;
}

int HttpVesmoSetEndOfFile(uint32_t a_nHandle, uint32_t a_nLength) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoSetEndOfFile() - oriznuti delky souborus handle: %u "
                 "otevreneho pro zapis nebo pro cteni a zapis na delku: %u:\n",
                 a_nHandle, a_nLength);
  // The new length travels in the pos parameter.
  std::string szQuery = FormatText("%s?cmd=setendoffile&handle=%u&pos=%u&session=%s", Script(),
                                   a_nHandle, a_nLength, GetSessionText().c_str());
  if (!QueryFits("HttpVesmoSetEndOfFile", szQuery)) return -ERROR_INVALID_NAME;
  int nCode = SendSimple(szQuery);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoSetEndOfFile() pri odesilani httppozadavku na "
                   "oriznuti souboru s handlem: %u otevreneho pro zapis nebo cteni a zapisna "
                   "delku %u; vraceny kod chyby %i!\n",
                   a_nHandle, a_nLength, nCode);
  }
  return nCode;
}

// Asks the server for the disk's figures. ParseDiskInfo writes each output as it reads that
// output's line, so a parse failure can leave earlier outputs already written when
// -ERROR_INVALID_DATA is returned.
int HttpVesmoGetDiskInfo(uint64_t* a_pFreeBytesAvailable, uint64_t* a_pTotalNumberOfBytes,
                         uint64_t* a_pTotalNumberOfFreeBytes, std::string* a_pVolumeName) {
  HttpVesmoPrint(kLevelProgress, ModuleLog(),
                 "\n***** Fce HttpVesmoGetDiskInfo() - zjisteni informaci o disku\n");
  std::string szQuery =
      FormatText("%s?cmd=diskinfo&session=%s", Script(), GetSessionText().c_str());
  if (!QueryFits("HttpVesmoGetDiskInfo", szQuery)) return -ERROR_INVALID_NAME;
  std::string szAnswer;
  int nCode = AskServer(szQuery, &szAnswer);
  if (nCode != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoGetDiskInfo() pri odesilani httppozadavku na "
                   "informace o disku, vraceny kod chyby %i!\n",
                   nCode);
    return nCode;
  }
  if (ParseDiskInfo(szAnswer, a_pFreeBytesAvailable, a_pTotalNumberOfBytes,
                    a_pTotalNumberOfFreeBytes, a_pVolumeName) != 0) {
    HttpVesmoPrint(kLevelError, ModuleLog(),
                   "Chyba ve fci HttpVesmoGetDiskInfo() pri parsovani vracenych udaju o disku!\n");
    return -ERROR_INVALID_DATA;
  }
  return 0;
}
