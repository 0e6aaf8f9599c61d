// The login dialog without a terminal: collecting the texts into the
// session, the drive-letter offer, the link targets, the profile actions
// with their messages, and the path taken when no terminal is there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dialog/hyperlink.h"
#include "dialog/login_dialog.h"
#include "dialog/login_logic.h"
#include "platform/console.h"
#include "protocol/session.h"
#include "startup/diag.h"
#include "startup/profiles.h"
#include "startup/settings.h"
#include "tests/support/test_support.h"
#include "transport/vesmo_session.h"

namespace {

// The upper-case hex hash that an empty password field is expected to be stored as;
// PasswordIsHashedUnlessTheFieldShowsTheHeldHash compares against it instead of computing it.
const std::string kHashOfEmpty = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

// PasswdEncodeBySHA1 writes through an out-parameter; this wrapper returns the hash so expected
// values can be built inline in case tables and string sums.
std::string Sha1(const std::string& a_szText) {
  std::string szHash;
  PasswdEncodeBySHA1(a_szText, &szHash);
  return szHash;
}

// A session with known values and a fresh data folder for profiles.
class DialogLogic : public ::testing::Test {
 protected:
  // The code under test works on the globals g_Settings and g_VesmoSession, and every test changes
  // them, so each test starts from these known values. Profiles are read and written in the fresh
  // data folder.
  void SetUp() override {
    g_Settings.USERDATA_FILE_PATH = data.Path();
    VesmoSession& s = g_VesmoSession;
    s.szServer = "old.example.org";
    s.szServerPath = "";
    s.wDriveLetter = 'u';
    s.szLogin = "olduser";
    s.szPasswd = Sha1("oldpassword");
    s.szVersion = "1.1.13";
    g_nOutputFlags = 0;  // the readers' own diagnostics are not under test
  }
  // Profile files land here because SetUp points USERDATA_FILE_PATH at this folder.
  std::string Path(const std::string& a_szFile) const { return data.Sub(a_szFile); }

  TempDir data;
};

// Traced by the cases: a scheme prefix in any case is dropped, trailing slashes or backslashes are
// trimmed, and the first remaining slash splits host from folder. "host/folder//x/y" loses
// everything up to and including "//", leaving host "x" and folder "y". Only the bare word
// "debug", in any case and with or without a scheme, is expanded to the full test server name.
TEST_F(DialogLogic, CollectingSplitsTheServerAddress) {
  struct Case {
    std::string szTyped;
    std::string szServer;
    std::string szServerPath;
  };
  const Case arrCases[] = {
      {"vesmo.example.org", "vesmo.example.org", ""},
      {"https://vesmo.example.org/", "vesmo.example.org", ""},
      {"http://host/slozka/", "host", "slozka"},
      {"HTTPS://host/a/b\\", "host", "a/b"},
      {"host/folder//x/y", "x", "y"},  // everything up to the first "//" goes
      {"host/složka", "host", "složka"},
      {"host:8443/f", "host:8443", "f"},
      {"debug", "debug.vesmo.example.org", ""},
      {"DeBuG", "DeBuG.vesmo.example.org", ""},
      {"https://debug", "debug.vesmo.example.org", ""},
      {"debug/f", "debug", "f"},  // only the word alone names the test server
      {"debugger", "debugger", ""},
      {"", "", ""},
  };
  // Each case starts from the session's own texts so only the server field differs. The profile
  // path is seeded with "stale" to show that an empty profile name overwrites it with an empty
  // path.
  for (const Case& c : arrCases) {
    LoginDialogTexts texts = TextsFromSession();
    texts.szServer = c.szTyped;
    std::string szProfilePath = "stale";
    CollectLoginValues(texts, &szProfilePath);
    EXPECT_EQ(g_VesmoSession.szServer, c.szServer) << c.szTyped;
    EXPECT_EQ(g_VesmoSession.szServerPath, c.szServerPath) << c.szTyped;
    EXPECT_EQ(szProfilePath, "") << "no profile name gives no path";
  }
}

// The limit counts characters, not bytes. 3000 'h' are cut to 2047.
TEST_F(DialogLogic, CollectingCutsTheServerTextAt2047Characters) {
  LoginDialogTexts texts = TextsFromSession();
  texts.szServer = std::string(3000, 'h');
  std::string szProfilePath;
  CollectLoginValues(texts, &szProfilePath);
  EXPECT_EQ(g_VesmoSession.szServer, std::string(2047, 'h'));
  // 2046 'h' plus "č" make 2047 characters, although "č" takes two bytes. The cut drops "/f"
  // before the address is split, so the folder comes out empty.
  texts.szServer = std::string(2046, 'h') + "č" + "/f";  // "č" is the 2047th character
  CollectLoginValues(texts, &szProfilePath);
  EXPECT_EQ(g_VesmoSession.szServer, std::string(2046, 'h') + "č");
  EXPECT_EQ(g_VesmoSession.szServerPath, "");
}

// The rule shown by the cases is this. One character gives itself, two to four give the first, and
// five give the third, as in "[-x-]". Empty text, six or more characters, or a non-ASCII letter
// give '-'.
TEST_F(DialogLogic, DriveLetterFollowsTheLengthOfTheText) {
  struct Case {
    std::string szText;
    char cLetter;
  };
  const Case arrCases[] = {
      {"k", 'k'},     {"K", 'K'},      {"[-x-]", 'x'},  {"", '-'},      {"ab", 'a'}, {"abcd", 'a'},
      {"abcde", 'c'}, {"abcdef", '-'}, {"[-x-] ", '-'}, {"[-č-]", '-'}, {"č", '-'},  {"5", '5'},
  };
  // Each text is checked directly and through CollectLoginValues, so collecting stores the same
  // letter the helper derives.
  for (const Case& c : arrCases) {
    EXPECT_EQ(DriveLetterFromText(c.szText), c.cLetter) << "\"" << c.szText << "\"";
    LoginDialogTexts texts = TextsFromSession();
    texts.szDrive = c.szText;
    std::string szProfilePath;
    CollectLoginValues(texts, &szProfilePath);
    EXPECT_EQ(g_VesmoSession.wDriveLetter, c.cLetter) << "\"" << c.szText << "\"";
  }
  // The drop-down item for a letter, and a list of letters mapped to items in the given order.
  EXPECT_EQ(DriveItemText('q'), "[-q-]");
  EXPECT_EQ(DriveItems({'c', 'z'}), (std::vector<std::string>{"[-c-]", "[-z-]"}));
}

// The shown hash is recognised by being equal to the session's held hash, not by its length. A
// freshly typed 40-character password is still hashed, and so are the 39- and 41-character ones.
TEST_F(DialogLogic, PasswordIsHashedUnlessTheFieldShowsTheHeldHash) {
  const std::string szHeld = g_VesmoSession.szPasswd;
  struct Case {
    std::string szField;
    std::string szStored;
  };
  const Case arrCases[] = {
      {szHeld, szHeld},    // the hash shown stays as it is
      {"", kHashOfEmpty},  // an empty field is the empty password
      {"tajné heslo", Sha1("tajné heslo")},
      {std::string(39, 'A'), Sha1(std::string(39, 'A'))},
      {std::string(41, 'A'), Sha1(std::string(41, 'A'))},
      // A new password of 40 characters is a password, not the old hash.
      {std::string(40, 'p'), Sha1(std::string(40, 'p'))},
  };
  // CollectLoginValues replaces the held hash, so it is put back before each case; otherwise the
  // first case would change what later cases compare with.
  for (const Case& c : arrCases) {
    g_VesmoSession.szPasswd = szHeld;
    LoginDialogTexts texts = TextsFromSession();
    texts.szPasswd = c.szField;
    std::string szProfilePath;
    CollectLoginValues(texts, &szProfilePath);
    EXPECT_EQ(g_VesmoSession.szPasswd, c.szStored) << c.szField;
  }
}

// TextsFromSession shows the server and folder joined by "/" without a scheme, the drive as
// "[-k-]" and the password as the held hash. Collecting those texts must give back exactly what
// was stored.
TEST_F(DialogLogic, ConfirmingTheShownValuesAgainChangesNothing) {
  // A failed login shows the dialog again with what it stored; OK without
  // touching a field must store the same values, the folder included.
  VesmoSession& s = g_VesmoSession;
  LoginDialogTexts texts = TextsFromSession();
  texts.szServer = "https://host.example/slozka/";
  texts.szDrive = "k";
  texts.szLogin = "uživatel";
  texts.szPasswd = "heslo";
  std::string szProfilePath;
  CollectLoginValues(texts, &szProfilePath);
  const std::string szHash = Sha1("heslo");
  // Two rounds show that the show-and-collect cycle stays stable and does not strip the folder or
  // rehash the hash again.
  for (int nRound = 0; nRound < 2; ++nRound) {
    LoginDialogTexts shown = TextsFromSession();
    EXPECT_EQ(shown.szServer, "host.example/slozka");
    EXPECT_EQ(shown.szDrive, "[-k-]");
    EXPECT_EQ(shown.szPasswd, szHash);
    CollectLoginValues(shown, &szProfilePath);
    EXPECT_EQ(s.szServer, "host.example");
    EXPECT_EQ(s.szServerPath, "slozka");
    EXPECT_EQ(s.wDriveLetter, 'k');
    EXPECT_EQ(s.szLogin, "uživatel");
    EXPECT_EQ(s.szPasswd, szHash);
  }
}

// The name gets ".prof" added and the file is written into the data folder as KEY=value lines. The
// address loses its scheme and trailing slash, the drive is stored as the bare letter and the
// password as its hash. ListProfiles reports the name without the extension.
TEST_F(DialogLogic, SavingWritesTheProfileAndReportsIt) {
  LoginDialogTexts texts = TextsFromSession();
  texts.szProfile = "práce";
  texts.szServer = "http://host.example/slozka/";
  texts.szDrive = "[-x-]";
  texts.szLogin = "jana";
  texts.szPasswd = "heslo";
  DialogMessage message;
  ASSERT_EQ(SaveProfileFromDialog(texts, &message), 1);
  const std::string szPath = Path("práce.prof");
  EXPECT_EQ(message.szCaption, "Informace");
  EXPECT_FALSE(message.bError);
  EXPECT_EQ(message.szText, "Soubor \"" + szPath + "\" s uživatelským profilem uložen.\n");
  std::string szFile = ReadFileText(szPath);
  // Each expected line is matched with a newline on both sides, so it must appear as a whole line
  // that is not the file's first.
  for (const std::string& szLine :
       {std::string("\nVESMO_URL=host.example/slozka\n"), std::string("\nDRIVE_LETTER=x\n"),
        std::string("\nVESMO_LOGIN=jana\n"), "\nVESMO_PASSWD=" + Sha1("heslo") + "\n"}) {
    EXPECT_NE(szFile.find(szLine), std::string::npos) << szLine;
  }
  EXPECT_EQ(ListProfiles(), std::vector<std::string>{"práce"});

  // A name with an extension of its own is used as it is.
  texts.szProfile = "work.old";
  // A name with a dot gets no ".prof" appended; the message and the file use the name unchanged.
  ASSERT_EQ(SaveProfileFromDialog(texts, &message), 1);
  EXPECT_EQ(message.szText,
            "Soubor \"" + Path("work.old") + "\" s uživatelským profilem uložen.\n");
  EXPECT_TRUE(FileExists(Path("work.old")));
}

// Without a name the result is 0 with an information message, not an error. The session still
// holds its old server, so the name is checked before any value is collected.
TEST_F(DialogLogic, SavingWithoutANameWritesNothing) {
  LoginDialogTexts texts = TextsFromSession();
  texts.szServer = "changed.example.org";
  DialogMessage message;
  EXPECT_EQ(SaveProfileFromDialog(texts, &message), 0);
  EXPECT_EQ(message.szCaption, "Informace");
  EXPECT_FALSE(message.bError);
  EXPECT_EQ(message.szText,
            "Aby bylo možné uložit vyplněné údaje do souboru uživatelského profilu, je nutné "
            "napsat do pole \"Výběr profilu\" jeho název!\n");
  EXPECT_TRUE(ListProfiles().empty());
  EXPECT_EQ(g_VesmoSession.szServer, "old.example.org");  // nothing was collected
}

// The folder does not exist, so writing fails. The result is 0, the caption is "Chyba" with bError
// set, and the message still names the full ".prof" path.
TEST_F(DialogLogic, SavingIntoAMissingFolderReportsTheError) {
  g_Settings.USERDATA_FILE_PATH = data.Sub("missing");
  LoginDialogTexts texts = TextsFromSession();
  texts.szProfile = "p";
  DialogMessage message;
  EXPECT_EQ(SaveProfileFromDialog(texts, &message), 0);
  EXPECT_EQ(message.szCaption, "Chyba");
  EXPECT_TRUE(message.bError);
  EXPECT_EQ(message.szText, "Nelze uložit soubor \"" + data.Sub("missing/p.prof") +
                                "\" s uživatelským profilem!\n");
}

// An empty name returns 0 and leaves the message empty. A found profile is loaded into the session
// and returns 1 with no message. TextsFromSession then shows its values.
TEST_F(DialogLogic, ChoosingAProfileLoadsItOrReportsTheMissingFile) {
  WriteFileText(Path("work.prof"),
                "VESMO_URL=new.example.org/docs\nDRIVE_LETTER=W\nVESMO_LOGIN=petr\n"
                "VESMO_PASSWD=" +
                    Sha1("x") + "\n");
  DialogMessage message;
  EXPECT_EQ(ChooseProfile("", &message), 0);
  EXPECT_TRUE(message.szCaption.empty());

  ASSERT_EQ(ChooseProfile("work", &message), 1);
  EXPECT_TRUE(message.szCaption.empty());
  LoginDialogTexts shown = TextsFromSession();
  EXPECT_EQ(shown.szServer, "new.example.org/docs");
  // The profile holds "W", but the field shows the letter lower-cased.
  EXPECT_EQ(shown.szDrive, "[-w-]");
  EXPECT_EQ(shown.szLogin, "petr");
  EXPECT_EQ(shown.szPasswd, Sha1("x"));

  // Even a missing profile returns 1 so the dialog refreshes its fields. The session keeps what
  // the previous choice loaded, as the login "petr" shows.
  ASSERT_EQ(ChooseProfile("gone", &message), 1);  // the fields are refreshed all the same
  EXPECT_EQ(message.szCaption, "Chyba");
  EXPECT_TRUE(message.bError);
  EXPECT_EQ(message.szText, "Nelze načíst soubor \"" + Path("gone.prof") +
                                "\" s uživatelským profilem, asi neexistuje!\n");
  EXPECT_EQ(TextsFromSession().szLogin, "petr");
}

// When a profile has VESMO_URL, it replaces the folder too, and an address without a folder
// empties it. When a profile has no address, the held server and folder "f1" are kept.
TEST_F(DialogLogic, ChoosingAProfileReplacesOrKeepsTheFolder) {
  struct Case {
    std::string szProfile;
    std::string szShown;   // the server field after the choice
    std::string szServer;  // after confirming
    std::string szServerPath;
  };
  const Case arrCases[] = {
      {"VESMO_URL=other.example.org\n", "other.example.org", "other.example.org", ""},
      {"VESMO_URL=other.example.org/f2\n", "other.example.org/f2", "other.example.org", "f2"},
      {"VESMO_LOGIN=petr\n", "old.example.org/f1", "old.example.org", "f1"},  // no address
  };
  // The previous round's choice and collection changed the server and folder, so both are reset
  // before each profile is written.
  for (const Case& c : arrCases) {
    g_VesmoSession.szServer = "old.example.org";
    g_VesmoSession.szServerPath = "f1";
    WriteFileText(Path("p.prof"), c.szProfile);
    DialogMessage message;
    ASSERT_EQ(ChooseProfile("p", &message), 1);
    LoginDialogTexts shown = TextsFromSession();
    EXPECT_EQ(shown.szServer, c.szShown) << c.szProfile;
    std::string szProfilePath;
    CollectLoginValues(shown, &szProfilePath);
    EXPECT_EQ(g_VesmoSession.szServer, c.szServer) << c.szProfile;
    EXPECT_EQ(g_VesmoSession.szServerPath, c.szServerPath) << c.szProfile;
  }
}

// The cases run in order on one folder. The second "work" fails because the first deleted the
// file. Only a result of 1 comes with an information caption among the successes, and every
// failure is "Chyba".
TEST_F(DialogLogic, DeletingAProfileReportsEveryOutcome) {
  WriteFileText(Path("work.prof"), "VESMO_LOGIN=petr\n");
  ASSERT_EQ(::mkdir(Path("folder.prof").c_str(), 0700), 0);
  struct Case {
    std::string szName;
    int nResult;
    std::string szCaption;
    std::string szText;
  };
  const Case arrCases[] = {
      {"", 0, "Informace",
       "Aby bylo možné smazat soubor uživatelského profilu, je nutné vybrat v poli \"Výběr "
       "profilu\" jeho název!\n"},
      {"work", 1, "Informace",
       "Soubor \"" + Path("work.prof") + "\" s uživatelským profilem smazán.\n"},
      {"work", 0, "Chyba",
       "Soubor \"" + Path("work.prof") + "\" se nepodařilo smazat (asi neexistuje)!\n"},
      {"never", 0, "Chyba",
       "Soubor \"" + Path("never.prof") + "\" se nepodařilo smazat (asi neexistuje)!\n"},
      // A folder with a profile's name is no profile: it stays.
      {"folder", 0, "Chyba",
       "Soubor \"" + Path("folder.prof") + "\" se nepodařilo smazat (asi neexistuje)!\n"},
  };
  for (const Case& c : arrCases) {
    DialogMessage message;
    EXPECT_EQ(DeleteProfileByName(c.szName, &message), c.nResult) << c.szName;
    EXPECT_EQ(message.szCaption, c.szCaption) << c.szName;
    EXPECT_EQ(message.bError, c.szCaption == "Chyba") << c.szName;
    EXPECT_EQ(message.szText, c.szText) << c.szName;
  }
  EXPECT_FALSE(FileExists(Path("work.prof")));
  EXPECT_TRUE(FileExists(Path("folder.prof")));
}

TEST(LinkTarget, OpensWebAndMailAddressesOnly) {
  struct Case {
    std::string szText;
    std::string szTarget;
  };
  const Case arrCases[] = {
      {"www.vesmo.example.org/registrace", "http://www.vesmo.example.org/registrace"},
      {"WWW.Example.org", "http://WWW.Example.org"},
      {"HTTP://Example.org/Page", "HTTP://Example.org/Page"},
      {"http://user@host.example", "http://user@host.example"},  // the prefix wins over "@"
      {"www.a@b.example", "http://www.a@b.example"},
      {"info@vesmo.example.org", "mailto:info@vesmo.example.org"},
      {"registrace", ""},
      {"https://vesmo.example.org", ""},
      {"http:/x", ""},
      {"", ""},
  };
  for (const Case& c : arrCases) EXPECT_EQ(LinkTarget(c.szText), c.szTarget) << c.szText;
}

// Waits until the file exists and holds a full line; false after 10 s.
bool WaitForLine(const std::string& a_szPath) {
  for (int i = 0; i < 200; ++i) {
    std::string szText = ReadFileText(a_szPath);
    if (!szText.empty() && szText.back() == '\n') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The fake xdg-open is put first on PATH. It logs "tty" if any of its standard streams is a
// terminal, then its arguments. A log of exactly the mailto line therefore shows it ran with the
// target and with no terminal attached.
TEST(LinkTarget, OpeningRunsXdgOpenDetachedWithTheTarget) {
  TempDir dir;
  const std::string szLog = dir.Sub("opened");
  WriteFileText(dir.Sub("xdg-open"),
                "#!/bin/sh\n"
                "[ -t 0 ] || [ -t 1 ] || [ -t 2 ] && echo tty >> '" +
                    szLog +
                    "'\n"
                    "echo \"$@\" >> '" +
                    szLog + "'\n");
  ASSERT_EQ(::chmod(dir.Sub("xdg-open").c_str(), 0755), 0);
  const char* szOldPath = std::getenv("PATH");
  std::string szPath = dir.Path() + ":" + (szOldPath != nullptr ? szOldPath : "/usr/bin:/bin");
  ASSERT_EQ(::setenv("PATH", szPath.c_str(), 1), 0);

  // OpenLink returns 1 even for text without a target. The log later holds only the mailto line,
  // so nothing was launched for "registrace".
  EXPECT_EQ(OpenLink("registrace"), 1);  // opens nothing
  EXPECT_EQ(OpenLink("info@vesmo.example.org"), 1);
  ASSERT_TRUE(WaitForLine(szLog));
  EXPECT_EQ(ReadFileText(szLog), "mailto:info@vesmo.example.org\n");

  // A handler that is not installed opens nothing and harms nothing.
  EXPECT_EQ(LaunchDetached({"hostvolume-no-such-program"}), 0);
  EXPECT_EQ(LaunchDetached({}), -EINVAL);
}

// The pointer is cleared first so the assertion proves InstallLoginDialog sets it. With the
// console hidden, the dialog returns 0 and reports its error code on stderr because of
// kOutErrorsToStderr. The session login stays untouched.
TEST(RunLoginDialog, WithoutATerminalTheDialogIsNotCreated) {
  g_pfnRunLoginDialog = nullptr;
  InstallLoginDialog();
  ASSERT_EQ(g_pfnRunLoginDialog, &RunLoginDialog);
  SetConsoleHidden(true);  // a detached program has no terminal to ask on
  g_nOutputFlags = kOutErrorsToStderr;
  g_VesmoSession.szLogin = "kept";
  testing::internal::CaptureStderr();
  EXPECT_EQ(g_pfnRunLoginDialog(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Chyba ve fci RunLoginDialog() pri zadavani uziv. jmena a hesla, vraceny kod chyby: "
            "25!\n");
  EXPECT_EQ(g_VesmoSession.szLogin, "kept");
  // The hidden-console flag is global, so it is switched back for the tests that follow.
  SetConsoleHidden(false);
}

}  // namespace
