/*
 * Holds the program's settings and the names of its data files, and fills the settings from
 * defaults and hostvolume.ini. SetDefaultSettings gives the starting values. ReadIniFile scans the
 * file with ForEachIniLine and lets ApplyIniLine match each line against the keys.
 * ApplyAutomaticBlockSizes afterwards turns a block size of 0 into automatic sizing. When the file
 * cannot be read, WriteDefaultIniFile creates one that matches the same defaults.
 */
#include "startup/settings.h"


#include "startup/diag.h"
#include "startup/ini_lines.h"
#include "startup/text_util.h"

Settings g_Settings;
// Full paths of the data files, set by ProgramInit from USERDATA_FILE_PATH.
std::string szIniFile;
std::string szLogFile;
std::string szBatFile;
std::string szProfFile;

void SetDefaultSettings(Settings* a_pSettings) {
  Settings& s = *a_pSettings;
  // USERDATA_FILE_PATH is not reset here, so the folder ProgramInit found before this call
  // survives.
  s.VESMO_URL.clear();
  s.VESMO_IS_HTTPS = 1;
  s.DRIVE_LETTER = 'u';
  s.THREAD_COUNT = 0;
  s.BLOCKSIZE_FOR_OPTIMIZ_RD = 65536;
  s.bAutoBlockSizeRd = 1;
  s.BLOCKSIZE_FOR_OPTIMIZ_WR = 65536;
  s.bAutoBlockSizeWr = 1;
  s.MIN_TIME_FOR_BLOCK_OPTIMIZ_RD = 2;
  s.MAX_TIME_FOR_BLOCK_OPTIMIZ_RD = 4;
  s.MIN_TIME_FOR_BLOCK_OPTIMIZ_WR = 2;
  s.MAX_TIME_FOR_BLOCK_OPTIMIZ_WR = 4;
  // "TEMP" is a marker that ResolveTempFolder replaces with the user's temporary folder.
  s.TEMP_FILE_PATH = "TEMP";
  s.FILE_NAME_LIVE_TIME = 10;
  s.DEBUG_MODE = 1;
  s.MAKE_LOG_FILE = 0;
  s.HIDE_CONSOLE_WIN = 1;
  s.VESMO_LOGIN.clear();
  s.VESMO_PASSWD.clear();
}

namespace {

// Tries the keys in their order; a key whose value is not acceptable lets the
// search go on with the later keys. Returns true when one key took the line.
bool ApplyIniLine(const std::string& a_szLine, Settings* a_pSettings) {
  Settings& s = *a_pSettings;
  std::string szValue;
  // A value is accepted only when ParseInt32 gives zero or more. It lands in the local n, so a
  // negative value changes no setting and the line goes on to the later keys.
  auto number = [&](const char* a_szKey, int32_t* a_pNumber) {
    if (!FindKeyValue(a_szLine, a_szKey, &szValue)) return false;
    *a_pNumber = ParseInt32(szValue);
    return *a_pNumber >= 0;
  };
  int32_t n = 0;

  // VESMO_URL is taken even when empty, so "VESMO_URL=" clears any earlier value.
  if (FindKeyValue(a_szLine, "VESMO_URL", &szValue)) {
    TrimLeft(&szValue);
    s.VESMO_URL = szValue;
    return true;
  }
  // Any nonzero number counts as on: VESMO_IS_HTTPS=5 stores 1.
  if (number("VESMO_IS_HTTPS", &n)) {
    s.VESMO_IS_HTTPS = n != 0;
    return true;
  }
  if (FindKeyValue(a_szLine, "DRIVE_LETTER", &szValue)) {
    TrimLeft(&szValue);
    char c = szValue.empty() ? '\0' : AsciiLower(szValue[0]);
    // A value that does not start with an ASCII letter is not accepted, and the line falls through
    // to the later keys.
    if (c >= 'a' && c <= 'z') {
      s.DRIVE_LETTER = c;
      return true;
    }
  }
  if (number("THREAD_COUNT", &n)) {
    s.THREAD_COUNT = n;
    return true;
  }
  if (number("BLOCKSIZE_FOR_OPTIMIZ_RD", &n)) {
    s.BLOCKSIZE_FOR_OPTIMIZ_RD = static_cast<uint32_t>(n);
    // A size set in the file turns automatic sizing off. A size of 0 is later undone by
    // ApplyAutomaticBlockSizes.
    s.bAutoBlockSizeRd = 0;
    return true;
  }
  if (number("BLOCKSIZE_FOR_OPTIMIZ_WR", &n)) {
    s.BLOCKSIZE_FOR_OPTIMIZ_WR = static_cast<uint32_t>(n);
    s.bAutoBlockSizeWr = 0;
    return true;
  }
  // The four time limits share one lookup; the first key found in the line wins.
  struct TimeKey {
    const char* szKey;
    uint32_t* pValue;
  } const times[] = {
      {"MIN_TIME_FOR_BLOCK_OPTIMIZ_RD", &s.MIN_TIME_FOR_BLOCK_OPTIMIZ_RD},
      {"MAX_TIME_FOR_BLOCK_OPTIMIZ_RD", &s.MAX_TIME_FOR_BLOCK_OPTIMIZ_RD},
      {"MIN_TIME_FOR_BLOCK_OPTIMIZ_WR", &s.MIN_TIME_FOR_BLOCK_OPTIMIZ_WR},
      {"MAX_TIME_FOR_BLOCK_OPTIMIZ_WR", &s.MAX_TIME_FOR_BLOCK_OPTIMIZ_WR},
  };
  for (const TimeKey& key : times) {
    if (number(key.szKey, &n)) {
      *key.pValue = static_cast<uint32_t>(n);
      return true;
    }
  }
  if (FindKeyValue(a_szLine, "TEMP_FILE_PATH", &szValue)) {
    TrimLeft(&szValue);
    // The trailing separator is removed before the empty check, and an empty path is not accepted.
    StripTrailingSeparator(&szValue);
    if (!szValue.empty()) {
      s.TEMP_FILE_PATH = szValue;
      return true;
    }
  }
  if (number("FILE_NAME_LIVE_TIME", &n)) {
    s.FILE_NAME_LIVE_TIME = n;
    return true;
  }
  if (number("DEBUG_MODE", &n)) {
    s.DEBUG_MODE = n != 0;
    return true;
  }
  if (number("MAKE_LOG_FILE", &n)) {
    s.MAKE_LOG_FILE = n != 0;
    return true;
  }
  if (number("HIDE_CONSOLE_WIN", &n)) {
    s.HIDE_CONSOLE_WIN = n != 0;
    return true;
  }
  return false;
}

}  // namespace

uint64_t ApplyIniText(std::string_view a_szText, Settings* a_pSettings) {
  uint64_t nStatus = 0;  // one decimal digit 1 per accepted line
  uint64_t nStep = 1;
  ForEachIniLine(a_szText, [&](const std::string& a_szLine) {
    if (ApplyIniLine(a_szLine, a_pSettings)) {
      nStatus += nStep;
      nStep *= 10;
    }
  });
  // Debug mode forces the log file on, whatever MAKE_LOG_FILE said. This runs after all lines, so
  // the order of the two keys in the file does not matter.
  if (a_pSettings->DEBUG_MODE == 1) a_pSettings->MAKE_LOG_FILE = 1;
  return nStatus;
}

int ReadIniFile() {
  std::string szText;
  if (!ReadWholeFile(szIniFile, &szText)) return 0;
  DebugPrint("Ini soubor \"%s\" existuje, nacitam...\n", szIniFile.c_str());

  uint64_t nStatus = ApplyIniText(szText, &g_Settings);

  // Fifteen ones mean fifteen accepted lines, matching the fifteen keys. A duplicate key also adds
  // a digit, so the word counts lines, not distinct keys. Either way the file counts as read and 1
  // is returned.
  if (nStatus == 111111111111111ULL) {
    DebugPrint("Nacteni z ini-souboru \"%s\" probehlo ok\n", szIniFile.c_str());
  } else {
    // %015lld pads the word to fifteen digits: twelve accepted lines print as 000111111111111.
    DebugPrint("Chyba pri nacitani z ini-souboru \"%s\" (stav nacteni: %015lld)\n",
               szIniFile.c_str(), static_cast<long long>(nStatus));
  }
  return 1;
}

void ApplyAutomaticBlockSizes(Settings* a_pSettings) {
  // 0 means automatic sizing: the size starts at 65536 and the automatic flag is set again.
  if (a_pSettings->BLOCKSIZE_FOR_OPTIMIZ_RD == 0) {
    a_pSettings->BLOCKSIZE_FOR_OPTIMIZ_RD = 65536;
    a_pSettings->bAutoBlockSizeRd = 1;
  }
  if (a_pSettings->BLOCKSIZE_FOR_OPTIMIZ_WR == 0) {
    a_pSettings->BLOCKSIZE_FOR_OPTIMIZ_WR = 65536;
    a_pSettings->bAutoBlockSizeWr = 1;
  }
}

namespace {
// The example host named in the comments of the default file.
constexpr const char* kExampleHost = "vesmo.example.org";
}  // namespace

// Called only when hostvolume.ini could not be read. The settings in memory stay as
// SetDefaultSettings left them, and the file's block sizes of 0 become the same 65536 with
// automatic sizing once read.
int WriteDefaultIniFile() {
  std::string t;
  t += "# Inicializacni soubor hostvolume.ini - automaticky generovany programem hostvolume.exe\n";
  t += "# Je treba pouzit kod UTF-8 (tzn. znaky bez diakritiky jsou ulozeny normalne (v ascii), jen znaky\n";
  t += "# s diakritikou musi byt v UTF-8).\n\n";
  t += "# URL adresa serveru Vesmo, na ktery se bude aplikace hostvolume pripojovat. Pozor, uvest bez\n";
  t += "# uvodniho http:// nebo https://! Priklad nastaveni:\n";
  t += "# VESMO_URL=\n";
  t += "VESMO_URL=\n\n";
  t += "# Pouzivani protokolu https nebo http (zadano 1 nebo 0). Cili pokud je zadano 1, predradi se\n";
  t += FormatText("# uvedene adrese https, napr. https://%s, je-li zadano 0, predradi se http, napr.\n",
                  kExampleHost);
  t += FormatText(
      "# http://%s. Doporucena hodnota je 1 (pouzivat https - zabezpecene http):\n",
      kExampleHost);
  t += "# VESMO_IS_HTTPS=1\n";
  t += "VESMO_IS_HTTPS=1\n\n";
  t += "# Pismenko virtualniho disku, ktere bude prg. hostvolume pouzivat. Priklad nastaveni:\n";
  t += "# DRIVE_LETTER=u\n";
  t += "DRIVE_LETTER=u\n\n";
  t += "# Pocet vlaken, ktere budou moct bezet; 0 znamena automaticka volba. Doporucene nastaveni:\n";
  t += "# THREAD_COUNT=0\n";
  t += "THREAD_COUNT=0\n\n";
  t += "# Velikost bloku pro optimalizovane R/W operace. Pro cteni (Read) je mozne zvolit napr.\n";
  t += "# 1048576B (=1MB), pro zapis napr. 131072B (=128KB) (download byva zprav. rychlejsi, nez upload).\n";
  t += "# Je doporuceno volit velikost, ktera je nasobkem 32KB. Pokud se misto velikosti bloku\n";
  t += "# v Bytech zada 0, pak dana velikost bloku bude urcovana automaticky. V tomto pripade\n";
  t += "# ma vyznam nastaveni min. a max. casu pro danou blokovou operaci (viz nize), podle ktereho.\n";
  t += "# se algor. prom automat. nastaveni ridi. Vychozi nastaveni velikosti bloku pro cteni a zapis je:\n";
  t += "# BLOCKSIZE_FOR_OPTIMIZ_RD=0\n";
  t += "# BLOCKSIZE_FOR_OPTIMIZ_WR=0\n";
  t += "BLOCKSIZE_FOR_OPTIMIZ_RD=0\n";
  t += "BLOCKSIZE_FOR_OPTIMIZ_WR=0\n\n";
  t += "# Minimalni a maximalni doba R/W operaci. Tyto min. a max. casy pro operace cteni a zapisu maji\n";
  t += "# vyznam, jen pokud je parametr BLOCKSIZE_FOR_OPTIMIZ_RD nebo BLOCKSIZE_FOR_OPTIMIZ_WR nastaven\n";
  t += "# na 0 (coz znam. automat. volba). Je doporuceno volit tyto casy v rozmezi min. cca 2 sec, max.\n";
  t += "# cca 10 sec. Algor. pro automat. nastaveni velikosti bloku se bud snazit menit velikost bloku\n";
  t += "# tak, aby se doba trvani operace cteni nebo zapisu vesla do zadaneho intervalu. Vychozi nastaveni:\n";
  t += "# MIN_TIME_FOR_BLOCK_OPTIMIZ_RD=2\n";
  t += "# MAX_TIME_FOR_BLOCK_OPTIMIZ_RD=4\n";
  t += "# MIN_TIME_FOR_BLOCK_OPTIMIZ_WR=2\n";
  t += "# MAX_TIME_FOR_BLOCK_OPTIMIZ_WR=4\n";
  t += "MIN_TIME_FOR_BLOCK_OPTIMIZ_RD=2\n";
  t += "MAX_TIME_FOR_BLOCK_OPTIMIZ_RD=4\n";
  t += "MIN_TIME_FOR_BLOCK_OPTIMIZ_WR=2\n";
  t += "MAX_TIME_FOR_BLOCK_OPTIMIZ_WR=4\n\n";
  t += "# Cesta k adresari pro ukladani pomocnych souboru. Cesta musi existovat a hostvolume.exe\n";
  t += "# musi mit v tomto adresari R/W opravneni. Pokud se zada slovo TEMP, pak se vezme cesta\n";
  t += "# k adresari Temp daneho uzivatele (napr. c:\\Documents and Settings\\xuser\\Local Settings\\Temp).\n";
  t += "# Doporucene nastaveni je uvest slovo TEMP, nez uvadet vlastni cestu. Priklady nastaveni:\n";
  t += "# TEMP_FILE_PATH=c:\\temp\n";
  t += "# TEMP_FILE_PATH=TEMP\n";
  t += "TEMP_FILE_PATH=TEMP\n\n";
  t += "# Doba platnosti zaznamu o souboru umistenem v seznamu nejcasteji dotazovanych souboru [sec].\n";
  t += "# Vhodne nastaveni:\n";
  t += "# FILE_NAME_LIVE_TIME=10\n";
  t += "FILE_NAME_LIVE_TIME=10\n\n";
  t += "# Zapnuti nebo vypnuti debugovaciho modu (zadano 1 nebo 0). Pri zapnuti se budou na obrazovku a do\n";
  t += "# logovacich souboru zaznamenavat hlaseni o cinnosti programu. Pro beznou praci je vhodne zvolit 0.\n";
  t += "# DEBUG_MODE=1\n";
  t += "DEBUG_MODE=1\n\n";
  t += "# Zapnuti nebo vypnuti zaznamenavani hlaseni o cinnosti programu do logovaciho souboru (zadano 1 nebo 0).\n";
  t += "# Tato volba se automaticky bere jako 1 (ano), pokud se zada DEBUG_MODE=1. Pro beznou praci s uz dobre\n";
  t += "# funkcnim (vyzkousenym) programem muze byt zvolena 0. Pokud je zadano 1, je v pripade chyby nebo padu\n";
  t += "# programu k dispozici logovaci soubor, ze ktereho programator muze poznat pricinu chyby.\n";
  t += "# MAKE_LOG_FILE=1\n";
  t += "MAKE_LOG_FILE=1\n\n";
  t += "# Skryti nebo zobrazeni obrazovky programu hostvolume.exe (zadano 1 nebo 0). Pro bezne pouzivani\n";
  t += "# programu nemusi byt obrazovka s vypisy videt, proto je vhodne zvolit 1.\n";
  t += "# HIDE_CONSOLE_WIN=1\n";
  t += "HIDE_CONSOLE_WIN=1\n\n";
  // On failure 0 is returned, which ends ProgramInit because the read has already failed.
  if (!WriteWholeFile(szIniFile, t)) {
    DebugPrint("Nelze vytvorit ini soubor \"%s\"!\n\n", szIniFile.c_str());
    return 0;
  }
  return 1;
}
