// What the login dialog does with its texts, apart from drawing them: the
// initial texts from g_VesmoSession, collecting the texts into
// g_VesmoSession (on OK and before saving a profile), and the three profile
// actions (choose, save, delete) with the message each one shows.
//
// These functions read and write g_VesmoSession and the profile files, so
// they run on the thread that runs the dialog (the main thread at start-up,
// or the one worker thread doing a re-login), never two at once.
#pragma once

#include <string>
#include <vector>

// The service's registration page, shown as the dialog's link.
inline constexpr char kRegistrationLinkText[] = "www.vesmo.example.org/registrace";

// Appended to the word "debug" typed as the server, which then names the
// service's test server (debug.vesmo.example.org).
inline constexpr char kDebugServerSuffix[] = ".vesmo.example.org";

// The texts of the dialog's five fields as the user sees them (UTF-8).
struct LoginDialogTexts {
  std::string szProfile;  // profile name: chosen from the list or typed
  std::string szServer;   // server address, optionally with "/folder"
  std::string szDrive;    // an item "[-x-]" or a typed letter
  std::string szLogin;
  std::string szPasswd;  // clear text, or the 40-digit hash already held
};

// A message box to show: caption "Chyba" (error) or "Informace".
struct DialogMessage {
  std::string szCaption;  // empty: nothing to show
  std::string szText;
  bool bError = false;
};

// The item text of a drive letter: "[-x-]".
std::string DriveItemText(char a_cLetter);

// The drive-letter items for the free letters, in their order.
std::vector<std::string> DriveItems(const std::vector<char>& a_letters);

// The drive letter of a drive field's text: 1 to 4 characters give the
// first, exactly 5 the third (the letter inside "[-x-]"), anything else "-".
// Not lower-cased. A character outside ASCII cannot be a drive letter and
// gives "-" as well.
char DriveLetterFromText(const std::string& a_szText);

// Splits a typed server address: the text after the first "//" when there is
// one (the scheme goes), "debug" in any case gets kDebugServerSuffix, then
// the part after the first "/" is the folder, without one trailing "/" or
// "\". Only the first 2047 characters of the text count.
void SplitServerText(const std::string& a_szText, std::string* a_pServer,
                     std::string* a_pServerPath);

// The server field's text for g_VesmoSession: szServer, with "/" and
// szServerPath when a folder is held, so that confirming again keeps it.
std::string ServerFieldText();

// The texts of server, drive, login and password from g_VesmoSession (the
// profile name is left empty).
LoginDialogTexts TextsFromSession();

// Stores the dialog's texts into g_VesmoSession: szServer and szServerPath,
// wDriveLetter, szLogin and szPasswd (hashed with PasswdEncodeBySHA1, except
// when the field still shows the 40-character hash that szPasswd holds).
// *a_pProfilePath receives the current profile path made from the name.
void CollectLoginValues(const LoginDialogTexts& a_texts, std::string* a_pProfilePath);

// A profile chosen from the list: reads it into g_VesmoSession. Returns 1
// when the fields must be refreshed from g_VesmoSession (also after a failed
// read, which fills *a_pMessage), 0 for an empty name (nothing happens).
int ChooseProfile(const std::string& a_szName, DialogMessage* a_pMessage);

// "Uložit profil": collects the texts and writes the profile named by
// a_texts.szProfile. Returns 1 when written (the list must be refilled),
// 0 when not; *a_pMessage receives the box to show in either case.
int SaveProfileFromDialog(const LoginDialogTexts& a_texts, DialogMessage* a_pMessage);

// "Smazat profil": deletes the profile file of the name. Returns 1 when
// deleted (the list must be refilled and the name emptied), 0 when not;
// *a_pMessage receives the box to show in either case.
int DeleteProfileByName(const std::string& a_szName, DialogMessage* a_pMessage);
