// Browsing a real mount: listings, information, directories, the volume,
// and what each costs in server requests.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "base/mount_point.h"
#include "tests/support/mounted_drive.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> ListNames(const std::string& a_szDir) {
  std::set<std::string> names;
  DIR* pDir = ::opendir(a_szDir.c_str());
  if (pDir == nullptr) return names;
  while (dirent* pEntry = ::readdir(pDir)) names.insert(pEntry->d_name);
  ::closedir(pDir);
  return names;
}

class Browse : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(drive.mounted()) << drive.output(); }
  MountedDrive drive;
};

TEST_F(Browse, ListingsShowEveryKindOfName) {
  const std::vector<std::string> names = {"plain", "with space", "a&b", "100%", "#hash",
                                          "\xC4\x8D\x65ština", "日本", "x=y+z?"};
  fs::create_directories(drive.remote("Names"));
  for (const std::string& szName : names) {
    fs::create_directories(drive.remote("Names/" + szName));
    WriteFileText(drive.remote("Names/" + szName + "/f.txt"), szName);
  }
  std::set<std::string> expected(names.begin(), names.end());
  expected.insert(".");
  expected.insert("..");
  EXPECT_EQ(ListNames(drive.path("Names")), expected);
  for (const std::string& szName : names) {
    EXPECT_EQ(ListNames(drive.path("Names/" + szName)),
              (std::set<std::string>{".", "..", "f.txt"}))
        << szName;
    EXPECT_EQ(ReadFileText(drive.path("Names/" + szName + "/f.txt")), szName);
  }
}

TEST_F(Browse, InformationIsWhatTheServerSent) {
  WriteFileText(drive.remote("sized.bin"), std::string(12345, 'q'));
  struct timeval times[2] = {{1262304000, 0}, {1262304000, 0}};  // 2010-01-01 00:00:00 UTC
  ASSERT_EQ(::utimes(drive.remote("sized.bin").c_str(), times), 0);
  fs::create_directories(drive.remote("folder"));

  struct stat st;
  ASSERT_EQ(::stat(drive.path("sized.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 12345);
  EXPECT_EQ(st.st_mtime, 1262304000);
  ASSERT_EQ(::stat(drive.path("folder").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(::stat(drive.path("").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  errno = 0;
  EXPECT_EQ(::open(drive.path("missing.txt").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::stat(drive.path("missing/deeper").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Browse, DirectoriesAreMadeOnTheServer) {
  ASSERT_EQ(::mkdir(drive.path("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(drive.path("a/b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(drive.path("a/b/Nová složka").c_str(), 0755), 0);
  EXPECT_TRUE(fs::is_directory(drive.remote("a/b/Nová složka")));
  EXPECT_EQ(ListNames(drive.path("a/b")), (std::set<std::string>{".", "..", "Nová složka"}));
  // A folder made by someone else after the mount looked the name up: the
  // kernel and the mount's cache believe it absent, the server refuses.
  struct stat st;
  EXPECT_EQ(::stat(drive.path("late").c_str(), &st), -1);
  fs::create_directories(drive.remote("late"));
  errno = 0;
  EXPECT_EQ(::mkdir(drive.path("late").c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(Browse, FreeSpaceIsTheServers) {
  struct statvfs mine, server;
  ASSERT_EQ(::statvfs(drive.path("").c_str(), &mine), 0);
  ASSERT_EQ(::statvfs(drive.remote("").c_str(), &server), 0);
  uint64_t nMine = static_cast<uint64_t>(mine.f_blocks) * mine.f_frsize;
  uint64_t nServer = static_cast<uint64_t>(server.f_blocks) * server.f_frsize;
  EXPECT_NEAR(static_cast<double>(nMine), static_cast<double>(nServer), 8192.0);
  EXPECT_EQ(mine.f_namemax, 255u);
}

TEST_F(Browse, ListingALargeFolderCostsOneListing) {
  fs::create_directories(drive.remote("many"));
  for (int i = 0; i < 1000; ++i) {
    WriteFileText(drive.remote("many/file" + std::to_string(i) + ".txt"), std::to_string(i));
  }
  drive.server().clear_log();
  ProcessResult ls = RunProcess({"/bin/ls", "-l", drive.path("many")});
  ASSERT_EQ(ls.nExitCode, 0) << ls.szStderr;
  EXPECT_EQ(std::count(ls.szStdout.begin(), ls.szStdout.end(), '\n'), 1001);
  // The folder's own information brings its listing along (or one listing
  // request fetches it); no file is asked about on its own.
  int nList = drive.server().count("list");
  int nInfo = drive.server().count("getinfo");
  EXPECT_LE(nList + nInfo, 2) << "list " << nList << ", getinfo " << nInfo;
  EXPECT_EQ(drive.server().log().size(), static_cast<size_t>(nList + nInfo));

  // A second stat of a listed file, and a name missing from the fresh
  // listing, cost nothing.
  drive.server().clear_log();
  struct stat st;
  EXPECT_EQ(::stat(drive.path("many/file7.txt").c_str(), &st), 0);
  EXPECT_EQ(::stat(drive.path("many/file7.txt").c_str(), &st), 0);
  EXPECT_EQ(::stat(drive.path("many/not-there.txt").c_str(), &st), -1);
  EXPECT_EQ(drive.server().log().size(), 0u);
}

TEST_F(Browse, AnotherUserIsRefused) {
  ProcessResult r = RunProcess({"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/stat",
                                drive.path("")});
  if (r.nExitCode == 127) GTEST_SKIP() << "cannot switch users here";
  EXPECT_NE(r.nExitCode, 0);
  EXPECT_NE(r.szStderr.find("ermission denied"), std::string::npos) << r.szStderr;
}

TEST(BrowseEnd, UnmountEndsTheProgramCleanly) {
  MountedDrive drive;
  ASSERT_TRUE(drive.mounted()) << drive.output();
  WriteFileText(drive.remote("x.txt"), "x");
  EXPECT_EQ(ReadFileText(drive.path("x.txt")), "x");
  EXPECT_EQ(drive.unmount(), 0) << drive.output();
  EXPECT_FALSE(hv::is_mount_point(drive.mount_point()));
  std::string szTemp = drive.data_folder() + "/../tmp/Vesmo";
  EXPECT_TRUE(!fs::exists(szTemp) || fs::is_empty(szTemp));
}

}  // namespace
