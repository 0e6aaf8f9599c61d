#include "dialog/drive_letters.h"

#include <climits>
#include <cstdlib>
#include <set>

#include "platform/env.h"
#include "startup/ini_lines.h"

namespace {

// Decodes the octal escapes (\040 for a space, \011, \012, \134) by which
// mountinfo writes the characters that would break its fields.
std::string DecodeMountField(std::string_view a_szField) {
  auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string szOut;
  for (size_t i = 0; i < a_szField.size(); ++i) {
    if (a_szField[i] == '\\' && i + 3 < a_szField.size() && isOctal(a_szField[i + 1]) &&
        isOctal(a_szField[i + 2]) && isOctal(a_szField[i + 3])) {
      int nValue =
          (a_szField[i + 1] - '0') * 64 + (a_szField[i + 2] - '0') * 8 + (a_szField[i + 3] - '0');
      szOut += static_cast<char>(nValue);
      i += 3;
    } else {
      szOut += a_szField[i];
    }
  }
  return szOut;
}

}  // namespace

std::string DriveMountRoot() {
  std::string szRoot;
  if (!GetEnvVar("HOSTVOLUME_MOUNT_ROOT", &szRoot) || szRoot.empty()) {
    std::string szHome;
    if (!GetEnvVar("HOME", &szHome) || szHome.empty()) return {};
    szRoot = JoinLocalPath(szHome, "Vesmo");
  }
  // The kernel writes mount points without symbolic links; resolve them the
  // same way when the folder exists.
  char szResolved[PATH_MAX];
  if (::realpath(szRoot.c_str(), szResolved) != nullptr) szRoot = szResolved;
  while (szRoot.size() > 1 && szRoot.back() == '/') szRoot.pop_back();
  return szRoot;
}

std::vector<char> FreeDriveLettersFromMountInfo(std::string_view a_szMountInfo,
                                                const std::string& a_szRoot) {
  std::set<std::string> mountPoints;
  size_t nPos = 0;
  while (nPos < a_szMountInfo.size()) {
    size_t nEnd = a_szMountInfo.find('\n', nPos);
    if (nEnd == std::string_view::npos) nEnd = a_szMountInfo.size();
    std::string_view szLine = a_szMountInfo.substr(nPos, nEnd - nPos);
    nPos = nEnd + 1;
    // Fields: id, parent id, major:minor, root, mount point, ...
    size_t nField = 0;
    size_t nStart = 0;
    while (nStart <= szLine.size()) {
      size_t nSpace = szLine.find(' ', nStart);
      if (nSpace == std::string_view::npos) nSpace = szLine.size();
      if (nField == 4) {
        mountPoints.insert(DecodeMountField(szLine.substr(nStart, nSpace - nStart)));
        break;
      }
      ++nField;
      nStart = nSpace + 1;
    }
  }
  std::string szPrefix = a_szRoot == "/" ? "/" : a_szRoot + "/";
  std::vector<char> letters;
  for (char c = 'c'; c <= 'z'; ++c) {
    if (mountPoints.count(szPrefix + c) == 0) letters.push_back(c);
  }
  return letters;
}

__attribute__((weak)) std::vector<char> FreeDriveLetters() {
  std::string szMountInfo;
  if (!ReadWholeFile("/proc/self/mountinfo", &szMountInfo)) szMountInfo.clear();
  std::string szRoot = DriveMountRoot();
  // Without a mount root no letter can be mounted yet: all are free.
  if (szRoot.empty()) return FreeDriveLettersFromMountInfo({}, "/");
  return FreeDriveLettersFromMountInfo(szMountInfo, szRoot);
}
