// The unmount scripts written at every successful start into the per-user
// data folder: unmount.bat (the batch file with the drive letter of this
// run) and unmount.sh, which unmounts this run's mount point.
#pragma once

#include <string>

#include "base/log.h"

namespace hv {

// Writes both scripts; false (after logging why) when unmount.bat could not
// be written.
bool write_unmount_scripts(const std::string& data_folder, char drive_letter,
                           const std::string& mount_point, Log& log);

}  // namespace hv
