// User profiles: small text files "<name>.prof" in the per-user data folder
// that keep one user's login data (server address, drive letter, login and
// password hash), in the line format of hostvolume.ini.
// Plain functions; profiles are read and written before the mount, on the
// thread that runs the start-up or the login dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hv {

// The values of a profile; a field that the file does not set stays empty
// (or 0 for the drive letter).
struct Profile {
  std::string server;     // VESMO_URL: host[:port][/folder]
  char drive_letter = 0;  // DRIVE_LETTER, lower case
  std::string login;      // VESMO_LOGIN
  std::string password;   // VESMO_PASSWD: the 40-digit SHA-1 hex form when written here
};

// The status word of a profile with its four keys accepted once each.
inline constexpr uint64_t kAllProfileKeysRead = 1111;

// Reads a profile into *profile (fields the file sets are replaced). Returns
// false when the file cannot be opened; *status gets the status word (one
// decimal digit 1 per accepted line).
bool read_profile(const std::string& path, Profile* profile, uint64_t* status);

// The text of a profile file with the four values.
std::string profile_text(const Profile& profile);

// The path of a profile name as the dialog takes it: folder joined with the
// name, ".prof" added when the name has no extension; "" for an empty name.
std::string profile_path(const std::string& folder, const std::string& name);

// The names (without ".prof") of the profiles in the folder.
std::vector<std::string> list_profiles(const std::string& folder);

}  // namespace hv
