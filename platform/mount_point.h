// Mount points of the drive letters. Drive letter u is mounted at
// $HOSTVOLUME_MOUNT_ROOT/u, the root defaulting to $HOME/Vesmo; a letter is
// free when its folder is not a mount point now (per /proc/self/mountinfo).
// The list of free letters replaces the list of logical drives.
//
// Plain functions without shared state; any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The mount point of a drive letter (a-z, upper case accepted), or "" for
// any other character or when no mount root can be found.
std::string MountPointForDrive(char a_cLetter);

// Creates the folder (with missing parents) when it is missing. True when a
// folder exists there afterwards; false for anything else at that path.
bool EnsureMountPoint(const std::string& a_szPath);

// True when a_szPath is a mount point now. The folder itself is not
// touched (it may be a dead mount); only its parent is resolved.
bool IsMountPoint(const std::string& a_szPath);

// The letters c-z whose mount points are not mount points now, in order.
std::vector<char> FreeDriveLetters();

// The mount point (fifth field, octal escapes such as \040 decoded) of one
// line of a mountinfo text; false for a line without it.
bool ParseMountInfoLine(std::string_view a_szLine, std::string* a_pMountPoint);

// True when a mountinfo text lists a_szCanonicalPath (absolute, resolved,
// no trailing '/') as a mount point.
bool IsMountPointIn(std::string_view a_szMountInfo, const std::string& a_szCanonicalPath);
