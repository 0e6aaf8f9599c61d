// Mount points of the drive letters. Drive letter u is mounted at
// $HOSTVOLUME_MOUNT_ROOT/u, the root defaulting to $HOME/Vesmo; a letter is
// free when its folder is not a mount point now (per /proc/self/mountinfo).
//
// Plain functions without shared state; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The mount point of a drive letter (a-z, upper case accepted), or "" for
// any other character or when no mount root can be found.
std::string mount_point_for_drive(char letter);

// Creates the folder (with missing parents) when it is missing. True when a
// folder exists there afterwards; false for anything else at that path.
bool ensure_mount_point(const std::string& path);

// True when path is a mount point now. The folder itself is not touched (it
// may be a dead mount); only its parent is resolved.
bool is_mount_point(const std::string& path);

// The letters c-z whose mount points are not mount points now, in order.
std::vector<char> free_drive_letters();

// The mount point (fifth field, octal escapes such as \040 decoded) of one
// line of a mountinfo text; false for a line without it.
bool parse_mountinfo_line(std::string_view line, std::string* mount_point);

// True when a mountinfo text lists canonical_path (absolute, resolved, no
// trailing '/') as a mount point.
bool mountinfo_lists(std::string_view mountinfo, const std::string& canonical_path);

}  // namespace hv
