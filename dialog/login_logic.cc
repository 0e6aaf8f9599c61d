/*
 * Turns the login dialog's field texts into LoginData and back, and carries out the profile
 * actions. texts_from fills the fields from the data, and collect_login_values parses them back:
 * it splits the server text, picks the drive letter and hashes a newly typed password.
 * choose_profile, save_profile and delete_profile work on the profile files in the data folder and
 * report through a DialogMessage. save_profile collects the fields before it writes, so a saved
 * profile holds the parsed address and the password hash.
 */
#include "dialog/login_logic.h"

#include <unistd.h>

#include "base/env.h"
#include "base/language.h"
#include "base/profile.h"
#include "base/text.h"
#include "dialog/dialog_text.h"

namespace hv {

namespace {

// Compares ASCII letters without regard to case, so "HTTPS:" matches "https:".
bool equals_no_case(const std::string& text, const char* word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i >= text.size() || ascii_lower(text[i]) != ascii_lower(word[i])) return false;
  }
  // The text must end where the word ends, so "https:x" does not match "https:".
  return i == text.size();
}

DialogMessage error(const std::string& text) { return {tr("Error"), text, true}; }
DialogMessage information(const std::string& text) {
  return {tr("Information"), text, false};
}

}  // namespace

std::string drive_item_text(char letter) { return format("[-%c-]", letter); }

std::vector<std::string> drive_items(const std::vector<char>& letters) {
  std::vector<std::string> items;
  for (char c : letters) items.push_back(drive_item_text(c));
  return items;
}

char drive_letter_from_text(const std::string& text) {
  // Positions count UTF-16 units, as the length rule does.
  std::wstring wide = wide_from_utf8(text);
  std::u32string units;
  for (wchar_t c : wide) {
    units.push_back(static_cast<char32_t>(c));
    // This placeholder keeps the count and the positions in step with UTF-16. It is at least 0x80,
    // so if it is picked it gives '-'.
    if (utf16_units(c) == 2) units.push_back(0xFFFF);  // the second unit of the pair
  }
  char32_t c = U'-';
  // For example, "[-x-]" has 5 units and gives units[2] = 'x'. "ab" gives 'a', and a text of 6
  // units or an empty one stays '-'.
  if (units.size() >= 1 && units.size() <= 4) {
    c = units[0];
  } else if (units.size() == 5) {
    c = units[2];
  }
  return c < 0x80 ? static_cast<char>(c) : '-';
}

void split_server_text(const std::string& text, ServerAddress* address) {
  std::string server = cut_to_utf16_units(text, kMaxTextChars);
  size_t scheme = server.find("//");
  if (scheme != std::string::npos) {
    std::string name = server.substr(0, scheme);
    if (equals_no_case(name, "http:")) address->https = false;
    if (equals_no_case(name, "https:")) address->https = true;
    server.erase(0, scheme + 2);
  }
  // The whole rest of the text must be "debug", so "debug/x" gets no suffix.
  if (equals_no_case(server, "debug")) server += kDebugServerSuffix;
  std::string folder;
  size_t slash = server.find('/');
  if (slash != std::string::npos) {
    folder = server.substr(slash + 1);
    server.erase(slash);
    // Only one separator goes, so "dir//" becomes "dir/".
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  }
  address->host = server;
  // The folder is always assigned, so a text without "/" clears a folder held before.
  address->folder = folder;
}

std::string address_with_scheme(const ServerAddress& address) {
  return (address.https ? "https://" : "http://") + address_text(address);
}

LoginDialogTexts texts_from(const LoginData& data) {
  LoginDialogTexts texts;
  texts.server = address_with_scheme(data.server);
  texts.drive = drive_item_text(data.drive_letter);
  texts.login = data.login;
  texts.password = data.password;
  return texts;
}

void collect_login_values(const LoginDialogTexts& texts, LoginData* data) {
  split_server_text(texts.server, &data->server);
  data->drive_letter = drive_letter_from_text(texts.drive);
  data->login = cut_to_utf16_units(texts.login, kMaxTextChars);
  // A field of 40 characters that still shows the hash held is that hash;
  // any other text is a password typed by the user, of whatever length
  // (a new password of 40 characters must not be dropped for the old one).
  std::string password = cut_to_utf16_units(texts.password, kMaxTextChars);
  if (utf16_length(password) != 40 || password != data->password) {
    data->password = password_hash(password);
  }
}

bool choose_profile(const std::string& folder, const std::string& name, LoginData* data,
                    DialogMessage* message) {
  *message = {};
  // The message was cleared above, so an empty name shows nothing and leaves *data as it is.
  if (name.empty()) return false;
  std::string path = profile_path(folder, name);
  Profile profile;
  uint64_t status = 0;
  if (!read_profile(path, &profile, &status)) {
    *message = error(format(tr("Cannot read the profile file \"%s\"; it probably does not exist!\n"),
                            path.c_str()));
    // Returns true even on failure, so the caller still refreshes the fields and shows the error.
    return true;
  }
  // The profile's address names host and folder together: one without an
  // address keeps the current folder, one with an address brings its own.
  if (!profile.server.empty()) data->server = split_server_address(profile.server, data->server.https);
  // Each empty or zero field of the profile keeps the value already in *data.
  if (profile.drive_letter != 0) data->drive_letter = profile.drive_letter;
  if (!profile.login.empty()) data->login = profile.login;
  if (!profile.password.empty()) data->password = profile.password;
  return true;
}

bool save_profile(const std::string& folder, const LoginDialogTexts& texts, LoginData* data,
                  DialogMessage* message) {
  if (texts.profile.empty()) {
    *message = information(
        tr("To save the filled-in data as a user profile, first type its name into the field "
           "\"Profile\"!\n"));
    return false;
  }
  std::string path = profile_path(folder, texts.profile);
  // This runs before the write, so *data takes the typed values even when saving fails.
  collect_login_values(texts, data);
  // The profile stores the server with its scheme, and a password that is the hash, never the
  // clear text.
  Profile profile{address_with_scheme(data->server), data->drive_letter, data->login,
                  data->password};
  if (!write_whole_file(path, profile_text(profile))) {
    *message = error(format(tr("Cannot save the profile file \"%s\"!\n"), path.c_str()));
    return false;
  }
  *message = information(format(tr("Profile file \"%s\" saved.\n"), path.c_str()));
  return true;
}

bool delete_profile(const std::string& folder, const std::string& name, DialogMessage* message) {
  if (name.empty()) {
    *message = information(
        tr("To delete a user profile, first choose its name in the field \"Profile\"!\n"));
    return false;
  }
  std::string path = profile_path(folder, name);
  // unlink, not remove: a folder of that name is no profile and stays.
  if (::unlink(path.c_str()) != 0) {
    *message =
        error(format(tr("The file \"%s\" could not be deleted (it probably does not exist)!\n"),
                     path.c_str()));
    // On failure nothing is changed, and the caller keeps the list and the name as they are.
    return false;
  }
  *message = information(format(tr("Profile file \"%s\" deleted.\n"), path.c_str()));
  return true;
}

}  // namespace hv
