/*
 * Carries one run of the program from the command line to the exit code. HostVolumeMain parses the
 * arguments. ProgramInit then builds the run in a fixed order: data folder and file paths,
 * defaults, main log, hostvolume.ini, the batch profile, block sizes, the per-run temporary
 * folder, the starting user and the protocol session. MountDrive blocks in DokanMain while the
 * drive is served, and Shutdown frees the caches, removes the per-run folder and closes the logs.
 * szRunStamp, bBatchMode and g_bRunFolderMade carry state between these stages.
 */
#include "startup/program.h"

#include <cstdio>

#include "cache/cleanup.h"
#include "cache/name_cache.h"
#include "dialog/login_dialog.h"
#include "drive/drive_ops.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dokan.h"
#include "platform/env.h"
#include "protocol/session.h"
#include "startup/diag.h"
#include "startup/profiles.h"
#include "startup/settings.h"
#include "startup/text_util.h"
#include "startup/unmount_script.h"

std::string szRunStamp;
bool bBatchMode = false;

namespace {
// Stays false unless ResolveTempFolder created the folder, so a failure before that step never
// removes the configured temporary path.
bool g_bRunFolderMade = false;  // the per-run folder was created by this run
}  // namespace

namespace {

constexpr const char* kServiceAddress = "https://vesmo.example.org";

void PrintBanner() {
  std::fprintf(stderr, "\nProgram HOSTVOLUME, verze: %s, (c) hostvolume developers 2026\n",
               kProgramVersion);
  std::fprintf(stderr, "(slouzi pro pripojeni virtualniho disku k systemu %s)\n\n",
               kServiceAddress);
}

void PrintHelp() {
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

enum class ParseResult { kRun, kHelp, kBadParameter };

// Walks the arguments: the second character of each, lower-cased, names it.
ParseResult ParseCommandLine(int a_nArgc, char** a_pArgv, std::string* a_pProfileName) {
  for (int i = 1; i < a_nArgc; ++i) {
    const char* szArg = a_pArgv[i];
    // Only the second character is looked at, so "/p", "-p" and "xP" all name the profile switch.
    // An empty argument gives '\0' and is reported as unknown.
    char cSwitch = szArg[0] != '\0' ? AsciiLower(szArg[1]) : '\0';
    // Help wins at once, even after an earlier valid /p.
    if (cSwitch == '?' || cSwitch == 'h') return ParseResult::kHelp;
    if (cSwitch == 'p' && i + 1 < a_nArgc) {
      *a_pProfileName = a_pArgv[++i];
      std::fprintf(stderr, "szProfFile=%s\n", a_pProfileName->c_str());
      continue;
    }
    if (cSwitch == 'p') {
      std::fprintf(stderr, "\nZa parametrem %s chybi nazev souboru s profilem!\n\n", szArg);
    } else {
      std::fprintf(stderr, "\nNeznamy parametr prikazove radky: %s\n\n", szArg);
    }
    return ParseResult::kBadParameter;
  }
  return ParseResult::kRun;
}

void ResolveTempFolder() {
  std::string& szTemp = g_Settings.TEMP_FILE_PATH;
  std::string szTempVar;
  // Only the literal value TEMP, with the TEMP variable present, selects <TEMP>/Vesmo. Any other
  // value, or TEMP without the variable, is used as the base path itself.
  bool bUserTemp = szTemp == "TEMP" && GetTempVar(&szTempVar);
  if (bUserTemp) szTemp = JoinLocalPath(szTempVar, "Vesmo");
  MakeFolderTree(szTemp);
  std::string szRun = JoinLocalPath(szTemp, szRunStamp);
  g_bRunFolderMade = MakeFolder(szRun);
  // A temporary folder shared by all users (/tmp) may hold another user's
  // "Vesmo", which this user cannot write into: then a folder of its own.
  std::string szUser;
  if (!g_bRunFolderMade && bUserTemp && GetProcessUserName(&szUser)) {
    std::string szOwn = JoinLocalPath(szTempVar, "Vesmo-" + szUser);
    MakeFolder(szOwn);
    szRun = JoinLocalPath(szOwn, szRunStamp);
    g_bRunFolderMade = MakeFolder(szRun);
  }
  // TEMP_FILE_PATH ends as the per-run folder even when that folder could not be created;
  // g_bRunFolderMade records whether it was.
  szTemp = szRun;
}

void PrintSummary() {
  const Settings& s = g_Settings;
  DebugPrint("\nInicializace programu probehla ok...\nVerze HostVolume.exe: %s\n",
             kProgramVersion);
  DebugPrint("VESMO_URL: %s, VESMO_IS_HTTPS: %i\n", s.VESMO_URL.c_str(), s.VESMO_IS_HTTPS);
  DebugPrint("DRIVE_LETTER: %c, THREAD_COUNT: %i\n", s.DRIVE_LETTER, s.THREAD_COUNT);
  DebugPrint("BLOCKSIZE_FOR_OPTIMIZ_RD: %u B (automat.zmena: %i)\n",
             s.BLOCKSIZE_FOR_OPTIMIZ_RD.load(), s.bAutoBlockSizeRd);
  DebugPrint("BLOCKSIZE_FOR_OPTIMIZ_WR: %u B (automat.zmena: %i)\n",
             s.BLOCKSIZE_FOR_OPTIMIZ_WR.load(), s.bAutoBlockSizeWr);
  DebugPrint("MIN_TIME_FOR_BLOCK_OPTIMIZ_RD: %u, MAX_TIME_FOR_BLOCK_OPTIMIZ_RD: %u\n",
             s.MIN_TIME_FOR_BLOCK_OPTIMIZ_RD, s.MAX_TIME_FOR_BLOCK_OPTIMIZ_RD);
  DebugPrint("MIN_TIME_FOR_BLOCK_OPTIMIZ_WR: %u, MAX_TIME_FOR_BLOCK_OPTIMIZ_WR: %u\n",
             s.MIN_TIME_FOR_BLOCK_OPTIMIZ_WR, s.MAX_TIME_FOR_BLOCK_OPTIMIZ_WR);
  DebugPrint("FILE_NAME_LIVE_TIME: %d sec\n", s.FILE_NAME_LIVE_TIME);
  DebugPrint("DEBUG_MODE: %i, MAKE_LOG_FILE: %i, HIDE_CONSOLE_WIN: %i\n", s.DEBUG_MODE.load(),
             s.MAKE_LOG_FILE, s.HIDE_CONSOLE_WIN);
  DebugPrint("VESMO_LOGIN: %s, VESMO_PASSWD: %s\n", s.VESMO_LOGIN.c_str(),
             s.VESMO_PASSWD.c_str());
  DebugPrint("TEMP_FILE_PATH: %s\n", s.TEMP_FILE_PATH.c_str());
  DebugPrint("USERDATA_FILE_PATH: %s\n", s.USERDATA_FILE_PATH.c_str());
  DebugPrint("Davkove spusteni (tj. bez vyvolani prihlasov. dialogu): %i\n\n",
             bBatchMode ? 1 : 0);
}

void CloseLogs() {
  // Closed only when DEBUG_MODE is 1, the same test under which ProgramInit opened it.
  if (g_Settings.DEBUG_MODE == 1) LogFileClose(&g_MainLog);
  HttpVesmoDeinit();
}

}  // namespace

int ProgramInit(const std::string& a_szProfileName) {
  // A log left open from an earlier call is closed before the paths are rebuilt.
  LogFileClose(&g_MainLog);
  szRunStamp = FormatText("%lld", static_cast<long long>(PlatformTime()));

  std::string szAppData;
  // Cleared first so that, without an application-data folder, the data file names are joined onto
  // an empty folder.
  g_Settings.USERDATA_FILE_PATH.clear();
  if (GetAppDataFolder(&szAppData)) {
    g_Settings.USERDATA_FILE_PATH = JoinLocalPath(szAppData, "Vesmo");
    MakeFolderTree(g_Settings.USERDATA_FILE_PATH);
  }
  const std::string& szData = g_Settings.USERDATA_FILE_PATH;
  szLogFile = JoinLocalPath(szData, "hostvolume.log");
  szIniFile = JoinLocalPath(szData, "hostvolume.ini");
  szBatFile = JoinLocalPath(szData, "unmount.bat");
  // Without /p the profile path defaults to prof1.ini, but ProgramInit reads the profile only in
  // batch mode.
  szProfFile = JoinLocalPath(szData, a_szProfileName.empty() ? "prof1.ini" : a_szProfileName);
  bBatchMode = !a_szProfileName.empty();

  // Defaults come after the paths because SetDefaultSettings leaves USERDATA_FILE_PATH untouched,
  // and everything read later overrides them.
  SetDefaultSettings(&g_Settings);

  // DEBUG_MODE still holds its default 1 here, so the main log is opened before hostvolume.ini can
  // change that value.
  if (g_Settings.DEBUG_MODE == 1 && !LogFileOpen(&g_MainLog, szLogFile)) {
    std::printf("Nejde otevrit logovaci soubor \"%s\" pro zapis!\n", szLogFile.c_str());
    return 0;
  }
  // Fails only when the ini file can neither be read nor written. A missing file is replaced by
  // the default one, and the defaults stay in force for this run.
  if (ReadIniFile() == 0 && WriteDefaultIniFile() == 0) return 0;
  // The profile is applied after the ini file, so its non-empty values win.
  if (bBatchMode) ReadProfileIntoSettings(szProfFile);

  // Must follow both readers: a block size of 0 from the ini file turns into 65536, with automatic
  // sizing switched back on.
  ApplyAutomaticBlockSizes(&g_Settings);
  ResolveTempFolder();

  // The starting user is kept for GetFilePath, which compares each requesting user with it.
  if (!GetProcessUserName(&szStartUserName)) return 0;

  DebugPrint("Volam fci HttpVesmoInit()\n");
  int bDebug = g_Settings.DEBUG_MODE.load();
  // A nonzero result from HttpVesmoInit ends initialization; the drive letter is passed by
  // pointer.
  if (HttpVesmoInit(g_Settings.VESMO_URL, g_Settings.VESMO_IS_HTTPS, &g_Settings.DRIVE_LETTER,
                    g_Settings.VESMO_LOGIN, g_Settings.VESMO_PASSWD, g_Settings.USERDATA_FILE_PATH,
                    bDebug, bDebug, bBatchMode ? 1 : 0, kProgramVersion) != 0) {
    return 0;
  }

  (void)WriteUnmountScript();
  PrintSummary();
  return 1;
}

namespace {

const char* DokanResultText(int a_nResult) {
  switch (a_nResult) {
    case DOKAN_SUCCESS:
      return "Success\n";
    case DOKAN_ERROR:
      return "Error\n";
    case DOKAN_DRIVE_LETTER_ERROR:
      return "Bad Drive letter\n";
    case DOKAN_DRIVER_INSTALL_ERROR:
      return "Can't install driver\n";
    case DOKAN_START_ERROR:
      return "Driver something wrong\n";
    case DOKAN_MOUNT_ERROR:
      return "Can't assign a drive letter\n";
    default:
      return nullptr;
  }
}

// Mounts the drive and serves it until it is unmounted; returns DokanMain's
// result after printing it.
int MountDrive() {
  DOKAN_OPTIONS options{};
  options.DriveLetter = static_cast<WCHAR>(g_Settings.DRIVE_LETTER);
  options.ThreadCount = static_cast<uint16_t>(g_Settings.THREAD_COUNT);
  // The option flags are combined by addition, and the debug flag is added only in debug mode.
  options.Options = DOKAN_OPTION_KEEP_ALIVE + DOKAN_OPTION_REMOVABLE + DOKAN_OPTION_STDERR;
  if (g_Settings.DEBUG_MODE == 1) options.Options += DOKAN_OPTION_DEBUG;
  options.GlobalContext = 0;
  DOKAN_OPERATIONS operations;
  FillDriveOperations(&operations);

  // The console is hidden before DokanMain, which returns only when the drive is unmounted.
  if (g_Settings.HIDE_CONSOLE_WIN == 1) SetConsoleHidden(true);
  int nResult = DokanMain(&options, &operations);
  // Codes outside the known set get the generic text with their number.
  const char* szText = DokanResultText(nResult);
  if (szText != nullptr) {
    std::fputs(szText, stderr);
  } else {
    std::fprintf(stderr, "Unknown error: %d\n", nResult);
  }
  return nResult;
}

// Releases what the run built, in its fixed order. Pending writes of files
// still open are sent (or saved locally) before their records go.
void Shutdown() {
  OptimizedRW_FreeFileHandles();
  OptimizedRW_FreeFileNames();
  OptimizedRW_FreeListDirs();
  RemoveFolder(g_Settings.TEMP_FILE_PATH);
  FreeDiskInfo();
  // Printed before CloseLogs so the message still reaches the main log.
  DebugPrint("Ukoncuji hostvolume, volam fci HttpVesmoDeinit()\n");
  CloseLogs();
}

}  // namespace

int HostVolumeMain(int a_nArgc, char** a_pArgv) {
  PrintBanner();
  std::string szProfileName;
  switch (ParseCommandLine(a_nArgc, a_pArgv, &szProfileName)) {
    case ParseResult::kHelp:
      PrintHelp();
      return kExitOk;
    case ParseResult::kBadParameter:
      return kExitBadParameter;
    case ParseResult::kRun:
      break;
  }

  // The login dialog is installed before ProgramInit, which calls HttpVesmoInit.
  InstallLoginDialog();
  if (ProgramInit(szProfileName) == 0) {
    // After a failed start, only a per-run folder that this run created is removed; then the logs
    // are closed.
    if (g_bRunFolderMade) RemoveFolder(g_Settings.TEMP_FILE_PATH);
    CloseLogs();
    return kExitInitFailed;
  }

  int nResult = MountDrive();
  Shutdown();
  // A hidden console is shown again, with a pause, only when mounting failed, so the printed
  // DokanMain result can be read.
  if (g_Settings.HIDE_CONSOLE_WIN == 1 && nResult != 0) {
    SetConsoleHidden(false);
    RunPause();
  }
  // Any nonzero DokanMain result becomes kExitMountFailed.
  return nResult == 0 ? kExitOk : kExitMountFailed;
}
