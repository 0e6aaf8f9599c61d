// The unmount script written at every successful start into the per-user
// data folder: unmount.sh unmounts this run's mount point, whichever drive
// letter or folder the run chose.
#pragma once

#include <string>

#include "base/log.h"

namespace hv {

// Writes unmount.sh (and removes an unmount.bat of older versions, which
// cannot run here); false (after logging why) when it could not be written.
bool write_unmount_script(const std::string& data_folder, const std::string& mount_point,
                          Log& log);

}  // namespace hv
