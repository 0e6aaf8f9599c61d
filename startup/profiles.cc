/*
 * Reads and writes user profiles, the four-value login files, and lists them on disk.
 * ReadProfileText scans a profile with ForEachIniLine into a ProfileValues and builds a status
 * word. The two readers then copy only the values the profile actually gave, into g_Settings for
 * batch mode or into g_VesmoSession for the dialog. WriteProfile goes the other way, from
 * g_VesmoSession to a file. ProfilePathFromName and ListProfiles map dialog names to files in
 * USERDATA_FILE_PATH.
 */
#include "startup/profiles.h"

#include <dirent.h>

#include <memory>

#include "startup/diag.h"
#include "startup/ini_lines.h"
#include "startup/settings.h"
#include "startup/text_util.h"
#include "transport/vesmo_session.h"
#include "platform/env.h"

namespace {

// The four values a profile knows; a field left as it was holds no value.
struct ProfileValues {
  std::string szServer;
  char cDriveLetter = 0;
  std::string szLogin;
  std::string szPasswd;
};

// Reads the profile's lines into *a_pValues (fields keep their values where
// the profile has none). Returns the status word, or -1 when the file
// cannot be opened.
int64_t ReadProfileText(const std::string& a_szPath, ProfileValues* a_pValues) {
  std::string szText;
  if (!ReadWholeFile(a_szPath, &szText)) return -1;
  uint64_t nStatus = 0;
  uint64_t nStep = 1;
  ForEachIniLine(szText, [&](const std::string& a_szLine) {
    std::string szValue;
    bool bAccepted = false;
    auto text = [&](const char* a_szKey, std::string* a_pField) {
      if (!FindKeyValue(a_szLine, a_szKey, &szValue)) return false;
      TrimLeft(&szValue);
      if (!szValue.empty()) *a_pField = szValue;
      return true;
    };
    // Keys are tried in a fixed order and the first match decides the line. An accepted VESMO_URL,
    // VESMO_LOGIN or VESMO_PASSWD line with an empty value still counts, but leaves the field as
    // it was.
    if (text("VESMO_URL", &a_pValues->szServer)) {
      bAccepted = true;
    } else if (FindKeyValue(a_szLine, "DRIVE_LETTER", &szValue) &&
               (TrimLeft(&szValue), !szValue.empty()) && AsciiLower(szValue[0]) >= 'a' &&
               AsciiLower(szValue[0]) <= 'z') {
      // DRIVE_LETTER is accepted only when its first character is an ASCII letter, and it is
      // stored lower-cased, so "U:" gives 'u'. Any other value lets the line fall through to the
      // login and password keys.
      a_pValues->cDriveLetter = AsciiLower(szValue[0]);
      bAccepted = true;
    } else {
      bAccepted = text("VESMO_LOGIN", &a_pValues->szLogin) ||
                  text("VESMO_PASSWD", &a_pValues->szPasswd);
    }
    if (bAccepted) {
      // Each accepted line adds the next decimal digit: three accepted lines give 111, and all
      // four keys give 1111. A key repeated on two lines is counted twice.
      nStatus += nStep;
      nStep *= 10;
    }
  });
  return static_cast<int64_t>(nStatus);
}

void TakeValue(const std::string& a_szValue, std::string* a_pField) {
  if (!a_szValue.empty()) *a_pField = a_szValue;
}

}  // namespace

void ReadProfileIntoSettings(const std::string& a_szPath) {
  ProfileValues values;
  // The status word is not checked here; whatever was read is applied.
  if (ReadProfileText(a_szPath, &values) < 0) {
    DebugPrint("Soubor s uzivatelskym profilem \"%s\" neexistuje!\n", a_szPath.c_str());
    return;
  }
  TakeValue(values.szServer, &g_Settings.VESMO_URL);
  // A zero letter means the profile gave none, so the letter from hostvolume.ini stays.
  if (values.cDriveLetter != 0) g_Settings.DRIVE_LETTER = values.cDriveLetter;
  TakeValue(values.szLogin, &g_Settings.VESMO_LOGIN);
  TakeValue(values.szPasswd, &g_Settings.VESMO_PASSWD);
}

int ReadProfileIntoSession(const std::string& a_szPath) {
  VesmoSession& s = g_VesmoSession;
  ProfileValues values;
  int64_t nStatus = ReadProfileText(a_szPath, &values);
  if (nStatus < 0) {
    HttpVesmoPrint(kLevelError, &s.fModuleLog, "Soubor s uzivatelskym profilem \"%s\" neexistuje!\n",
                   a_szPath.c_str());
    return 0;
  }
  TakeValue(values.szServer, &s.szServer);
  if (values.cDriveLetter != 0) s.wDriveLetter = values.cDriveLetter;
  TakeValue(values.szLogin, &s.szLogin);
  TakeValue(values.szPasswd, &s.szPasswd);
  // Anything but 1111 is reported, for example 111 for a profile without a DRIVE_LETTER line. The
  // values already taken are kept and 1 is still returned.
  if (nStatus != 1111) {
    HttpVesmoPrint(kLevelError, &s.fModuleLog,
                   "Chyba pri nacitani ze souboru uzivat. profilu \"%s\" (stav nacteni: %015lld)\n",
                   a_szPath.c_str(), static_cast<long long>(nStatus));
  }
  return 1;
}

int WriteProfile(const std::string& a_szPath) {
  const VesmoSession& s = g_VesmoSession;
  std::string t;
  t += "# Tento inicializacni soubor obsahuje konkretni uzivatelsky profil a slouzi k nastaveni\n";
  t += "# prihlasovacich udaju uzivatele - nazvu serveru, pismena disku, uziv. jmena a hesla.\n";
  t += "# Cil je, aby je uzivatel nemusel pokazde vyplnovat do prihlas. dialogu tytez udaje.\n\n";
  t += "# Poznamka - nazev serveru a pismeno disku se nacitaji nejprve z inicializacniho souboru\n";
  t += "#            hostvolume.ini, pricemz hodnoty nactene z tohoto souboru uzivatelova profilu\n";
  t += "#            zmeni hodnoty nactene z hostvolume.ini. Soubor s uzivat. profilem totiz nemusi\n";
  t += "#            existovat, zatimco inicializ. soubor hostvolume.ini existovat musi, pricemz tyto\n";
  t += "#            dva udaje jsou v nem jiz obsazene.\n\n";
  t += "# URL adresa serveru Vesmo, na ktery se bude aplikace hostvolume pripojovat.\n";
  t += "# Pozor, uvest bez uvodniho http:// nebo https://!\n";
  // Server and path are written as one VESMO_URL value, so a later read puts both back into
  // szServer, joined by '/'.
  if (!s.szServerPath.empty()) {
    t += "VESMO_URL=" + s.szServer + "/" + s.szServerPath + "\n\n";
  } else {
    t += "VESMO_URL=" + s.szServer + "\n\n";
  }
  t += "# Pismenko virtualniho disku, ktere bude prg. hostvolume pouzivat.\n";
  t += FormatText("DRIVE_LETTER=%c\n\n", s.wDriveLetter);
  t += "# Prihlasovaci jmeno uzivatele.\n";
  t += "VESMO_LOGIN=" + s.szLogin + "\n\n";
  t += "# Heslo uzivatele.\n";
  t += "VESMO_PASSWD=" + s.szPasswd + "\n\n";

  if (!WriteWholeFile(a_szPath, t)) {
    HttpVesmoPrint(kLevelError, &g_VesmoSession.fModuleLog,
                   "Nelze ulozit soubor s uzivatelskym profilem \"%s\"!\n", a_szPath.c_str());
    return 0;
  }
  return 1;
}

std::string ProfilePathFromName(const std::string& a_szName) {
  if (a_szName.empty()) return {};
  std::string szPath = JoinLocalPath(g_Settings.USERDATA_FILE_PATH, a_szName);
  size_t nSlash = szPath.rfind('/');
  size_t nDot = szPath.rfind('.');
  // Only the last path component is checked for a dot: "work" becomes "work.prof", while
  // "work.ini" and "my.prof" are kept.
  if (nDot == std::string::npos || (nSlash != std::string::npos && nDot < nSlash)) {
    szPath += ".prof";
  }
  return szPath;
}

std::vector<std::string> ListProfiles() {
  std::vector<std::string> names;
  const std::string& szFolder = g_Settings.USERDATA_FILE_PATH;
  // An empty data folder means the current directory.
  std::unique_ptr<DIR, int (*)(DIR*)> pDir(::opendir(szFolder.empty() ? "." : szFolder.c_str()),
                                           &::closedir);
  if (!pDir) return names;
  while (struct dirent* pEntry = ::readdir(pDir.get())) {
    std::string szName = pEntry->d_name;
    const std::string kExt = ".prof";
    // The name must be longer than the extension, so an entry named just ".prof" is skipped.
    // Entries come in readdir order, and directories with that suffix are listed too.
    if (szName.size() > kExt.size() &&
        szName.compare(szName.size() - kExt.size(), kExt.size(), kExt) == 0) {
      names.push_back(szName.substr(0, szName.size() - kExt.size()));
    }
  }
  return names;
}
