#include "transport/header.h"

#include <string>

#include "platform/console.h"
#include "platform/win_types.h"
#include "startup/diag.h"
#include "startup/text_util.h"
#include "transport/vesmo_session.h"

namespace {

constexpr std::string_view kResponseName = "X-Vesmo-Response:";
constexpr std::string_view kSessionName = "X-Vesmo-Session:";
constexpr std::string_view kMessageName = "X-Vesmo-Message:";

// More than kMaxTextChars UTF-16 units (a byte count within the bound is
// always within it too, so the count is only made for longer texts).
bool IsTooLong(std::string_view a_szText) {
  return a_szText.size() > kMaxTextChars && Utf16Length(a_szText) > kMaxTextChars;
}

// Finds the first occurrence of a_szName and the next LF after it. The line
// runs from the name up to the LF, without a CR right before the LF.
bool FindHeaderLine(std::string_view a_szHeader, std::string_view a_szName,
                    std::string_view* a_pLine) {
  const size_t nStart = a_szHeader.find(a_szName);
  if (nStart == std::string_view::npos) return false;
  const size_t nEnd = a_szHeader.find('\n', nStart + a_szName.size());
  if (nEnd == std::string_view::npos) return false;
  std::string_view szLine = a_szHeader.substr(nStart, nEnd - nStart);
  if (!szLine.empty() && szLine.back() == '\r') szLine.remove_suffix(1);
  *a_pLine = szLine;
  return true;
}

// The value of a session or message line: what follows the name and its one
// separator character. A line that ends at the name or at the separator has
// an empty value.
std::string_view LineValue(std::string_view a_szLine, std::string_view a_szName) {
  std::string_view szValue = a_szLine.substr(a_szName.size());
  if (!szValue.empty()) szValue.remove_prefix(1);
  return szValue;
}

// The message as it is shown: control characters (C0, DEL and the C1 range
// in its UTF-8 form) become spaces, so the server cannot drive the terminal.
std::string DisplayText(std::string_view a_szText) {
  std::string szText(a_szText);
  for (size_t i = 0; i < szText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(szText[i]);
    if (c < 0x20 || c == 0x7F) {
      szText[i] = ' ';
    } else if (c == 0xC2 && i + 1 < szText.size() &&
               static_cast<unsigned char>(szText[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(szText[i + 1]) <= 0x9F) {
      szText.replace(i, 2, " ");
    }
  }
  return szText;
}

void PrintError(const char* a_szText) {
  HttpVesmoPrint(kLevelError, &g_VesmoSession.fModuleLog, "%s", a_szText);
}

}  // namespace

int ParseHtmlHeader(std::string_view a_szHeader) {
  // The header is text: it ends where a terminated string would.
  a_szHeader = a_szHeader.substr(0, a_szHeader.find('\0'));

  std::string_view szLine;
  if (!FindHeaderLine(a_szHeader, kResponseName, &szLine)) {
    PrintError(
        "Chyba - fce ParseHtmlHeader() nenalezla v html hlavicce radek \"X-Vesmo-Response\"!\n");
    return -1;
  }
  if (IsTooLong(szLine)) {
    HttpVesmoPrint(kLevelError, &g_VesmoSession.fModuleLog,
                   "Chyba - fce ParseHtmlHeader() nasla v html hlavicce radek "
                   "\"X-Vesmo-Response\" delsi nez %zu znaku!\n",
                   kMaxTextChars);
    return -1;
  }

  // OK only at the start of the value: an error text may contain the letters.
  std::string_view szValue = szLine.substr(kResponseName.size());
  if (!szValue.empty() && (szValue[0] == ' ' || szValue[0] == '\t')) szValue.remove_prefix(1);
  int nOutcome = 0;
  if (!szValue.starts_with("OK")) {
    const size_t nError = szLine.find("ERROR");
    if (nError == std::string_view::npos) {
      PrintError(
          "Chyba - fce ParseHtmlHeader() nenalezla v html hlavicce v radku \"X-Vesmo-Response\" "
          "bud \"OK\" nebo \"ERROR\"!\n");
      return -1;
    }
    // The number follows "ERROR" and one separator character and ends
    // before the next space.
    const size_t nNumber = nError + 6;
    const size_t nSpace =
        nNumber < szLine.size() ? szLine.find(' ', nNumber) : std::string_view::npos;
    if (nSpace == std::string_view::npos) {
      PrintError(
          "Chyba - fce ParseHtmlHeader() nenalezla v html hlavicce v radku \"X-Vesmo-Response\" "
          "za textem \"ERROR cislo\" dalsi text!\n");
      return -1;
    }
    nOutcome = ParseInt32(szLine.substr(nNumber, nSpace - nNumber));
    if (nOutcome <= 0 || nOutcome == 200) {
      HttpVesmoPrint(
          kLevelError, &g_VesmoSession.fModuleLog,
          "Chyba - fce ParseHtmlHeader() nasla v html hlavicce v radku \"X-Vesmo-Response: "
          "ERROR\" nepripustny chybovy kod %i, ktery je <=0 nebo =200!\n",
          nOutcome);
      return -1;
    }
  }

  if (!FindHeaderLine(a_szHeader, kSessionName, &szLine)) {
    PrintError(
        "Chyba - fce ParseHtmlHeader() nenalezla v html hlavicce radek \"X-Vesmo-Session\"!\n");
    return -1;
  }
  const std::string_view szSession = LineValue(szLine, kSessionName);
  if (IsTooLong(szSession)) {
    HttpVesmoPrint(kLevelError, &g_VesmoSession.fModuleLog,
                   "Chyba - fce ParseHtmlHeader() nasla v html hlavicce v radku "
                   "\"X-Vesmo-Session\" text delsi nez %zu znaku!\n",
                   kMaxTextChars);
    return -1;
  }

  // The message is checked before anything is stored, so that a rejected
  // answer never changes the session text.
  std::string_view szMessage;
  if (FindHeaderLine(a_szHeader, kMessageName, &szLine)) {
    szMessage = LineValue(szLine, kMessageName);
    if (IsTooLong(szMessage)) {
      HttpVesmoPrint(kLevelError, &g_VesmoSession.fModuleLog,
                     "Chyba - fce ParseHtmlHeader() nasla v html hlavicce v radku "
                     "\"X-Vesmo-Message\" text delsi nez %zu znaku!\n",
                     kMaxTextChars);
      return -1;
    }
  }

  // An answer saying that its session is not logged in names a dead
  // session; storing it could undo another thread's fresh login.
  if (nOutcome != ERROR_INTERNET_LOGIN_FAILURE) SetSessionText(std::string(szSession));
  if (!szMessage.empty()) {
    ShowMessageBox(kServerMessageCaption, DisplayText(szMessage), MessageBoxIcon::kInformation);
  }
  return nOutcome;
}
