// The file system's operations against an in-memory server: which server
// open each combination of flags sends, what a stat costs, how failures of
// the write-back reach flush and release and what the end of the run keeps.
// And two mounts of two trial servers side by side in one process.
#include "fs/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/env.h"
#include "fs/mount.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_remote.h"
#include "tests/support/live_server.h"
#include "tests/support/test_support.h"

namespace {

const hv::Status kServerFailure(hv::ErrorKind::kHttpStatus, 500);

class FileSystemTest : public ::testing::Test {
 protected:
  hv::Settings settings() const {
    hv::Settings s;
    s.temp_folder = temp.Path();
    s.data_folder = data.Path();
    s.tune_read_blocks = s.tune_write_blocks = false;
    return s;
  }
  // The server commands since the last clear, "open:<mode>" for opens.
  std::vector<std::string> commands() {
    std::vector<std::string> result;
    for (const FakeRemote::Call& call : remote.calls()) {
      result.push_back(call.command == "open" ? "open:" + call.mode : call.command);
    }
    return result;
  }

  // The names readdir hands out for a folder, sorted.
  std::vector<std::string> names(const std::string& folder) {
    std::unique_ptr<hv::FileHandle> handle;
    std::vector<std::string> result;
    if (!fs.opendir(folder, &handle).ok()) return {"<opendir failed>"};
    if (!fs.read_dir(*handle, true, [&](const std::vector<hv::DirEntry>& entries) {
              for (const hv::DirEntry& entry : entries) result.push_back(entry.name);
            }).ok()) {
      return {"<readdir failed>"};
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  TempDir temp;
  TempDir data;
  FakeRemote remote;
  FakeClock clock;
  hv::Log log;
  hv::FileSystem fs{remote, settings(), clock, log, 1000, 1000};
};

// open(2) and creat(2) flags against an existing or a missing file: the
// server open they choose, and what becomes of the file's content.
TEST_F(FileSystemTest, FlagsChooseTheServerOpen) {
  struct Case {
    const char* name;
    bool create;  // create (O_CREAT) rather than open
    int flags;
    bool exists;
    hv::ErrorKind result;
    std::vector<std::string> commands;  // after the look-up
    const char* content;                // the server's file afterwards; nullptr: none
  } const cases[] = {
      {"read existing", false, O_RDONLY, true, hv::ErrorKind::kOk, {"open:read"}, "old"},
      {"read missing", false, O_RDONLY, false, hv::ErrorKind::kNotFound, {}, nullptr},
      {"write existing", false, O_WRONLY, true, hv::ErrorKind::kOk, {"open:readwrite"}, "old"},
      {"read-write existing", false, O_RDWR, true, hv::ErrorKind::kOk, {"open:readwrite"}, "old"},
      {"truncate write-only", false, O_WRONLY | O_TRUNC, true, hv::ErrorKind::kOk,
       {"open:write"}, ""},
      {"truncate read-write", false, O_RDWR | O_TRUNC, true, hv::ErrorKind::kOk,
       {"delete", "open:readwrite"}, ""},
      // An existing file opened write-only by creat keeps its content.
      {"create write-only existing", true, O_WRONLY, true, hv::ErrorKind::kOk,
       {"open:readwrite"}, "old"},
      {"create write-only missing", true, O_WRONLY, false, hv::ErrorKind::kOk, {"open:write"}, ""},
      {"create read-only missing", true, O_RDONLY, false, hv::ErrorKind::kOk,
       {"open:readwrite"}, ""},
      {"create read-only existing", true, O_RDONLY, true, hv::ErrorKind::kOk, {"open:read"}, "old"},
      {"create truncating", true, O_WRONLY | O_TRUNC, true, hv::ErrorKind::kOk, {"open:write"}, ""},
      {"create exclusive missing", true, O_RDWR | O_EXCL, false, hv::ErrorKind::kOk,
       {"open:readwrite"}, ""},
      // O_EXCL on an existing file: decided from the look-up, or by the
      // server's refusal of a new file for writing.
      {"create exclusive existing", true, O_RDWR | O_EXCL, true, hv::ErrorKind::kExists, {}, "old"},
      {"create exclusive write-only existing", true, O_WRONLY | O_EXCL, true,
       hv::ErrorKind::kExists, {"open:new"}, "old"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/case" + std::to_string(index++);
    if (c.exists) remote.add_file(path, "old");
    struct stat st;
    (void)fs.getattr(path, &st);  // the look-up the kernel makes first
    remote.clear_calls();
    std::unique_ptr<hv::FileHandle> handle;
    hv::Status status = c.create ? fs.create(path, c.flags, &handle) : fs.open(path, c.flags, &handle);
    EXPECT_EQ(status.kind(), c.result) << status.describe();
    EXPECT_EQ(commands(), c.commands);
    if (status.ok()) {
      EXPECT_TRUE(fs.release(*handle).ok());
    }
    if (c.content == nullptr) {
      EXPECT_FALSE(remote.exists(path));
    } else {
      EXPECT_EQ(remote.content(path), c.content);
    }
  }
}

// What the kernel asks most: the attributes of names a listing showed, and
// of names it lacks, cost no request; an open file shows its size with the
// writes not yet sent.
TEST_F(FileSystemTest, StatOfKnownNamesAsksNothing) {
  remote.add_folder("/d");
  remote.add_file("/d/a", "12345");
  std::unique_ptr<hv::FileHandle> folder;
  ASSERT_TRUE(fs.opendir("/d", &folder).ok());
  std::vector<std::string> names;
  ASSERT_TRUE(fs.read_dir(*folder, true, [&](const std::vector<hv::DirEntry>& entries) {
                  for (const hv::DirEntry& entry : entries) names.push_back(entry.name);
                }).ok());
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  remote.clear_calls();

  struct stat st;
  ASSERT_TRUE(fs.getattr("/d/a", &st).ok());
  EXPECT_EQ(st.st_size, 5);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(fs.getattr("/d/missing", &st).is(hv::ErrorKind::kNotFound));
  const int64_t mounted = clock.now();
  clock.advance(1);
  ASSERT_TRUE(fs.getattr("/", &st).ok());
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mtim.tv_sec, mounted);  // the server has no time for its root
  EXPECT_EQ(remote.calls().size(), 0u);

  std::unique_ptr<hv::FileHandle> file;
  ASSERT_TRUE(fs.open("/d/a", O_WRONLY, &file).ok());
  size_t count = 0;
  ASSERT_TRUE(fs.write(*file, 5, 3, "678", &count).ok());
  EXPECT_EQ(remote.count("write"), 0);
  ASSERT_TRUE(fs.getattr("/d/a", &st).ok());
  EXPECT_EQ(st.st_size, 8);
  ASSERT_TRUE(fs.getattr(*file, &st).ok());
  EXPECT_EQ(st.st_size, 8);
  EXPECT_TRUE(fs.release(*file).ok());
  EXPECT_EQ(remote.content("/d/a"), "12345678");
}

// A write-back the server refuses fails flush (fsync, close) and release,
// never reports success; the end of the run tries once more and keeps a
// local copy when the server still refuses.
TEST_F(FileSystemTest, AFailedWriteBackReachesFlushReleaseAndTheEndOfTheRun) {
  std::unique_ptr<hv::FileHandle> file;
  ASSERT_TRUE(fs.create("/w.txt", O_WRONLY | O_TRUNC, &file).ok());
  size_t count = 0;
  ASSERT_TRUE(fs.write(*file, 0, 5, "small", &count).ok());
  remote.fail("write", kServerFailure, 100);
  EXPECT_EQ(fs.flush(*file), kServerFailure);
  EXPECT_EQ(fs.flush(*file), kServerFailure);
  EXPECT_EQ(fs.release(*file), kServerFailure);
  EXPECT_EQ(remote.count("close"), 0);
  EXPECT_EQ(remote.content("/w.txt"), "");

  std::vector<hv::UnsentFile> unsent = fs.close_all();
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(unsent[0].path, "/w.txt");
  ASSERT_FALSE(unsent[0].saved_copy.empty());
  EXPECT_EQ(ReadFileText(unsent[0].saved_copy), "small");
  EXPECT_EQ(std::filesystem::path(unsent[0].saved_copy).parent_path(), data.Sub("recovery"));
  EXPECT_EQ(remote.count("close"), 1);
}

// After its own changes the mount updates what it knows instead of
// forgetting it: listings go on proving absence and nothing is asked twice.
TEST_F(FileSystemTest, TheMountsOwnChangesUpdateTheCache) {
  remote.add_folder("/d");
  remote.add_file("/d/a", "x");
  remote.add_file("/d/b", "y");
  ASSERT_EQ(names("/d"), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(names("/"), (std::vector<std::string>{"d"}));
  remote.clear_calls();

  struct stat st;
  ASSERT_TRUE(fs.unlink("/d/a").ok());
  EXPECT_TRUE(fs.getattr("/d/a", &st).is(hv::ErrorKind::kNotFound));
  ASSERT_TRUE(fs.rename("/d/b", "/d/c", true).ok());
  EXPECT_TRUE(fs.getattr("/d/b", &st).is(hv::ErrorKind::kNotFound));
  ASSERT_TRUE(fs.getattr("/d/c", &st).ok());
  EXPECT_EQ(st.st_size, 1);

  // A new file, its one write block sent while writing, before the flush.
  std::unique_ptr<hv::FileHandle> file;
  ASSERT_TRUE(fs.create("/d/n", O_WRONLY | O_TRUNC, &file).ok());
  const std::string block(65536, 'n');
  size_t count = 0;
  for (size_t at = 0; at < block.size(); at += 4096) {
    ASSERT_TRUE(fs.write(*file, at, 4096, block.data() + at, &count).ok());
  }
  ASSERT_TRUE(fs.flush(*file).ok());
  ASSERT_TRUE(fs.release(*file).ok());
  ASSERT_TRUE(fs.getattr("/d/n", &st).ok());
  EXPECT_EQ(st.st_size, 65536);

  ASSERT_TRUE(fs.mkdir("/e").ok());
  ASSERT_TRUE(fs.getattr("/e", &st).ok());
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(names("/e").empty());
  EXPECT_TRUE(fs.getattr("/e/x", &st).is(hv::ErrorKind::kNotFound));
  EXPECT_TRUE(fs.unlink("/e").is(hv::ErrorKind::kIsDirectory));

  EXPECT_EQ(names("/d"), (std::vector<std::string>{"c", "n"}));
  EXPECT_EQ(names("/"), (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(commands(), (std::vector<std::string>{"delete", "move", "open:write", "write",
                                                  "close", "mkdir"}));
  EXPECT_TRUE(fs.rmdir("/e").ok());
  EXPECT_TRUE(fs.getattr("/e", &st).is(hv::ErrorKind::kNotFound));
  EXPECT_EQ(names("/"), (std::vector<std::string>{"d"}));
}

// Write-backs that end after a deletion of their file do not bring its name
// back, and an open that another open of the file may have changed asks
// the server for the size before its first write.
TEST_F(FileSystemTest, OtherOpensAndDeletionsAreNotOverruled) {
  remote.add_file("/f", "");
  ASSERT_EQ(names("/"), std::vector<std::string>{"f"});
  std::unique_ptr<hv::FileHandle> first, second;
  ASSERT_TRUE(fs.open("/f", O_RDWR, &first).ok());
  ASSERT_TRUE(fs.open("/f", O_RDWR, &second).ok());
  size_t count = 0;
  ASSERT_TRUE(fs.write(*second, 0, 8, "12345678", &count).ok());
  ASSERT_TRUE(fs.release(*second).ok());
  // The first open found the file empty, but it is not any more: writing
  // around the other's bytes must not send zeros over them.
  ASSERT_TRUE(fs.write(*first, 8, 1, "9", &count).ok());
  ASSERT_TRUE(fs.write(*first, 0, 1, "0", &count).ok());
  ASSERT_TRUE(fs.flush(*first).ok());
  EXPECT_EQ(remote.content("/f"), "023456789");

  ASSERT_TRUE(fs.release(*first).ok());

  // An older open released after a newer one told its change does not
  // bring back the older size.
  std::unique_ptr<hv::FileHandle> older, newer;
  ASSERT_TRUE(fs.create("/g", O_WRONLY | O_TRUNC, &older).ok());
  ASSERT_TRUE(fs.write(*older, 0, 3, "abc", &count).ok());
  ASSERT_TRUE(fs.flush(*older).ok());
  ASSERT_TRUE(fs.open("/g", O_WRONLY, &newer).ok());
  ASSERT_TRUE(fs.write(*newer, 3, 3, "def", &count).ok());
  ASSERT_TRUE(fs.flush(*newer).ok());
  ASSERT_TRUE(fs.release(*newer).ok());
  ASSERT_TRUE(fs.release(*older).ok());
  struct stat st;
  ASSERT_TRUE(fs.getattr("/g", &st).ok());
  EXPECT_EQ(st.st_size, 6);
  ASSERT_TRUE(fs.unlink("/g").ok());

  // A file made anew under the name of an open one (a read-write O_TRUNC
  // removes the old first) shows its own size, not the old open's.
  std::unique_ptr<hv::FileHandle> old_open, anew;
  ASSERT_TRUE(fs.create("/h", O_WRONLY | O_TRUNC, &old_open).ok());
  ASSERT_TRUE(fs.write(*old_open, 0, 5, "12345", &count).ok());
  ASSERT_TRUE(fs.create("/h", O_RDWR | O_TRUNC, &anew).ok());
  ASSERT_TRUE(fs.getattr("/h", &st).ok());
  EXPECT_EQ(st.st_size, 0);
  ASSERT_TRUE(fs.release(*anew).ok());
  ASSERT_TRUE(fs.release(*old_open).ok());
  ASSERT_TRUE(fs.unlink("/h").ok());

  ASSERT_EQ(names("/"), std::vector<std::string>{"f"});
  std::unique_ptr<hv::FileHandle> third;
  ASSERT_TRUE(fs.open("/f", O_RDWR, &third).ok());
  ASSERT_TRUE(fs.write(*third, 0, 1, "-", &count).ok());
  ASSERT_TRUE(fs.unlink("/f").ok());
  ASSERT_TRUE(fs.release(*third).ok());
  EXPECT_TRUE(fs.getattr("/f", &st).is(hv::ErrorKind::kNotFound));
  EXPECT_TRUE(names("/").empty());
}

TEST_F(FileSystemTest, PathsTheServerCannotNameAreRefusedBeforeAsking) {
  struct stat st;
  for (const std::string& path :
       {std::string("/a\\b"), std::string("/bad\xff"), std::string("relative"), std::string()}) {
    EXPECT_TRUE(fs.getattr(path, &st).is(hv::ErrorKind::kInvalidName)) << path;
  }
  EXPECT_EQ(remote.calls().size(), 0u);
}

TEST_F(FileSystemTest, FreeSpaceIsAskedAtMostOnceAMinute) {
  struct statvfs st;
  ASSERT_TRUE(fs.statfs(&st).ok());
  EXPECT_EQ(st.f_bsize, 4096u);
  EXPECT_EQ(st.f_blocks, (uint64_t{4} << 30) / 4096);
  EXPECT_EQ(st.f_bavail, (uint64_t{1} << 30) / 4096);
  clock.advance(60);
  ASSERT_TRUE(fs.statfs(&st).ok());
  EXPECT_EQ(remote.count("diskinfo"), 1);
  clock.advance(1);
  ASSERT_TRUE(fs.statfs(&st).ok());
  EXPECT_EQ(remote.count("diskinfo"), 2);
}

// Two mounts of two servers in one process: each logs in to its own server
// with its own session and caches, and their files never mix.
TEST(TwoMounts, LiveSideBySideInOneProcess) {
  LiveServer first;
  LiveServer second;
  TempDir first_temp, second_temp;
  hv::Settings first_settings = first.settings();
  first_settings.temp_folder = first_temp.Path();
  hv::Settings second_settings = second.settings();
  second_settings.temp_folder = second_temp.Path();
  std::unique_ptr<hv::Mount> mounts[] = {first.mount(first_settings), second.mount(second_settings)};
  for (auto& mount : mounts) ASSERT_TRUE(mount->login(false).ok());
  EXPECT_NE(mounts[0]->session().session_text(), mounts[1]->session().session_text());

  std::vector<std::thread> writers;
  for (int m = 0; m < 2; ++m) {
    writers.emplace_back([&, m] {
      hv::FileSystem& fs = mounts[m]->fs();
      for (int i = 0; i < 20; ++i) {
        std::string path = "/f" + std::to_string(i);
        std::string text = "mount " + std::to_string(m) + " file " + std::to_string(i);
        std::unique_ptr<hv::FileHandle> handle;
        ASSERT_TRUE(fs.create(path, O_WRONLY | O_TRUNC, &handle).ok());
        size_t count = 0;
        ASSERT_TRUE(fs.write(*handle, 0, text.size(), text.data(), &count).ok());
        ASSERT_TRUE(fs.release(*handle).ok());
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  LiveServer* servers[] = {&first, &second};
  for (int m = 0; m < 2; ++m) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(ReadFileText(servers[m]->root_file("f" + std::to_string(i))),
                "mount " + std::to_string(m) + " file " + std::to_string(i));
    }
    EXPECT_EQ(servers[m]->count("login", "OK"), 1);
  }
}

}  // namespace
