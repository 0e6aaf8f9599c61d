// Reading and writing files through a real mount: every byte is compared
// with a reference, and the server's request log shows what it cost.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/mounted_drive.h"

namespace fs = std::filesystem;

namespace {

std::string Pattern(size_t a_nSize, uint32_t a_nSeed) {
  std::string szData(a_nSize, '\0');
  std::mt19937 rng(a_nSeed);
  for (char& c : szData) c = static_cast<char>(rng());
  return szData;
}

// Writes with write(2) in pieces of a_nChunk bytes.
bool WriteInChunks(const std::string& a_szPath, const std::string& a_szData, size_t a_nChunk,
                   int a_nFlags = O_WRONLY | O_CREAT | O_TRUNC) {
  int fd = ::open(a_szPath.c_str(), a_nFlags, 0644);
  if (fd < 0) return false;
  bool bOk = true;
  for (size_t nPos = 0; bOk && nPos < a_szData.size(); nPos += a_nChunk) {
    size_t nLen = std::min(a_nChunk, a_szData.size() - nPos);
    bOk = ::write(fd, a_szData.data() + nPos, nLen) == static_cast<ssize_t>(nLen);
  }
  return ::close(fd) == 0 && bOk;
}

std::string ReadInChunks(const std::string& a_szPath, size_t a_nChunk) {
  std::string szData;
  int fd = ::open(a_szPath.c_str(), O_RDONLY);
  if (fd < 0) return "<open failed>";
  std::vector<char> buffer(a_nChunk);
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) szData.append(buffer.data(), n);
  ::close(fd);
  return n < 0 ? "<read failed>" : szData;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(drive.mounted()) << drive.output(); }
  MountedDrive drive;
};

TEST_F(Files, CopiesInBothDirectionsKeepEveryByte) {
  for (size_t nSize : {0u, 1u, 65535u, 65536u, 65537u, 20u << 20}) {
    SCOPED_TRACE(nSize);
    std::string szData = Pattern(nSize, static_cast<uint32_t>(nSize));
    std::string szName = "copy" + std::to_string(nSize) + ".bin";
    ASSERT_TRUE(WriteInChunks(drive.path(szName), szData, 128 * 1024));
    EXPECT_TRUE(ReadFileText(drive.remote(szName)) == szData);

    std::string szBack = "back" + std::to_string(nSize) + ".bin";
    WriteFileText(drive.remote(szBack), szData);
    EXPECT_TRUE(ReadInChunks(drive.path(szBack), 128 * 1024) == szData);
    ProcessResult cp = RunProcess({"/bin/cp", drive.path(szBack), drive.path(szName + ".cp")});
    EXPECT_EQ(cp.nExitCode, 0) << cp.szStderr;
    EXPECT_TRUE(ReadFileText(drive.remote(szName + ".cp")) == szData);
  }
}

TEST_F(Files, SequentialReadsOfEverySize) {
  std::string szData = Pattern(3u << 20, 7);
  WriteFileText(drive.remote("seq.bin"), szData);
  for (size_t nChunk : {1u, 100u, 4096u, 65536u, 1u << 20}) {
    if (nChunk == 1) {  // byte by byte over a small part only
      int fd = ::open(drive.path("seq.bin").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      std::string szPart;
      char c;
      while (szPart.size() < 70000 && ::read(fd, &c, 1) == 1) szPart += c;
      ::close(fd);
      EXPECT_TRUE(szPart == szData.substr(0, 70000));
      continue;
    }
    EXPECT_TRUE(ReadInChunks(drive.path("seq.bin"), nChunk) == szData) << nChunk;
  }
}

TEST_F(Files, RandomAccessOnAReadWriteOpen) {
  std::string szReference = Pattern(1u << 20, 11);
  WriteFileText(drive.remote("db.bin"), szReference);
  int fd = ::open(drive.path("db.bin").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    size_t nLen = 1 + rng() % 9000;
    size_t nOff = rng() % (szReference.size() + 20000);
    if (rng() % 2 == 0) {
      std::string szPiece = Pattern(nLen, static_cast<uint32_t>(i));
      ASSERT_EQ(::pwrite(fd, szPiece.data(), nLen, static_cast<off_t>(nOff)),
                static_cast<ssize_t>(nLen));
      if (nOff + nLen > szReference.size()) szReference.resize(nOff + nLen, '\0');
      szReference.replace(nOff, nLen, szPiece);
    } else {
      std::string szGot(nLen, '\0');
      ssize_t n = ::pread(fd, szGot.data(), nLen, static_cast<off_t>(nOff));
      size_t nExpect = nOff >= szReference.size() ? 0 : std::min(nLen, szReference.size() - nOff);
      ASSERT_EQ(n, static_cast<ssize_t>(nExpect)) << "read " << i;
      szGot.resize(static_cast<size_t>(n));
      if (nExpect > 0) {
        ASSERT_TRUE(szGot == szReference.substr(nOff, nExpect)) << "read " << i;
      }
    }
  }
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), szReference.size());
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(ReadFileText(drive.remote("db.bin")) == szReference);
}

TEST_F(Files, AppendsAndEditorSaves) {
  WriteFileText(drive.remote("log.txt"), "first\n");
  for (const char* szLine : {"second\n", "third\n"}) {
    ASSERT_TRUE(WriteInChunks(drive.path("log.txt"), szLine, 100,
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
  std::string szData = Pattern(300000, 3);
  WriteFileText(drive.remote("t.bin"), szData);
  ASSERT_EQ(::truncate(drive.path("t.bin").c_str(), 1000), 0);
  EXPECT_TRUE(ReadFileText(drive.remote("t.bin")) == szData.substr(0, 1000));
  ASSERT_EQ(::truncate(drive.path("t.bin").c_str(), 5000), 0);
  EXPECT_TRUE(ReadFileText(drive.remote("t.bin")) == szData.substr(0, 1000) + std::string(4000, '\0'));

  // On an open file with writes still pending: the truncation wins over the
  // writes made before it, and later writes extend the file again.
  WriteFileText(drive.remote("u.bin"), szData);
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
  std::string szExpected = szData.substr(0, 100) + "AB" + std::string(98, '\0') + "tail";
  EXPECT_TRUE(ReadFileText(drive.remote("u.bin")) == szExpected);
  EXPECT_TRUE(ReadFileText(drive.path("u.bin")) == szExpected);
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

TEST_F(Files, ParallelWritersAndReaders) {
  std::string szA = Pattern(5u << 20, 21);
  std::string szB = Pattern(3u << 20, 22);
  std::thread writerA([&] { EXPECT_TRUE(WriteInChunks(drive.path("pa.bin"), szA, 65536)); });
  std::thread writerB([&] { EXPECT_TRUE(WriteInChunks(drive.path("pb.bin"), szB, 4096)); });
  writerA.join();
  writerB.join();
  EXPECT_TRUE(ReadFileText(drive.remote("pa.bin")) == szA);
  EXPECT_TRUE(ReadFileText(drive.remote("pb.bin")) == szB);

  // Readers of one file: each through its own open, and two on one open.
  std::atomic<int> nBad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      if (ReadInChunks(drive.path("pa.bin"), 4096u << i) != szA) ++nBad;
    });
  }
  int fd = ::open(drive.path("pa.bin").c_str(), O_RDONLY);
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&, i] {
      std::string szGot(szA.size() / 2, '\0');
      size_t nOff = i * szGot.size();
      size_t nDone = 0;
      while (nDone < szGot.size()) {
        ssize_t n = ::pread(fd, szGot.data() + nDone, std::min<size_t>(100000, szGot.size() - nDone),
                            static_cast<off_t>(nOff + nDone));
        if (n <= 0) break;
        nDone += static_cast<size_t>(n);
      }
      if (szGot != szA.substr(nOff, szGot.size())) ++nBad;
    });
  }
  for (std::thread& t : readers) t.join();
  ::close(fd);
  EXPECT_EQ(nBad, 0);
}

TEST_F(Files, SizeByPathIncludesWritesNotYetSent) {
  int fd = ::open(drive.path("growing.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string szData(5000, 'g');
  ASSERT_EQ(::write(fd, szData.data(), szData.size()), 5000);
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

// What the read and write policies fetch and send on a read-write open,
// with fixed blocks of 64 KiB: a write far beyond the read window fetches
// the gap exactly and sends nothing until the close.
TEST(FilesPolicies, AReadWriteOpenFillsTheGapBeforeAWrite) {
  MountSettings settings;
  settings.ini_extra = "BLOCKSIZE_FOR_OPTIMIZ_RD=65536\nBLOCKSIZE_FOR_OPTIMIZ_WR=65536\n";
  MountedDrive drive(settings);
  ASSERT_TRUE(drive.mounted()) << drive.output();
  std::string szData = Pattern(1u << 20, 12);
  WriteFileText(drive.remote("rw.bin"), szData);
  int fd = ::open(drive.path("rw.bin").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char buffer[4096];
  ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 0), 4096);
  auto reads = [&] {
    std::vector<std::pair<std::string, std::string>> result;
    for (const TrialLogRecord& r : drive.server().log()) {
      if (r.szCmd == "read") result.emplace_back(r.szPos, r.szSize);
    }
    return result;
  };
  // The kernel reads ahead: whole blocks from 0 up to what it asked for.
  std::vector<std::pair<std::string, std::string>> first = reads();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], std::make_pair(std::string("0"), std::string("65536")));
  uint64_t nWindowEnd = 0;
  for (const auto& [szPos, szSize] : first) nWindowEnd = std::stoull(szPos) + std::stoull(szSize);
  ASSERT_LT(nWindowEnd, 200000u);

  drive.server().clear_log();
  ASSERT_EQ(::pwrite(fd, "0123456789", 10, 200000), 10);
  std::vector<std::pair<std::string, std::string>> gap = reads();
  uint64_t nPos = nWindowEnd;
  for (const auto& [szPos, szSize] : gap) {
    EXPECT_EQ(std::stoull(szPos), nPos);
    EXPECT_LE(std::stoull(szSize), 65536u);
    nPos += std::stoull(szSize);
  }
  EXPECT_EQ(nPos, 200000u);  // exactly up to the write, not a byte more
  EXPECT_EQ(drive.server().count("write"), 0);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(drive.server().count("write"), 1);
  szData.replace(200000, 10, "0123456789");
  EXPECT_TRUE(ReadFileText(drive.remote("rw.bin")) == szData);
}

// With fixed block sizes a sequential read costs one request per block; with
// tuning on the blocks grow and the requests become fewer.
TEST(FilesTuning, ReadRequestsShrinkAsBlocksGrow) {
  std::string szData = Pattern(16u << 20, 9);
  int nCounts[2] = {0, 0};
  for (int bTuned = 0; bTuned < 2; ++bTuned) {
    MountSettings settings;
    if (!bTuned) settings.ini_extra = "BLOCKSIZE_FOR_OPTIMIZ_RD=65536\n";
    MountedDrive drive(settings);
    ASSERT_TRUE(drive.mounted()) << drive.output();
    WriteFileText(drive.remote("big.bin"), szData);
    drive.server().clear_log();
    EXPECT_TRUE(ReadInChunks(drive.path("big.bin"), 128 * 1024) == szData);
    nCounts[bTuned] = drive.server().count("read");
  }
  EXPECT_GE(nCounts[0], 256);
  EXPECT_LT(nCounts[1] * 8, nCounts[0]) << "tuned " << nCounts[1] << ", fixed " << nCounts[0];
}

// A server that drops connections and expires sessions: copies still arrive
// whole, because network errors are retried and sessions renewed.
TEST(FilesFaults, CopiesSurviveDropsAndExpiredSessions) {
  for (TrialFaultKind nKind : {TrialFaultKind::kDrop, TrialFaultKind::kExpire}) {
    SCOPED_TRACE(TrialFaultKindName(nKind));
    MountedDrive drive;
    ASSERT_TRUE(drive.mounted()) << drive.output();
    std::string szData = Pattern(6u << 20, 4);
    WriteFileText(drive.remote("src.bin"), szData);
    TrialFaults faults;
    faults.fRate = 0.05;
    faults.nKind = nKind;
    TrialServerSetFaults(drive.server().server(), faults);
    EXPECT_TRUE(WriteInChunks(drive.path("up.bin"), szData, 128 * 1024));
    EXPECT_TRUE(ReadInChunks(drive.path("src.bin"), 128 * 1024) == szData);
    TrialServerSetFaults(drive.server().server(), TrialFaults{});
    EXPECT_TRUE(ReadFileText(drive.remote("up.bin")) == szData);
  }
}

// A server that answers 500: the application learns of it from read, write,
// close or fsync, and never gets wrong bytes.
TEST(FilesFaults, ServerErrorsReachTheApplication) {
  MountedDrive drive;
  ASSERT_TRUE(drive.mounted()) << drive.output();
  std::string szData = Pattern(1u << 20, 8);
  WriteFileText(drive.remote("r.bin"), szData);
  int fdWrite = ::open(drive.path("w.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int fdRead = ::open(drive.path("r.bin").c_str(), O_RDONLY);
  ASSERT_GE(fdWrite, 0);
  ASSERT_GE(fdRead, 0);
  TrialFaults faults;
  faults.fRate = 1.0;
  faults.nKind = TrialFaultKind::kHttp500;
  TrialServerSetFaults(drive.server().server(), faults);

  std::string szBuffer(65536, '\0');
  EXPECT_EQ(::read(fdRead, szBuffer.data(), szBuffer.size()), -1);
  EXPECT_EQ(errno, EIO);
  bool bFailed = false;
  std::string szChunk(4096, 'w');
  for (int i = 0; i < 64 && !bFailed; ++i) {
    bFailed = ::write(fdWrite, szChunk.data(), szChunk.size()) < 0;
  }
  bFailed = bFailed || ::fsync(fdWrite) != 0;
  bFailed = ::close(fdWrite) != 0 || bFailed;
  EXPECT_TRUE(bFailed);
  ::close(fdRead);
  TrialServerSetFaults(drive.server().server(), TrialFaults{});
}

// A small write stays in the mount until fsync(2) or close(2) sends it; a
// server that then answers 500 makes each of them fail with EIO. The bytes
// are kept and reach the server once it works again (at the end of the run).
TEST(FilesFaults, FsyncAndCloseReportAWriteBackTheServerRefused) {
  MountedDrive drive;
  ASSERT_TRUE(drive.mounted()) << drive.output();
  int fd = ::open(drive.path("small.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "pending", 7), 7);
  drive.server().set_faults(TrialFaultKind::kHttp500);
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
  for (bool bServerFails : {false, true}) {
    SCOPED_TRACE(bServerFails ? "server fails" : "server works");
    MountedDrive drive;
    ASSERT_TRUE(drive.mounted()) << drive.output();
    int fd = ::open(drive.path("open.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "still pending", 13), 13);
    if (bServerFails) {
      TrialFaults faults;
      faults.fRate = 1.0;
      faults.nKind = TrialFaultKind::kHttp500;
      TrialServerSetFaults(drive.server().server(), faults);
    }
    EXPECT_EQ(drive.stop(SIGTERM), 0) << drive.output();
    ::close(fd);
    if (!bServerFails) {
      EXPECT_EQ(ReadFileText(drive.remote("open.txt")), "still pending");
      continue;
    }
    std::string szRecovery = drive.data_folder() + "/recovery";
    ASSERT_TRUE(fs::exists(szRecovery)) << drive.output();
    std::vector<fs::path> saved{fs::directory_iterator(szRecovery), fs::directory_iterator()};
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(ReadFileText(saved[0].string()), "still pending");
    EXPECT_NE(drive.output().find(saved[0].string()), std::string::npos) << drive.output();
  }
}

}  // namespace
