/*
 * Reads environment variables to choose user folders, looks user names up in the user database,
 * and creates, removes and joins local paths. GetCurrentUserName uses the uid that
 * SetRequestUidForThread stored for the calling thread, else the effective uid, and keeps the last
 * lookup per thread.
 */
#include "platform/env.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

bool GetEnvVar(const char* a_szName, std::string* a_pValue) {
  const char* szValue = std::getenv(a_szName);
  if (szValue == nullptr) return false;
  *a_pValue = szValue;
  return true;
}

bool GetAppDataFolder(std::string* a_pFolder) {
  std::string szValue;
  if (GetEnvVar("APPDATA", &szValue) && !szValue.empty()) {
    *a_pFolder = szValue;
    return true;
  }
  if (GetEnvVar("XDG_CONFIG_HOME", &szValue) && !szValue.empty()) {
    *a_pFolder = szValue;
    return true;
  }
  if (GetEnvVar("HOME", &szValue) && !szValue.empty()) {
    *a_pFolder = JoinLocalPath(szValue, ".config");
    return true;
  }
  return false;
}

bool GetTempVar(std::string* a_pFolder) {
  std::string szValue;
  if (GetEnvVar("TEMP", &szValue) && !szValue.empty()) {
    *a_pFolder = szValue;
    return true;
  }
  if (GetEnvVar("TMPDIR", &szValue) && !szValue.empty()) {
    *a_pFolder = szValue;
    return true;
  }
  *a_pFolder = "/tmp";
  return true;
}

namespace {

// -1 means no request uid, so GetCurrentUserName uses the effective uid.
thread_local long t_nRequestUid = -1;

bool UserNameOfUid(uid_t a_nUid, std::string* a_pName) {
  long nSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit; 16384 bytes are used then.
  std::vector<char> buffer(nSize > 0 ? static_cast<size_t>(nSize) : 16384);
  struct passwd pwd;
  struct passwd* pResult = nullptr;
  // On ERANGE the buffer doubles and the lookup repeats; other errors or an unknown uid leave
  // pResult null.
  while (getpwuid_r(a_nUid, &pwd, buffer.data(), buffer.size(), &pResult) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (pResult == nullptr) return false;
  *a_pName = pwd.pw_name;
  return true;
}

}  // namespace

bool GetProcessUserName(std::string* a_pName) { return UserNameOfUid(geteuid(), a_pName); }

bool GetCurrentUserName(std::string* a_pName) {
  // Every drive operation asks; the user database is read once per user
  // and thread, not once per request.
  thread_local long t_nCachedUid = -2;
  thread_local std::string t_szCachedName;
  thread_local bool t_bCachedKnown = false;
  long nUid = t_nRequestUid >= 0 ? t_nRequestUid : static_cast<long>(geteuid());
  if (nUid != t_nCachedUid) {
    t_bCachedKnown = UserNameOfUid(static_cast<uid_t>(nUid), &t_szCachedName);
    t_nCachedUid = nUid;
  }
  if (t_bCachedKnown) *a_pName = t_szCachedName;
  return t_bCachedKnown;
}

void SetRequestUidForThread(long a_nUid) { t_nRequestUid = a_nUid; }

std::string JoinLocalPath(const std::string& a_szDir, const std::string& a_szName) {
  if (a_szDir.empty()) return a_szName;
  std::string szResult = a_szDir;
  while (szResult.size() > 1 && szResult.back() == '/') szResult.pop_back();
  size_t nStart = 0;
  while (nStart < a_szName.size() && a_szName[nStart] == '/') ++nStart;
  if (szResult.back() != '/') szResult += '/';
  szResult.append(a_szName, nStart, std::string::npos);
  return szResult;
}

bool MakeFolder(const std::string& a_szPath) {
  if (::mkdir(a_szPath.c_str(), 0700) == 0) return true;
  struct stat st;
  // errno is read before stat can change it; an existing non-directory fails.
  return errno == EEXIST && ::stat(a_szPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolderTree(const std::string& a_szPath) {
  if (a_szPath.empty()) return false;
  // Starting at 1 skips the root's slash; for "/a/b" this makes "/a" first. Failures of the
  // parents are ignored: only the last MakeFolder decides.
  for (size_t nPos = a_szPath.find('/', 1); nPos != std::string::npos;
       nPos = a_szPath.find('/', nPos + 1)) {
    MakeFolder(a_szPath.substr(0, nPos));
  }
  return MakeFolder(a_szPath);
}

bool RemoveFolder(const std::string& a_szPath) { return ::rmdir(a_szPath.c_str()) == 0; }

bool GetProgramFolder(std::string* a_pFolder) {
  std::vector<char> buffer(4096);
  // readlink writes no terminating null, so the length it returns bounds the string.
  ssize_t nLen = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (nLen <= 0) return false;
  std::string szExe(buffer.data(), static_cast<size_t>(nLen));
  size_t nSlash = szExe.rfind('/');
  if (nSlash == std::string::npos) return false;
  *a_pFolder = nSlash == 0 ? "/" : szExe.substr(0, nSlash);
  return true;
}
