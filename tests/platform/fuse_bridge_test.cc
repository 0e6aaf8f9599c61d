// The FUSE bridge against a real mount: the in-memory test drive is mounted
// with DokanMain, and real system calls on the mount check the sequences of
// drive operations, the errno an application sees, the attributes, the
// listing and the life of the mount.
#include "platform/fuse_bridge.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/mount_point.h"
#include "platform/unique_fd.h"
#include "tests/platform/test_drive.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Sessions of an open carry GetFileInformation calls whenever the kernel
// refreshes the attributes of the open file (after its 1 s time-out); the
// sequence checks of opens leave them out.
std::vector<std::string> WithoutInfoQueries(const DriveSession& a_session) {
  std::vector<std::string> calls;
  for (const std::string& szCall : a_session.calls) {
    if (szCall.rfind("GetFileInformation", 0) != 0) calls.push_back(szCall);
  }
  return calls;
}

// The getattr sequence of a path: an attribute open, the query, the close.
std::vector<std::string> GetattrCalls(const std::string& a_szPath) {
  return {"CreateFile " + a_szPath + " access=0x80 share=0x7 disp=3 flags=0x2000000 dir=0",
          "GetFileInformation " + a_szPath, "Cleanup " + a_szPath + " delete=0",
          "CloseFile " + a_szPath};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestDrive();
    m_pDrive = std::make_unique<MountedDrive>();
    ASSERT_TRUE(m_pDrive->IsUp());
    ClearTestSessions();
  }
  void TearDown() override { m_pDrive.reset(); }

  std::string At(const std::string& a_szInside) const { return m_pDrive->Path(a_szInside); }

  std::unique_ptr<MountedDrive> m_pDrive;
};

// ---- Attributes -------------------------------------------------------------

TEST_F(BridgeTest, GetattrOpensQueriesAndClosesAndBuildsTheStat) {
  const int64_t nWrite = 1272702600;  // 2010-05-01 08:30:00 UTC
  AddTestFile("\\plain", "hello");
  SetTestTimes("\\plain", FileTimeOfUnix(1000000000) + 1234567, FileTimeOfUnix(1100000000),
               FileTimeOfUnix(nWrite));
  AddTestFile("\\readonly", "x", FILE_ATTRIBUTE_READONLY);
  AddTestDir("\\folder");

  struct stat st;
  ASSERT_EQ(::stat(At("/plain").c_str(), &st), 0);
  EXPECT_EQ(WaitForSession("CreateFile \\plain").calls, GetattrCalls("\\plain"));
  EXPECT_EQ(st.st_mode, S_IFREG | 0644);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_blocks, 1);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_gid, ::getgid());
  EXPECT_EQ(st.st_mtim.tv_sec, nWrite);
  EXPECT_EQ(st.st_atim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_ctim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_ctim.tv_nsec, 123456700);

  ASSERT_EQ(::stat(At("/readonly").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0444);
  ASSERT_EQ(::stat(At("/folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFDIR | 0755);
  EXPECT_EQ(st.st_nlink, 2u);
  // The root has no times ("unknown"): shown as 1970, not as 1601.
  ASSERT_EQ(::stat(m_pDrive->MountPoint().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFDIR | 0755);
  EXPECT_EQ(st.st_mtim.tv_sec, 0);

  // A failed query still closes the open; a failed open has nothing to close.
  AddTestFile("\\noinfo", "");
  FailTestOperation("GetFileInformation", "\\noinfo", -ERROR_ACCESS_DENIED);
  EXPECT_NE(::stat(At("/noinfo").c_str(), &st), 0);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(WaitForSession("CreateFile \\noinfo").calls, GetattrCalls("\\noinfo"));
  FailTestOperation("CreateFile", "\\noopen", -ERROR_ACCESS_DENIED);
  EXPECT_NE(::stat(At("/noopen").c_str(), &st), 0);
  EXPECT_EQ(errno, EACCES);
  EXPECT_THAT(
      WaitForSession("CreateFile \\noopen").calls,
      ElementsAre("CreateFile \\noopen access=0x80 share=0x7 disp=3 flags=0x2000000 dir=0"));
}

TEST_F(BridgeTest, AttributeChangesUseAnAttributeOnlyOpen) {
  AddTestFile("\\times", "");
  AddTestFile("\\mode", "");

  // utimensat: the access time changes, the write time is left (UTIME_OMIT).
  struct timespec times[2] = {{1300000000, 500}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, At("/times").c_str(), times, 0), 0);
  EXPECT_THAT(WaitForSession("CreateFile \\times access=0x100").calls,
              ElementsAre("CreateFile \\times access=0x100 share=0x7 disp=3 flags=0x2000000 dir=0",
                          "SetFileTime \\times c=null a=" +
                              std::to_string(FileTimeOfUnix(1300000000) + 5) + " w=null",
                          "Cleanup \\times delete=0", "CloseFile \\times"));
  struct timespec both[2] = {{1300000000, 0}, {1400000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, At("/times").c_str(), both, 0), 0);
  struct stat st;
  ASSERT_EQ(::stat(At("/times").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);

  // chmod: read-only when no write bit is left, normal otherwise.
  ASSERT_EQ(::chmod(At("/mode").c_str(), 0444), 0);
  EXPECT_THAT(WaitForSession("CreateFile \\mode access=0x100").calls,
              ElementsAre("CreateFile \\mode access=0x100 share=0x7 disp=3 flags=0x2000000 dir=0",
                          "SetFileAttributes \\mode attrs=0x1", "Cleanup \\mode delete=0",
                          "CloseFile \\mode"));
  ASSERT_EQ(::stat(At("/mode").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0444);
  ClearTestSessions();
  ASSERT_EQ(::chmod(At("/mode").c_str(), 0600), 0);
  EXPECT_EQ(CountCalls("SetFileAttributes \\mode attrs=0x80"), 1);

  // Ownership cannot be stored: keeping the owner works, changing it not.
  EXPECT_EQ(::chown(At("/mode").c_str(), ::getuid(), ::getgid()), 0);
  EXPECT_EQ(::chown(At("/mode").c_str(), static_cast<uid_t>(-1), ::getgid()), 0);
  EXPECT_NE(::chown(At("/mode").c_str(), ::getuid() + 1, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(errno, EPERM);
}

// ---- Files ------------------------------------------------------------------

TEST_F(BridgeTest, OpenReadWriteFlushRelease) {
  AddTestFile("\\r", "hello");
  AddTestFile("\\w", "old content");
  AddTestFile("\\rw", "0123456789");

  {
    UniqueFd fd(::open(At("/r").c_str(), O_RDONLY));
    ASSERT_TRUE(fd.IsOpen());
    char buffer[100] = {};
    ASSERT_EQ(::read(fd.Get(), buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
  }
  EXPECT_THAT(WithoutInfoQueries(WaitForSession("CreateFile \\r access=0x1")),
              ElementsAre("CreateFile \\r access=0x1 share=0x7 disp=3 flags=0x0 dir=0",
                          "ReadFile \\r off=0", "FlushFileBuffers \\r", "Cleanup \\r delete=0",
                          "CloseFile \\r"));

  // O_TRUNC arrives with the open: CREATE_ALWAYS, no separate truncation.
  {
    UniqueFd fd(::open(At("/w").c_str(), O_WRONLY | O_TRUNC));
    ASSERT_TRUE(fd.IsOpen());
    ASSERT_EQ(::write(fd.Get(), "abc", 3), 3);
  }
  EXPECT_THAT(WithoutInfoQueries(WaitForSession("CreateFile \\w access=0x2")),
              ElementsAre("CreateFile \\w access=0x2 share=0x7 disp=2 flags=0x0 dir=0",
                          "WriteFile \\w off=0 len=3", "FlushFileBuffers \\w",
                          "Cleanup \\w delete=0", "CloseFile \\w"));
  EXPECT_EQ(TestFileContent("\\w"), "abc");

  // Read and write on one open; the size for SEEK_END after a write is
  // asked of that open (getattr with the open file); each
  // close(2) of a duplicate flushes, the last one releases.
  {
    UniqueFd fd(::open(At("/rw").c_str(), O_RDWR));
    ASSERT_TRUE(fd.IsOpen());
    ASSERT_EQ(::pwrite(fd.Get(), "XY", 2, 4), 2);
    EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_END), 10);
    UniqueFd dup(::dup(fd.Get()));
    ASSERT_TRUE(dup.IsOpen());
    ASSERT_EQ(::fsync(fd.Get()), 0);
  }
  DriveSession session = WaitForSession("CreateFile \\rw access=0x3");
  EXPECT_THAT(
      WithoutInfoQueries(session),
      ElementsAre("CreateFile \\rw access=0x3 share=0x7 disp=3 flags=0x0 dir=0",
                  "WriteFile \\rw off=4 len=2", "FlushFileBuffers \\rw", "FlushFileBuffers \\rw",
                  "FlushFileBuffers \\rw", "Cleanup \\rw delete=0", "CloseFile \\rw"));
  EXPECT_THAT(session.calls, ::testing::Contains("GetFileInformation \\rw"));
  EXPECT_EQ(TestFileContent("\\rw"), "0123XY6789");
}

TEST_F(BridgeTest, ReadAheadReachesTheDriveInFileOrder) {
  const size_t nSize = 3 * 1024 * 1024;
  AddTestFile("\\big", std::string(nSize, 'x'));
  {
    UniqueFd fd(::open(At("/big").c_str(), O_RDONLY));
    ASSERT_TRUE(fd.IsOpen());
    std::string szBuffer(65536, 0);
    size_t nTotal = 0;
    for (ssize_t nRead; (nRead = ::read(fd.Get(), szBuffer.data(), szBuffer.size())) > 0;) {
      nTotal += static_cast<size_t>(nRead);
    }
    EXPECT_EQ(nTotal, nSize);
  }
  std::vector<long long> offsets;
  for (const std::string& szCall : WaitForSession("CreateFile \\big access=0x1").calls) {
    if (szCall.rfind("ReadFile", 0) == 0)
      offsets.push_back(std::stoll(szCall.substr(szCall.find("off=") + 4)));
  }
  ASSERT_GT(offsets.size(), 1u);
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  EXPECT_EQ(offsets.front(), 0);
}

TEST_F(BridgeTest, CreateChoosesTheDispositionFromTheFlags) {
  struct Case {
    const char* szName;
    int nFlags;
    const char* szFirstCall;
  } cases[] = {
      {"excl", O_CREAT | O_EXCL | O_WRONLY,
       "CreateFile \\excl access=0x2 share=0x7 disp=1 flags=0x80 dir=0"},
      {"trunc", O_CREAT | O_TRUNC | O_RDWR,
       "CreateFile \\trunc access=0x3 share=0x7 disp=2 flags=0x80 dir=0"},
      {"plain", O_CREAT | O_WRONLY,
       "CreateFile \\plain access=0x2 share=0x7 disp=4 flags=0x80 dir=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    {
      UniqueFd fd(::open(At(c.szName).c_str(), c.nFlags, 0644));
      ASSERT_TRUE(fd.IsOpen()) << errno;
      ASSERT_EQ(::write(fd.Get(), "new", 3), 3);
    }
    DriveSession session = WaitForSession(c.szFirstCall);
    std::string szPath = std::string("\\") + c.szName;
    EXPECT_THAT(WithoutInfoQueries(session),
                ElementsAre(c.szFirstCall, "WriteFile " + szPath + " off=0 len=3",
                            "FlushFileBuffers " + szPath, "Cleanup " + szPath + " delete=0",
                            "CloseFile " + szPath));
    EXPECT_EQ(TestFileContent(szPath), "new");
  }
  // O_EXCL on an existing name fails before anything is created.
  EXPECT_FALSE(UniqueFd(::open(At("excl").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644)).IsOpen());
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(BridgeTest, TruncateByPathAndByOpenFile) {
  AddTestFile("\\t", "0123456789");
  AddTestFile("\\ft", "abcdef");

  ASSERT_EQ(::truncate(At("/t").c_str(), 4), 0);
  EXPECT_THAT(WaitForSession("CreateFile \\t access=0x2").calls,
              ElementsAre("CreateFile \\t access=0x2 share=0x7 disp=3 flags=0x0 dir=0",
                          "SetEndOfFile \\t 4", "Cleanup \\t delete=0", "CloseFile \\t"));
  EXPECT_EQ(TestFileContent("\\t"), "0123");

  {
    UniqueFd fd(::open(At("/ft").c_str(), O_RDWR));
    ASSERT_TRUE(fd.IsOpen());
    ASSERT_EQ(::ftruncate(fd.Get(), 2), 0);
  }
  EXPECT_THAT(WithoutInfoQueries(WaitForSession("CreateFile \\ft access=0x3")),
              ElementsAre("CreateFile \\ft access=0x3 share=0x7 disp=3 flags=0x0 dir=0",
                          "SetEndOfFile \\ft 2", "FlushFileBuffers \\ft", "Cleanup \\ft delete=0",
                          "CloseFile \\ft"));
  EXPECT_EQ(TestFileContent("\\ft"), "ab");
}

// ---- Names ------------------------------------------------------------------

TEST_F(BridgeTest, DeleteMakeAndRename) {
  AddTestFile("\\gone", "x");
  AddTestDir("\\empty");
  AddTestDir("\\full");
  AddTestFile("\\full\\child", "");
  AddTestFile("\\a", "A");
  AddTestFile("\\other", "O");
  AddTestDir("\\sub");

  ASSERT_EQ(::unlink(At("/gone").c_str()), 0);
  EXPECT_THAT(WaitForSession("CreateFile \\gone access=0x10080").calls,
              ElementsAre("CreateFile \\gone access=0x10080 share=0x7 disp=3 flags=0x0 dir=0",
                          "DeleteFile \\gone", "Cleanup \\gone delete=1", "CloseFile \\gone"));
  EXPECT_FALSE(TestNodeExists("\\gone"));

  // A name the kernel still takes for a file but that is a folder now is
  // not deleted by unlink.
  AddTestFile("\\turned", "");
  struct stat st;
  ASSERT_EQ(::stat(At("/turned").c_str(), &st), 0);
  AddTestDir("\\turned");
  EXPECT_NE(::unlink(At("/turned").c_str()), 0);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(TestNodeExists("\\turned"));

  ASSERT_EQ(::rmdir(At("/empty").c_str()), 0);
  EXPECT_THAT(
      WaitForSession("CreateFile \\empty access=0x10080").calls,
      ElementsAre("CreateFile \\empty access=0x10080 share=0x7 disp=3 flags=0x2000000 dir=1",
                  "DeleteDirectory \\empty", "Cleanup \\empty delete=1", "CloseFile \\empty"));
  EXPECT_FALSE(TestNodeExists("\\empty"));
  // The deletion happens at Cleanup, so its refusal is the request's result.
  EXPECT_NE(::rmdir(At("/full").c_str()), 0);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_TRUE(TestNodeExists("\\full\\child"));

  ASSERT_EQ(::mkdir(At("/made").c_str(), 0755), 0);
  EXPECT_THAT(
      WaitForSession("CreateDirectory \\made").calls,
      ElementsAre("CreateDirectory \\made dir=1", "Cleanup \\made delete=0", "CloseFile \\made"));
  ASSERT_EQ(::stat(At("/made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // The test drive answers -1 to the Cleanup after a move (the open has
  // lost its handle), as the real one does; the rename still succeeds.
  ASSERT_EQ(::rename(At("/a").c_str(), At("/b").c_str()), 0);
  EXPECT_THAT(WaitForSession("CreateFile \\a access=0x10080").calls,
              ElementsAre("CreateFile \\a access=0x10080 share=0x7 disp=3 flags=0x2000000 dir=0",
                          "MoveFile \\a \\b replace=1", "Cleanup \\a delete=0", "CloseFile \\a"));
  EXPECT_EQ(TestFileContent("\\b"), "A");
  ASSERT_EQ(
      ::renameat2(AT_FDCWD, At("/b").c_str(), AT_FDCWD, At("/sub/c").c_str(), RENAME_NOREPLACE), 0);
  EXPECT_EQ(CountCalls("MoveFile \\b \\sub\\c replace=0"), 1);
  EXPECT_EQ(TestFileContent("\\sub\\c"), "A");
  // Rename over an existing file replaces it.
  ASSERT_EQ(::rename(At("/sub/c").c_str(), At("/other").c_str()), 0);
  EXPECT_EQ(TestFileContent("\\other"), "A");
  // Swapping two names is nothing the server can do.
  AddTestFile("\\x1", "1");
  AddTestFile("\\x2", "2");
  EXPECT_NE(::renameat2(AT_FDCWD, At("/x1").c_str(), AT_FDCWD, At("/x2").c_str(), RENAME_EXCHANGE),
            0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(CountCalls("MoveFile \\x1"), 0);
}

TEST_F(BridgeTest, NamesAndLinksTheDriveCannotTakeAreRefused) {
  struct stat st;
  const std::string names[] = {"back\\slash",
                               "bad\xff"
                               "utf8"};
  for (const std::string& szName : names) {
    SCOPED_TRACE(szName);
    EXPECT_NE(::stat(At(szName).c_str(), &st), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(UniqueFd(::open(At(szName).c_str(), O_CREAT | O_WRONLY, 0644)).IsOpen());
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(::mkdir(At(szName).c_str(), 0755), 0);
    EXPECT_EQ(errno, EINVAL);
  }
  AddTestFile("\\ok", "");
  EXPECT_NE(::rename(At("ok").c_str(), At("back\\slash").c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(TestNodeExists("\\ok"));
  EXPECT_EQ(CountCalls("CreateFile \\back"), 0);
  // Nor can the server keep links.
  EXPECT_NE(::symlink("ok", At("/sym").c_str()), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(::link(At("/ok").c_str(), At("/hard").c_str()), 0);
  EXPECT_EQ(errno, EPERM);
}

TEST_F(BridgeTest, AnUnlinkedOpenFileKeepsItsPathForTheDrive) {
  AddTestFile("\\held", "data");
  UniqueFd fd(::open(At("/held").c_str(), O_RDWR));
  ASSERT_TRUE(fd.IsOpen());
  ASSERT_EQ(::unlink(At("/held").c_str()), 0);
  // libfuse has no path for the open any more (hard_remove); the drive
  // still gets the one the file had (the test drive itself refuses to
  // write to a deleted file, the real drive layer writes into the open's
  // buffer).
  EXPECT_EQ(::pwrite(fd.Get(), "x", 1, 0), -1);
  EXPECT_EQ(errno, EIO);
  fd.Reset();
  EXPECT_THAT(WithoutInfoQueries(WaitForSession("CreateFile \\held access=0x3")),
              ElementsAre("CreateFile \\held access=0x3 share=0x7 disp=3 flags=0x0 dir=0",
                          "WriteFile \\held off=0 len=1", "FlushFileBuffers \\held",
                          "Cleanup \\held delete=0", "CloseFile \\held"));
}

// ---- Listing and volume -----------------------------------------------------

std::vector<std::string> ReadNames(DIR* a_pDir) {
  std::vector<std::string> names;
  while (struct dirent* pEntry = ::readdir(a_pDir)) names.push_back(pEntry->d_name);
  return names;
}

TEST_F(BridgeTest, ReaddirListsOncePerPassAndAddsDotEntries) {
  AddTestDir("\\list");
  std::set<std::string> expected = {".", "..", "a b", "č", "日本", "😀"};
  AddTestFile("\\list\\a b", "abc");
  AddTestFile("\\list\\č", "");
  AddTestDir("\\list\\日本");
  AddTestFile("\\list\\😀", "");
  // Enough entries for several readdir requests of the kernel.
  for (int i = 0; i < 300; ++i) {
    std::string szName = "entry-with-a-rather-long-name-" + std::to_string(i);
    AddTestFile("\\list\\" + szName, "");
    expected.insert(szName);
  }
  // A name with '/' cannot be listed; the kernel would fail the whole
  // listing with it.
  AddTestFile("\\list\\bad/name", "");

  DIR* pDir = ::opendir(At("/list").c_str());
  ASSERT_NE(pDir, nullptr);
  std::vector<std::string> names = ReadNames(pDir);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size());
  EXPECT_EQ(CountCalls("FindFiles \\list"), 1);
  ::rewinddir(pDir);
  EXPECT_EQ(ReadNames(pDir).size(), expected.size());
  EXPECT_EQ(CountCalls("FindFiles \\list"), 2);
  ::closedir(pDir);
  EXPECT_THAT(WaitForSession("OpenDirectory \\list").calls,
              ElementsAre("OpenDirectory \\list dir=1", "FindFiles \\list", "FindFiles \\list",
                          "Cleanup \\list delete=0", "CloseFile \\list"));

  struct stat st;
  ASSERT_EQ(::stat(At("/list/a b").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(::stat(At("/list/日本").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // (readdir(3) would take ENOENT for the end of the listing.)
  FailTestOperation("FindFiles", "\\list", -ERROR_ACCESS_DENIED);
  pDir = ::opendir(At("/list").c_str());
  ASSERT_NE(pDir, nullptr);
  errno = 0;
  EXPECT_EQ(::readdir(pDir), nullptr);
  EXPECT_EQ(errno, EACCES);
  ::closedir(pDir);
}

TEST_F(BridgeTest, StatfsReportsTheVolumeInBlocksOf4096) {
  struct statvfs st;
  ASSERT_EQ(::statvfs(m_pDrive->MountPoint().c_str(), &st), 0);
  EXPECT_EQ(st.f_bsize, 4096u);
  EXPECT_EQ(st.f_frsize, 4096u);
  EXPECT_EQ(st.f_blocks, (10ULL * 1024 * 1024 * 1024 + 100) / 4096);
  EXPECT_EQ(st.f_bfree, (5ULL * 1024 * 1024 * 1024 + 4095) / 4096);
  EXPECT_EQ(st.f_bavail, (4ULL * 1024 * 1024 * 1024 + 5000) / 4096);
  EXPECT_EQ(st.f_namemax, 200u);
  EXPECT_EQ(CountCalls("GetDiskFreeSpace"), 1);
  EXPECT_EQ(CountCalls("GetVolumeInformation"), 1);
}

// ---- Errors -----------------------------------------------------------------

TEST_F(BridgeTest, OperationResultsBecomeTheErrnoTheApplicationSees) {
  struct Case {
    int nResult;
    int nErrno;
  } cases[] = {
      {-2, ENOENT},  {-3, ENOENT},    {-5, EACCES},        {-32, EBUSY},   {-33, EBUSY},
      {-80, EEXIST}, {-183, EEXIST},  {-112, ENOSPC},      {-123, EINVAL}, {-145, ENOTEMPTY},
      {-223, EFBIG}, {-267, ENOTDIR}, {-12002, ETIMEDOUT}, {-1, EIO},      {-6, EIO},
      {-13, EIO},    {-12029, EIO},   {-12015, EIO},       {-87, EIO},     {-100000, EIO},
  };
  int nIndex = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nResult);
    std::string szName = std::string("e") + std::to_string(nIndex++);
    FailTestOperation("CreateFile", "\\" + szName, c.nResult);
    struct stat st;
    EXPECT_NE(::stat(At(szName).c_str(), &st), 0);
    EXPECT_EQ(errno, c.nErrno);
  }
}

TEST_F(BridgeTest, FailuresReachTheCallThatCausedThem) {
  AddTestFile("\\f", "content");
  AddTestDir("\\d");
  FailTestOperation("ReadFile", "\\f", -ERROR_INTERNET_TIMEOUT);
  FailTestOperation("WriteFile", "\\f", -ERROR_DISK_FULL);
  FailTestOperation("FlushFileBuffers", "\\f", -ERROR_DISK_FULL);
  FailTestOperation("CreateDirectory", "\\d\\new", -ERROR_ALREADY_EXISTS);
  FailTestOperation("MoveFile", "\\f", -ERROR_ACCESS_DENIED);
  FailTestOperation("Cleanup", "\\d", -ERROR_SHARING_VIOLATION);
  FailTestOperation("GetDiskFreeSpace", "", -ERROR_INTERNET_TIMEOUT);

  int nFd = ::open(At("/f").c_str(), O_RDWR);
  ASSERT_GE(nFd, 0);
  char buffer[16];
  EXPECT_EQ(::pread(nFd, buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(::pwrite(nFd, "x", 1, 0), -1);
  EXPECT_EQ(errno, ENOSPC);
  // close(2) reports what the flush of the open reports.
  EXPECT_EQ(::close(nFd), -1);
  EXPECT_EQ(errno, ENOSPC);

  EXPECT_NE(::mkdir(At("/d/new").c_str(), 0755), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_NE(::rename(At("/f").c_str(), At("/g").c_str()), 0);
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(::rmdir(At("/d").c_str()), 0);
  EXPECT_EQ(errno, EBUSY);
  struct statvfs sv;
  EXPECT_NE(::statvfs(m_pDrive->MountPoint().c_str(), &sv), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  // Truncation by path sends the length when the open is closed, so a
  // failed close fails the truncation.
  AddTestFile("\\t", "0123");
  FailTestOperation("Cleanup", "\\t", -ERROR_DISK_FULL);
  EXPECT_NE(::truncate(At("/t").c_str(), 1), 0);
  EXPECT_EQ(errno, ENOSPC);
}

// ---- Life of the mount ------------------------------------------------------

std::string MountInfoLineOf(const std::string& a_szMountPoint) {
  std::string szText = ReadFileText("/proc/self/mountinfo");
  size_t nStart = 0;
  while (nStart < szText.size()) {
    size_t nEnd = szText.find('\n', nStart);
    std::string szLine = szText.substr(nStart, nEnd - nStart);
    std::string szMountPoint;
    if (ParseMountInfoLine(szLine, &szMountPoint) && szMountPoint == a_szMountPoint) return szLine;
    if (nEnd == std::string::npos) break;
    nStart = nEnd + 1;
  }
  return "";
}

TEST(DokanMainTest, MountsUnmountsAndRefusesWhatCannotBeMounted) {
  ResetTestDrive();
  // The options start-up gives with DEBUG_MODE 1 (42 + debug output);
  // upper case names the same drive as lower case.
  MountedDrive drive(
      u'U', 0,
      DOKAN_OPTION_KEEP_ALIVE | DOKAN_OPTION_REMOVABLE | DOKAN_OPTION_STDERR | DOKAN_OPTION_DEBUG);
  ASSERT_TRUE(drive.IsUp());
  EXPECT_EQ(drive.MountPoint(), drive.Root() + "/u");
  EXPECT_THAT(MountInfoLineOf(drive.MountPoint()),
              ::testing::HasSubstr(" - fuse.vesmo hostvolume "));
  std::vector<char> free = FreeDriveLetters();
  EXPECT_EQ(std::count(free.begin(), free.end(), 'u'), 0);
  EXPECT_EQ(std::count(free.begin(), free.end(), 'v'), 1);

  // A second mount of the same letter is refused at once.
  DOKAN_OPTIONS options;
  options.DriveLetter = u'u';
  DOKAN_OPERATIONS operations = TestOperations();
  EXPECT_EQ(DokanMain(&options, &operations), DOKAN_MOUNT_ERROR);
  // So is a mount point that is not a folder, and a letter outside a-z.
  WriteFileText(drive.Root() + "/x", "a file");
  options.DriveLetter = u'x';
  EXPECT_EQ(DokanMain(&options, &operations), DOKAN_MOUNT_ERROR);
  for (WCHAR cLetter : {u'1', u'@', u'\0', u'č'}) {
    options.DriveLetter = cLetter;
    EXPECT_EQ(DokanMain(&options, &operations), DOKAN_DRIVE_LETTER_ERROR);
  }

  // fusermount3 -u ends DokanMain with 0 after the drive's Unmount.
  ASSERT_TRUE(drive.UnmountWithHelper());
  EXPECT_EQ(drive.WaitForEnd(), DOKAN_SUCCESS);
  EXPECT_EQ(TestUnmountCalls(), 1);
  EXPECT_FALSE(IsMountPoint(drive.MountPoint()));
}

TEST(DokanMainTest, SignalsUnmountCleanly) {
  ResetTestDrive();
  // SIGINT also with a plain mount (no auto_unmount helper).
  for (auto [nSignal, nOptions] :
       {std::pair{SIGTERM, DOKAN_OPTION_KEEP_ALIVE}, std::pair{SIGINT, 0u}}) {
    SCOPED_TRACE(nSignal);
    MountedDrive drive(u'u', 0, nOptions);
    ASSERT_TRUE(drive.IsUp());
    ASSERT_EQ(::pthread_kill(drive.Thread(), nSignal), 0);
    EXPECT_EQ(drive.WaitForEnd(), DOKAN_SUCCESS);
    EXPECT_FALSE(IsMountPoint(drive.MountPoint()));
  }
}

// The daemon's CreateDirectory leaves a marker in its working folder.
int MarkWorkingFolder(const char* a_szPath, DokanFileInfo*) {
  WriteFileText("marker", "here");
  AddTestDir(a_szPath);
  return 0;
}

TEST(DokanMainTest, HiddenConsoleDetachesAndKeepsTheWorkingFolder) {
  ResetTestDrive();
  TempDir root, work;
  std::string szMountPoint = root.Path() + "/k";
  pid_t nChild = ::fork();
  if (nChild == 0) {
    // The child mounts and detaches: its own process ends once the mount
    // is up, and a daemon serves the drive.
    if (::chdir(work.Path().c_str()) != 0) ::_exit(20);
    ::setenv("HOSTVOLUME_MOUNT_ROOT", root.Path().c_str(), 1);
    SetConsoleHidden(true);
    DOKAN_OPTIONS options;
    options.DriveLetter = u'k';
    options.Options = DOKAN_OPTION_KEEP_ALIVE;
    DOKAN_OPERATIONS operations = TestOperations();
    operations.CreateDirectory = &MarkWorkingFolder;
    ::_exit(10 - DokanMain(&options, &operations));
  }
  ASSERT_GT(nChild, 0);
  int nStatus = 0;
  ASSERT_EQ(::waitpid(nChild, &nStatus, 0), nChild);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
  ASSERT_TRUE(IsMountPoint(szMountPoint));
  EXPECT_EQ(::mkdir((szMountPoint + "/x").c_str(), 0755), 0);
  EXPECT_EQ(ReadFileText(work.Sub("marker")), "here");
  EXPECT_EQ(RunProcess({"/usr/bin/fusermount3", "-u", szMountPoint}).nExitCode, 0);
  if (IsMountPoint(szMountPoint)) RunProcess({"/usr/bin/fusermount3", "-u", "-z", szMountPoint});
}

TEST(DokanMainTest, ThreadCountBoundsTheOperationsRunningAtOnce) {
  ResetTestDrive();
  MountedDrive drive(u'u', 2);
  ASSERT_TRUE(drive.IsUp());
  // One file per folder: the kernel looks up new names of one folder one at
  // a time, while lookups in different folders run in parallel.
  for (int i = 0; i < 8; ++i) {
    AddTestDir("\\d" + std::to_string(i));
    AddTestFile("\\d" + std::to_string(i) + "\\f", "");
    struct stat st;
    ASSERT_EQ(::stat(drive.Path("/d" + std::to_string(i)).c_str(), &st), 0);
  }
  SetTestInfoDelay(150);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      struct stat st;
      EXPECT_EQ(::stat(drive.Path("/d" + std::to_string(i) + "/f").c_str(), &st), 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(MaxConcurrentOperations(), 2);
}

// ---- Helpers without a mount ---------------------------------------------------

TEST(BridgeHelpersTest, Utf16NamesBecomeUtf8) {
  struct Case {
    std::u16string szName;
    size_t nMax;
    std::string szExpected;
  } cases[] = {
      {u"plain", 260, "plain"},
      {u"čšř 日本", 260, "čšř 日本"},
      {u"\U0001F600", 260, "\U0001F600"},
      {std::u16string(1, char16_t(0xD800)) + u"x", 260, "\xEF\xBF\xBDx"},  // lone high surrogate
      {std::u16string(1, char16_t(0xDC00)), 260, "\xEF\xBF\xBD"},          // lone low surrogate
      {u"abcdef", 3, "abc"},  // no terminator within the bound
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16NameToUtf8(c.szName.c_str(), c.nMax), c.szExpected);
  }
}

TEST(BridgeHelpersTest, KernelPathsBecomeDrivePaths) {
  struct Case {
    const char* szKernel;
    int nResult;
    const char* szDrive;
  } cases[] = {
      {"/", 0, "\\"},
      {"/a", 0, "\\a"},
      {"/a b/č/日本", 0, "\\a b\\č\\日本"},
      {"/a\\b", -EINVAL, ""},
      {"/\xC3", -EINVAL, ""},              // cut sequence
      {"/\xC0\xAF", -EINVAL, ""},          // overlong '/'
      {"/\xED\xA0\x80", -EINVAL, ""},      // surrogate
      {"/\xF4\x90\x80\x80", -EINVAL, ""},  // past U+10FFFF
      {"relative", -EINVAL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szKernel);
    std::string szDrive;
    EXPECT_EQ(DrivePathFromKernel(c.szKernel, &szDrive), c.nResult);
    if (c.nResult == 0) {
      EXPECT_EQ(szDrive, c.szDrive);
    }
  }
}

}  // namespace
