#include "base/settings.h"

#include "base/ini_lines.h"
#include "base/text.h"

namespace hv {

namespace {

// Tries the keys in their order; a key whose value is not acceptable lets the
// search go on with the later keys. Returns true when one key took the line.
bool apply_ini_line(const std::string& line, Settings* settings) {
  Settings& s = *settings;
  std::string value;
  auto number = [&](const char* key, int32_t* result) {
    if (!find_key_value(line, key, &value)) return false;
    *result = parse_int32(value);
    return *result >= 0;
  };
  int32_t n = 0;

  if (find_key_value(line, "VESMO_URL", &value)) {
    trim_left(&value);
    s.server_url = value;
    return true;
  }
  if (number("VESMO_IS_HTTPS", &n)) {
    s.use_https = n != 0;
    return true;
  }
  if (find_key_value(line, "DRIVE_LETTER", &value)) {
    trim_left(&value);
    char c = value.empty() ? '\0' : ascii_lower(value[0]);
    if (c >= 'a' && c <= 'z') {
      s.drive_letter = c;
      return true;
    }
  }
  if (number("THREAD_COUNT", &n)) {
    s.thread_count = n;
    return true;
  }
  if (number("BLOCKSIZE_FOR_OPTIMIZ_RD", &n)) {
    s.read_block_size = static_cast<uint32_t>(n);
    s.tune_read_blocks = false;
    return true;
  }
  if (number("BLOCKSIZE_FOR_OPTIMIZ_WR", &n)) {
    s.write_block_size = static_cast<uint32_t>(n);
    s.tune_write_blocks = false;
    return true;
  }
  struct TimeKey {
    const char* key;
    uint32_t* value;
  } const times[] = {
      {"MIN_TIME_FOR_BLOCK_OPTIMIZ_RD", &s.min_read_seconds},
      {"MAX_TIME_FOR_BLOCK_OPTIMIZ_RD", &s.max_read_seconds},
      {"MIN_TIME_FOR_BLOCK_OPTIMIZ_WR", &s.min_write_seconds},
      {"MAX_TIME_FOR_BLOCK_OPTIMIZ_WR", &s.max_write_seconds},
  };
  for (const TimeKey& key : times) {
    if (number(key.key, &n)) {
      *key.value = static_cast<uint32_t>(n);
      return true;
    }
  }
  if (find_key_value(line, "TEMP_FILE_PATH", &value)) {
    trim_left(&value);
    strip_trailing_separator(&value);
    if (!value.empty()) {
      s.temp_folder = value;
      return true;
    }
  }
  if (number("FILE_NAME_LIVE_TIME", &n)) {
    s.cache_lifetime = n;
    return true;
  }
  struct FlagKey {
    const char* key;
    bool* value;
  } const flags[] = {
      {"DEBUG_MODE", &s.debug},
      {"MAKE_LOG_FILE", &s.make_log_file},
      {"HIDE_CONSOLE_WIN", &s.hide_console},
  };
  for (const FlagKey& key : flags) {
    if (number(key.key, &n)) {
      *key.value = n != 0;
      return true;
    }
  }
  return false;
}

// The example host named in the comments of the default file.
constexpr const char* kExampleHost = "vesmo.example.org";

}  // namespace

uint64_t apply_ini_text(std::string_view text, Settings* settings) {
  AcceptedLines accepted;
  for_each_ini_line(text, [&](const std::string& line) {
    std::string value;
    if (apply_ini_line(line, settings)) {
      accepted.accept();
    } else if (find_key_value(line, "TLS_ACCEPT_OTHER_HOST", &value) && parse_int32(value) >= 0) {
      settings->tls_accept_other_host = parse_int32(value) != 0;
    }
  });
  if (settings->debug) settings->make_log_file = true;
  return accepted.word();
}

void apply_automatic_block_sizes(Settings* settings) {
  if (settings->read_block_size == 0) {
    settings->read_block_size = kDefaultBlockSize;
    settings->tune_read_blocks = true;
  }
  if (settings->write_block_size == 0) {
    settings->write_block_size = kDefaultBlockSize;
    settings->tune_write_blocks = true;
  }
}

std::string default_ini_text() {
  std::string t;
  t += "# Inicializacni soubor hostvolume.ini - automaticky generovany programem hostvolume.exe\n";
  t += "# Je treba pouzit kod UTF-8 (tzn. znaky bez diakritiky jsou ulozeny normalne (v ascii), jen znaky\n";
  t += "# s diakritikou musi byt v UTF-8).\n\n";
  t += "# URL adresa serveru Vesmo, na ktery se bude aplikace hostvolume pripojovat. Pozor, uvest bez\n";
  t += "# uvodniho http:// nebo https://! Priklad nastaveni:\n";
  t += "# VESMO_URL=\n";
  t += "VESMO_URL=\n\n";
  t += "# Pouzivani protokolu https nebo http (zadano 1 nebo 0). Cili pokud je zadano 1, predradi se\n";
  t += format("# uvedene adrese https, napr. https://%s, je-li zadano 0, predradi se http, napr.\n",
                  kExampleHost);
  t += format(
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
  return t;
}

}  // namespace hv
