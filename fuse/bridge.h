// The FUSE bridge: serves a FileSystem at a mount point through libfuse 3
// until it is unmounted. Each FUSE request becomes one FileSystem call; a
// Status becomes an errno here and nowhere else.
//
// serve_mount() runs on the calling thread and returns after the unmount
// (fusermount3 -u, umount, or a signal when handle_signals is set); the
// requests run on libfuse's worker threads meanwhile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/status.h"
#include "fs/file_system.h"

namespace hv {

struct FuseMountOptions {
  std::string mount_point;
  unsigned max_threads = 0;     // 0: libfuse's choice
  bool debug = false;           // libfuse's own debug output
  bool auto_unmount = true;     // unmount when the process dies
  bool detach = false;          // go to the background once mounted
  bool handle_signals = true;   // SIGINT, SIGTERM and SIGHUP unmount
  // Generic FUSE mount options ("ro", "allow_other", "fsname=NAME", ...),
  // passed on after the bridge's own, so they win. With allow_other
  // (allow_root) the bridge serves other users (root) as well.
  std::vector<std::string> extra_options;
  // Called once the mount stands, before going to the background.
  std::function<void()> on_mounted;
};

enum class MountResult : int {
  kUnmounted = 0,      // mounted, served and unmounted
  kFailed = -1,        // libfuse failed
  kFuseMissing = -3,   // no /dev/fuse or no fusermount3
  kCannotMount = -5,   // the mount point is unusable or mounted already
};

MountResult serve_mount(FileSystem& fs, const FuseMountOptions& options, Log& log);

// The errno (positive) of a failed Status; 0 for success.
int errno_of(const Status& status);

}  // namespace hv
