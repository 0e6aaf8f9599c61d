/*
 * Reads and writes user profile files in the ini line format and finds them on disk. read_profile
 * offers each non-comment line to the four keys in a fixed order and counts accepted lines into a
 * status word, profile_text writes the same keys back with translated comments, and profile_path
 * and list_profiles add and strip ".prof".
 */
#include "base/profile.h"

#include <dirent.h>

#include <memory>

#include "base/env.h"
#include "base/ini_lines.h"
#include "base/language.h"
#include "base/text.h"

namespace hv {

bool read_profile(const std::string& path, Profile* profile, uint64_t* status) {
  std::string text;
  if (!read_whole_file(path, &text)) return false;
  AcceptedLines accepted;
  for_each_ini_line(text, [&](const std::string& line) {
    std::string value;
    // A key with an empty value counts as read but changes nothing.
    auto take_text = [&](const char* key, std::string* field) {
      if (!find_key_value(line, key, &value)) return false;
      trim_left(&value);
      if (!value.empty()) *field = value;
      return true;
    };
    auto take_letter = [&]() {
      if (!find_key_value(line, "DRIVE_LETTER", &value)) return false;
      trim_left(&value);
      char c = value.empty() ? '\0' : ascii_lower(value[0]);
      if (c < 'a' || c > 'z') return false;
      profile->drive_letter = c;
      return true;
    };
    // The || chain stops at the first key that takes the line; a DRIVE_LETTER line whose value is
    // no letter falls through to the login and password checks and is not counted unless one of
    // them matches.
    if (take_text("VESMO_URL", &profile->server) || take_letter() ||
        take_text("VESMO_LOGIN", &profile->login) || take_text("VESMO_PASSWD", &profile->password)) {
      accepted.accept();
    }
  });
  *status = accepted.word();
  return true;
}

std::string profile_text(const Profile& profile) {
  std::string t;
  // Only the comment lines go through tr(); the key names stay untranslated so read_profile still
  // finds them.
  t += tr("# This settings file holds one user's profile: the login details - the server, the\n"
          "# drive letter, the login name and the password - so that the user need not type\n"
          "# them into the login dialog every time.\n\n");
  t += tr("# Note - the server and the drive letter are read from hostvolume.ini first; the\n"
          "#        values of this profile then replace them. A profile need not exist, while\n"
          "#        hostvolume.ini always does and holds both values already.\n\n");
  t += tr("# The address of the Vesmo server that hostvolume connects to. With http:// or\n"
          "# https:// in front it chooses the protocol; without, VESMO_IS_HTTPS of\n"
          "# hostvolume.ini does.\n");
  t += "VESMO_URL=" + profile.server + "\n\n";
  t += tr("# The drive letter that hostvolume uses.\n");
  t += format("DRIVE_LETTER=%c\n\n", profile.drive_letter);
  t += tr("# The user's login name.\n");
  t += "VESMO_LOGIN=" + profile.login + "\n\n";
  t += tr("# The user's password.\n");
  t += "VESMO_PASSWD=" + profile.password + "\n\n";
  return t;
}

std::string profile_path(const std::string& folder, const std::string& name) {
  if (name.empty()) return {};
  std::string path = join_path(folder, name);
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // An extension is sought only after the last '/', so "bob" in a folder such as ".config" still
  // gets ".prof" while "bob.txt" is kept.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += ".prof";
  return path;
}

std::vector<std::string> list_profiles(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                          &::closedir);
  if (!dir) return names;
  static constexpr std::string_view kExtension = ".prof";
  while (struct dirent* entry = ::readdir(dir.get())) {
    // Only entries reported as folders are skipped; the name must be longer than ".prof", so a
    // file named just ".prof" is left out.
    if (entry->d_type == DT_DIR) continue;  // a folder is no profile
    std::string_view name = entry->d_name;
    if (name.size() > kExtension.size() && name.ends_with(kExtension)) {
      names.emplace_back(name.substr(0, name.size() - kExtension.size()));
    }
  }
  return names;
}

}  // namespace hv
