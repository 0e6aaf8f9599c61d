// Whether a folder can take a mount, told in words before the login, so a
// user learns what is wrong with the path instead of a bare failure.
// Plain function; main thread.
#pragma once

#include <string>

namespace hv {

// True when path can be mounted on: a folder this user may write to, not
// mounted already, with FUSE present. create_missing makes a missing folder
// (the mount points of drive letters); otherwise a missing one is an error.
// False with *error naming the path, the reason and what to do.
bool check_mount_point(const std::string& path, bool create_missing, std::string* error);

}  // namespace hv
