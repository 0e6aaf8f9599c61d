// Reading and writing files through a real mount: every byte is compared
// with a reference, and the server's request log shows what it cost.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "tests/support/mounted_drive.h"

namespace fs = std::filesystem;

namespace {

std::string Pattern(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  std::mt19937 rng(seed);
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

// Writes with write(2) in pieces of chunk bytes.
bool WriteInChunks(const std::string& path, const std::string& data, size_t chunk,
                   int flags = O_WRONLY | O_CREAT | O_TRUNC) {
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t pos = 0; ok && pos < data.size(); pos += chunk) {
    size_t len = std::min(chunk, data.size() - pos);
    ok = ::write(fd, data.data() + pos, len) == static_cast<ssize_t>(len);
  }
  return ::close(fd) == 0 && ok;
}

std::string ReadInChunks(const std::string& path, size_t chunk) {
  std::string data;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<open failed>";
  std::vector<char> buffer(chunk);
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) data.append(buffer.data(), n);
  ::close(fd);
  return n < 0 ? "<read failed>" : data;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(drive.mounted()) << drive.output(); }
  MountedDrive drive;
};

TEST_F(Files, CopiesInBothDirectionsKeepEveryByte) {
  for (size_t size : {0u, 1u, 65535u, 65536u, 65537u, 20u << 20}) {
    SCOPED_TRACE(size);
    std::string data = Pattern(size, static_cast<uint32_t>(size));
    std::string name = "copy" + std::to_string(size) + ".bin";
    ASSERT_TRUE(WriteInChunks(drive.path(name), data, 128 * 1024));
    EXPECT_TRUE(ReadFileText(drive.remote(name)) == data);

    std::string back = "back" + std::to_string(size) + ".bin";
    WriteFileText(drive.remote(back), data);
    EXPECT_TRUE(ReadInChunks(drive.path(back), 128 * 1024) == data);
    ProcessResult cp = RunProcess({"/bin/cp", drive.path(back), drive.path(name + ".cp")});
    EXPECT_EQ(cp.exit_code, 0) << cp.errors;
    EXPECT_TRUE(ReadFileText(drive.remote(name + ".cp")) == data);
  }
}

TEST_F(Files, SequentialReadsOfEverySize) {
  std::string data = Pattern(3u << 20, 7);
  WriteFileText(drive.remote("seq.bin"), data);
  for (size_t chunk : {1u, 100u, 4096u, 65536u, 1u << 20}) {
    if (chunk == 1) {  // byte by byte over a small part only
      int fd = ::open(drive.path("seq.bin").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      std::string part;
      char c;
      while (part.size() < 70000 && ::read(fd, &c, 1) == 1) part += c;
      ::close(fd);
      EXPECT_TRUE(part == data.substr(0, 70000));
      continue;
    }
    EXPECT_TRUE(ReadInChunks(drive.path("seq.bin"), chunk) == data) << chunk;
  }
}

TEST_F(Files, RandomAccessOnAReadWriteOpen) {
  std::string reference = Pattern(1u << 20, 11);
  WriteFileText(drive.remote("db.bin"), reference);
  int fd = ::open(drive.path("db.bin").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    size_t len = 1 + rng() % 9000;
    size_t off = rng() % (reference.size() + 20000);
    if (rng() % 2 == 0) {
      std::string piece = Pattern(len, static_cast<uint32_t>(i));
      ASSERT_EQ(::pwrite(fd, piece.data(), len, static_cast<off_t>(off)),
                static_cast<ssize_t>(len));
      if (off + len > reference.size()) reference.resize(off + len, '\0');
      reference.replace(off, len, piece);
    } else {
      std::string got(len, '\0');
      ssize_t n = ::pread(fd, got.data(), len, static_cast<off_t>(off));
      size_t expect = off >= reference.size() ? 0 : std::min(len, reference.size() - off);
      ASSERT_EQ(n, static_cast<ssize_t>(expect)) << "read " << i;
      got.resize(static_cast<size_t>(n));
      if (expect > 0) {
        ASSERT_TRUE(got == reference.substr(off, expect)) << "read " << i;
      }
    }
  }
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), reference.size());
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(ReadFileText(drive.remote("db.bin")) == reference);
}

TEST_F(Files, AppendsAndEditorSaves) {
  WriteFileText(drive.remote("log.txt"), "first\n");
  for (const char* line : {"second\n", "third\n"}) {
    ASSERT_TRUE(WriteInChunks(drive.path("log.txt"), line, 100,
                              O_WRONLY | O_APPEND | O_CREAT));
  }
  EXPECT_EQ(ReadFileText(drive.remote("log.txt")), "first\nsecond\nthird\n");
  ASSERT_TRUE(WriteInChunks(drive.path("new.log"), "only\n", 100, O_WRONLY | O_APPEND | O_CREAT));
  EXPECT_EQ(ReadFileText(drive.remote("new.log")), "only\n");

  // An editor writes a new file next to the original and renames it over.
  WriteFileText(drive.remote("doc.txt"), "old text");
  ASSERT_TRUE(WriteInChunks(drive.path(".doc.txt.swp"), "new text, longer", 4096));
  ASSERT_EQ(::rename(drive.path(".doc.txt.swp").c_str(), drive.path("doc.txt").c_str()), 0);
  EXPECT_EQ(ReadFileText(drive.path("doc.txt")), "new text, longer");
  EXPECT_EQ(ReadFileText(drive.remote("doc.txt")), "new text, longer");
  EXPECT_FALSE(fs::exists(drive.remote(".doc.txt.swp")));
}

TEST_F(Files, TruncationToShorterAndLongerSizes) {
  std::string data = Pattern(300000, 3);
  WriteFileText(drive.remote("t.bin"), data);
  ASSERT_EQ(::truncate(drive.path("t.bin").c_str(), 1000), 0);
  EXPECT_TRUE(ReadFileText(drive.remote("t.bin")) == data.substr(0, 1000));
  ASSERT_EQ(::truncate(drive.path("t.bin").c_str(), 5000), 0);
  EXPECT_TRUE(ReadFileText(drive.remote("t.bin")) == data.substr(0, 1000) + std::string(4000, '\0'));

  // On an open file with writes still pending: the truncation wins over the
  // writes made before it, and later writes extend the file again.
  WriteFileText(drive.remote("u.bin"), data);
  int fd = ::open(drive.path("u.bin").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "ABCDEFGH", 8, 100), 8);
  ASSERT_EQ(::pwrite(fd, "WXYZ", 4, 2000), 4);
  ASSERT_EQ(::ftruncate(fd, 102), 0);
  ASSERT_EQ(::pwrite(fd, "tail", 4, 200), 4);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 204);
  ASSERT_EQ(::close(fd), 0);
  std::string expected = data.substr(0, 100) + "AB" + std::string(98, '\0') + "tail";
  EXPECT_TRUE(ReadFileText(drive.remote("u.bin")) == expected);
  EXPECT_TRUE(ReadFileText(drive.path("u.bin")) == expected);
}

// Refusals a POSIX test suite expects, with the errno of a local file
// system; a folder replaces an empty folder as rename(2) says.
TEST_F(Files, RefusalsHaveTheErrnoOfALocalFileSystem) {
  for (const char* folder : {"full", "empty", "other_empty"}) {
    ASSERT_EQ(::mkdir(drive.path(folder).c_str(), 0755), 0);
  }
  WriteFileText(drive.path("full/x"), "x");
  WriteFileText(drive.path("f"), "f");
  // A long name in a deep path: the query that would name it is too long.
  std::string deep = drive.path(std::string(200, '%'));
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  deep += "/" + std::string(200, '%');
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  deep += "/" + std::string(200, '%');
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::function<int()> call;
    int error;
  } const cases[] = {
      {"folder onto an empty folder",
       [&] { return ::rename(drive.path("empty").c_str(), drive.path("other_empty").c_str()); }, 0},
      {"folder onto a full folder",
       [&] { return ::rename(drive.path("other_empty").c_str(), drive.path("full").c_str()); },
       ENOTEMPTY},
      {"file onto a folder",
       [&] { return ::rename(drive.path("f").c_str(), drive.path("other_empty").c_str()); },
       EISDIR},
      {"folder onto a file",
       [&] { return ::rename(drive.path("other_empty").c_str(), drive.path("f").c_str()); },
       ENOTDIR},
      {"a name of 256 bytes",
       [&] { return ::mkdir(drive.path(std::string(256, 'n')).c_str(), 0755); }, ENAMETOOLONG},
      {"a path too long for a query",
       [&] { return ::mkdir((deep + "/" + std::string(200, '%')).c_str(), 0755); }, ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    errno = 0;
    int result = c.call();
    EXPECT_EQ(result, c.error == 0 ? 0 : -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(drive.remote("empty")));
  EXPECT_TRUE(fs::is_directory(drive.remote("other_empty")));
  EXPECT_TRUE(fs::exists(drive.remote("full/x")));

}

// Close-to-open: a file rewritten on the server is read whole by the next
// open, however recently its old content was read.
TEST_F(Files, AFileRewrittenOnTheServerIsReadWholeByTheNextOpen) {
  std::string content = "v0";
  WriteFileText(drive.remote("grows.txt"), content);
  for (int round = 1; round <= 20; ++round) {
    ASSERT_EQ(ReadFileText(drive.path("grows.txt")), content) << round;
    content += "|round " + std::to_string(round) + std::string(static_cast<size_t>(round) * 997, '.');
    WriteFileText(drive.remote("grows.txt"), content);
  }
  EXPECT_EQ(ReadFileText(drive.path("grows.txt")), content);
}

// An unchanged file is read again from the kernel's pages: the second open
// costs no read request. A change of the same length on the server (a new
// time) is seen by the next open.
TEST_F(Files, AnUnchangedFileIsReadAgainFromTheKernelsPages) {
  const std::string first = Pattern(300000, 3);
  WriteFileText(drive.remote("same.bin"), first);
  ASSERT_EQ(ReadInChunks(drive.path("same.bin"), 65536), first);
  drive.server().clear_log();
  ASSERT_EQ(ReadInChunks(drive.path("same.bin"), 65536), first);
  EXPECT_EQ(drive.server().count("read"), 0);
  EXPECT_EQ(drive.server().count("open"), 1);

  const std::string second = Pattern(300000, 4);
  WriteFileText(drive.remote("same.bin"), second);
  struct timeval later[2] = {{time(nullptr) + 5, 0}, {time(nullptr) + 5, 0}};
  ASSERT_EQ(::utimes(drive.remote("same.bin").c_str(), later), 0);
  EXPECT_EQ(ReadInChunks(drive.path("same.bin"), 65536), second);
}

// After a change through the mount the next stat shows it at once, also
// while other threads keep the caches busy.
TEST_F(Files, AStatAfterAChangeShowsTheChangeUnderParallelLoad) {
  for (int i = 0; i < 4; ++i) WriteFileText(drive.path("t" + std::to_string(i)), "");
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int t = 0; t < 2; ++t) {
    load.emplace_back([&] {
      struct stat st;
      while (!stop) {
        for (int i = 0; i < 4; ++i) ::lstat(drive.path("t" + std::to_string(i)).c_str(), &st);
        for (const auto& entry : fs::directory_iterator(drive.path(""))) (void)entry;
      }
    });
  }
  std::mt19937 random(7);
  int wrong = 0;
  for (int n = 0; n < 1000; ++n) {
    std::string path = drive.path("t" + std::to_string(n % 4));
    off_t size = static_cast<off_t>(random() % 50000);
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    if (st.st_size != size) ++wrong;
  }
  stop = true;
  for (std::thread& thread : load) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(Files, RemoveAndMoveFilesAndFolders) {
  WriteFileText(drive.remote("a.txt"), "a");
  WriteFileText(drive.remote("b.txt"), "b");
  fs::create_directories(drive.remote("dir1/inner"));
  WriteFileText(drive.remote("dir1/inner/f.txt"), "f");

  ASSERT_EQ(::rename(drive.path("a.txt").c_str(), drive.path("b.txt").c_str()), 0);
  EXPECT_EQ(ReadFileText(drive.remote("b.txt")), "a");
  EXPECT_FALSE(fs::exists(drive.path("a.txt")));
  // A target made by someone else after the mount looked the name up: only
  // the server can refuse to replace it.
  WriteFileText(drive.remote("c.txt"), "c");
  struct stat st;
  EXPECT_EQ(::stat(drive.path("late.txt").c_str(), &st), -1);
  WriteFileText(drive.remote("late.txt"), "late");
  errno = 0;
  EXPECT_EQ(::renameat2(AT_FDCWD, drive.path("c.txt").c_str(), AT_FDCWD,
                        drive.path("late.txt").c_str(), RENAME_NOREPLACE),
            -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileText(drive.remote("late.txt")), "late");

  ASSERT_EQ(::rename(drive.path("dir1").c_str(), drive.path("dir2").c_str()), 0);
  EXPECT_EQ(ReadFileText(drive.path("dir2/inner/f.txt")), "f");
  EXPECT_FALSE(fs::exists(drive.path("dir1/inner/f.txt")));
  errno = 0;
  EXPECT_EQ(::rmdir(drive.path("dir2/inner").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  ASSERT_EQ(::unlink(drive.path("dir2/inner/f.txt").c_str()), 0);
  ASSERT_EQ(::rmdir(drive.path("dir2/inner").c_str()), 0);
  EXPECT_FALSE(fs::exists(drive.remote("dir2/inner")));
  EXPECT_FALSE(fs::exists(drive.path("dir2/inner")));
  errno = 0;
  EXPECT_EQ(::unlink(drive.path("nothing.txt").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// An open file outlives a change of its name as on a local file system:
// fstat(2) shows its size, writes and reads go on, and close(2) succeeds.
// An unlinked file is deleted on the server at once, never renamed aside.
TEST_F(Files, AnOpenFileOutlivesTheChangeOfItsName) {
  ASSERT_EQ(::mkdir(drive.path("dir").c_str(), 0755), 0);
  WriteFileText(drive.path("other.txt"), "the other file");
  struct Case {
    const char* name;
    const char* opened;  // the file held open while its name changes
    std::function<int()> change;
    const char* now_at;  // where the server has the file after the close; null: nowhere
    bool unlinked;       // the open file has no name any more
  } const cases[] = {
      {"unlink", "a.bin", [&] { return ::unlink(drive.path("a.bin").c_str()); }, nullptr, true},
      {"rename", "b.bin",
       [&] { return ::rename(drive.path("b.bin").c_str(), drive.path("b2.bin").c_str()); },
       "b2.bin", false},
      {"rename of its folder", "dir/c.bin",
       [&] { return ::rename(drive.path("dir").c_str(), drive.path("dir2").c_str()); },
       "dir2/c.bin", false},
      {"another file renamed over it", "d.bin",
       [&] { return ::rename(drive.path("other.txt").c_str(), drive.path("d.bin").c_str()); },
       nullptr, true},
  };
  const std::string first = Pattern(70000, 1);
  const std::string more = Pattern(5000, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = ::open(drive.path(c.opened).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(c.change(), 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0) << strerror(errno);
    EXPECT_EQ(st.st_size, static_cast<off_t>(first.size()));
    EXPECT_EQ(st.st_nlink, c.unlinked ? 0u : 1u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ASSERT_EQ(::fstat(fd, &st), 0) << strerror(errno);
    EXPECT_EQ(st.st_size, static_cast<off_t>(first.size() + more.size()));
    std::string back(first.size() + more.size(), '\0');
    ASSERT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
    EXPECT_TRUE(back == first + more);
    EXPECT_EQ(::close(fd), 0) << strerror(errno);
    if (c.now_at != nullptr) {
      EXPECT_FALSE(fs::exists(drive.remote(c.opened)));
      EXPECT_TRUE(ReadFileText(drive.remote(c.now_at)) == first + more);
      EXPECT_EQ(::stat(drive.path(c.now_at).c_str(), &st), 0);
      EXPECT_EQ(st.st_size, static_cast<off_t>(first.size() + more.size()));
    }
  }
  EXPECT_FALSE(fs::exists(drive.remote("a.bin")));
  EXPECT_EQ(ReadFileText(drive.remote("d.bin")), "the other file");
  for (const TrialLogRecord& r : drive.server().log()) {
    EXPECT_EQ(r.object.find(".fuse_hidden"), std::string::npos) << r.cmd << " " << r.object;
  }
}

// A name used again while the file it named is still open is a new file:
// each shows its own size and content, before and after the old one's
// close, whether or not the old one's writes were sent before the name
// went (by unlink or by another file renamed over it).
TEST_F(Files, ANameUsedAgainNamesANewFile) {
  struct Case {
    const char* name;
    bool synced;
    bool by_rename;
  } const cases[] = {{"synced, unlinked", true, false},
                     {"unsent, unlinked", false, false},
                     {"unsent, renamed over", false, true}};
  const std::string name = drive.path("again.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int old_fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(old_fd, 0);
    ASSERT_EQ(::write(old_fd, "the old file", 12), 12);
    if (c.synced) {
      ASSERT_EQ(::fsync(old_fd), 0);
    }
    if (c.by_rename) {
      WriteFileText(drive.path("new.txt"), "new");
      ASSERT_EQ(::rename(drive.path("new.txt").c_str(), name.c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(name.c_str()), 0);
      WriteFileText(name, "new");
    }
    struct stat old_st;
    struct stat new_st;
    ASSERT_EQ(::fstat(old_fd, &old_st), 0) << strerror(errno);
    ASSERT_EQ(::stat(name.c_str(), &new_st), 0);
    EXPECT_NE(old_st.st_ino, new_st.st_ino);
    EXPECT_EQ(old_st.st_size, 12);
    EXPECT_EQ(new_st.st_size, 3);
    EXPECT_EQ(ReadFileText(name), "new");
    char buffer[32] = {};
    EXPECT_EQ(::pread(old_fd, buffer, sizeof buffer, 0), 12);
    EXPECT_STREQ(buffer, "the old file");
    EXPECT_EQ(::close(old_fd), 0);
    ASSERT_EQ(::stat(name.c_str(), &new_st), 0);
    EXPECT_EQ(new_st.st_size, 3);
    EXPECT_EQ(ReadFileText(name), "new");
    EXPECT_EQ(ReadFileText(drive.remote("again.txt")), "new");
    ASSERT_EQ(::unlink(name.c_str()), 0);
  }
}

TEST_F(Files, ParallelWritersAndReaders) {
  std::string a = Pattern(5u << 20, 21);
  std::string b = Pattern(3u << 20, 22);
  std::thread writerA([&] { EXPECT_TRUE(WriteInChunks(drive.path("pa.bin"), a, 65536)); });
  std::thread writerB([&] { EXPECT_TRUE(WriteInChunks(drive.path("pb.bin"), b, 4096)); });
  writerA.join();
  writerB.join();
  EXPECT_TRUE(ReadFileText(drive.remote("pa.bin")) == a);
  EXPECT_TRUE(ReadFileText(drive.remote("pb.bin")) == b);

  // Readers of one file: each through its own open, and two on one open.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      if (ReadInChunks(drive.path("pa.bin"), 4096u << i) != a) ++bad;
    });
  }
  int fd = ::open(drive.path("pa.bin").c_str(), O_RDONLY);
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&, i] {
      std::string got(a.size() / 2, '\0');
      size_t off = i * got.size();
      size_t done = 0;
      while (done < got.size()) {
        ssize_t n = ::pread(fd, got.data() + done, std::min<size_t>(100000, got.size() - done),
                            static_cast<off_t>(off + done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (got != a.substr(off, got.size())) ++bad;
    });
  }
  for (std::thread& t : readers) t.join();
  ::close(fd);
  EXPECT_EQ(bad, 0);
}

TEST_F(Files, SizeByPathIncludesWritesNotYetSent) {
  int fd = ::open(drive.path("growing.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string data(5000, 'g');
  ASSERT_EQ(::write(fd, data.data(), data.size()), 5000);
  struct stat st;
  ASSERT_EQ(::stat(drive.path("growing.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5000);
  ASSERT_EQ(::close(fd), 0);
}

TEST_F(Files, RequestCounts) {
  // Sixteen sequential 4 KiB writes gather into one write request.
  drive.server().clear_log();
  ASSERT_TRUE(WriteInChunks(drive.path("w16.bin"), Pattern(16 * 4096, 1), 4096));
  EXPECT_EQ(drive.server().count("write"), 1);
  EXPECT_EQ(drive.server().count("open"), 1);
  // The kernel releases the open after close(2) has returned.
  for (int i = 0; i < 250 && drive.server().count("close") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(drive.server().count("close"), 1);
  EXPECT_EQ(drive.server().count("write"), 1);
}

// The kernel releases a file after close(2) has returned; a server may
// refuse commands on a file it still has open. With the close slowed down,
// what comes next on the file, or on its folder, still reaches the server
// after it.
TEST_F(Files, CommandsOnAFileFollowItsCloseOnTheWay) {
  struct Case {
    const char* name;
    const char* path;  // written and closed first
    std::function<bool()> next;
    const char* command;  // what next sends
  } const cases[] = {
      {"rename", "r.txt",
       [&] { return ::rename(drive.path("r.txt").c_str(), drive.path("r2.txt").c_str()) == 0; },
       "move"},
      {"open again", "o.txt",
       [&] { return WriteInChunks(drive.path("o.txt"), "more", 4, O_WRONLY | O_APPEND); }, "open"},
      {"delete", "d.txt", [&] { return ::unlink(drive.path("d.txt").c_str()) == 0; }, "delete"},
      {"rename the folder", "dir/f.txt",
       [&] { return ::rename(drive.path("dir").c_str(), drive.path("dir2").c_str()) == 0; },
       "move"},
  };
  ASSERT_EQ(::mkdir(drive.path("dir").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrialFaults slow_closes;
    slow_closes.rate = 1.0;
    slow_closes.kind = TrialFaultKind::kSlow;
    slow_closes.slow_min_ms = slow_closes.slow_max_ms = 400;
    slow_closes.command = "close";
    TrialServerSetFaults(drive.server().server(), slow_closes);
    ASSERT_TRUE(WriteInChunks(drive.path(c.path), "text", 4));
    drive.server().clear_log();
    // (the release reaches the mount a moment after close(2) returned)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(c.next()) << std::strerror(errno);
    for (int i = 0; i < 250 && TrialServerOpenHandles(drive.server().server()) > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> order;
    for (const TrialLogRecord& record : drive.server().log()) {
      if (record.cmd == "close" || record.cmd == c.command) order.push_back(record.cmd);
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "close");
    EXPECT_EQ(order[1], c.command);
  }
  TrialServerSetFaults(drive.server().server(), TrialFaults());
}

// What the read and write policies fetch and send on a read-write open,
// with fixed blocks of 64 KiB: a write far beyond the read window fetches
// the gap exactly and sends nothing until the close.
TEST(FilesPolicies, AReadWriteOpenFillsTheGapBeforeAWrite) {
  MountSettings settings;
  settings.ini_extra = "BLOCKSIZE_FOR_OPTIMIZ_RD=65536\nBLOCKSIZE_FOR_OPTIMIZ_WR=65536\n";
  MountedDrive drive(settings);
  ASSERT_TRUE(drive.mounted()) << drive.output();
  std::string data = Pattern(1u << 20, 12);
  WriteFileText(drive.remote("rw.bin"), data);
  int fd = ::open(drive.path("rw.bin").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char buffer[4096];
  ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 0), 4096);
  auto reads = [&] {
    std::vector<std::pair<std::string, std::string>> result;
    for (const TrialLogRecord& r : drive.server().log()) {
      if (r.cmd == "read") result.emplace_back(r.pos, r.size);
    }
    return result;
  };
  // The kernel reads ahead: whole blocks from 0 up to what it asked for.
  std::vector<std::pair<std::string, std::string>> first = reads();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], std::make_pair(std::string("0"), std::string("65536")));
  uint64_t window_end = 0;
  for (const auto& [pos, size] : first) window_end = std::stoull(pos) + std::stoull(size);
  ASSERT_LT(window_end, 200000u);

  drive.server().clear_log();
  ASSERT_EQ(::pwrite(fd, "0123456789", 10, 200000), 10);
  std::vector<std::pair<std::string, std::string>> gap = reads();
  uint64_t position = window_end;
  for (const auto& [pos, size] : gap) {
    EXPECT_EQ(std::stoull(pos), position);
    EXPECT_LE(std::stoull(size), 65536u);
    position += std::stoull(size);
  }
  EXPECT_EQ(position, 200000u);  // exactly up to the write, not a byte more
  EXPECT_EQ(drive.server().count("write"), 0);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(drive.server().count("write"), 1);
  data.replace(200000, 10, "0123456789");
  EXPECT_TRUE(ReadFileText(drive.remote("rw.bin")) == data);
}

// With fixed block sizes a sequential read costs one request per block; with
// tuning on the blocks grow and the requests become fewer.
TEST(FilesTuning, ReadRequestsShrinkAsBlocksGrow) {
  std::string data = Pattern(16u << 20, 9);
  int counts[2] = {0, 0};
  for (int tuned = 0; tuned < 2; ++tuned) {
    MountSettings settings;
    if (!tuned) settings.ini_extra = "BLOCKSIZE_FOR_OPTIMIZ_RD=65536\n";
    MountedDrive drive(settings);
    ASSERT_TRUE(drive.mounted()) << drive.output();
    WriteFileText(drive.remote("big.bin"), data);
    drive.server().clear_log();
    EXPECT_TRUE(ReadInChunks(drive.path("big.bin"), 128 * 1024) == data);
    counts[tuned] = drive.server().count("read");
  }
  EXPECT_GE(counts[0], 256);
  EXPECT_LT(counts[1] * 8, counts[0]) << "tuned " << counts[1] << ", fixed " << counts[0];
}

// A server that drops connections and expires sessions: copies still arrive
// whole, because network errors are retried and sessions renewed.
TEST(FilesFaults, CopiesSurviveDropsLostAnswersBusyMomentsAndExpiredSessions) {
  for (TrialFaultKind kind : {TrialFaultKind::kDrop, TrialFaultKind::kLose,
                              TrialFaultKind::kHttp500, TrialFaultKind::kExpire}) {
    SCOPED_TRACE(TrialFaultKindName(kind));
    MountedDrive drive;
    ASSERT_TRUE(drive.mounted()) << drive.output();
    std::string data = Pattern(6u << 20, 4);
    WriteFileText(drive.remote("src.bin"), data);
    TrialFaults faults;
    faults.rate = 0.05;
    faults.kind = kind;
    TrialServerSetFaults(drive.server().server(), faults);
    EXPECT_TRUE(WriteInChunks(drive.path("up.bin"), data, 128 * 1024));
    EXPECT_TRUE(ReadInChunks(drive.path("src.bin"), 128 * 1024) == data);
    TrialServerSetFaults(drive.server().server(), TrialFaults{});
    EXPECT_TRUE(ReadFileText(drive.remote("up.bin")) == data);
  }
}

// A server that refuses for good (403): the application learns of it from
// read, write, close or fsync, and never gets wrong bytes.
TEST(FilesFaults, ServerErrorsReachTheApplication) {
  MountedDrive drive;
  ASSERT_TRUE(drive.mounted()) << drive.output();
  std::string data = Pattern(1u << 20, 8);
  WriteFileText(drive.remote("r.bin"), data);
  int fdWrite = ::open(drive.path("w.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int fdRead = ::open(drive.path("r.bin").c_str(), O_RDONLY);
  ASSERT_GE(fdWrite, 0);
  ASSERT_GE(fdRead, 0);
  TrialFaults faults;
  faults.rate = 1.0;
  faults.kind = TrialFaultKind::kHttp403;
  TrialServerSetFaults(drive.server().server(), faults);

  std::string buffer(65536, '\0');
  EXPECT_EQ(::read(fdRead, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(errno, EIO);
  bool failed = false;
  std::string chunk(4096, 'w');
  for (int i = 0; i < 64 && !failed; ++i) {
    failed = ::write(fdWrite, chunk.data(), chunk.size()) < 0;
  }
  failed = failed || ::fsync(fdWrite) != 0;
  failed = ::close(fdWrite) != 0 || failed;
  EXPECT_TRUE(failed);
  ::close(fdRead);
  TrialServerSetFaults(drive.server().server(), TrialFaults{});
}

// A small write stays in the mount until fsync(2) or close(2) sends it; a
// server that then refuses it for good (403) makes each of them fail with
// EIO. The bytes
// are kept and reach the server once it works again (at the end of the run).
TEST(FilesFaults, FsyncAndCloseReportAWriteBackTheServerRefused) {
  MountedDrive drive;
  ASSERT_TRUE(drive.mounted()) << drive.output();
  int fd = ::open(drive.path("small.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "pending", 7), 7);
  drive.server().set_faults(TrialFaultKind::kHttp403);
  errno = 0;
  EXPECT_EQ(::fsync(fd), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(::close(fd), -1);
  EXPECT_EQ(errno, EIO);
  drive.server().set_faults(TrialFaultKind::kNone);
  EXPECT_EQ(drive.unmount(), 0) << drive.output();
  EXPECT_EQ(ReadFileText(drive.remote("small.txt")), "pending");
}

// O_CREAT | O_EXCL of a name the mount looked up a moment ago and believes
// absent, which someone else has created since: only the server can
// refuse, and the refusal is EEXIST; the other file stays as it was.
TEST(FilesRefusals, AnExclusiveCreateTheServerRefusesIsEexist) {
  MountedDrive drive;
  ASSERT_TRUE(drive.mounted()) << drive.output();
  struct stat st;
  ASSERT_EQ(::stat(drive.path("late.txt").c_str(), &st), -1);
  WriteFileText(drive.remote("late.txt"), "made elsewhere");
  errno = 0;
  EXPECT_EQ(::open(drive.path("late.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileText(drive.remote("late.txt")), "made elsewhere");
}

// Stopped by a signal with a file still open and written to: the pending
// bytes reach the server before the program ends, or, when the server will
// not take them, a local copy is kept.
TEST(FilesAtTheEnd, PendingWritesOfOpenFilesAreNotLost) {
  for (bool server_fails : {false, true}) {
    SCOPED_TRACE(server_fails ? "server fails" : "server works");
    MountedDrive drive;
    ASSERT_TRUE(drive.mounted()) << drive.output();
    int fd = ::open(drive.path("open.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "still pending", 13), 13);
    if (server_fails) {
      TrialFaults faults;
      faults.rate = 1.0;
      faults.kind = TrialFaultKind::kHttp403;
      TrialServerSetFaults(drive.server().server(), faults);
    }
    EXPECT_EQ(drive.stop(SIGTERM), 0) << drive.output();
    ::close(fd);
    if (!server_fails) {
      EXPECT_EQ(ReadFileText(drive.remote("open.txt")), "still pending");
      continue;
    }
    std::string recovery = drive.data_folder() + "/recovery";
    ASSERT_TRUE(fs::exists(recovery)) << drive.output();
    std::vector<fs::path> saved{fs::directory_iterator(recovery), fs::directory_iterator()};
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(ReadFileText(saved[0].string()), "still pending");
    EXPECT_NE(drive.output().find(saved[0].string()), std::string::npos) << drive.output();
  }
}

}  // namespace
