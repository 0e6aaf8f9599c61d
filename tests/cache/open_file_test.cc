// An open file against an in-memory server with fixed 4 KiB blocks: which
// ranges its reads fetch, when its writes reach the server, how truncations
// and gaps are handled, and how transfers repeat network failures; and the
// table's closes on their way.
#include "cache/open_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "cache/open_file_table.h"

#include "tests/support/fake_clock.h"
#include "tests/support/fake_remote.h"
#include "tests/support/test_support.h"

namespace {

using Transfers = std::vector<std::pair<uint32_t, uint32_t>>;  // (pos, size) of each call

constexpr uint32_t kBlock = 4096;
const hv::Status kNetworkFailure(hv::ErrorKind::kNetwork, hv::error_number::kNetConnectionReset);
const hv::Status kBusyServer(hv::ErrorKind::kHttpStatus, 503);
const hv::Status kForbidden(hv::ErrorKind::kHttpStatus, 403);

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

class OpenFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<hv::OpenFile> open(const std::string& path, hv::OpenMode mode) {
    uint32_t handle = 0;
    hv::RemoteEntry entry;
    EXPECT_TRUE(remote.open(path, mode, "----", &handle, &entry).ok());
    remote.clear_calls();
    hv::AccessMode access = mode == hv::OpenMode::kRead        ? hv::AccessMode::kRead
                            : mode == hv::OpenMode::kReadWrite ? hv::AccessMode::kReadWrite
                                                               : hv::AccessMode::kWrite;
    return std::make_unique<hv::OpenFile>(context, handle, access, path, entry, temp.Path());
  }
  std::string read(hv::OpenFile& file, uint32_t offset, uint32_t length) {
    std::string out(length, '\0');
    uint32_t count = 0;
    EXPECT_TRUE(file.read(offset, length, out.data(), &count).ok());
    out.resize(count);
    return out;
  }
  Transfers transfers(const std::string& command) {
    Transfers result;
    for (const FakeRemote::Call& call : remote.calls()) {
      if (call.command == command) result.emplace_back(call.pos, call.size);
    }
    return result;
  }
  std::vector<std::string> commands() {
    std::vector<std::string> result;
    for (const FakeRemote::Call& call : remote.calls()) result.push_back(call.command);
    return result;
  }

  FakeRemote remote;
  FakeClock clock;
  hv::Log log;
  hv::BlockTuner read_tuner{kBlock, false, 2, 4};
  hv::BlockTuner write_tuner{kBlock, false, 2, 4};
  // Transfers within the calls that need them, so that each test sees them
  // in order; the background tests switch the background on.
  hv::TransferContext context{remote, read_tuner, write_tuner, clock, log, false};
  TempDir temp;

  // Bytes of temporary disk the file's buffer takes.
  uint64_t disk_of(const hv::OpenFile& file) {
    struct stat st;
    std::string path = temp.Sub("~hostvolume_" + std::to_string(file.handle()) + ".tmp");
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
  }
};

TEST_F(OpenFileTest, SequentialReadsFetchWholeBlocksFromTheWindowsEnd) {
  const std::string data = pattern(20000);
  remote.add_file("/f", data);
  auto file = open("/f", hv::OpenMode::kRead);
  struct Step {
    uint32_t offset;
    uint32_t length;
    Transfers fetched;
  } const steps[] = {
      {0, 100, {{0, kBlock}}},
      {100, 100, {}},                                   // inside the window
      {4000, 200, {{4096, kBlock}}},                    // crosses its end
      {19000, 2000, {{8192, kBlock}, {12288, kBlock}, {16384, kBlock}}},  // up to the file's end
      {25000, 10, {}},                                  // beyond the end: nothing to fetch
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.offset);
    remote.clear_calls();
    std::string expected = step.offset < data.size() ? data.substr(step.offset, step.length) : "";
    EXPECT_EQ(read(*file, step.offset, step.length), expected);
    EXPECT_EQ(transfers("read"), step.fetched);
  }
}

// More than ten blocks away from the window, a read-only file starts its
// window anew; a read-write file reads exactly the request instead, keeping
// its window (which may hold bytes written locally).
TEST_F(OpenFileTest, ADistantReadStartsAnewOrGoesToTheServerDirectly) {
  const std::string data = pattern(200000);
  for (hv::OpenMode mode : {hv::OpenMode::kRead, hv::OpenMode::kReadWrite}) {
    SCOPED_TRACE(mode == hv::OpenMode::kRead ? "read-only" : "read-write");
    remote.add_file("/f", data);
    auto file = open("/f", mode);
    EXPECT_EQ(read(*file, 0, 10), data.substr(0, 10));
    remote.clear_calls();
    EXPECT_EQ(read(*file, 150000, 10), data.substr(150000, 10));
    EXPECT_EQ(read(*file, 100, 10), data.substr(100, 10));
    if (mode == hv::OpenMode::kRead) {
      EXPECT_EQ(transfers("read"), (Transfers{{150000, kBlock}, {100, kBlock}}));
    } else {
      EXPECT_EQ(transfers("read"), (Transfers{{150000, 10}}));
    }
  }
}

TEST_F(OpenFileTest, WritesGatherUntilAWriteBlockOrACommit) {
  auto file = open("/w", hv::OpenMode::kWrite);
  const std::string data = pattern(5000);
  for (uint32_t offset = 0; offset < 4000; offset += 1000) {
    ASSERT_TRUE(file->write(offset, 1000, data.data() + offset).ok());
  }
  EXPECT_EQ(remote.count("write"), 0);
  EXPECT_EQ(file->size(), 4000u);
  // The fifth write fills a block: the whole window goes, in blocks.
  ASSERT_TRUE(file->write(4000, 1000, data.data() + 4000).ok());
  EXPECT_EQ(transfers("write"), (Transfers{{0, kBlock}, {kBlock, 904}}));
  ASSERT_TRUE(file->write(5000, 10, "0123456789").ok());
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(remote.content("/w"), data + "0123456789");
  EXPECT_EQ(remote.count("write"), 3);
}

// A truncation is recorded and sent before anything else reaches the
// server, so bytes cut off never come back; growing again after a pending
// shrink sends the shrink first.
TEST_F(OpenFileTest, ATruncationReachesTheServerBeforeLaterWrites) {
  remote.add_file("/t", "0123456789");
  auto file = open("/t", hv::OpenMode::kReadWrite);
  ASSERT_TRUE(file->truncate(4).ok());
  EXPECT_EQ(file->size(), 4u);
  EXPECT_EQ(remote.count("setendoffile"), 0);
  ASSERT_TRUE(file->write(6, 2, "xy").ok());
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(commands(), (std::vector<std::string>{"setendoffile", "write"}));
  EXPECT_EQ(remote.content("/t"), std::string("0123\0\0xy", 8));

  remote.clear_calls();
  ASSERT_TRUE(file->truncate(2).ok());
  ASSERT_TRUE(file->truncate(9).ok());
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(transfers("setendoffile"), (Transfers{{0, 2}, {0, 9}}));
  EXPECT_EQ(remote.content("/t"), std::string("01\0\0\0\0\0\0\0", 9));
  EXPECT_EQ(read(*file, 0, 20), std::string("01\0\0\0\0\0\0\0", 9));
}

// A read-write open keeps one valid image: a write beyond the read window
// fetches the gap between them exactly, and the write-back sends only what
// was written.
TEST_F(OpenFileTest, AReadWriteOpenFillsTheGapBeforeAWrite) {
  std::string data = pattern(20000);
  remote.add_file("/rw", data);
  auto file = open("/rw", hv::OpenMode::kReadWrite);
  EXPECT_EQ(read(*file, 0, 10), data.substr(0, 10));
  remote.clear_calls();
  ASSERT_TRUE(file->write(10000, 3, "abc").ok());
  EXPECT_EQ(transfers("read"), (Transfers{{4096, kBlock}, {8192, 1808}}));
  EXPECT_EQ(remote.count("write"), 0);
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(transfers("write"), (Transfers{{10000, 3}}));
  data.replace(10000, 3, "abc");
  EXPECT_EQ(remote.content("/rw"), data);
  EXPECT_EQ(read(*file, 9990, 20), data.substr(9990, 20));
}

// Transient failures of one transfer (the network, a busy server) are
// repeated after pauses of 100 ms, then 400 ms more for each further
// failure; the eighth failure ends the transfer. Other failures are not
// repeated.
TEST_F(OpenFileTest, TransfersRepeatNetworkFailuresWithGrowingPauses) {
  const std::vector<uint32_t> pauses = {100, 400, 800, 1200, 1600, 2000, 2400, 2800};
  struct Case {
    const char* command;
    hv::Status failure;
    int failures;
    bool ok;
    int calls;
  } const cases[] = {
      {"read", kNetworkFailure, 7, true, 8},  {"read", kNetworkFailure, 8, false, 8},
      {"write", kNetworkFailure, 7, true, 8}, {"write", kNetworkFailure, 8, false, 8},
      {"read", kBusyServer, 7, true, 8},      {"write", kBusyServer, 8, false, 8},
      {"read", kForbidden, 1, false, 1},      {"write", kForbidden, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " failing " + std::to_string(c.failures) + " times");
    FakeRemote server;
    FakeClock pacing;
    hv::TransferContext transfers{server, read_tuner, write_tuner, pacing, log};
    server.add_file("/f", pattern(100));
    uint32_t handle = 0;
    hv::RemoteEntry entry;
    bool reading = std::string(c.command) == "read";
    ASSERT_TRUE(server.open("/f", reading ? hv::OpenMode::kRead : hv::OpenMode::kWrite, "----",
                            &handle, &entry)
                    .ok());
    hv::OpenFile file(transfers, handle, reading ? hv::AccessMode::kRead : hv::AccessMode::kWrite,
                      "/f", entry, temp.Path());
    server.fail(c.command, c.failure, c.failures);
    hv::Status status;
    if (reading) {
      char buffer[100];
      uint32_t count = 0;
      status = file.read(0, 100, buffer, &count);
    } else {
      ASSERT_TRUE(file.write(0, 5, "hello").ok());
      status = file.commit();
    }
    EXPECT_EQ(status.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(status, c.failure);
    }
    EXPECT_EQ(server.count(c.command), c.calls);
    size_t paused = c.failure.is_transient() ? static_cast<size_t>(c.failures) : 0;
    EXPECT_EQ(pacing.sleeps(), std::vector<uint32_t>(pauses.begin(), pauses.begin() + paused));
  }
}

// A failed write-back keeps the bytes for the next attempt, and a close
// that cannot send them does not close the server's handle.
TEST_F(OpenFileTest, AFailedWriteBackKeepsTheBytesAndTheHandle) {
  auto file = open("/w", hv::OpenMode::kWrite);
  ASSERT_TRUE(file->write(0, 5, "hello").ok());
  remote.fail("write", kForbidden, 2);
  EXPECT_EQ(file->commit(), kForbidden);
  EXPECT_EQ(file->close(), kForbidden);
  EXPECT_EQ(remote.count("close"), 0);
  EXPECT_EQ(file->size(), 5u);
  EXPECT_TRUE(file->close().ok());
  EXPECT_EQ(remote.count("close"), 1);
  EXPECT_EQ(remote.content("/w"), "hello");
}

TEST_F(OpenFileTest, BuffersLiveInMemoryOrInATemporaryFileThatGoesWithTheOpen) {
  remote.add_file("/small", pattern(2 * kBlock));
  remote.add_file("/large", pattern(2 * kBlock + 1));
  remote.add_file("/medium", pattern(64 * 1024));
  EXPECT_TRUE(open("/small", hv::OpenMode::kRead)->in_memory());
  EXPECT_TRUE(open("/small", hv::OpenMode::kReadWrite)->in_memory());
  EXPECT_FALSE(open("/medium", hv::OpenMode::kReadWrite)->in_memory());
  auto large = open("/large", hv::OpenMode::kRead);
  EXPECT_FALSE(large->in_memory());
  EXPECT_EQ(read(*large, 0, 10), pattern(10));
  std::string buffer_file = temp.Sub("~hostvolume_" + std::to_string(large->handle()) + ".tmp");
  EXPECT_TRUE(std::filesystem::exists(buffer_file));
  large.reset();
  EXPECT_FALSE(std::filesystem::exists(buffer_file));
}

// A writable file is buffered in memory while it is small; a buffer that
// grows past 1 MiB moves into its temporary file with every byte, and a
// write-only stream gives back there what it had sent, also with a write
// behind under way at the move.
TEST_F(OpenFileTest, WrittenFilesLeaveMemoryWhenTheyGrow) {
  constexpr uint32_t kMiB = 1u << 20;
  struct Case {
    const char* name;
    hv::OpenMode mode;
    bool background;
  } const cases[] = {{"read-write", hv::OpenMode::kReadWrite, false},
                     {"write-only", hv::OpenMode::kWrite, false},
                     {"write-only in the background", hv::OpenMode::kWrite, true}};
  const std::string data = pattern(kMiB + 3 * kBlock + 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.in_background = c.background;
    remote.add_file("/f", "");
    auto file = open("/f", c.mode);
    uint32_t at = 0;
    for (; at < kMiB - kBlock; at += kBlock) {
      ASSERT_TRUE(file->write(at, kBlock, data.data() + at).ok());
    }
    // Less than a block: not sent before the move.
    ASSERT_TRUE(file->write(at, 100, data.data() + at).ok());
    at += 100;
    EXPECT_TRUE(file->in_memory());
    EXPECT_EQ(disk_of(*file), 0u);
    ASSERT_TRUE(file->write(at, data.size() - at, data.data() + at).ok());
    EXPECT_FALSE(file->in_memory());
    if (c.mode == hv::OpenMode::kReadWrite) {
      EXPECT_TRUE(read(*file, 0, static_cast<uint32_t>(data.size())) == data);
    } else {
      EXPECT_LE(disk_of(*file), 8u * kBlock);
    }
    ASSERT_TRUE(file->commit().ok());
    EXPECT_TRUE(remote.content("/f") == data);
  }
}

// Reads out of file order (a database, an index) keep the window they
// filled: coming back to any part of it asks the server nothing.
TEST_F(OpenFileTest, ReadsOutOfOrderKeepTheirWindow) {
  const std::string data = pattern(8 * kBlock);
  remote.add_file("/r", data);
  auto file = open("/r", hv::OpenMode::kRead);
  EXPECT_EQ(read(*file, 5 * kBlock, 10), data.substr(5 * kBlock, 10));
  EXPECT_EQ(read(*file, 0, 10), data.substr(0, 10));
  const int fetches = remote.count("read");
  for (uint32_t offset : {3 * kBlock + 1, kBlock + 7, 5 * kBlock + 9, 100u, 4 * kBlock}) {
    EXPECT_EQ(read(*file, offset, 10), data.substr(offset, 10)) << offset;
  }
  EXPECT_EQ(remote.count("read"), fetches);
}

// A write-only file gives back what reached the server: a later write
// window never spans those bytes, so no zeros go over them.
TEST_F(OpenFileTest, AWriteOnlyFileNeverSendsBytesItGaveBack) {
  remote.add_file("/w", "");
  auto file = open("/w", hv::OpenMode::kWrite);
  const std::string data = pattern(4 * kBlock);
  for (uint32_t at = 0; at < data.size(); at += kBlock) {
    ASSERT_TRUE(file->write(at, kBlock, data.data() + at).ok());
  }
  EXPECT_LE(disk_of(*file), uint64_t{kBlock});
  ASSERT_TRUE(file->write(100, 10, "0123456789").ok());
  ASSERT_TRUE(file->write(5 * kBlock, 3, "end").ok());
  ASSERT_TRUE(file->commit().ok());
  std::string expected = data;
  expected.replace(100, 10, "0123456789");
  expected.resize(5 * kBlock, '\0');
  expected += "end";
  EXPECT_EQ(remote.content("/w"), expected);
}

// In the background: a file read in order has its next block fetched while
// the current one is read, a file written in order sends a full block while
// the next one fills; either way about two blocks of disk, whatever the
// size, and a failed send is reported by the next call and sent again.
TEST_F(OpenFileTest, StreamsMoveInTheBackgroundOnTwoBlocksOfDisk) {
  context.in_background = true;
  constexpr uint32_t kBlocks = 64;
  const std::string data = pattern(kBlocks * kBlock + 100);
  remote.add_file("/in", data);
  auto in = open("/in", hv::OpenMode::kRead);
  std::string got;
  uint64_t most_disk = 0;
  for (uint32_t at = 0; at < data.size(); at += kBlock / 4) {
    got += read(*in, at, kBlock / 4);
    most_disk = std::max(most_disk, disk_of(*in));
  }
  EXPECT_TRUE(got == data);
  EXPECT_LE(most_disk, 2u * kBlock);
  // Each block once, all but the first on another thread.
  EXPECT_EQ(remote.count("read"), static_cast<int>(kBlocks) + 1);
  int on_this_thread = 0;
  for (const FakeRemote::Call& call : remote.calls()) {
    on_this_thread += call.command == "read" && call.thread == std::this_thread::get_id();
  }
  EXPECT_EQ(on_this_thread, 1);
  ASSERT_TRUE(in->close().ok());

  remote.add_file("/out", "");
  auto out = open("/out", hv::OpenMode::kWrite);
  most_disk = 0;
  remote.fail("write", kForbidden, 1);
  bool failure_seen = false;
  for (uint32_t at = 0; at < data.size(); at += kBlock) {
    uint32_t length = std::min<uint32_t>(kBlock, static_cast<uint32_t>(data.size()) - at);
    hv::Status status = out->write(at, length, data.data() + at);
    if (!status.ok()) {
      EXPECT_EQ(status, kForbidden);
      EXPECT_FALSE(failure_seen);
      failure_seen = true;
      ASSERT_TRUE(out->write(at, length, data.data() + at).ok());
    }
    most_disk = std::max(most_disk, disk_of(*out));
  }
  EXPECT_TRUE(failure_seen);
  ASSERT_TRUE(out->commit().ok());
  EXPECT_TRUE(remote.content("/out") == data);
  EXPECT_LE(most_disk, 2u * kBlock);
  // Only the last, partial block went out within a call.
  on_this_thread = 0;
  for (const FakeRemote::Call& call : remote.calls()) {
    on_this_thread += call.command == "write" && call.thread == std::this_thread::get_id();
  }
  EXPECT_EQ(on_this_thread, 1);
}

// Commands on a path wait for the closes on their way of files at it or
// below it, until the close went through or failed; other paths, and a
// file whose name went, hold nothing back.
TEST_F(OpenFileTest, ClosesOnTheirWayHoldBackCommandsAtOrAboveTheirFile) {
  hv::OpenFileTable table;
  std::shared_ptr<hv::OpenFile> file = open("/d/f", hv::OpenMode::kWrite);
  table.add(file);
  auto waiting = [&](const char* path, const std::function<void()>& end) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      table.wait_for_closes(path);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool held = !done;
    end();
    waiter.join();
    return held;
  };
  table.begin_close(*file);
  for (const char* elsewhere : {"/d/ff", "/e", "/d/f/x", "/dd"}) {
    EXPECT_FALSE(waiting(elsewhere, [] {})) << elsewhere;
  }
  // A close that failed leaves the file open and lets the commands go.
  EXPECT_TRUE(waiting("/d", [&] { table.end_close(*file); }));
  table.begin_close(*file);
  EXPECT_TRUE(waiting("/d/f", [&] { table.remove(file.get()); }));
  table.add(file);
  table.begin_close(*file);
  table.lose_name("/d/f");
  EXPECT_FALSE(waiting("/d/f", [] {}));
  table.remove(file.get());
}

}  // namespace
