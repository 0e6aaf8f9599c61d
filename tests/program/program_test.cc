// The program as a whole: command line, help, exit codes, first and second
// run with a fresh configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

const char kBanner[] =
    "\nProgram HOSTVOLUME, verze: 1.1.13, (c) hostvolume developers 2026\n"
    "(slouzi pro pripojeni virtualniho disku k systemu https://vesmo.example.org)\n\n";

const char kHelp[] =
    "Parametry prikazove radky programu:\n"
    "hostvolume.exe\n"
    "  /p ProfilUzivatele - spusti hostvolume \"davkove\", tj. bez vyvolani prihlasov.\n"
    "                       dialogu, prizemz prihlasovaci parametry si vezme ze\n"
    "                       souboru \"ProfilUzivatele\", ktery se ocekava v adresari\n"
    "                       \"Data aplikac\xC3\xAD\\Vesmo\", kde jsou i ostatni *.prof soubory\n"
    "                       (priklad: /p mujprofil.prof)\n"
    "  /h nebo /?         - pro ziskani teto napovedy\n\n";

class Program : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), HOSTVOLUME_BIN);
    return RunProcess(args, {"APPDATA=" + home.Path(), "TEMP=" + home.Sub("tmp")});
  }
  std::string DataFile(const std::string& name) { return home.Sub("Vesmo/" + name); }
  TempDir home;
};

TEST_F(Program, HelpIsPrintedExactlyAndTouchesNoFile) {
  for (const char* arg : {"/h", "-?", "/H", "xh"}) {
    ProcessResult r = Run({arg});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.errors, std::string(kBanner) + kHelp) << arg;
  }
  EXPECT_FALSE(FileExists(home.Sub("Vesmo")));
}

TEST_F(Program, UnknownParametersEndWithExitThree) {
  struct {
    std::vector<std::string> args;
    const char* message;
  } const cases[] = {
      {{"/x"}, "\nNeznamy parametr prikazove radky: /x\n\n"},
      {{"p"}, "\nNeznamy parametr prikazove radky: p\n\n"},
      {{""}, "\nNeznamy parametr prikazove radky: \n\n"},
      {{"/p"}, "\nZa parametrem /p chybi nazev souboru s profilem!\n\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 3) << c.args[0];
    EXPECT_EQ(r.errors, std::string(kBanner) + c.message) << c.args[0];
  }
}

TEST_F(Program, ProfileSwitchesSelectAProfileAndTheLastOneWins) {
  ProcessResult r = Run({"-p", "first.prof", "/P", "second.prof"});
  EXPECT_NE(r.errors.find("szProfFile=first.prof\nszProfFile=second.prof\n"),
            std::string::npos);
  EXPECT_NE(r.errors.find("Soubor s uzivatelskym profilem \"" + DataFile("second.prof") +
                            "\" neexistuje!\n"),
            std::string::npos);
}

// Without a server the login fails: exit 1, without waiting for anyone.
TEST_F(Program, FirstRunWritesTheDefaultFileAndTheSecondReadsIt) {
  ProcessResult first = Run({"/p", "none.prof"});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(ReadFileText(DataFile("hostvolume.ini")), ReadFileText(DEFAULT_INI_GOLDEN));
  struct stat st;
  ASSERT_EQ(::stat(DataFile("hostvolume.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may come to hold secrets
  EXPECT_TRUE(FileExists(DataFile("hostvolume.log")));
  EXPECT_EQ(first.errors.find("Nacteni z ini-souboru"), std::string::npos);

  ProcessResult second = Run({"/p", "none.prof"});
  EXPECT_EQ(second.exit_code, 1);
  std::string ok = "Nacteni z ini-souboru \"" + DataFile("hostvolume.ini") + "\" probehlo ok\n";
  EXPECT_NE(second.errors.find(ok), std::string::npos) << second.errors;
  EXPECT_NE(ReadFileText(DataFile("hostvolume.log")).find(ok), std::string::npos);
  EXPECT_NE(ReadFileText(DataFile("httpvesmo.log")).find("failed"), std::string::npos);
}

TEST_F(Program, QuietRunStopsWritingOnceTheFileIsRead) {
  // Until the file is read the built-in DEBUG_MODE 1 holds, so only the
  // reader's first line is written; the module log is not created.
  std::filesystem::create_directories(home.Sub("Vesmo"));
  WriteFileText(DataFile("hostvolume.ini"), "DEBUG_MODE=0\nHIDE_CONSOLE_WIN=0\n");
  Run({"/p", "none.prof"});
  std::string line = "Ini soubor \"" + DataFile("hostvolume.ini") + "\" existuje, nacitam...\n";
  EXPECT_EQ(ReadFileText(DataFile("hostvolume.log")), line);
  EXPECT_FALSE(FileExists(DataFile("httpvesmo.log")));
}

TEST_F(Program, PerRunFolderIsRemovedAfterAFailedStart) {
  Run({"/p", "none.prof"});
  EXPECT_TRUE(FileExists(home.Sub("tmp/Vesmo")));
  EXPECT_TRUE(std::filesystem::is_empty(home.Sub("tmp/Vesmo")));

  // A folder of the user's own choice gets the stamp folder directly.
  std::filesystem::create_directories(home.Sub("own"));
  WriteFileText(DataFile("hostvolume.ini"), "TEMP_FILE_PATH=" + home.Sub("own/") + "\n");
  ProcessResult r = Run({"/p", "none.prof"});
  EXPECT_TRUE(std::filesystem::is_empty(home.Sub("own")));
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
