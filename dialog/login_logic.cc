#include "dialog/login_logic.h"

#include <unistd.h>

#include "dialog/dialog_text.h"
#include "protocol/session.h"
#include "startup/profiles.h"
#include "startup/text_util.h"
#include "transport/vesmo_session.h"

namespace {

bool EqualsNoCase(const std::string& a_szText, const char* a_szWord) {
  size_t i = 0;
  for (; a_szWord[i] != '\0'; ++i) {
    if (i >= a_szText.size() || AsciiLower(a_szText[i]) != AsciiLower(a_szWord[i])) return false;
  }
  return i == a_szText.size();
}

DialogMessage Error(const std::string& a_szText) { return {"Chyba", a_szText, true}; }
DialogMessage Information(const std::string& a_szText) { return {"Informace", a_szText, false}; }

}  // namespace

std::string DriveItemText(char a_cLetter) { return FormatText("[-%c-]", a_cLetter); }

std::vector<std::string> DriveItems(const std::vector<char>& a_letters) {
  std::vector<std::string> items;
  for (char c : a_letters) items.push_back(DriveItemText(c));
  return items;
}

char DriveLetterFromText(const std::string& a_szText) {
  // Positions count UTF-16 units, as the length rule does.
  std::wstring szWide = WideFromUtf8(a_szText);
  std::u32string units;
  for (wchar_t c : szWide) {
    units.push_back(static_cast<char32_t>(c));
    if (Utf16Units(c) == 2) units.push_back(0xFFFF);  // the second unit of the pair
  }
  char32_t c = U'-';
  if (units.size() >= 1 && units.size() <= 4) {
    c = units[0];
  } else if (units.size() == 5) {
    c = units[2];
  }
  return c < 0x80 ? static_cast<char>(c) : '-';
}

void SplitServerText(const std::string& a_szText, std::string* a_pServer,
                     std::string* a_pServerPath) {
  std::string szServer = CutToUtf16Units(a_szText, kMaxTextChars);
  size_t nScheme = szServer.find("//");
  if (nScheme != std::string::npos) szServer.erase(0, nScheme + 2);
  if (EqualsNoCase(szServer, "debug")) szServer += kDebugServerSuffix;
  std::string szPath;
  size_t nSlash = szServer.find('/');
  if (nSlash != std::string::npos) {
    szPath = szServer.substr(nSlash + 1);
    szServer.erase(nSlash);
    if (!szPath.empty() && (szPath.back() == '/' || szPath.back() == '\\')) szPath.pop_back();
  }
  *a_pServer = szServer;
  *a_pServerPath = szPath;
}

std::string ServerFieldText() {
  const VesmoSession& s = g_VesmoSession;
  if (s.szServerPath.empty()) return s.szServer;
  return s.szServer + "/" + s.szServerPath;
}

LoginDialogTexts TextsFromSession() {
  const VesmoSession& s = g_VesmoSession;
  LoginDialogTexts texts;
  texts.szServer = ServerFieldText();
  texts.szDrive = DriveItemText(s.wDriveLetter);
  texts.szLogin = s.szLogin;
  texts.szPasswd = s.szPasswd;
  return texts;
}

void CollectLoginValues(const LoginDialogTexts& a_texts, std::string* a_pProfilePath) {
  VesmoSession& s = g_VesmoSession;
  *a_pProfilePath = ProfilePathFromName(a_texts.szProfile);
  SplitServerText(a_texts.szServer, &s.szServer, &s.szServerPath);
  s.wDriveLetter = DriveLetterFromText(a_texts.szDrive);
  s.szLogin = CutToUtf16Units(a_texts.szLogin, kMaxTextChars);
  // A field of 40 characters that still shows the hash held is that hash;
  // any other text is a password typed by the user, of whatever length
  // (a new password of 40 characters must not be dropped for the old one).
  std::string szPasswd = CutToUtf16Units(a_texts.szPasswd, kMaxTextChars);
  if (Utf16Length(szPasswd) != 40 || szPasswd != s.szPasswd) {
    PasswdEncodeBySHA1(szPasswd, &s.szPasswd);
  }
}

int ChooseProfile(const std::string& a_szName, DialogMessage* a_pMessage) {
  *a_pMessage = {};
  if (a_szName.empty()) return 0;
  VesmoSession& s = g_VesmoSession;
  // The profile's address names host and folder together; hold the current
  // one the same way, so a profile without an address keeps the folder and
  // one with an address does not inherit the old folder.
  s.szServer = ServerFieldText();
  s.szServerPath.clear();
  std::string szPath = ProfilePathFromName(a_szName);
  if (ReadProfileIntoSession(szPath) == 0) {
    *a_pMessage = Error(FormatText(
        "Nelze načíst soubor \"%s\" s uživatelským profilem, asi neexistuje!\n", szPath.c_str()));
  }
  return 1;
}

int SaveProfileFromDialog(const LoginDialogTexts& a_texts, DialogMessage* a_pMessage) {
  if (a_texts.szProfile.empty()) {
    *a_pMessage = Information(
        "Aby bylo možné uložit vyplněné údaje do souboru uživatelského profilu, je nutné napsat do "
        "pole \"Výběr profilu\" jeho název!\n");
    return 0;
  }
  std::string szPath;
  CollectLoginValues(a_texts, &szPath);
  if (WriteProfile(szPath) == 0) {
    *a_pMessage =
        Error(FormatText("Nelze uložit soubor \"%s\" s uživatelským profilem!\n", szPath.c_str()));
    return 0;
  }
  *a_pMessage =
      Information(FormatText("Soubor \"%s\" s uživatelským profilem uložen.\n", szPath.c_str()));
  return 1;
}

int DeleteProfileByName(const std::string& a_szName, DialogMessage* a_pMessage) {
  if (a_szName.empty()) {
    *a_pMessage = Information(
        "Aby bylo možné smazat soubor uživatelského profilu, je nutné vybrat v poli \"Výběr "
        "profilu\" jeho název!\n");
    return 0;
  }
  std::string szPath = ProfilePathFromName(a_szName);
  // unlink, not remove: a folder of that name is no profile and stays.
  if (::unlink(szPath.c_str()) != 0) {
    *a_pMessage =
        Error(FormatText("Soubor \"%s\" se nepodařilo smazat (asi neexistuje)!\n", szPath.c_str()));
    return 0;
  }
  *a_pMessage =
      Information(FormatText("Soubor \"%s\" s uživatelským profilem smazán.\n", szPath.c_str()));
  return 1;
}
