// The program as a user starts it from a shell, without a server that
// answers: the command line's outcomes (exit code and the key words of the
// message) in English and in Czech, the default settings file of the first
// run, and a terminal that stays quiet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

// Each test gets a fresh temporary home, and the program's data folder, temporary folder and mount
// roots all lie inside it, so no run touches the real user's files.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // mnt is the usable mount point, and a-file is a plain file for the not-a-folder cases.
    std::filesystem::create_directories(home.Sub("mnt"));
    WriteFileText(home.Sub("a-file"), "x\n");
  }

  // Runs the program without a controlling terminal (its own session), so
  // nothing can ever be asked; language "cs" or "en".
  ProcessResult Run(std::vector<std::string> args, const std::string& language = "en",
                    const std::string& input = "") {
    // setsid gives the program a new session with no controlling terminal, and -w makes setsid
    // wait and pass on the program's exit code.
    args.insert(args.begin(), {"/usr/bin/setsid", "-w", HOSTVOLUME_BIN});
    // LC_ALL and LC_MESSAGES are emptied so that LANGUAGE alone picks the message language.
    // APPDATA decides the data folder that DataFile points into.
    return RunProcess(args,
                      {"APPDATA=" + home.Path(), "TEMP=" + home.Sub("tmp"), "LANG=C.UTF-8",
                       "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=" + language,
                       "HOSTVOLUME_MOUNT_ROOT=" + home.Sub("roots")},
                      input);
  }
  // Path of a file in the program's data folder inside home.
  std::string DataFile(const std::string& name) { return home.Sub("Vesmo/" + name); }
  TempDir home;
};

// One command line, its exit code, and words its message must hold in each
// language ("" for a case not run in that language).
struct LineCase {
  std::vector<std::string> args;
  // 0 for help and version, 3 for a refused command line, 1 for a failed profile, password or
  // login, and 2 for an unusable mount point.
  int exit_code;
  std::string english;
  std::string czech;
  // Text fed to the program's standard input, used by the password_stdin rows.
  std::string input = "";
};

TEST_F(Program, CommandLinesEndAsTheyShouldInEnglishAndCzech) {
  const std::string mnt = home.Sub("mnt");
  const std::string nowhere = "http://bob@127.0.0.1:1";  // nothing listens on port 1
  // The password file is left readable by others on purpose, for the 0644 refusal row.
  WriteFileText(home.Sub("open-pass"), "secret\n");
  ::chmod(home.Sub("open-pass").c_str(), 0644);
  // The two password_stdin rows against the closed port differ only in input. With "pw\n" the
  // login is tried and refused; without it the program stops because no password arrives. The
  // mount-point rows also get a password, yet end with 2 rather than the login's 1.
  const LineCase cases[] = {
      {{"--help"}, 0, "Usage: hostvolume [options]", "Parametry prikazove radky programu:"},
      {{"-h"}, 0, "-o password_file=PATH", "-o password_file=CESTA"},
      {{"/h"}, 0, "hostvolume /p PROFILE", "/p ProfilUzivatele"},
      {{"/?"}, 0, "Usage:", "Parametry"},
      {{"-V"}, 0, "hostvolume, version 1.1.13", "Program HOSTVOLUME, verze: 1.1.13"},
      {{"--version"}, 0, "(c) hostvolume developers 2026", "(slouzi pro pripojeni"},
      {{"-x"}, 3, "unknown option: -x (see hostvolume -h)",
       "Neznamy parametr prikazove radky: -x"},
      {{"-o", "bogus,ro", "s", mnt}, 3, "unknown mount option: -o bogus",
       "neznámá volba připojení: -o bogus"},
      {{"-o"}, 3, "the option -o needs a list of options", "za volbou -o chybí seznam voleb"},
      {{"/p"}, 3, "the option /p needs the name of a profile file",
       "Za parametrem /p chybi nazev souboru s profilem!"},
      {{""}, 3, "an empty argument was given", "byl zadán prázdný parametr"},
      {{"-o", "password=secret", "s", mnt}, 3, "a password is never taken on the command line",
       "heslo se na příkazové řádce nepřijímá"},
      {{"-o", "threads=many", "s", mnt}, 3, "needs a whole number of threads, not \"many\"",
       "potřebuje celé číslo (počet vláken), ne \"many\""},
      {{"-o", "cache_timeout=-1", "s", mnt}, 3, "cache_timeout needs a whole number", ""},
      {{"-o", "profile=", "s", mnt}, 3, "the option -o profile needs a value", ""},
      {{"server.example.org"}, 3, "the mount point is missing", "chybí přípojný bod"},
      {{"a", "b", "c"}, 3, "too many arguments from \"c\" on", "příliš mnoho parametrů od \"c\""},
      {{"none", mnt}, 3, "the server \"none\" needs a profile", ""},
      {{"http://", mnt}, 3, "names no server", "neobsahuje žádný server"},
      {{"s", "/"}, 3, "the root folder / cannot be a mount point", ""},
      {{"/p", "nosuch.prof"}, 1,
       "The user profile file \"" + DataFile("nosuch.prof") + "\" does not exist!",
       "Soubor s uzivatelskym profilem \"" + DataFile("nosuch.prof") + "\" neexistuje!"},
      {{"-o", "profile=work", mnt}, 1,
       "Profiles are looked for in " + home.Sub("Vesmo") + "; save one",
       "Profily se hledají v " + home.Sub("Vesmo")},
      {{"-o", "password_stdin", nowhere, mnt}, 1,
       "Login of user \"bob\" at server \"http://127.0.0.1:1\" failed!\n"
       "Why: nothing is listening at this address and port (the connection was refused).\n"
       "What to try: check the server's address and port, and that the server runs.\n"
       "(Error code: -12029)\n",
       "Přihlášení uživatele \"bob\" na server \"http://127.0.0.1:1\" se nezdařilo!\n"
       "Příčina: na této adrese a portu nic nenaslouchá (spojení bylo odmítnuto).\n"
       "Co zkusit: zkontrolujte adresu a port serveru a to, že server běží.\n"
       "(Kód chyby: -12029)\n",
       "pw\n"},
      {{"-o", "password_stdin", nowhere, mnt}, 1,
       "standard input holds no password", "standardní vstup žádné heslo neobsahuje"},
      {{nowhere, mnt}, 1, "no password for bob@127.0.0.1:1 and no terminal to ask on",
       "chybí heslo pro bob@127.0.0.1:1 a není terminál"},
      {{"http://127.0.0.1:1", mnt}, 1, "no login name for http://127.0.0.1:1",
       "chybí přihlašovací jméno pro http://127.0.0.1:1"},
      {{"-o", "password_file=" + home.Sub("open-pass"), nowhere, mnt}, 1,
       "may be read by other users (mode 0644); make it private first: chmod 600",
       "mohou číst i jiní uživatelé (práva 0644)"},
      {{"-o", "password_file=" + home.Sub("no-pass"), nowhere, mnt}, 1,
       "cannot read the password file", "nelze přečíst soubor s heslem"},
      {{"-o", "password_stdin", nowhere, home.Sub("missing")}, 2,
       "cannot mount at \"" + home.Sub("missing") +
           "\": the folder does not exist. Create it first: mkdir -p",
       "adresář neexistuje. Nejprve ho vytvořte", "pw\n"},
      {{"-o", "password_stdin", nowhere, home.Sub("a-file")}, 2, "it is not a folder",
       "není to adresář", "pw\n"},
      {{"-o", "password_stdin", nowhere, home.Sub("a-file/m")}, 2,
       "a part of the path is a file, not a folder", "část cesty je soubor, ne adresář",
       "pw\n"},
  };
  for (const LineCase& c : cases) {
    for (const char* language : {"en", "cs"}) {
      const std::string& words = std::string(language) == "en" ? c.english : c.czech;
      // A row whose words are empty for a language is not run in that language.
      if (words.empty()) continue;
      ProcessResult r = Run(c.args, language, c.input);
      std::string shown = c.args.empty() ? "" : c.args[0] + " " + language;
      EXPECT_EQ(r.exit_code, c.exit_code) << shown << "\n" << r.errors;
      // Success prints on standard output. A failure must go to standard error alone, begin with
      // the program's "hostvolume: " prefix, and leave standard output empty.
      const std::string& stream = c.exit_code == 0 ? r.output : r.errors;
      EXPECT_NE(stream.find(words), std::string::npos) << shown << "\n" << stream;
      if (c.exit_code != 0) {
        EXPECT_EQ(r.errors.rfind("hostvolume: ", 0), 0u) << shown << "\n" << r.errors;
        EXPECT_TRUE(r.output.empty()) << shown << "\n" << r.output;
      }
    }
  }
}

TEST_F(Program, AFailedLoginIsReportedOnceNotPerAttempt) {
  ProcessResult r =
      Run({"-o", "password_stdin", "http://bob@127.0.0.1:1", home.Sub("mnt")}, "en", "pw\n");
  EXPECT_EQ(r.exit_code, 1);
  size_t first = r.errors.find("(Error code: -12029)");
  ASSERT_NE(first, std::string::npos) << r.errors;
  // The search for a second "(Error code" starts just past the first one, so any repeat of the
  // report fails the test.
  EXPECT_EQ(r.errors.find("(Error code", first + 1), std::string::npos) << r.errors;
}

TEST_F(Program, HelpAndVersionTouchNoFile) {
  for (const char* arg : {"/h", "-h", "--help", "-V"}) {
    EXPECT_EQ(Run({arg}).exit_code, 0) << arg;
  }
  // Neither help nor version may create the data folder.
  EXPECT_FALSE(FileExists(home.Sub("Vesmo")));
}

// The first run writes the commented settings file in the user's language;
// the keys and values are the same in both.
TEST_F(Program, FirstRunWritesTheDefaultFileInTheUsersLanguage) {
  struct {
    const char* language;
    const char* golden;
  } const cases[] = {{"en", DEFAULT_INI_GOLDEN_EN}, {"cs", DEFAULT_INI_GOLDEN_CS}};
  for (const auto& c : cases) {
    // Removing the data folder makes each language's run a first run.
    std::filesystem::remove_all(home.Sub("Vesmo"));
    // The profile does not exist, so the run exits with 1, but the settings file has already been
    // written by then.
    ProcessResult r = Run({"/p", "none.prof"}, c.language);
    EXPECT_EQ(r.exit_code, 1) << c.language;
    EXPECT_EQ(ReadFileText(DataFile("hostvolume.ini")), ReadFileText(c.golden)) << c.language;
    struct stat st;
    ASSERT_EQ(::stat(DataFile("hostvolume.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may come to hold secrets
  }
  // The second run reads it back whole.
  Run({"/p", "none.prof"});
  // The second run, in English, finds the file and logs that every key was read.
  EXPECT_NE(ReadFileText(DataFile("hostvolume.log")).find("\": every key read"),
            std::string::npos)
      << ReadFileText(DataFile("hostvolume.log"));
}

TEST_F(Program, TheTerminalShowsDiagnosticsOnlyWithMinusD) {
  const std::vector<std::string> login = {"-o", "password_stdin", "http://bob@127.0.0.1:1",
                                          home.Sub("mnt")};
  // Without -d the terminal gets neither the settings-file line nor the protocol's cmd=cookie
  // request.
  ProcessResult quiet = Run(login, "en", "pw\n");
  EXPECT_EQ(quiet.errors.find("settings file"), std::string::npos) << quiet.errors;
  EXPECT_EQ(quiet.errors.find("cmd=cookie"), std::string::npos) << quiet.errors;
  // DEBUG_MODE=1 of the default file: the log files have what the terminal
  // did not show.
  EXPECT_NE(ReadFileText(DataFile("hostvolume.log")).find("settings file"), std::string::npos);
  EXPECT_NE(ReadFileText(DataFile("httpvesmo.log")).find("cmd=cookie"), std::string::npos);

  std::vector<std::string> with_d = login;
  // Putting -d first sends the same diagnostics to standard error, and the login still fails with
  // exit code 1.
  with_d.insert(with_d.begin(), "-d");
  ProcessResult loud = Run(with_d, "en", "pw\n");
  EXPECT_NE(loud.errors.find("reading the settings file"), std::string::npos) << loud.errors;
  EXPECT_NE(loud.errors.find("cmd=cookie"), std::string::npos) << loud.errors;
  EXPECT_EQ(loud.exit_code, 1);
}

TEST_F(Program, DebugModeZeroWritesNoLogBeyondTheStart) {
  // Until the file is read the log file takes everything; DEBUG_MODE=0 then
  // stops it, and the protocol log is not created.
  std::filesystem::create_directories(home.Sub("Vesmo"));
  WriteFileText(DataFile("hostvolume.ini"), "DEBUG_MODE=0\nHIDE_CONSOLE_WIN=0\n");
  Run({"-o", "password_stdin", "http://bob@127.0.0.1:1", home.Sub("mnt")}, "en", "pw\n");
  // The log holds exactly the two lines written before DEBUG_MODE=0 was read, and nothing after
  // them.
  EXPECT_EQ(ReadFileText(DataFile("hostvolume.log")),
            "hostvolume 1.1.13 starts\nreading the settings file \"" +
                DataFile("hostvolume.ini") + "\"\n");
  EXPECT_FALSE(FileExists(DataFile("httpvesmo.log")));
}

TEST_F(Program, PerRunFolderIsRemovedAfterAFailedLogin) {
  const std::vector<std::string> login = {"-o", "password_stdin", "http://bob@127.0.0.1:1",
                                          home.Sub("mnt")};
  // Without TEMP_FILE_PATH the per-run folder is made under TEMP, and after the failed login that
  // folder stays but is empty.
  EXPECT_EQ(Run(login, "en", "pw\n").exit_code, 1);
  EXPECT_TRUE(FileExists(home.Sub("tmp/Vesmo")));
  EXPECT_TRUE(std::filesystem::is_empty(home.Sub("tmp/Vesmo")));

  // A folder of the user's own choice gets the stamp folder directly.
  std::filesystem::create_directories(home.Sub("own"));
  // This replaces the settings file of the first run with one holding only TEMP_FILE_PATH, and the
  // trailing slash is part of the value.
  WriteFileText(DataFile("hostvolume.ini"), "TEMP_FILE_PATH=" + home.Sub("own/") + "\n");
  EXPECT_EQ(Run(login, "en", "pw\n").exit_code, 1);
  // The user's folder itself is kept, while the per-run folder made in it is gone.
  EXPECT_TRUE(std::filesystem::is_empty(home.Sub("own")));
}

}  // namespace
