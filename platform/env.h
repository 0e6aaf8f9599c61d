// Environment, users, folders and local paths of the process.
//
// Local paths are Linux paths joined with '/'. Drive paths (the mounted
// volume's names in Windows form) have their own helpers in drive/.
#pragma once

#include <string>

// Reads an environment variable; false when it is not set.
bool GetEnvVar(const char* a_szName, std::string* a_pValue);

// The per-user application-data folder: $APPDATA, else $XDG_CONFIG_HOME,
// else $HOME/.config; false when none of them is set.
bool GetAppDataFolder(std::string* a_pFolder);

// The user's temporary folder: $TEMP, else $TMPDIR, else /tmp; false when
// neither variable is set (the caller then decides what "TEMP" means).
bool GetTempVar(std::string* a_pFolder);

// The name of the effective user of the process; false when unknown.
bool GetProcessUserName(std::string* a_pName);

// The name of the user on whose behalf the calling thread works: the user
// that issued the file-system request being served (set by the bridge for
// the duration of the request), else the process user.
bool GetCurrentUserName(std::string* a_pName);

// Bridge hook: the uid that issued the request served by this thread, or -1
// to fall back to the process user.
void SetRequestUidForThread(long a_nUid);

// Joins two local path parts with exactly one '/' between them; an empty
// first part gives the second unchanged.
std::string JoinLocalPath(const std::string& a_szDir, const std::string& a_szName);

// Creates one folder (mode 0700); an existing folder counts as success.
bool MakeFolder(const std::string& a_szPath);

// Creates a folder with its missing parents; true when it exists afterwards.
bool MakeFolderTree(const std::string& a_szPath);

// Removes an empty folder; false when it could not be removed.
bool RemoveFolder(const std::string& a_szPath);

// The folder of the running executable, with no trailing '/'; false when the
// executable cannot be found.
bool GetProgramFolder(std::string* a_pFolder);
