// The parts of the FUSE bridge (platform/fuse_bridge.cc) that need no FUSE
// header: the path form handed to the drive operations, the one mapping of
// operation results to errno, and the records that become struct stat.
// Pure functions without shared state; any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/win_types.h"

// Turns the kernel's path ("/a/b", "/") into a drive path ("\a\b", "\").
// Returns 0, or -EINVAL for a path that cannot be represented: a name that
// holds a backslash, bytes that are not UTF-8, or no leading '/'.
[[nodiscard]] int DrivePathFromKernel(const char* a_szPath, std::string* a_pDrivePath);

// The errno (positive) that a failed operation result (a negated Windows
// error number) becomes; results of 0 and above give 0.
int DokanResultToErrno(int a_nResult);

// The UTF-8 form of a UTF-16 name that ends at its first NUL or after
// a_nMaxUnits code units; an unpaired surrogate becomes U+FFFD.
std::string Utf16NameToUtf8(const WCHAR* a_szName, size_t a_nMaxUnits);

// The attributes of an object as the kernel shows them: a directory is
// S_IFDIR|0755 with two links, a file S_IFREG|0644 (0444 when read-only);
// owner a_nUid/a_nGid; size, 512-byte blocks and the three times (a zero
// FILETIME, "unknown", becomes 1970-01-01).
void FileInformationToStat(const BY_HANDLE_FILE_INFORMATION& a_info, uid_t a_nUid, gid_t a_nGid,
                           struct stat* a_pStat);
void FindDataToStat(const WIN32_FIND_DATAW& a_data, uid_t a_nUid, gid_t a_nGid,
                    struct stat* a_pStat);
