// User profiles: small text files "<name>.prof" in the per-user data folder
// that keep one user's login data (server address, drive letter, login and
// password hash), in the line format of hostvolume.ini.
//
// Profiles are read and written on the main thread only, before the drive
// is mounted (start-up and the login dialog).
#pragma once

#include <string>
#include <vector>

// Batch mode: reads the profile into g_Settings (VESMO_URL, DRIVE_LETTER,
// VESMO_LOGIN, VESMO_PASSWD); a missing file is reported and changes nothing.
void ReadProfileIntoSettings(const std::string& a_szPath);

// The dialog: reads the profile into g_VesmoSession (szServer, wDriveLetter,
// szLogin, szPasswd). Returns 1 when the file could be opened, 0 when not.
int ReadProfileIntoSession(const std::string& a_szPath);

// Writes g_VesmoSession's login data as a profile. Returns 1 written, 0 not.
int WriteProfile(const std::string& a_szPath);

// The path of the dialog's profile name: the per-user data folder joined
// with the name, ".prof" added when the name has no extension; an empty name
// gives an empty path.
std::string ProfilePathFromName(const std::string& a_szName);

// The names (without extension) of the profiles in the per-user data folder.
std::vector<std::string> ListProfiles();
