// What the login dialog does with its texts, apart from drawing them: the
// initial texts from the login data, collecting the texts into them (on OK
// and before saving a profile), and the three profile actions (choose,
// save, delete) with the message each one shows.
//
// Plain functions on the caller's LoginData and the profile files in the
// data folder; they run on the thread that shows the dialog.
#pragma once

#include <string>
#include <vector>

#include "remote/session.h"

namespace hv {

// The service's registration page, shown as the dialog's link.
inline constexpr char kRegistrationLinkText[] = "www.vesmo.example.org/registrace";

// Appended to the word "debug" typed as the server, which then names the
// service's test server (debug.vesmo.example.org).
inline constexpr char kDebugServerSuffix[] = ".vesmo.example.org";

// The texts of the dialog's five fields as the user sees them (UTF-8).
struct LoginDialogTexts {
  std::string profile;   // profile name: chosen from the list or typed
  std::string server;    // server address, optionally with "/folder"
  std::string drive;     // an item "[-x-]" or a typed letter
  std::string login;
  std::string password;  // clear text, or the 40-digit hash already held
};

// A message box to show: caption "Error" or "Information" (translated).
struct DialogMessage {
  std::string caption;  // empty: nothing to show
  std::string text;
  bool error = false;
};

// The item text of a drive letter: "[-x-]".
std::string drive_item_text(char letter);

// The drive-letter items for the letters, in their order.
std::vector<std::string> drive_items(const std::vector<char>& letters);

// The drive letter of a drive field's text: 1 to 4 characters give the
// first, exactly 5 the third (the letter inside "[-x-]"), anything else "-".
// Not lower-cased. A character outside ASCII cannot be a drive letter and
// gives "-" as well.
char drive_letter_from_text(const std::string& text);

// Splits a typed server address: a scheme "http://" or "https://" (any
// case) chooses the protocol, any other text up to a "//" goes and leaves
// the protocol as it was; "debug" in any case gets kDebugServerSuffix; then
// the part after the first "/" is the folder, without one trailing "/" or
// "\". Only the first 2047 characters of the text count.
void split_server_text(const std::string& text, ServerAddress* address);

// The address with its protocol, as the dialog shows it and a saved profile
// keeps it: "http://host:port/folder".
std::string address_with_scheme(const ServerAddress& address);

// The texts of server (with its scheme), drive, login and password (the
// profile name empty).
LoginDialogTexts texts_from(const LoginData& data);

// Stores the dialog's texts into *data: server and folder, drive letter,
// login and password (hashed, except when the field still shows the
// 40-character hash that *data holds).
void collect_login_values(const LoginDialogTexts& texts, LoginData* data);

// A profile chosen from the list: reads it into *data. Returns true when
// the fields must be refreshed from *data (also after a failed read, which
// fills *message), false for an empty name (nothing happens).
bool choose_profile(const std::string& folder, const std::string& name, LoginData* data,
                    DialogMessage* message);

// "Uložit profil": collects the texts into *data and writes the profile
// named by texts.profile. Returns true when written (the list must be
// refilled); *message receives the box to show in either case.
bool save_profile(const std::string& folder, const LoginDialogTexts& texts, LoginData* data,
                  DialogMessage* message);

// "Smazat profil": deletes the profile file of the name. Returns true when
// deleted (the list must be refilled and the name emptied); *message
// receives the box to show in either case.
bool delete_profile(const std::string& folder, const std::string& name, DialogMessage* message);

}  // namespace hv
