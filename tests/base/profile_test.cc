// User profiles: reading them forgivingly, writing them so that they read
// back, the path of a name and the list of a folder.
#include "base/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/language.h"
#include "tests/support/test_support.h"

namespace {

// A 40-character hex text in the form profile passwords usually take; only the text itself is
// compared.
const std::string kHash = "4E1243BD22C66E76C2BA9EDDC1F91394E57F9F83";

class ProfileFile : public ::testing::Test {
 protected:
  // Reads the text as a profile file; the status word goes to *status.
  hv::Profile read(const std::string& text, uint64_t* status, hv::Profile start = {}) {
    // The text is read over a copy of start, so keys that no accepted line sets keep start's
    // values.
    WriteFileText(dir.Sub("p.prof"), text);
    *status = 99;
    // status is preset to 99, so the expectations show that read_profile sets it.
    EXPECT_TRUE(hv::read_profile(dir.Sub("p.prof"), &start, status)) << text;
    return start;
  }
  TempDir dir;
};

TEST_F(ProfileFile, WrittenTextReadsBackWithItsFourKeys) {
  // Non-ASCII server and login texts check that UTF-8 goes out and comes back byte for byte.
  const hv::Profile written{"vesmo.example.org:8443/složka", 'w', "uživatel", kHash};
  const std::string text = hv::profile_text(written);
  for (const std::string& line :
       {std::string("\nVESMO_URL=vesmo.example.org:8443/složka\n"), std::string("\nDRIVE_LETTER=w\n"),
        std::string("\nVESMO_LOGIN=uživatel\n"), "\nVESMO_PASSWD=" + kHash + "\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  uint64_t status = 0;
  hv::Profile read_back = read(text, &status);
  // Four keys, each accepted once, give this status (1111 in the cases below).
  EXPECT_EQ(status, hv::kAllProfileKeysRead);
  EXPECT_EQ(read_back.server, written.server);
  EXPECT_EQ(read_back.drive_letter, 'w');
  EXPECT_EQ(read_back.login, written.login);
  EXPECT_EQ(read_back.password, kHash);
}

// The comments of a written profile are in the user's language: Czech keeps
// the words it always had.
TEST(ProfileText, CommentsAreInTheUsersLanguage) {
  ::setenv("HOSTVOLUME_LOCALEDIR", HV_BUILD_LOCALE_DIR, 1);
  ::setenv("LANG", "C.UTF-8", 1);
  // The environment is process-wide, so the language is set back to English at the end.
  const hv::Profile profile{"vesmo.example.org", 'w', "jana", kHash};
  struct Case {
    const char* language;
    const char* line;
  } const cases[] = {
      {"en", "# The user's login name.\nVESMO_LOGIN=jana\n"},
      {"cs", "# Prihlasovaci jmeno uzivatele.\nVESMO_LOGIN=jana\n"},
      {"cs", "# Tento inicializacni soubor obsahuje konkretni uzivatelsky profil a slouzi k "
             "nastaveni\n"},
  };
  for (const Case& c : cases) {
    ::setenv("LANGUAGE", c.language, 1);
    hv::set_up_language(HV_BUILD_LOCALE_DIR);
    EXPECT_NE(hv::profile_text(profile).find(c.line), std::string::npos) << c.language;
  }
  ::setenv("LANGUAGE", "en", 1);
  hv::set_up_language(HV_BUILD_LOCALE_DIR);
}

TEST_F(ProfileFile, LinesAreReadForgivingly) {
  // Each accepted line adds a decimal digit 1 to the status. A value loses its leading blanks and
  // line end but keeps trailing spaces. The drive letter is lower-cased. Commented lines (even
  // after blanks), repeated keys and unknown keys behave as these cases show, and a last line
  // without a break is still read.
  struct Case {
    std::string text;
    uint64_t status;
    hv::Profile expected;
  } const cases[] = {
      {"VESMO_URL= host/dir \r\nDRIVE_LETTER= W\nVESMO_LOGIN=petr\nVESMO_PASSWD=x y\n", 1111,
       {"host/dir ", 'w', "petr", "x y"}},
      {"  # VESMO_LOGIN=petr\n;VESMO_URL=h\n!DRIVE_LETTER=x\n", 0, {"start", 'u', "", ""}},
      // An empty value is read but keeps what was there.
      {"VESMO_URL=\nVESMO_LOGIN=   \n", 11, {"start", 'u', "", ""}},
      // A drive that is no letter is refused.
      {"DRIVE_LETTER=1\nDRIVE_LETTER=\n", 0, {"start", 'u', "", ""}},
      {"VESMO_LOGIN=a\nVESMO_LOGIN=b\nunknown=1\n", 11, {"start", 'u', "b", ""}},
      // Keys of hostvolume.ini count for nothing in a profile.
      {"DEBUG_MODE=0\nTHREAD_COUNT=4\n", 0, {"start", 'u', "", ""}},
      {"VESMO_LOGIN=last line", 1, {"start", 'u', "last line", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t status = 0;
    hv::Profile start;
    start.server = "start";
    start.drive_letter = 'u';
    hv::Profile p = read(c.text, &status, start);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(p.server, c.expected.server);
    EXPECT_EQ(p.drive_letter, c.expected.drive_letter);
    EXPECT_EQ(p.login, c.expected.login);
    EXPECT_EQ(p.password, c.expected.password);
  }
}

TEST_F(ProfileFile, MissingOrUnreadableFileIsReported) {
  hv::Profile p;
  p.login = "kept";
  uint64_t status = 7;
  // A missing file and a folder named like a profile both fail, and the profile keeps its
  // contents.
  EXPECT_FALSE(hv::read_profile(dir.Sub("none.prof"), &p, &status));
  ASSERT_EQ(::mkdir(dir.Sub("folder.prof").c_str(), 0700), 0);
  EXPECT_FALSE(hv::read_profile(dir.Sub("folder.prof"), &p, &status));
  EXPECT_EQ(p.login, "kept");
}

// ".prof" is appended unless the name already has an extension after its last slash. The folder's
// slash is not doubled, and an empty name gives an empty path.
TEST(ProfilePath, ExtensionIsAddedToNamesWithoutOne) {
  struct Case {
    std::string folder;
    std::string name;
    std::string path;
  } const cases[] = {
      {"/data/Vesmo", "work", "/data/Vesmo/work.prof"},
      {"/data/Vesmo/", "work", "/data/Vesmo/work.prof"},
      {"/data/Vesmo", "work.prof", "/data/Vesmo/work.prof"},
      {"/data/Vesmo", "work.old", "/data/Vesmo/work.old"},
      {"/data/Vesmo", "práce", "/data/Vesmo/práce.prof"},
      {"/data.d/Vesmo", "work", "/data.d/Vesmo/work.prof"},  // a dot of the folder is no extension
      {"/data", "sub.d/work", "/data/sub.d/work.prof"},
      {"", "work", "work.prof"},
      {"/data/Vesmo", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hv::profile_path(c.folder, c.name), c.path) << c.folder << " + " << c.name;
  }
}

// Only files ending in ".prof" with a non-empty name before it are listed, without the extension.
// A missing folder gives an empty list.
TEST(ListProfiles, NamesTheProfileFilesOfTheFolder) {
  TempDir dir;
  EXPECT_TRUE(hv::list_profiles(dir.Path()).empty());
  for (const char* name : {"work.prof", "práce.prof", "a.b.prof", ".prof", "notes.txt",
                           "work.prof.bak", "hostvolume.ini"}) {
    WriteFileText(dir.Sub(name), "VESMO_LOGIN=x\n");
  }
  std::vector<std::string> names = hv::list_profiles(dir.Path());
  // The order of list_profiles is not relied on, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.b", "práce", "work"}));
  EXPECT_TRUE(hv::list_profiles(dir.Sub("missing")).empty());
}

}  // namespace
