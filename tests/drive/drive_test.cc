// The drive operations called directly, as the bridge calls them, against a
// trial server in this process: the decision table of CreateFile, the
// lifetimes of the caches and the disk information, and what an
// enumeration hands the kernel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "cache/name_cache.h"
#include "cache/optimized_rw.h"
#include "drive/drive_ops.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "startup/diag.h"
#include "startup/settings.h"
#include "tests/support/canned_server.h"
#include "tests/support/live_server.h"
#include "transport/encodings.h"
#include "transport/vesmo_session.h"

namespace fs = std::filesystem;

namespace {

// Fake clock, in seconds, that the fixture installs as the platform time. Tests move it forward by
// exact amounts to step just inside or just past a cache lifetime.
std::atomic<int64_t> g_nNow{1000000};

// Each test logs in to a live trial server and records the process user name. The temp path goes
// into a per-test folder and the platform clock reads g_nNow. TearDown restores the real clock and
// frees the global file-name, listing and disk-info caches, so no cached answer reaches the next
// test.
class Drive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(live.Login(), 0);
    ASSERT_TRUE(GetProcessUserName(&szStartUserName));
    g_Settings.TEMP_FILE_PATH = temp.Path();
    SetPlatformTimeForTest([] { return g_nNow.load(); });
  }
  void TearDown() override {
    SetPlatformTimeForTest(nullptr);
    OptimizedRW_FreeFileNames();
    OptimizedRW_FreeListDirs();
    FreeDiskInfo();
  }
  // Closes an open as the bridge does at release.
  void Release(const char* a_szPath, DokanFileInfo* a_pInfo) {
    // Cleanup comes before CloseFile, and both must succeed for every open that CreateFile
    // granted.
    EXPECT_EQ(Cleanup(a_szPath, a_pInfo), 0);
    EXPECT_EQ(CloseFile(a_szPath, a_pInfo), 0);
  }
  LiveServer live;
  TempDir temp;
};

TEST_F(Drive, CreateFileDecidesByDispositionAccessAndExistence) {
  // One row is one CreateFile call. nMode is the access mode that the open-file table must hold
  // for the returned handle, and szContent is the server file's text after the release.
  struct Case {
    const char* szName;
    DWORD dwDisposition;
    DWORD dwAccess;
    bool bExists;
    int nResult;
    uint32_t nMode;          // access mode registered; 0 = no server open
    const char* szContent;   // the server's file afterwards; nullptr = none
  } const cases[] = {
      {"read existing", OPEN_EXISTING, FILE_READ_DATA, true, 0, kAccessRead, "old"},
      {"read missing", OPEN_EXISTING, FILE_READ_DATA, false, -2, 0, nullptr},
      {"attributes only", OPEN_EXISTING, FILE_READ_ATTRIBUTES, true, 0, 0, "old"},
      {"delete only", OPEN_EXISTING, DELETE, true, 0, kAccessReadWrite, "old"},
      {"write existing", OPEN_EXISTING, FILE_WRITE_DATA, true, 0, kAccessReadWrite, "old"},
      {"generic read", OPEN_EXISTING, GENERIC_READ, true, 0, kAccessReadWrite, "old"},
      // An existing file opened write-only keeps its content.
      {"always, write, existing", OPEN_ALWAYS, FILE_WRITE_DATA, true, 0, kAccessReadWrite, "old"},
      {"always, write, missing", OPEN_ALWAYS, FILE_WRITE_DATA, false, 0, kAccessWrite, ""},
      {"always, read, missing", OPEN_ALWAYS, FILE_READ_DATA, false, 0, kAccessReadWrite, ""},
      {"create, write", CREATE_ALWAYS, FILE_WRITE_DATA, true, 0, kAccessWrite, ""},
      {"create, read and write", CREATE_ALWAYS, FILE_READ_DATA | FILE_WRITE_DATA, true, 0,
       kAccessReadWrite, ""},
      {"new, read and write, existing", CREATE_NEW, FILE_READ_DATA | FILE_WRITE_DATA, true, -80, 0,
       "old"},
      {"new, write, existing", CREATE_NEW, FILE_WRITE_DATA, true, -80, 0, "old"},
      {"new, read and write, missing", CREATE_NEW, FILE_READ_DATA | FILE_WRITE_DATA, false, 0,
       kAccessReadWrite, ""},
      {"truncate existing", TRUNCATE_EXISTING, FILE_WRITE_DATA, true, -1, 0, "old"},
  };
  // Each row gets its own name (case0.txt, case1.txt, ...), so no row sees a file or a cached name
  // left by an earlier row.
  int nCase = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    std::string szName = "case" + std::to_string(nCase++) + ".txt";
    std::string szPath = "\\" + szName;
    // Existing files start as "old", so the content check shows whether the open kept the data or
    // emptied it.
    if (c.bExists) WriteFileText(live.RootFile(szName), "old");
    DokanFileInfo info;
    EXPECT_EQ(CreateFile(szPath.c_str(), c.dwAccess, FILE_SHARE_READ, c.dwDisposition, 0, &info),
              c.nResult);
    // The handle comes back in Context. Rows with nMode 0 that succeed, such as "attributes only",
    // must get RESERVED_FILE_HANDLE, meaning no server open was made.
    uint32_t nHandle = static_cast<uint32_t>(info.Context);
    if (c.nMode != 0) {
      OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(nHandle);
      ASSERT_TRUE(pFile);
      EXPECT_EQ(pFile->nAccessMode, c.nMode);
    } else if (c.nResult == 0) {
      EXPECT_EQ(nHandle, RESERVED_FILE_HANDLE);
    }
    // Only granted opens are released. The content is checked after the release, so whatever the
    // open and close did to the server file is included; "create, write" leaves an empty file.
    if (c.nResult == 0) Release(szPath.c_str(), &info);
    // A failed "read missing" must not leave a file behind.
    if (c.szContent == nullptr) {
      EXPECT_FALSE(fs::exists(live.RootFile(szName)));
    } else {
      EXPECT_EQ(ReadFileText(live.RootFile(szName)), c.szContent);
    }
  }
}

// The root and an existing folder are accepted even with CREATE_NEW. Both come back marked as
// directories, with the reserved handle.
TEST_F(Drive, DirectoriesAndTheRootGetTheFictitiousHandle) {
  fs::create_directories(live.RootFile("dir"));
  for (const char* szPath : {"\\", "\\dir"}) {
    DokanFileInfo info;
    EXPECT_EQ(CreateFile(szPath, FILE_READ_DATA, 0, CREATE_NEW, 0, &info), 0) << szPath;
    EXPECT_EQ(info.Context, RESERVED_FILE_HANDLE);
    EXPECT_EQ(info.IsDirectory, 1);
    Release(szPath, &info);
  }
  DokanFileInfo info;
  WriteFileText(live.RootFile("file"), "x");
  // Opening a plain file as a directory is refused with -267.
  EXPECT_EQ(OpenDirectory("\\file", &info), -267);
}

TEST_F(Drive, NamesAndListingsLiveForTheirLifetime) {
  WriteFileText(live.RootFile("a.txt"), "a");
  // Each call uses a fresh DokanFileInfo, so only the global caches can carry an answer between
  // calls.
  auto stat = [](const char* a_szPath) {
    DokanFileInfo info;
    BY_HANDLE_FILE_INFORMATION data;
    return GetFileInformation(a_szPath, &data, &info);
  };
  // The name is cached at 1000000 and is still served at 1000010 with a single getinfo. At 1000011
  // it is fetched again, so an entry lives 10 s inclusive.
  live.ClearLog();
  EXPECT_EQ(stat("\\a.txt"), 0);
  g_nNow += 10;  // still valid at creation + 10 s
  EXPECT_EQ(stat("\\a.txt"), 0);
  EXPECT_EQ(live.Count("getinfo"), 1);
  g_nNow += 1;  // stale from the next second on
  EXPECT_EQ(stat("\\a.txt"), 0);
  EXPECT_EQ(live.Count("getinfo"), 2);

  // Negative answers are cached too; a fresh, fully entered listing of the
  // parent answers for names it does not hold.
  EXPECT_EQ(stat("\\none.txt"), -2);
  // The second lookup of the missing name comes from the negative cache; only the first added a
  // getinfo, making 3.
  EXPECT_EQ(stat("\\none.txt"), -2);
  EXPECT_EQ(live.Count("getinfo"), 3);
  // The fill callback drops every entry; only the listing's effect on the caches matters here.
  auto fill = [](WIN32_FIND_DATAW*, DokanFileInfo*) { return 0; };
  DokanFileInfo dirInfo;
  dirInfo.IsDirectory = 1;
  // After the root is listed, a name absent from the listing and a name present in it are both
  // answered without any request, so the log stays empty.
  ASSERT_EQ(FindFiles("\\", fill, &dirInfo), 0);
  live.ClearLog();
  EXPECT_EQ(stat("\\other.txt"), -2);
  EXPECT_EQ(stat("\\a.txt"), 0);
  EXPECT_TRUE(live.Log().empty());
}

TEST_F(Drive, DiskInformationIsFetchedAtMostOnceAMinute) {
  uint64_t nFree = 0, nTotal = 0, nTotalFree = 0;
  DokanFileInfo info;
  live.ClearLog();
  // Disk information fetched at t is reused at t+60 and fetched again at t+61, so it lives 60 s
  // inclusive.
  ASSERT_EQ(GetDiskFreeSpace(&nFree, &nTotal, &nTotalFree, &info), 0);
  EXPECT_GT(nTotal, 0u);
  g_nNow += 60;
  ASSERT_EQ(GetDiskFreeSpace(&nFree, &nTotal, &nTotalFree, &info), 0);
  EXPECT_EQ(live.Count("diskinfo"), 1);
  g_nNow += 1;
  ASSERT_EQ(GetDiskFreeSpace(&nFree, &nTotal, &nTotalFree, &info), 0);
  EXPECT_EQ(live.Count("diskinfo"), 2);

  // The volume name, once fetched, serves every later volume query.
  WCHAR szName[32] = {};
  WCHAR szFs[16] = {};
  DWORD nSerial = 0, nMaxLength = 0, nFlags = 0;
  // An hour later the volume query still makes no diskinfo request, because the volume name
  // fetched earlier is reused.
  g_nNow += 3600;
  ASSERT_EQ(GetVolumeInformation(szName, 32, &nSerial, &nMaxLength, &nFlags, szFs, 16, &info), 0);
  EXPECT_EQ(live.Count("diskinfo"), 2);
  EXPECT_EQ(std::u16string(szName), u"Vesmo");
  EXPECT_EQ(std::u16string(szFs), u"dokan");
  EXPECT_EQ(nSerial, 0x19831116u);
  EXPECT_EQ(nMaxLength, 255u);
  EXPECT_EQ(nFlags, 0x107u);
}

// Names the kernel cannot take are left out of an enumeration; the others
// reach the fill function with their attributes and sizes.
TEST(DriveListing, NamesLinuxCannotPresentAreLeftOut) {
  // 300 characters, longer than a name the kernel takes.
  std::string szLong(300, 'n');
  // A canned listing with two files that are presentable, one too-long name, and one name
  // containing a backslash. The drive's own paths use a backslash as separator.
  CannedServer server(CannedOkAnswer(
      "D1\n"
      "1\tok.txt\tS\t10\t2010-05-01 08:30:00\t2010-05-01 08:30:00\t-a--\n"
      "2\t" + szLong + "\tS\t1\t2010-05-01 08:30:00\t2010-05-01 08:30:00\t-a--\n"
      "3\tback\\slash\tS\t1\t2010-05-01 08:30:00\t2010-05-01 08:30:00\t-a--\n"
      "4\tsub\tF\t0\t2010-05-01 08:30:00\t2010-05-01 08:30:00\t----\n"));
  // This test has no fixture, so it points the session at the canned server, publishes the address
  // and records the user name itself.
  g_VesmoSession.szServer = "127.0.0.1:" + std::to_string(server.Port());
  g_VesmoSession.bIsHttps = 0;
  PublishServerAddress();
  ASSERT_TRUE(GetProcessUserName(&szStartUserName));
  // The fill function is a lambda without captures, so it can only reach a static set. The set is
  // cleared in case the test runs again in the same process.
  static std::set<std::u16string> s_names;
  s_names.clear();
  auto fill = [](WIN32_FIND_DATAW* a_pData, DokanFileInfo*) {
    s_names.insert(a_pData->cFileName);
    if (std::u16string(a_pData->cFileName) == u"ok.txt") {
      EXPECT_EQ(a_pData->nFileSizeLow, 10u);
      // A file row with flags "-a--" must map to the archive attribute alone.
      EXPECT_EQ(a_pData->dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    }
    return 0;
  };
  DokanFileInfo info;
  info.IsDirectory = 1;
  ASSERT_EQ(FindFiles("\\", fill, &info), 0);
  // Only ok.txt and the folder sub reach the fill function.
  EXPECT_EQ(s_names, (std::set<std::u16string>{u"ok.txt", u"sub"}));
  // There is no TearDown here, so the caches filled by the listing are freed by hand.
  OptimizedRW_FreeFileNames();
  OptimizedRW_FreeListDirs();
}

}  // namespace
