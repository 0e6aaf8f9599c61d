/*
 * Writes two unmount scripts into the per-user data folder, both for g_Settings.DRIVE_LETTER. One
 * is a batch file for dokanctl at szBatFile. The other is unmount.sh, which runs fusermount3 on
 * this run's mount point. Only the batch file decides the result: a failed shell script is
 * reported but still returns 1.
 */
#include "startup/unmount_script.h"

#include <sys/stat.h>

#include <string>

#include "platform/env.h"
#include "platform/mount_point.h"
#include "startup/diag.h"
#include "startup/ini_lines.h"
#include "startup/settings.h"
#include "startup/text_util.h"

namespace {

// A text quoted for the shell.
std::string ShellQuote(const std::string& a_szText) {
  // Each single quote closes the quoted text, adds an escaped quote and reopens it, so a'b becomes
  // 'a'\''b'.
  std::string szQuoted = "'";
  for (char c : a_szText) {
    if (c == '\'') {
      szQuoted += "'\\''";
    } else {
      szQuoted += c;
    }
  }
  return szQuoted + "'";
}

}  // namespace

int WriteUnmountScript() {
  // The control tool is expected beside the program.
  std::string szFolder;
  std::string szTool = GetProgramFolder(&szFolder) ? JoinLocalPath(szFolder, "dokanctl.exe")
                                                   : std::string("dokanctl.exe");
  const char cLetter = g_Settings.DRIVE_LETTER;
  std::string szBat;
  szBat += "@rem Davkovy soubor unmount.bat - automaticky generovany programem vesmo_cz.exe\n";
  szBat += "@rem (duvod jeho generovani je ten, aby obsahoval prave aktualni pismenko disku)\n";
  szBat += "@rem Tuto davku spustte, budete-li potrebovat odmontovat virtualni disk vytvoreny\n";
  szBat += "@rem programem vesmo_cz.exe.\n\n";
  // The line with the full tool path is written commented out. The active line names dokanctl.exe
  // alone.
  szBat += FormatText("rem \"%s\" /u %c\n", szTool.c_str(), cLetter);
  szBat += FormatText("dokanctl.exe /u %c\n", cLetter);
  szBat += "rem pause\n";
  if (!WriteWholeFile(szBatFile, szBat)) {
    DebugPrint("Nelze vytvorit bat soubor \"%s\"!\n\n", szBatFile.c_str());
    return 0;
  }

  std::string szShFile = JoinLocalPath(g_Settings.USERDATA_FILE_PATH, "unmount.sh");
  std::string szMountPoint = MountPointForDrive(cLetter);
  std::string szSh = "#!/bin/sh\n";
  szSh += FormatText("# Unmounts the drive %c of hostvolume (written at its start).\n", cLetter);
  szSh += "exec fusermount3 -u " + ShellQuote(szMountPoint) + "\n";
  if (!WriteWholeFile(szShFile, szSh)) {
    DebugPrint("Nelze vytvorit soubor \"%s\"!\n\n", szShFile.c_str());
  } else {
    ::chmod(szShFile.c_str(), 0755);
  }
  return 1;
}
