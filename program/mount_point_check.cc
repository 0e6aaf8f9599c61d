/*
 * Checks a mount path in a fixed order, from the most general problem to the most specific: an
 * empty path, the FUSE device, the fusermount3 helper, a mount already there, then the folder
 * itself through stat and access. Each failure writes one translated message naming the path into
 * *error and returns false at once, so only the first problem found is reported. A missing folder
 * is made only when the caller asks for it.
 */
#include "program/mount_point_check.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/env.h"
#include "base/language.h"
#include "base/mount_point.h"
#include "base/text.h"

namespace hv {

bool check_mount_point(const std::string& path, bool create_missing, std::string* error) {
  const char* where = path.c_str();
  if (path.empty()) {
    *error = tr("no mount point: give one on the command line (HOME is not set, so there is "
                "no ~/Vesmo)");
    return false;
  }
  struct stat st;
  if (::stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) {
    *error = tr("cannot mount: FUSE is missing (there is no /dev/fuse). Load the kernel module "
                "(modprobe fuse), or give a container the device /dev/fuse");
    return false;
  }
  // Root can mount without the helper, so only other users need fusermount3 on the search path.
  if (::geteuid() != 0 && !executable_on_path("fusermount3")) {
    *error = tr("cannot mount: FUSE is missing (there is no fusermount3). Install the package "
                "fuse3");
    return false;
  }
  // Asked first, without touching the folder: a dead mount would make any
  // look at it hang or fail.
  if (is_mount_point(path)) {
    *error = format(tr("cannot mount at \"%s\": something is mounted there already. Unmount it "
                       "first: fusermount3 -u %s"),
                    where, where);
    return false;
  }
  if (::stat(where, &st) != 0) {
    int err = errno;
    // When the folder tree is made, the result is true straight away; the folder and permission
    // checks below are not run on the new folder.
    if (err == ENOENT && create_missing && make_folder_tree(path)) return true;
    if (err == ENOENT) {
      *error = format(tr("cannot mount at \"%s\": the folder does not exist. Create it first: "
                         "mkdir -p %s"),
                      where, where);
    } else if (err == ENOTDIR) {
      *error = format(tr("cannot mount at \"%s\": a part of the path is a file, not a folder"),
                      where);
    } else if (err == EACCES) {
      *error = format(tr("cannot mount at \"%s\": no permission to reach it"), where);
    } else {
      *error = format(tr("cannot mount at \"%s\": %s"), where, std::strerror(err));
    }
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = format(tr("cannot mount at \"%s\": it is not a folder"), where);
    return false;
  }
  // Both bits are needed: W_OK | X_OK fails if either write or search permission is missing.
  if (::access(where, W_OK | X_OK) != 0) {
    *error = format(tr("cannot mount at \"%s\": no permission (a mount point must be a folder "
                       "you may write to)"),
                    where);
    return false;
  }
  return true;
}

}  // namespace hv
