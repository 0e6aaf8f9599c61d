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
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "base/mount_point.h"
#include "tests/support/mounted_drive.h"

namespace fs = std::filesystem;

namespace {

// Returns every entry, including "." and "..". A folder that cannot be opened yields an empty set,
// so it shows up as a mismatch rather than a crash.
std::set<std::string> ListNames(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
  ::closedir(dir);
  return names;
}

class Browse : public ::testing::Test {
 protected:
  // Every test needs a working mount; on failure the mount's output is shown.
  void SetUp() override { ASSERT_TRUE(drive.mounted()) << drive.output(); }
  MountedDrive drive;
};

TEST_F(Browse, ListingsShowEveryKindOfName) {
  // Names with a space, characters such as & % # = + ?, and non-ASCII text, each of which must
  // survive the trip to the server and back.
  const std::vector<std::string> names = {"plain", "with space", "a&b", "100%", "#hash",
                                          "\xC4\x8D\x65ština", "日本", "x=y+z?"};
  fs::create_directories(drive.remote("Names"));
  for (const std::string& name : names) {
    fs::create_directories(drive.remote("Names/" + name));
    WriteFileText(drive.remote("Names/" + name + "/f.txt"), name);
  }
  // readdir also reports "." and "..", so they are added to the expected set.
  std::set<std::string> expected(names.begin(), names.end());
  expected.insert(".");
  expected.insert("..");
  EXPECT_EQ(ListNames(drive.path("Names")), expected);
  // Each subfolder must list exactly f.txt, and the file's text must equal the folder name, which
  // proves the path reached the right folder.
  for (const std::string& name : names) {
    EXPECT_EQ(ListNames(drive.path("Names/" + name)),
              (std::set<std::string>{".", "..", "f.txt"}))
        << name;
    EXPECT_EQ(ReadFileText(drive.path("Names/" + name + "/f.txt")), name);
  }
}

TEST_F(Browse, InformationIsWhatTheServerSent) {
  // Size and modification time are set on the server side; stat through the mount must report them
  // exactly.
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
  // An empty relative path is the mount root.
  ASSERT_EQ(::stat(drive.path("").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // errno is cleared first so the checks see what the failing calls set. A missing file and a path
  // under a missing folder both give ENOENT.
  errno = 0;
  EXPECT_EQ(::open(drive.path("missing.txt").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::stat(drive.path("missing/deeper").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Browse, DirectoriesAreMadeOnTheServer) {
  ASSERT_EQ(::mkdir(drive.path("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(drive.path("a/b").c_str(), 0755), 0);
  // The last level has a non-ASCII name and must appear on the server under the same name.
  ASSERT_EQ(::mkdir(drive.path("a/b/Nová složka").c_str(), 0755), 0);
  EXPECT_TRUE(fs::is_directory(drive.remote("a/b/Nová složka")));
  EXPECT_EQ(ListNames(drive.path("a/b")), (std::set<std::string>{".", "..", "Nová složka"}));
  // A folder made by someone else after the mount looked the name up: the
  // kernel and the mount's cache believe it absent, the server refuses.
  struct stat st;
  // This stat caches "late" as absent. The folder is then made directly on the server, and mkdir
  // through the mount fails with EEXIST because the server refuses.
  EXPECT_EQ(::stat(drive.path("late").c_str(), &st), -1);
  fs::create_directories(drive.remote("late"));
  errno = 0;
  EXPECT_EQ(::mkdir(drive.path("late").c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
}

// Listings kept by the kernel between passes still show the mount's own
// changes at once, and the server's once the cache lifetime has passed.
// A folder renamed while it is open goes on listing its own entries, also
// after a rewind, while another folder takes its old name.
TEST_F(Browse, AnOpenFolderFollowsItsRename) {
  fs::create_directories(drive.remote("old"));
  WriteFileText(drive.remote("old/a.txt"), "a");
  DIR* dir = ::opendir(drive.path("old").c_str());
  ASSERT_NE(dir, nullptr);
  // A read error is added to the set as "<message>", so a failing readdir shows in the comparison
  // instead of looking like a short listing.
  auto names_of = [](DIR* dir) {
    std::set<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
    if (errno != 0) names.insert(std::string("<") + std::strerror(errno) + ">");
    return names;
  };
  EXPECT_EQ(names_of(dir), (std::set<std::string>{".", "..", "a.txt"}));
  // While the handle is open, old is renamed to new and a fresh old is made with other.txt.
  // Writing b.txt into new drops the kernel's kept listing. After the rewind the handle must list
  // a.txt and b.txt, not other.txt, so it follows the folder, not the name.
  ASSERT_EQ(::rename(drive.path("old").c_str(), drive.path("new").c_str()), 0);
  ASSERT_EQ(::mkdir(drive.path("old").c_str(), 0755), 0);
  WriteFileText(drive.path("old/other.txt"), "other");
  WriteFileText(drive.path("new/b.txt"), "b");  // the kernel's copy of the listing goes
  ::rewinddir(dir);
  EXPECT_EQ(names_of(dir), (std::set<std::string>{".", "..", "a.txt", "b.txt"}));
  struct stat opened;
  struct stat renamed;
  ASSERT_EQ(::fstat(::dirfd(dir), &opened), 0);
  ASSERT_EQ(::stat(drive.path("new").c_str(), &renamed), 0);
  // The same inode confirms that the open handle and the renamed folder are one object.
  EXPECT_EQ(opened.st_ino, renamed.st_ino);
  ::closedir(dir);
}

TEST(BrowseCache, ListingsShowOwnChangesAtOnceAndTheServersAfterTheLifetime) {
  MountSettings settings;
  // A short cache lifetime keeps the wait below short.
  settings.cache_lifetime = 1;
  MountedDrive drive(settings);
  ASSERT_TRUE(drive.mounted()) << drive.output();
  fs::create_directories(drive.remote("d"));
  WriteFileText(drive.remote("d/old"), "");
  const std::set<std::string> dots = {".", ".."};
  auto with_dots = [&](std::set<std::string> names) {
    names.insert(dots.begin(), dots.end());
    return names;
  };
  ASSERT_EQ(ListNames(drive.path("d")), with_dots({"old"}));
  // The repeated listing matches and is served within the lifetime.
  ASSERT_EQ(ListNames(drive.path("d")), with_dots({"old"}));
  // A file the mount creates, and then one it deletes, show in the listing at once, without
  // waiting for the lifetime.
  WriteFileText(drive.path("d/mine"), "x");
  EXPECT_EQ(ListNames(drive.path("d")), with_dots({"old", "mine"}));
  ASSERT_EQ(::unlink(drive.path("d/old").c_str()), 0);
  EXPECT_EQ(ListNames(drive.path("d")), with_dots({"mine"}));
  // A file added directly on the server stays hidden until the lifetime has passed. The pause is
  // long enough for that, after which it must appear.
  WriteFileText(drive.remote("d/theirs"), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(ListNames(drive.path("d")), with_dots({"mine", "theirs"}));
}

TEST_F(Browse, FreeSpaceIsTheServers) {
  struct statvfs mine, server;
  ASSERT_EQ(::statvfs(drive.path("").c_str(), &mine), 0);
  ASSERT_EQ(::statvfs(drive.remote("").c_str(), &server), 0);
  // Total bytes are blocks times fragment size on each side. They may differ by up to 8192 bytes
  // to allow for rounding to blocks.
  uint64_t mine_bytes = static_cast<uint64_t>(mine.f_blocks) * mine.f_frsize;
  uint64_t server_bytes = static_cast<uint64_t>(server.f_blocks) * server.f_frsize;
  EXPECT_NEAR(static_cast<double>(mine_bytes), static_cast<double>(server_bytes), 8192.0);
  // The mount reports 255 as the longest name.
  EXPECT_EQ(mine.f_namemax, 255u);
}

TEST_F(Browse, ListingALargeFolderCostsOneListing) {
  fs::create_directories(drive.remote("many"));
  for (int i = 0; i < 1000; ++i) {
    WriteFileText(drive.remote("many/file" + std::to_string(i) + ".txt"), std::to_string(i));
  }
  drive.server().clear_log();
  // ls -l prints a total line plus one line per file, so 1000 files give 1001 newlines.
  ProcessResult ls = RunProcess({"/bin/ls", "-l", drive.path("many")});
  ASSERT_EQ(ls.exit_code, 0) << ls.errors;
  EXPECT_EQ(std::count(ls.output.begin(), ls.output.end(), '\n'), 1001);
  // The folder's own information brings its listing along (or one listing
  // request fetches it); no file is asked about on its own.
  int list = drive.server().count("list");
  int info = drive.server().count("getinfo");
  // At most two requests in all, and they must be the only requests logged, so no file was asked
  // about on its own.
  EXPECT_LE(list + info, 2) << "list " << list << ", getinfo " << info;
  EXPECT_EQ(drive.server().log().size(), static_cast<size_t>(list + info));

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
  // An exit code of 127 means the command could not be run at all, so the test is skipped rather
  // than failed.
  if (r.exit_code == 127) GTEST_SKIP() << "cannot switch users here";
  EXPECT_NE(r.exit_code, 0);
  // The search leaves out the first letter so it matches either capitalization.
  EXPECT_NE(r.errors.find("ermission denied"), std::string::npos) << r.errors;
}

TEST(BrowseEnd, UnmountEndsTheProgramCleanly) {
  MountedDrive drive;
  ASSERT_TRUE(drive.mounted()) << drive.output();
  WriteFileText(drive.remote("x.txt"), "x");
  EXPECT_EQ(ReadFileText(drive.path("x.txt")), "x");
  // After unmount returns 0, the folder must no longer be a mount point, and the program's temp
  // folder must be gone or empty.
  EXPECT_EQ(drive.unmount(), 0) << drive.output();
  EXPECT_FALSE(hv::is_mount_point(drive.mount_point()));
  std::string temp = drive.data_folder() + "/../tmp/Vesmo";
  EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));
}

}  // namespace
