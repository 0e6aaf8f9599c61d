// The login dialog without a terminal: collecting the texts into the login
// data, the drive-letter offer, the link targets, the profile actions with
// their messages (in Czech, with a Czech locale, and in English), and the
// path taken when no terminal is there.
#include "dialog/login_logic.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/language.h"
#include "base/log.h"
#include "base/profile.h"
#include "dialog/hyperlink.h"
#include "dialog/login_dialog.h"
#include "remote/session.h"
#include "tests/support/test_support.h"

namespace {

// SHA-1 of the empty text, as the server expects hashes: upper-case hex.
const std::string kHashOfEmpty = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

std::string sha1(const std::string& text) { return hv::password_hash(text); }

// Chooses the messages' language for the test process, with the catalogue
// of the build tree.
void use_language(const char* language) {
  ::setenv("HOSTVOLUME_LOCALEDIR", HV_BUILD_LOCALE_DIR, 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", "C.UTF-8", 1);
  ::setenv("LANGUAGE", language, 1);
  hv::set_up_language(HV_BUILD_LOCALE_DIR);
}

// Login data with known values and a fresh data folder for profiles; the
// messages in Czech.
class LoginLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    use_language("cs");
    data.server.host = "old.example.org";
    data.server.folder = "";
    data.drive_letter = 'u';
    data.login = "olduser";
    data.password = sha1("oldpassword");
  }
  std::string folder() const { return dir.Path(); }
  std::string path(const std::string& file) const { return dir.Sub(file); }

  TempDir dir;
  hv::LoginData data;
};

TEST_F(LoginLogic, CollectingSplitsTheServerAddress) {
  // A scheme chooses the protocol; without one it stays as it was (http).
  struct Case {
    std::string typed;
    std::string host;
    std::string folder;
    bool https;
  } const cases[] = {
      {"vesmo.example.org", "vesmo.example.org", "", false},
      {"https://vesmo.example.org/", "vesmo.example.org", "", true},
      {"http://host/slozka/", "host", "slozka", false},
      {"HTTPS://host/a/b\\", "host", "a/b", true},
      {"host/a/\\", "host", "a/", false},  // one trailing separator goes
      {"host/folder//x/y", "x", "y", false},  // everything up to the first "//" goes
      {"ftp://host", "host", "", false},      // another scheme chooses nothing
      {"host/složka", "host", "složka", false},
      {"host:8443/f", "host:8443", "f", false},
      {"debug", "debug.vesmo.example.org", "", false},
      {"DeBuG", "DeBuG.vesmo.example.org", "", false},
      {"https://debug", "debug.vesmo.example.org", "", true},
      {"debug/f", "debug", "f", false},  // only the word alone names the test server
      {"debugger", "debugger", "", false},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    data.server.folder = "stale";
    data.server.https = false;
    hv::LoginDialogTexts texts = hv::texts_from(data);
    texts.server = c.typed;
    hv::collect_login_values(texts, &data);
    EXPECT_EQ(data.server.host, c.host) << c.typed;
    EXPECT_EQ(data.server.folder, c.folder) << c.typed;
    EXPECT_EQ(data.server.https, c.https) << c.typed;
  }
}

TEST_F(LoginLogic, CollectingCutsTheTextsAt2047Characters) {
  hv::LoginDialogTexts texts = hv::texts_from(data);
  texts.server = std::string(3000, 'h');
  texts.login = std::string(3000, 'l');
  hv::collect_login_values(texts, &data);
  EXPECT_EQ(data.server.host, std::string(2047, 'h'));
  EXPECT_EQ(data.login, std::string(2047, 'l'));

  // "č" is the 2047th character; the folder after it is cut away.
  texts.server = std::string(2046, 'h') + "č" + "/f";
  hv::collect_login_values(texts, &data);
  EXPECT_EQ(data.server.host, std::string(2046, 'h') + "č");
  EXPECT_EQ(data.server.folder, "");

  // The password counts up to 2047 characters as well.
  texts.password = std::string(3000, 'p');
  hv::collect_login_values(texts, &data);
  EXPECT_EQ(data.password, sha1(std::string(2047, 'p')));
}

TEST_F(LoginLogic, DriveLetterFollowsTheLengthOfTheText) {
  struct Case {
    std::string text;
    char letter;
  } const cases[] = {
      {"k", 'k'},      {"K", 'K'},      {"[-x-]", 'x'},  {"", '-'},     {"ab", 'a'},
      {"abcd", 'a'},   {"abcde", 'c'},  {"abcdef", '-'}, {"[-x-] ", '-'}, {"[-č-]", '-'},
      {"č", '-'},      {"5", '5'},
      // Lengths count UTF-16 units: the emoji takes two, so the text has five.
      {"😀abc", 'a'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hv::drive_letter_from_text(c.text), c.letter) << "\"" << c.text << "\"";
    hv::LoginDialogTexts texts = hv::texts_from(data);
    texts.drive = c.text;
    hv::collect_login_values(texts, &data);
    EXPECT_EQ(data.drive_letter, c.letter) << "\"" << c.text << "\"";
  }
  EXPECT_EQ(hv::drive_item_text('q'), "[-q-]");
  EXPECT_EQ(hv::drive_items({'c', 'z'}), (std::vector<std::string>{"[-c-]", "[-z-]"}));
  EXPECT_TRUE(hv::drive_items({}).empty());
}

TEST_F(LoginLogic, PasswordIsHashedUnlessTheFieldShowsTheHeldHash) {
  const std::string held = data.password;
  std::string other_hash = held;  // the held hash with its last digit changed
  other_hash.back() = held.back() == '0' ? '1' : '0';
  struct Case {
    std::string field;
    std::string stored;
  } const cases[] = {
      {held, held},        // the hash shown stays as it is
      {"", kHashOfEmpty},  // an empty field is the empty password
      {"tajné heslo", sha1("tajné heslo")},
      {std::string(39, 'A'), sha1(std::string(39, 'A'))},
      {std::string(41, 'A'), sha1(std::string(41, 'A'))},
      // A new password of 40 characters is a password, not the old hash.
      {std::string(40, 'p'), sha1(std::string(40, 'p'))},
      {other_hash, sha1(other_hash)},
  };
  for (const Case& c : cases) {
    data.password = held;
    hv::LoginDialogTexts texts = hv::texts_from(data);
    texts.password = c.field;
    hv::collect_login_values(texts, &data);
    EXPECT_EQ(data.password, c.stored) << c.field;
  }
}

TEST_F(LoginLogic, ConfirmingTheShownValuesAgainChangesNothing) {
  // A failed login shows the dialog again with what it stored; OK without
  // touching a field must store the same values, the folder included.
  hv::LoginDialogTexts texts = hv::texts_from(data);
  texts.server = "https://host.example/slozka/";
  texts.drive = "k";
  texts.login = "uživatel";
  texts.password = "heslo";
  hv::collect_login_values(texts, &data);
  const std::string hash = sha1("heslo");
  for (int round = 0; round < 2; ++round) {
    hv::LoginDialogTexts shown = hv::texts_from(data);
    EXPECT_EQ(shown.profile, "");
    EXPECT_EQ(shown.server, "https://host.example/slozka");
    EXPECT_EQ(shown.drive, "[-k-]");
    EXPECT_EQ(shown.login, "uživatel");
    EXPECT_EQ(shown.password, hash);
    hv::collect_login_values(shown, &data);
    EXPECT_EQ(data.server.host, "host.example");
    EXPECT_EQ(data.server.folder, "slozka");
    EXPECT_EQ(data.drive_letter, 'k');
    EXPECT_EQ(data.login, "uživatel");
    EXPECT_EQ(data.password, hash);
  }
}

TEST_F(LoginLogic, SavingWritesTheProfileAndReportsIt) {
  hv::LoginDialogTexts texts = hv::texts_from(data);
  texts.profile = "práce";
  texts.server = "http://host.example/slozka/";
  texts.drive = "[-x-]";
  texts.login = "jana";
  texts.password = "heslo";
  hv::DialogMessage message;
  ASSERT_TRUE(hv::save_profile(folder(), texts, &data, &message));
  const std::string saved = path("práce.prof");
  EXPECT_EQ(message.caption, "Informace");
  EXPECT_FALSE(message.error);
  EXPECT_EQ(message.text, "Soubor \"" + saved + "\" s uživatelským profilem uložen.\n");
  // The texts were collected, and the file holds the collected values.
  EXPECT_EQ(data.server.host, "host.example");
  EXPECT_EQ(data.password, sha1("heslo"));
  const std::string file = ReadFileText(saved);
  for (const std::string& line :
       {std::string("\nVESMO_URL=http://host.example/slozka\n"), std::string("\nDRIVE_LETTER=x\n"),
        std::string("\nVESMO_LOGIN=jana\n"), "\nVESMO_PASSWD=" + sha1("heslo") + "\n"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(hv::list_profiles(folder()), std::vector<std::string>{"práce"});

  // Saving the shown values again keeps the hash, not a hash of it.
  texts = hv::texts_from(data);
  texts.profile = "práce";
  ASSERT_TRUE(hv::save_profile(folder(), texts, &data, &message));
  EXPECT_NE(ReadFileText(saved).find("\nVESMO_PASSWD=" + sha1("heslo") + "\n"), std::string::npos);

  // A name with an extension of its own is used as it is.
  texts.profile = "work.old";
  ASSERT_TRUE(hv::save_profile(folder(), texts, &data, &message));
  EXPECT_EQ(message.text,
            "Soubor \"" + path("work.old") + "\" s uživatelským profilem uložen.\n");
  EXPECT_TRUE(FileExists(path("work.old")));
}

TEST_F(LoginLogic, SavingWithoutANameWritesNothing) {
  hv::LoginDialogTexts texts = hv::texts_from(data);
  texts.server = "changed.example.org";
  hv::DialogMessage message;
  EXPECT_FALSE(hv::save_profile(folder(), texts, &data, &message));
  EXPECT_EQ(message.caption, "Informace");
  EXPECT_FALSE(message.error);
  EXPECT_EQ(message.text,
            "Aby bylo možné uložit vyplněné údaje do souboru uživatelského profilu, je nutné "
            "napsat do pole \"Výběr profilu\" jeho název!\n");
  EXPECT_TRUE(hv::list_profiles(folder()).empty());
  EXPECT_EQ(data.server.host, "old.example.org");  // nothing was collected
}

TEST_F(LoginLogic, SavingIntoAMissingFolderReportsTheError) {
  hv::LoginDialogTexts texts = hv::texts_from(data);
  texts.profile = "p";
  hv::DialogMessage message;
  EXPECT_FALSE(hv::save_profile(path("missing"), texts, &data, &message));
  EXPECT_EQ(message.caption, "Chyba");
  EXPECT_TRUE(message.error);
  EXPECT_EQ(message.text, "Nelze uložit soubor \"" + path("missing/p.prof") +
                              "\" s uživatelským profilem!\n");
}

TEST_F(LoginLogic, ChoosingAProfileLoadsItOrReportsTheMissingFile) {
  WriteFileText(path("work.prof"),
                "VESMO_URL=new.example.org/docs\nDRIVE_LETTER=W\nVESMO_LOGIN=petr\n"
                "VESMO_PASSWD=" + sha1("x") + "\n");
  hv::DialogMessage message;
  message.caption = "stale";
  EXPECT_FALSE(hv::choose_profile(folder(), "", &data, &message));
  EXPECT_TRUE(message.caption.empty());
  EXPECT_EQ(data.login, "olduser");

  message.caption = "stale";
  ASSERT_TRUE(hv::choose_profile(folder(), "work", &data, &message));
  EXPECT_TRUE(message.caption.empty());
  hv::LoginDialogTexts shown = hv::texts_from(data);
  EXPECT_EQ(shown.server, "https://new.example.org/docs");
  EXPECT_EQ(shown.drive, "[-w-]");
  EXPECT_EQ(shown.login, "petr");
  EXPECT_EQ(shown.password, sha1("x"));

  ASSERT_TRUE(hv::choose_profile(folder(), "gone", &data, &message));  // refreshed all the same
  EXPECT_EQ(message.caption, "Chyba");
  EXPECT_TRUE(message.error);
  EXPECT_EQ(message.text, "Nelze načíst soubor \"" + path("gone.prof") +
                              "\" s uživatelským profilem, asi neexistuje!\n");
  EXPECT_EQ(hv::texts_from(data).login, "petr");
}

TEST_F(LoginLogic, ChoosingAProfileReplacesOrKeepsTheFolder) {
  struct Case {
    std::string profile;
    std::string shown;   // the server field after the choice
    std::string host;    // after confirming
    std::string folder;
    bool https;
  } const cases[] = {
      {"VESMO_URL=other.example.org\n", "http://other.example.org", "other.example.org", "",
       false},
      {"VESMO_URL=other.example.org/f2\n", "http://other.example.org/f2", "other.example.org",
       "f2", false},
      {"VESMO_URL=https://other.example.org/f2\n", "https://other.example.org/f2",
       "other.example.org", "f2", true},
      {"VESMO_LOGIN=petr\n", "http://old.example.org/f1", "old.example.org", "f1", false},
  };
  for (const Case& c : cases) {
    data.server.host = "old.example.org";
    data.server.folder = "f1";
    data.server.https = false;
    WriteFileText(path("p.prof"), c.profile);
    hv::DialogMessage message;
    ASSERT_TRUE(hv::choose_profile(folder(), "p", &data, &message));
    hv::LoginDialogTexts shown = hv::texts_from(data);
    EXPECT_EQ(shown.server, c.shown) << c.profile;
    hv::collect_login_values(shown, &data);
    EXPECT_EQ(data.server.host, c.host) << c.profile;
    EXPECT_EQ(data.server.folder, c.folder) << c.profile;
    EXPECT_EQ(data.server.https, c.https) << "a scheme in the profile chooses: " << c.profile;
  }
}

TEST_F(LoginLogic, DeletingAProfileReportsEveryOutcome) {
  WriteFileText(path("work.prof"), "VESMO_LOGIN=petr\n");
  ASSERT_EQ(::mkdir(path("folder.prof").c_str(), 0700), 0);
  struct Case {
    std::string name;
    bool deleted;
    std::string caption;
    std::string text;
  } const cases[] = {
      {"", false, "Informace",
       "Aby bylo možné smazat soubor uživatelského profilu, je nutné vybrat v poli \"Výběr "
       "profilu\" jeho název!\n"},
      {"work", true, "Informace",
       "Soubor \"" + path("work.prof") + "\" s uživatelským profilem smazán.\n"},
      {"work", false, "Chyba",
       "Soubor \"" + path("work.prof") + "\" se nepodařilo smazat (asi neexistuje)!\n"},
      {"never", false, "Chyba",
       "Soubor \"" + path("never.prof") + "\" se nepodařilo smazat (asi neexistuje)!\n"},
      // A folder with a profile's name is no profile: it stays.
      {"folder", false, "Chyba",
       "Soubor \"" + path("folder.prof") + "\" se nepodařilo smazat (asi neexistuje)!\n"},
  };
  for (const Case& c : cases) {
    hv::DialogMessage message;
    EXPECT_EQ(hv::delete_profile(folder(), c.name, &message), c.deleted) << c.name;
    EXPECT_EQ(message.caption, c.caption) << c.name;
    EXPECT_EQ(message.error, c.caption == "Chyba") << c.name;
    EXPECT_EQ(message.text, c.text) << c.name;
  }
  EXPECT_FALSE(FileExists(path("work.prof")));
  EXPECT_TRUE(FileExists(path("folder.prof")));
}

TEST(LoginLogicEnglish, MessagesAreEnglishWithoutACzechLocale) {
  use_language("en");
  TempDir dir;
  hv::LoginData data;
  hv::LoginDialogTexts texts = hv::texts_from(data);
  hv::DialogMessage message;
  EXPECT_FALSE(hv::save_profile(dir.Path(), texts, &data, &message));
  EXPECT_EQ(message.caption, "Information");
  EXPECT_EQ(message.text,
            "To save the filled-in data as a user profile, first type its name into the field "
            "\"Profile\"!\n");
  EXPECT_FALSE(hv::delete_profile(dir.Path(), "never", &message));
  EXPECT_EQ(message.caption, "Error");
  EXPECT_EQ(message.text, "The file \"" + dir.Sub("never.prof") +
                              "\" could not be deleted (it probably does not exist)!\n");
}

TEST(LinkTarget, OpensWebAndMailAddressesOnly) {
  struct Case {
    std::string text;
    std::string target;
  } const cases[] = {
      {"www.vesmo.example.org/registrace", "http://www.vesmo.example.org/registrace"},
      {"WWW.Example.org", "http://WWW.Example.org"},
      {"HTTP://Example.org/Page", "HTTP://Example.org/Page"},
      {"http://user@host.example", "http://user@host.example"},  // the prefix wins over "@"
      {"www.a@b.example", "http://www.a@b.example"},
      {"info@vesmo.example.org", "mailto:info@vesmo.example.org"},
      {"registrace", ""},
      {"https://vesmo.example.org", ""},
      {"http:/x", ""},
      {"www", ""},
      {"", ""},
      // Only the first 2047 characters are looked at.
      {std::string(2047, 'a') + "@b", ""},
      {"www." + std::string(3000, 'a'), "http://www." + std::string(2043, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::link_target(c.text), c.target) << c.text.substr(0, 40);
  EXPECT_EQ(hv::link_target(hv::kRegistrationLinkText), "http://www.vesmo.example.org/registrace");
}

// Waits until the file exists and ends with a full line; false after 10 s.
bool wait_for_line(const std::string& file) {
  for (int i = 0; i < 200; ++i) {
    std::string text = ReadFileText(file);
    if (!text.empty() && text.back() == '\n') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Puts a folder in front of PATH for one test.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& folder) {
    const char* old = std::getenv("PATH");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    std::string path = folder + ":" + (had_old_ ? old_ : std::string("/usr/bin:/bin"));
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathPrefix() {
    if (had_old_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

TEST(LinkTarget, OpeningRunsXdgOpenDetachedWithTheTarget) {
  TempDir dir;
  const std::string opened = dir.Sub("opened");
  // The handler notes its arguments, and "tty" first when one of its
  // standard streams is a terminal (a detached handler has none).
  WriteFileText(dir.Sub("xdg-open"),
                "#!/bin/sh\n"
                "{ [ -t 0 ] || [ -t 1 ] || [ -t 2 ]; } && echo tty >> '" + opened + "'\n"
                "echo \"$@\" >> '" + opened + "'\n");
  ASSERT_EQ(::chmod(dir.Sub("xdg-open").c_str(), 0755), 0);
  PathPrefix path(dir.Path());

  EXPECT_EQ(hv::open_link("registrace"), 1);  // opens nothing
  EXPECT_EQ(hv::open_link("info@vesmo.example.org"), 1);
  ASSERT_TRUE(wait_for_line(opened));
  EXPECT_EQ(ReadFileText(opened), "mailto:info@vesmo.example.org\n");

  // A handler that is not installed opens nothing and harms nothing.
  EXPECT_EQ(hv::launch_detached({"hostvolume-no-such-program"}), 0);
  EXPECT_EQ(hv::launch_detached({}), -EINVAL);
}

TEST(RunLoginDialog, WithoutATerminalTheDialogIsNotShown) {
  TempDir dir;
  hv::Log log;
  ASSERT_TRUE(log.open_file(dir.Sub("test.log")));
  log.configure(hv::LogLevel::kNone, hv::LogLevel::kError);
  hv::LoginData data;
  data.login = "kept";
  data.server.host = "kept.example.org";

  // Standard input from /dev/null: no terminal to ask on.
  int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  ASSERT_EQ(::dup2(null_fd, STDIN_FILENO), STDIN_FILENO);
  ::close(null_fd);
  bool confirmed = hv::run_login_dialog(&data, dir.Path(), "1.1.13", log);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);

  EXPECT_FALSE(confirmed);
  EXPECT_EQ(data.login, "kept");
  EXPECT_EQ(data.server.host, "kept.example.org");
  log.close_file();
  EXPECT_EQ(ReadFileText(dir.Sub("test.log")), "the login dialog needs a terminal\n");
}

}  // namespace
