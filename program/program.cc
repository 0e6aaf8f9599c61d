#include "program/program.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/env.h"
#include "base/log.h"
#include "base/mount_point.h"
#include "base/profile.h"
#include "base/settings.h"
#include "base/text.h"
#include "fs/mount.h"
#include "fuse/bridge.h"
#include "program/console.h"
#include "program/unmount_script.h"

namespace hv {

namespace {

constexpr const char* kServiceAddress = "https://vesmo.example.org";

// What the start-up found out before the mount is built.
struct Startup {
  std::string profile_name;  // the /p argument; "" without one
  bool batch = false;        // a profile was given: no dialog
  std::string run_stamp;     // "%lld" of the calendar time at start
  bool run_folder_made = false;
  Settings settings;
  MountLogs logs;
};

void print_banner() {
  std::fprintf(stderr, "\nProgram HOSTVOLUME, verze: %s, (c) hostvolume developers 2026\n",
               kProgramVersion);
  std::fprintf(stderr, "(slouzi pro pripojeni virtualniho disku k systemu %s)\n\n",
               kServiceAddress);
}

void print_help() {
  std::fputs(
      "Parametry prikazove radky programu:\n"
      "hostvolume.exe\n"
      "  /p ProfilUzivatele - spusti hostvolume \"davkove\", tj. bez vyvolani prihlasov.\n"
      "                       dialogu, prizemz prihlasovaci parametry si vezme ze\n"
      "                       souboru \"ProfilUzivatele\", ktery se ocekava v adresari\n"
      "                       \"Data aplikac\xC3\xAD\\Vesmo\", kde jsou i ostatni *.prof soubory\n"
      "                       (priklad: /p mujprofil.prof)\n"
      "  /h nebo /?         - pro ziskani teto napovedy\n\n",
      stderr);
}

enum class Arguments { kRun, kHelp, kBadParameter };

// Walks the arguments: the second character of each, lower-cased, names it.
Arguments parse_arguments(int argc, char** argv, std::string* profile_name) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    char option = argument[0] != '\0' ? ascii_lower(argument[1]) : '\0';
    if (option == '?' || option == 'h') return Arguments::kHelp;
    if (option == 'p' && i + 1 < argc) {
      *profile_name = argv[++i];
      std::fprintf(stderr, "szProfFile=%s\n", profile_name->c_str());
      continue;
    }
    if (option == 'p') {
      std::fprintf(stderr, "\nZa parametrem %s chybi nazev souboru s profilem!\n\n", argument);
    } else {
      std::fprintf(stderr, "\nNeznamy parametr prikazove radky: %s\n\n", argument);
    }
    return Arguments::kBadParameter;
  }
  return Arguments::kRun;
}

// Reads hostvolume.ini, or writes the commented default file when there is
// none (the defaults then hold). False when neither is possible.
bool read_ini_file(const std::string& path, Settings* settings, Log& log) {
  std::string text;
  if (!read_whole_file(path, &text)) {
    if (write_whole_file(path, default_ini_text())) return true;
    log.error("Nelze vytvorit ini soubor \"%s\"!\n", path.c_str());
    return false;
  }
  log.info("Ini soubor \"%s\" existuje, nacitam...", path.c_str());
  uint64_t status = apply_ini_text(text, settings);
  // From here on the file's DEBUG_MODE decides.
  if (!settings->debug) log.configure(LogLevel::kNone, LogLevel::kNone);
  if (status == kAllIniKeysRead) {
    log.info("Nacteni z ini-souboru \"%s\" probehlo ok", path.c_str());
  } else {
    log.info("Chyba pri nacitani z ini-souboru \"%s\" (stav nacteni: %015llu)", path.c_str(),
             static_cast<unsigned long long>(status));
  }
  return true;
}

// Batch mode: the profile's values replace those of the file.
void read_profile_into(const std::string& path, Settings* settings, Log& log) {
  Profile profile;
  uint64_t status = 0;
  if (!read_profile(path, &profile, &status)) {
    log.error("Soubor s uzivatelskym profilem \"%s\" neexistuje!", path.c_str());
    return;
  }
  if (readable_by_others(path)) {
    std::string warning = format(
        "warning: the profile \"%s\" can be read by other users; its password hash logs in as "
        "the password does (chmod 600 it)\n",
        path.c_str());
    std::fputs(warning.c_str(), stderr);
    log.write(LogLevel::kError, warning);
  }
  if (!profile.server.empty()) settings->server_url = profile.server;
  if (profile.drive_letter != 0) settings->drive_letter = profile.drive_letter;
  if (!profile.login.empty()) settings->login = profile.login;
  if (!profile.password.empty()) settings->password = profile.password;
}

// The per-run folder for the buffer files: "TEMP" means the user's temporary
// folder with "Vesmo" inside; any other folder gets the stamp folder directly.
void resolve_temp_folder(Startup* startup) {
  std::string& folder = startup->settings.temp_folder;
  const bool user_temp = folder == "TEMP";
  std::string temp = temp_folder();
  if (user_temp) folder = join_path(temp, "Vesmo");
  make_folder_tree(folder);
  std::string run = join_path(folder, startup->run_stamp);
  startup->run_folder_made = make_folder(run);
  // A temporary folder shared by all users (/tmp) may hold another user's
  // "Vesmo", which this user cannot write into: then a folder of its own.
  std::string user;
  if (!startup->run_folder_made && user_temp && user_name_of(::geteuid(), &user)) {
    std::string own = join_path(temp, "Vesmo-" + user);
    make_folder(own);
    run = join_path(own, startup->run_stamp);
    startup->run_folder_made = make_folder(run);
  }
  folder = run;
}

void print_summary(const Startup& startup, Log& log) {
  const Settings& s = startup.settings;
  log.info("\nInicializace programu probehla ok...\nVerze HostVolume.exe: %s", kProgramVersion);
  log.info("VESMO_URL: %s, VESMO_IS_HTTPS: %i", s.server_url.c_str(), s.use_https ? 1 : 0);
  log.info("DRIVE_LETTER: %c, THREAD_COUNT: %i", s.drive_letter, s.thread_count);
  log.info("BLOCKSIZE_FOR_OPTIMIZ_RD: %u B (automat.zmena: %i)", s.read_block_size,
           s.tune_read_blocks ? 1 : 0);
  log.info("BLOCKSIZE_FOR_OPTIMIZ_WR: %u B (automat.zmena: %i)", s.write_block_size,
           s.tune_write_blocks ? 1 : 0);
  log.info("MIN_TIME_FOR_BLOCK_OPTIMIZ_RD: %u, MAX_TIME_FOR_BLOCK_OPTIMIZ_RD: %u",
           s.min_read_seconds, s.max_read_seconds);
  log.info("MIN_TIME_FOR_BLOCK_OPTIMIZ_WR: %u, MAX_TIME_FOR_BLOCK_OPTIMIZ_WR: %u",
           s.min_write_seconds, s.max_write_seconds);
  log.info("FILE_NAME_LIVE_TIME: %d sec", s.cache_lifetime);
  log.info("DEBUG_MODE: %i, MAKE_LOG_FILE: %i, HIDE_CONSOLE_WIN: %i", s.debug ? 1 : 0,
           s.make_log_file ? 1 : 0, s.hide_console ? 1 : 0);
  log.info("VESMO_LOGIN: %s, VESMO_PASSWD: %s", s.login.c_str(), s.password.empty() ? "" : "********");
  log.info("TEMP_FILE_PATH: %s", s.temp_folder.c_str());
  log.info("USERDATA_FILE_PATH: %s", s.data_folder.c_str());
  log.info("Davkove spusteni (tj. bez vyvolani prihlasov. dialogu): %i\n", startup.batch ? 1 : 0);
}

// Start-up up to the login, in its fixed order. False when it failed (the
// failing step has reported why).
bool start(Startup* startup) {
  startup->run_stamp = format("%lld", static_cast<long long>(SystemClock().now()));
  Settings& settings = startup->settings;
  std::string app_data;
  if (app_data_folder(&app_data)) {
    settings.data_folder = join_path(app_data, "Vesmo");
    make_folder_tree(settings.data_folder);
  }
  const std::string& data = settings.data_folder;
  startup->batch = !startup->profile_name.empty();

  // Until the file says otherwise, the diagnostics are on.
  startup->logs.program = std::make_unique<Log>();
  startup->logs.protocol = std::make_unique<Log>();
  Log& log = *startup->logs.program;
  log.configure(LogLevel::kDebug, LogLevel::kDebug);
  std::string log_path = join_path(data, "hostvolume.log");
  if (!log.open_file(log_path)) {
    std::printf("Nejde otevrit logovaci soubor \"%s\" pro zapis!\n", log_path.c_str());
    return false;
  }
  if (!read_ini_file(join_path(data, "hostvolume.ini"), &settings, log)) return false;
  if (startup->batch) read_profile_into(join_path(data, startup->profile_name), &settings, log);
  apply_automatic_block_sizes(&settings);
  resolve_temp_folder(startup);

  std::string user;
  if (!user_name_of(::geteuid(), &user)) return false;

  Log& protocol = *startup->logs.protocol;
  std::string protocol_path = join_path(data, "httpvesmo.log");
  ::unlink(protocol_path.c_str());
  protocol.configure(settings.debug ? LogLevel::kInfo : LogLevel::kError,
                     settings.debug ? LogLevel::kInfo : LogLevel::kNone);
  if (settings.debug && !protocol.open_file(protocol_path)) {
    protocol.error("cannot create the protocol log \"%s\"", protocol_path.c_str());
  }
  return true;
}

const char* result_line(int result) {
  switch (result) {
    case 0: return "Success\n";
    case -1: return "Error\n";
    case -2: return "Bad Drive letter\n";
    case -3: return "Can't install driver\n";
    case -4: return "Driver something wrong\n";
    case -5: return "Can't assign a drive letter\n";
    default: return nullptr;
  }
}

// Serves the mount until it is unmounted; returns the result after printing
// its line: 0, or -1 (libfuse failed), -2 (no drive letter), -3 (no FUSE),
// -5 (the mount point is unusable).
int serve(Mount& mount, char drive_letter, const std::string& mount_point) {
  const Settings& settings = mount.settings();
  int result = -2;
  char letter = ascii_lower(drive_letter);
  if (letter >= 'a' && letter <= 'z') {
    FuseMountOptions options;
    options.mount_point = mount_point;
    options.max_threads = static_cast<uint16_t>(settings.thread_count);
    options.debug = settings.debug;
    options.detach = settings.hide_console;
    result = static_cast<int>(serve_mount(mount.fs(), options, mount.log()));
  }
  const char* line = result_line(result);
  if (line != nullptr) {
    std::fputs(line, stderr);
  } else {
    std::fprintf(stderr, "Unknown error: %d\n", result);
  }
  return result;
}

// Pending writes of files still open are sent, or saved locally and
// reported, before the mount goes.
void shut_down(Mount& mount, const Startup& startup) {
  for (const UnsentFile& file : mount.fs().close_all()) {
    std::string text =
        file.saved_copy.empty()
            ? format("Chyba - zmeny souboru \"%s\" se nepodarilo odeslat na server ani ulozit!\n",
                     file.path.c_str())
            : format("Chyba - zmeny souboru \"%s\" se nepodarilo odeslat na server, soubor je "
                     "ulozen v \"%s\"\n",
                     file.path.c_str(), file.saved_copy.c_str());
    std::fputs(text.c_str(), stderr);
    mount.log().write(LogLevel::kError, text);
  }
  remove_folder(startup.settings.temp_folder);
  mount.log().info("hostvolume ends");
}

}  // namespace

int run_program(int argc, char** argv) {
  print_banner();
  Startup startup;
  switch (parse_arguments(argc, argv, &startup.profile_name)) {
    case Arguments::kHelp:
      print_help();
      return kExitOk;
    case Arguments::kBadParameter:
      return kExitBadParameter;
    case Arguments::kRun:
      break;
  }

  if (!start(&startup)) {
    if (startup.run_folder_made) remove_folder(startup.settings.temp_folder);
    return kExitInitFailed;
  }
  Log& protocol_log = *startup.logs.protocol;
  TerminalLoginUi ui(startup.settings.data_folder, protocol_log);
  Mount mount(startup.settings, std::move(startup.logs), &ui);
  mount.log().info("logging in");
  if (!mount.login(!startup.batch).ok()) {
    if (startup.run_folder_made) remove_folder(startup.settings.temp_folder);
    return kExitInitFailed;
  }
  const char drive_letter = mount.session().login_data().drive_letter;
  const std::string mount_point = mount_point_for_drive(drive_letter);
  (void)write_unmount_scripts(startup.settings.data_folder, drive_letter, mount_point, mount.log());
  startup.settings.drive_letter = drive_letter;
  print_summary(startup, mount.log());

  int result = serve(mount, drive_letter, mount_point);
  shut_down(mount, startup);
  if (startup.settings.hide_console && result != 0) pause_for_enter();
  return result == 0 ? kExitOk : kExitMountFailed;
}

}  // namespace hv
