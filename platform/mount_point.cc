/*
 * Maps drive letters to folders under a mount root, creates those folders, and tells whether each
 * one is mounted now by scanning /proc/self/mountinfo. The root comes from HOSTVOLUME_MOUNT_ROOT,
 * else a fixed subfolder of $HOME or of the user database's home folder. A path is tested by
 * resolving only its parent, then comparing the result with the decoded fifth field of every
 * mountinfo line. FreeDriveLetters reads mountinfo once and checks every letter against that one
 * snapshot.
 */
#include "platform/mount_point.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/unique_fd.h"

namespace {

// The home folder from the user database, for a process without $HOME.
std::string HomeFromPasswd() {
  // sysconf returns -1 when there is no fixed limit, so a 16384-byte buffer is used instead, and
  // it doubles for as long as the lookup reports ERANGE.
  long nSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(nSize > 0 ? static_cast<size_t>(nSize) : 16384);
  struct passwd pwd;
  struct passwd* pResult = nullptr;
  while (getpwuid_r(geteuid(), &pwd, buffer.data(), buffer.size(), &pResult) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // A null result means no entry for this user or a lookup error; either way no home folder is
  // returned.
  if (pResult == nullptr || pwd.pw_dir == nullptr) return "";
  return pwd.pw_dir;
}

std::string MountRoot() {
  std::string szValue;
  if (GetEnvVar("HOSTVOLUME_MOUNT_ROOT", &szValue) && !szValue.empty()) return szValue;
  if (GetEnvVar("HOME", &szValue) && !szValue.empty()) return JoinLocalPath(szValue, "Vesmo");
  szValue = HomeFromPasswd();
  if (!szValue.empty()) return JoinLocalPath(szValue, "Vesmo");
  return "";
}

// The whole of /proc/self/mountinfo ("" when it cannot be read).
std::string ReadMountInfo() {
  UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  std::string szText;
  if (!fd.IsOpen()) return szText;
  char buffer[8192];
  for (;;) {
    ssize_t nRead = ::read(fd.Get(), buffer, sizeof buffer);
    // EINTR retries the read; 0 (end of file) or any other error stops and keeps what was read so
    // far.
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead <= 0) break;
    szText.append(buffer, static_cast<size_t>(nRead));
  }
  return szText;
}

// The absolute form of a path whose parent is resolved (links, "..") while
// the last component is kept as it is: resolving the component itself would
// stat the mount point, which blocks or fails on a dead file system.
std::string CanonicalMountPath(const std::string& a_szPath) {
  std::string szPath = a_szPath;
  while (szPath.size() > 1 && szPath.back() == '/') szPath.pop_back();
  if (szPath == "/") return szPath;
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(szPath, ec);
  if (ec) return szPath;
  std::filesystem::path parent = std::filesystem::weakly_canonical(path.parent_path(), ec);
  // When the parent cannot be resolved, the absolute but unresolved parent is used, so the
  // comparison still runs.
  if (ec) parent = path.parent_path();
  std::string szResult = (parent / path.filename()).string();
  while (szResult.size() > 1 && szResult.back() == '/') szResult.pop_back();
  return szResult;
}

bool IsOctal(char a_c) { return a_c >= '0' && a_c <= '7'; }

}  // namespace

std::string MountPointForDrive(char a_cLetter) {
  char cLetter = a_cLetter;
  // For example, 'D' becomes 'd', giving the folder "d" under the root.
  if (cLetter >= 'A' && cLetter <= 'Z') cLetter = static_cast<char>(cLetter - 'A' + 'a');
  if (cLetter < 'a' || cLetter > 'z') return "";
  std::string szRoot = MountRoot();
  if (szRoot.empty()) return "";
  return JoinLocalPath(szRoot, std::string(1, cLetter));
}

bool EnsureMountPoint(const std::string& a_szPath) {
  if (a_szPath.empty()) return false;
  struct stat st;
  if (::stat(a_szPath.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Errors other than a missing path, such as a denied permission, fail without trying to create
  // anything.
  if (errno != ENOENT) return false;
  return MakeFolderTree(a_szPath);
}

bool ParseMountInfoLine(std::string_view a_szLine, std::string* a_pMountPoint) {
  // Fields: id, parent id, major:minor, root, mount point, ...
  size_t nPos = 0;
  // Each pass skips one space-separated field; after four passes nPos is the first byte of the
  // mount point.
  for (int nField = 0; nField < 4; ++nField) {
    nPos = a_szLine.find(' ', nPos);
    if (nPos == std::string_view::npos) return false;
    ++nPos;
  }
  size_t nEnd = a_szLine.find(' ', nPos);
  if (nEnd == std::string_view::npos) nEnd = a_szLine.size();
  std::string_view szField = a_szLine.substr(nPos, nEnd - nPos);
  if (szField.empty()) return false;
  std::string szResult;
  for (size_t i = 0; i < szField.size(); ++i) {
    // An escape needs all three digits: "\040" gives 4*8+0 = 32, a space. A shorter run such as a
    // trailing "\04" is copied as it stands.
    if (szField[i] == '\\' && i + 3 < szField.size() && IsOctal(szField[i + 1]) &&
        IsOctal(szField[i + 2]) && IsOctal(szField[i + 3])) {
      int nCode = (szField[i + 1] - '0') * 64 + (szField[i + 2] - '0') * 8 + (szField[i + 3] - '0');
      szResult += static_cast<char>(nCode & 0xFF);
      i += 3;
    } else {
      szResult += szField[i];
    }
  }
  *a_pMountPoint = std::move(szResult);
  return true;
}

bool IsMountPointIn(std::string_view a_szMountInfo, const std::string& a_szCanonicalPath) {
  size_t nStart = 0;
  while (nStart < a_szMountInfo.size()) {
    size_t nEnd = a_szMountInfo.find('\n', nStart);
    if (nEnd == std::string_view::npos) nEnd = a_szMountInfo.size();
    std::string szMountPoint;
    if (ParseMountInfoLine(a_szMountInfo.substr(nStart, nEnd - nStart), &szMountPoint) &&
        szMountPoint == a_szCanonicalPath) {
      return true;
    }
    // This moves past the newline, so the empty text after a final newline ends the loop.
    nStart = nEnd + 1;
  }
  return false;
}

bool IsMountPoint(const std::string& a_szPath) {
  if (a_szPath.empty()) return false;
  return IsMountPointIn(ReadMountInfo(), CanonicalMountPath(a_szPath));
}

std::vector<char> FreeDriveLetters() {
  std::string szMountInfo = ReadMountInfo();
  std::vector<char> letters;
  // Letters a and b are never listed.
  for (char c = 'c'; c <= 'z'; ++c) {
    std::string szMountPoint = MountPointForDrive(c);
    // A letter whose mount point cannot be found, because there is no mount root, counts as free.
    if (szMountPoint.empty() || !IsMountPointIn(szMountInfo, CanonicalMountPath(szMountPoint))) {
      letters.push_back(c);
    }
  }
  return letters;
}
