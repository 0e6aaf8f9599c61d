/*
 * Writes unmount.sh into the data folder: a shell script that runs fusermount3 -u on this run's
 * mount point. It replaces the previous run's script and removes any unmount.bat. After writing,
 * chmod 0755 makes it executable.
 */
#include "program/unmount_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/env.h"
#include "base/text.h"

namespace hv {

namespace {

// A text quoted for the shell.
std::string shell_quote(const std::string& text) {
  // The text goes inside single quotes, and each quote inside becomes '\'', so it's becomes
  // 'it'\''s'.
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

bool write_unmount_script(const std::string& data_folder, const std::string& mount_point,
                          Log& log) {
  ::unlink(join_path(data_folder, "unmount.bat").c_str());
  std::string path = join_path(data_folder, "unmount.sh");
  std::string sh = "#!/bin/sh\n";
  sh += "# Unmounts the mount point of the last start of hostvolume (written at its start).\n";
  sh += "exec fusermount3 -u " + shell_quote(mount_point) + "\n";
  if (!write_whole_file(path, sh)) {
    log.error("cannot write \"%s\"", path.c_str());
    return false;
  }
  ::chmod(path.c_str(), 0755);
  return true;
}

}  // namespace hv
