#include "program/unmount_script.h"

#include <sys/stat.h>

#include "base/env.h"
#include "base/text.h"

namespace hv {

namespace {

// A text quoted for the shell.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

bool write_unmount_scripts(const std::string& data_folder, char drive_letter,
                           const std::string& mount_point, Log& log) {
  // The control tool is expected beside the program.
  std::string folder;
  std::string tool = program_folder(&folder) ? join_path(folder, "dokanctl.exe") : "dokanctl.exe";
  std::string bat;
  bat += "@rem Davkovy soubor unmount.bat - automaticky generovany programem vesmo_cz.exe\n";
  bat += "@rem (duvod jeho generovani je ten, aby obsahoval prave aktualni pismenko disku)\n";
  bat += "@rem Tuto davku spustte, budete-li potrebovat odmontovat virtualni disk vytvoreny\n";
  bat += "@rem programem vesmo_cz.exe.\n\n";
  bat += format("rem \"%s\" /u %c\n", tool.c_str(), drive_letter);
  bat += format("dokanctl.exe /u %c\n", drive_letter);
  bat += "rem pause\n";
  std::string bat_path = join_path(data_folder, "unmount.bat");
  if (!write_whole_file(bat_path, bat)) {
    log.error("Nelze vytvorit bat soubor \"%s\"!\n", bat_path.c_str());
    return false;
  }

  std::string sh_path = join_path(data_folder, "unmount.sh");
  std::string sh = "#!/bin/sh\n";
  sh += format("# Unmounts the drive %c of hostvolume (written at its start).\n", drive_letter);
  sh += "exec fusermount3 -u " + shell_quote(mount_point) + "\n";
  if (!write_whole_file(sh_path, sh)) {
    log.error("cannot write \"%s\"", sh_path.c_str());
  } else {
    ::chmod(sh_path.c_str(), 0755);
  }
  return true;
}

}  // namespace hv
