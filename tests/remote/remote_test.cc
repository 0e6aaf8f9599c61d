// The remote commands: what each sends and gets back from the trial server,
// what the server receives byte for byte, refusals before sending, the
// repeats after network failures, and answers that make no sense.
#include "remote/remote.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "fs/mount.h"
#include "remote/protocol.h"
#include "tests/remote/remote_test_support.h"
#include "tests/support/scripted_server.h"
#include "tests/support/live_server.h"

namespace hv {
namespace {

// A logged-in mount of the trial server and the commands over its session.
class RemoteCommands : public ::testing::Test {
 protected:
  // Logging in sends a cookie request and a login request; clearing the log afterwards means every
  // test below counts only the requests of its own commands.
  void SetUp() override {
    ASSERT_TRUE(mount->login(false).ok());
    live.clear_log();
  }

  // Members are initialized in declaration order: live and clock must exist before mount is built
  // from them, and mount before remote takes its session, so these four fields must keep this
  // order.
  LiveServer live;
  FakeClock clock;
  // The fake clock takes the place of real pauses, so the waits between repeats show up in
  // clock.sleeps() and the tests can check them.
  std::unique_ptr<Mount> mount = live.mount(live.settings(), &clock);
  Remote remote{mount->session(), clock};
};

// Runs each remote command once against real files under the trial server's root, then compares
// the server's log with the expected requests, row by row.
TEST_F(RemoteCommands, EveryCommandSendsItsQuery) {
  std::filesystem::create_directories(live.root_file("Docs/sub"));
  WriteFileText(live.root_file("Docs/a b.txt"), "0123456789");
  // A folder name with a space and multi-byte UTF-8 characters: mkdir, move and delete must carry
  // it unchanged, since the log objects below are compared with this exact string.
  const std::string folder = "/Docs/Nov\xC3\xA1 slo\xC5\xBEka";

  uint32_t read_handle = 0;
  uint32_t write_handle = 0;
  uint32_t other_handle = 0;
  uint32_t both_handle = 0;
  RemoteEntry entry;
  Listing entries;
  std::vector<char> bytes;
  bool has_children = false;
  // The folder holds the subfolder "sub" and the file "a b.txt", hence two entries.
  ASSERT_TRUE(remote.list("/Docs", &entries).ok());
  EXPECT_EQ(entries.size(), 2u);
  ASSERT_TRUE(
      remote.open("/Docs/a b.txt", OpenMode::kRead, kAttributesNone, &read_handle, &entry).ok());
  EXPECT_EQ(entry.name, "a b.txt");
  EXPECT_EQ(entry.size, 10u);
  // Asks for up to 65536 bytes from position 2 of a 10-byte file; only the 8 bytes that remain
  // come back, "23456789".
  ASSERT_TRUE(hv::read_bytes(remote, read_handle, 2, 65536, &bytes).ok());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "23456789");
  ASSERT_TRUE(remote.get_info(read_handle, &entry).ok());
  EXPECT_EQ(entry.name, "a b.txt");
  ASSERT_TRUE(remote.close(read_handle).ok());
  ASSERT_TRUE(remote.open("/Docs/new.bin", OpenMode::kWriteNew, kAttributesCreate, &write_handle,
                          &entry)
                  .ok());
  // The second kWriteNew open meets the file that the first one created; the log records this
  // refusal as "ERROR 80", and no handle is added.
  EXPECT_TRUE(remote.open("/Docs/new.bin", OpenMode::kWriteNew, kAttributesCreate, &other_handle,
                          &entry)
                  .is(ErrorKind::kExists));
  uint32_t written = 0;
  ASSERT_TRUE(hv::write_bytes(remote, write_handle, 0, "hello", 5, &written).ok());
  EXPECT_EQ(written, 5u);
  // Writing "hello" and then setting the end of the file to 3 leaves "hel" on disk, which the
  // check after close reads.
  ASSERT_TRUE(remote.set_end_of_file(write_handle, 3).ok());
  ASSERT_TRUE(remote.close(write_handle).ok());
  EXPECT_EQ(ReadFileText(live.root_file("Docs/new.bin")), "hel");
  // A read-write open keeps the existing content, so the entry reports the 3 bytes left by the
  // truncation.
  ASSERT_TRUE(remote.open("/Docs/new.bin", OpenMode::kReadWrite, kAttributesNone, &both_handle,
                          &entry)
                  .ok());
  EXPECT_EQ(entry.size, 3u);
  ASSERT_TRUE(remote.close(both_handle).ok());
  // The overload that takes a path rather than a handle also fills a listing and has_children; the
  // folder now holds sub, "a b.txt" and new.bin, hence three entries.
  ASSERT_TRUE(remote.get_info("/Docs", &entry, &entries, &has_children).ok());
  EXPECT_TRUE(entry.is_dir);
  EXPECT_TRUE(has_children);
  EXPECT_EQ(entries.size(), 3u);
  ASSERT_TRUE(remote.make_dir(folder).ok());
  // The target name holds '&' and spaces; the '&' must reach the server as part of the path rather
  // than as a parameter separator, and the log shows source and target joined by " -> ".
  ASSERT_TRUE(remote.move("/Docs/new.bin", folder + "/moved & done.bin", true).ok());
  // root_file takes paths relative to the server root, so substr(1) drops the leading '/' of the
  // folder.
  EXPECT_EQ(ReadFileText(live.root_file(folder.substr(1) + "/moved & done.bin")), "hel");
  ASSERT_TRUE(remote.remove(folder + "/moved & done.bin").ok());
  EXPECT_FALSE(FileExists(live.root_file(folder.substr(1) + "/moved & done.bin")));
  DiskSpace space;
  ASSERT_TRUE(remote.disk_space(&space).ok());
  EXPECT_GT(space.total, 0u);
  EXPECT_EQ(space.volume_name, "Vesmo");

  // What the server received, in order.
  struct Expected {
    const char* cmd;
    std::string object;
    const char* pos;
    const char* size;
    const char* outcome;
  };
  const Expected expected[] = {
      {"list", "/Docs", "-", "-", "OK"},
      {"open", "/Docs/a b.txt", "-", "-", "OK"},
      {"read", std::to_string(read_handle), "2", "65536", "OK"},
      {"getinfo", std::to_string(read_handle), "-", "-", "OK"},
      {"close", std::to_string(read_handle), "-", "-", "OK"},
      {"open", "/Docs/new.bin", "-", "-", "OK"},
      {"open", "/Docs/new.bin", "-", "-", "ERROR 80"},
      {"write", std::to_string(write_handle), "0", "5", "OK"},
      {"setendoffile", std::to_string(write_handle), "3", "-", "OK"},
      {"close", std::to_string(write_handle), "-", "-", "OK"},
      {"open", "/Docs/new.bin", "-", "-", "OK"},
      {"close", std::to_string(both_handle), "-", "-", "OK"},
      {"getinfo", "/Docs", "-", "-", "OK"},
      {"mkdir", folder, "-", "-", "OK"},
      {"move", "/Docs/new.bin -> " + folder + "/moved & done.bin", "-", "-", "OK"},
      {"delete", folder + "/moved & done.bin", "-", "-", "OK"},
      {"diskinfo", "-", "-", "-", "OK"},
  };
  std::vector<TrialLogRecord> log = live.log();
  // Requiring exactly as many records as rows means that no repeat or new login went out between
  // the commands.
  ASSERT_EQ(log.size(), std::size(expected));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].cmd, expected[i].cmd) << i;
    EXPECT_EQ(log[i].object, expected[i].object) << i;
    EXPECT_EQ(log[i].pos, expected[i].pos) << i;
    EXPECT_EQ(log[i].size, expected[i].size) << i;
    EXPECT_EQ(log[i].outcome, expected[i].outcome) << i;
  }
  // Every command was answered at its first try, so the clock recorded no pause.
  EXPECT_TRUE(clock.sleeps().empty());
}

// Small bodies go out with the request's header, larger ones are pulled
// from their source as they are sent: both arrive whole, on either side
// of the boundary.
TEST_F(RemoteCommands, WrittenBodiesArriveWholeWhateverTheirSize) {
  // 65535 and 65536 lie on either side of the boundary, and 300000 spans several multiples of
  // 65536.
  for (size_t size : {size_t{1}, size_t{65535}, size_t{65536}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    // i * 7 + size, cut to a char, gives bytes that differ from their neighbours and from the same
    // position at other sizes, and include zeros, so a shifted, cut or repeated body would not
    // compare equal.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7 + size);
    uint32_t handle = 0;
    RemoteEntry entry;
    // kWrite truncates an existing file, so each round starts over, whatever the round before it
    // left.
    ASSERT_TRUE(
        remote.open("/sized.bin", OpenMode::kWrite, kAttributesCreate, &handle, &entry).ok());
    uint32_t written = 0;
    // Writing at position 3 of an empty file leaves three zero bytes in front of the body, as the
    // expected content shows.
    ASSERT_TRUE(
        hv::write_bytes(remote, handle, 3, body.data(), static_cast<uint32_t>(size), &written)
            .ok());
    EXPECT_EQ(written, size);
    ASSERT_TRUE(remote.close(handle).ok());
    EXPECT_EQ(ReadFileText(live.root_file("sized.bin")), std::string(3, '\0') + body);
  }
}

// Each open mode is tried on a file that exists with "old" and on a file that does not; the table
// gives the resulting status and what the file holds afterwards.
TEST_F(RemoteCommands, OpenModesCreateTruncateOrKeep) {
  struct Case {
    OpenMode mode;
    bool exists;
    ErrorKind kind;
    const char* content;  // of the file afterwards; null: there is none
  };
  const Case cases[] = {
      {OpenMode::kRead, true, ErrorKind::kOk, "old"},
      {OpenMode::kRead, false, ErrorKind::kNotFound, nullptr},
      {OpenMode::kWrite, true, ErrorKind::kOk, ""},
      {OpenMode::kWrite, false, ErrorKind::kOk, ""},
      {OpenMode::kWriteNew, true, ErrorKind::kExists, "old"},
      {OpenMode::kWriteNew, false, ErrorKind::kOk, ""},
      {OpenMode::kReadWrite, true, ErrorKind::kOk, "old"},
      {OpenMode::kReadWrite, false, ErrorKind::kOk, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case gets its own file, f0 to f7, so no case sees a file left by another.
    const std::string name = "f" + std::to_string(index++);
    if (c.exists) WriteFileText(live.root_file(name), "old");
    uint32_t handle = 0;
    RemoteEntry entry;
    Status status = remote.open("/" + name, c.mode, kAttributesNone, &handle, &entry);
    EXPECT_EQ(status.kind(), c.kind) << name << ": " << status.describe();
    if (status.ok()) {
      EXPECT_NE(handle, 0u) << name;
      EXPECT_EQ(entry.name, name);
      // Only reached on success, and every case that succeeds has non-null content, so building a
      // string from it is defined.
      EXPECT_EQ(entry.size, std::string(c.content).size()) << name;
      EXPECT_TRUE(remote.close(handle).ok()) << name;
    }
    // A failed read open of a missing file must not create that file.
    if (c.content == nullptr) {
      EXPECT_FALSE(FileExists(live.root_file(name))) << name;
    } else {
      EXPECT_EQ(ReadFileText(live.root_file(name)), c.content) << name;
    }
  }
}

TEST_F(RemoteCommands, RefusalsOfTheServerKeepTheirMeaning) {
  std::filesystem::create_directories(live.root_file("Full"));
  std::filesystem::create_directories(live.root_file("Dir"));
  WriteFileText(live.root_file("Full/x.txt"), "inner");
  WriteFileText(live.root_file("file.txt"), "outer");
  live.clear_log();

  Listing entries;
  RemoteEntry entry;
  bool has_children = false;
  uint32_t handle = 0;
  std::vector<char> bytes;
  struct Case {
    const char* name;
    // The lambdas capture the outputs above by reference and share them; only the returned status
    // is checked.
    std::function<Status()> command;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"list a missing folder", [&] { return remote.list("/missing", &entries); },
       ErrorKind::kNotFound},
      {"list a file", [&] { return remote.list("/file.txt", &entries); },
       ErrorKind::kNotDirectory},
      {"information on a missing path",
       [&] { return remote.get_info("/missing/deeper", &entry, &entries, &has_children); },
       ErrorKind::kNotFound},
      {"open a folder",
       [&] { return remote.open("/Dir", OpenMode::kRead, kAttributesNone, &handle, &entry); },
       ErrorKind::kAccessDenied},
      {"make an existing folder", [&] { return remote.make_dir("/Dir"); }, ErrorKind::kExists},
      {"remove a full folder", [&] { return remote.remove("/Full"); }, ErrorKind::kNotEmpty},
      {"move onto a file without replacing",
       [&] { return remote.move("/file.txt", "/Full/x.txt", false); }, ErrorKind::kExists},
      {"close an unknown handle", [&] { return remote.close(4000000); }, ErrorKind::kServer},
      {"read an unknown handle", [&] { return hv::read_bytes(remote, 4000000, 0, 10, &bytes); },
       ErrorKind::kServer},
  };
  for (const Case& c : cases) {
    Status status = c.command();
    EXPECT_EQ(status.kind(), c.kind) << c.name << ": " << status.describe();
  }
  // Refusals are answers: each command went out once.
  EXPECT_EQ(live.log().size(), std::size(cases));
  EXPECT_TRUE(clock.sleeps().empty());

  // The same move with replacing allowed succeeds, so the earlier kExists came from the flag being
  // false.
  EXPECT_TRUE(remote.move("/file.txt", "/Full/x.txt", true).ok());
  EXPECT_EQ(ReadFileText(live.root_file("Full/x.txt")), "outer");

  // A status that is not for a moment is an answer too; one that is
  // (500, 502, 503, 504, 429) is asked again, and reported when it stays.
  for (auto [kind, number, requests] : {std::tuple{TrialFaultKind::kHttp403, 403, 1},
                                        std::tuple{TrialFaultKind::kHttp500, 500, 3}}) {
    // From now on the trial server answers every request with this fault.
    live.set_faults(kind);
    live.clear_log();
    Status status = remote.list("/", &entries);
    EXPECT_TRUE(status.is(ErrorKind::kHttpStatus)) << status.describe();
    EXPECT_EQ(status.number(), number);
    // 403 is an answer and goes out once; 500 is asked again until there are three requests, with
    // two pauses in between.
    EXPECT_EQ(live.count("list"), requests);
  }
  // Only the 500 case paused; neither the refusals above nor the 403 added a pause.
  EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{100, 400}));
}

TEST_F(RemoteCommands, PathsAndQueriesThatCannotBeSentAreRefusedBeforeSending) {
  Listing entries;
  RemoteEntry entry;
  uint32_t handle = 0;
  // 1001 characters: one such path fits in a query, but a query holding two of them does not.
  const std::string long_path = "/" + std::string(1000, 'n');
  struct Case {
    const char* name;
    std::function<Status()> command;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"empty path", [&] { return remote.list("", &entries); }, ErrorKind::kInvalidName},
      {"2400 escaped characters", [&] { return remote.make_dir("/" + std::string(800, '%')); },
       ErrorKind::kNameTooLong},
      {"not UTF-8", [&] { return remote.remove("/bad\xFF"); }, ErrorKind::kInvalidName},
      {"backslash in the target", [&] { return remote.move("/ok", "/a\\b", false); },
       ErrorKind::kInvalidName},
      // Each path fits alone; the query with both does not.
      {"two long paths", [&] { return remote.move(long_path, long_path + "2", false); },
       ErrorKind::kNameTooLong},
      {"long path with the open's parameters",
       [&] {
         // A path of 2001 characters together with the open's other parameters goes over the query
         // limit.
         return remote.open(long_path + long_path, OpenMode::kRead, kAttributesNone, &handle,
                            &entry);
       },
       ErrorKind::kNameTooLong},
  };
  for (const Case& c : cases) {
    Status status = c.command();
    EXPECT_TRUE(status.is(c.kind)) << c.name << ": " << status.describe();
  }
  // An empty log shows that none of the refused commands reached the server; with nothing sent
  // there was nothing to repeat.
  EXPECT_TRUE(live.log().empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(RemoteCommands, NetworkFailuresAreRepeatedExceptInTransfers) {
  WriteFileText(live.root_file("f.txt"), "content");
  uint32_t handle = 0;
  RemoteEntry entry;
  // The handle is opened before the faults are set, so the commands below have a valid handle and
  // fail only on the network.
  ASSERT_TRUE(remote.open("/f.txt", OpenMode::kReadWrite, kAttributesNone, &handle, &entry).ok());
  // The trial server now drops every connection.
  live.set_faults(TrialFaultKind::kDrop);
  live.clear_log();

  // A command: the first try and two repeats, after 100 and 400 ms.
  Status status = remote.close(handle);
  EXPECT_TRUE(status.is_transient()) << status.describe();
  // The test requires the number of a network failure to be at least kNetworkLimit.
  EXPECT_GE(status.number(), error_number::kNetworkLimit);
  // Three dropped closes: the first try and its two repeats.
  EXPECT_EQ(live.count("close", "DROP"), 3);
  EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{100, 400}));

  // The transfers repeat their blocks themselves: one try each.
  std::vector<char> bytes;
  uint32_t written = 0;
  // Reads and writes get no repeat from the command layer: one request each and no new pause, so
  // the clock still holds the two pauses of the close.
  EXPECT_TRUE(hv::read_bytes(remote, handle, 0, 7, &bytes).is_transient());
  EXPECT_TRUE(hv::write_bytes(remote, handle, 0, "x", 1, &written).is_transient());
  EXPECT_EQ(live.count("read"), 1);
  EXPECT_EQ(live.count("write"), 1);
  EXPECT_EQ(clock.sleeps().size(), 2u);
  // The dropped write left the file as it was.
  EXPECT_EQ(ReadFileText(live.root_file("f.txt")), "content");
}

TEST_F(RemoteCommands, OneDroppedConnectionDoesNotFailACommand) {
  live.set_faults(TrialFaultKind::kDrop);
  // The first pause lifts the fault, so the repeat after 100 ms reaches a working server.
  clock.on_pause = [this] { live.set_faults(TrialFaultKind::kNone); };
  Listing entries;
  EXPECT_TRUE(remote.list("/", &entries).ok());
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>{100});
  EXPECT_EQ(live.count("list", "DROP"), 1);
  EXPECT_EQ(live.count("list", "OK"), 1);
}

// The server carries a command out but its answer is lost; the repeat then
// finds the work done ("not found", "exists"). One information query
// confirms the wanted state, and the command succeeds.
TEST_F(RemoteCommands, ARepeatThatFindsItsWorkDoneSucceeds) {
  std::filesystem::create_directories(live.root_file("moved-from"));
  WriteFileText(live.root_file("gone.txt"), "x");
  WriteFileText(live.root_file("from.txt"), "y");
  uint32_t handle = 0;
  RemoteEntry entry;
  struct Case {
    const char* command;
    std::function<Status()> call;
    // Checked on disk after the call, independently of the status the command returned.
    std::function<bool()> state;  // the server's state afterwards
  } const cases[] = {
      {"delete", [&] { return remote.remove("/gone.txt"); },
       [&] { return !std::filesystem::exists(live.root_file("gone.txt")); }},
      {"mkdir", [&] { return remote.make_dir("/made"); },
       [&] { return std::filesystem::is_directory(live.root_file("made")); }},
      {"move", [&] { return remote.move("/from.txt", "/to.txt", false); },
       [&] { return ReadFileText(live.root_file("to.txt")) == "y"; }},
      {"open", [&] { return remote.open("/new.txt", OpenMode::kWriteNew, kAttributesCreate, &handle, &entry); },
       [&] { return std::filesystem::exists(live.root_file("new.txt")) && handle != 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    live.clear_log();
    // kLose makes the server carry the command out and lose its answer; the first pause then lifts
    // the fault, so the repeat is answered.
    live.set_faults(TrialFaultKind::kLose);
    clock.on_pause = [this] { live.set_faults(TrialFaultKind::kNone); };
    Status status = c.call();
    EXPECT_TRUE(status.ok()) << status.describe();
    EXPECT_TRUE(c.state());
    // The test expects open to send one request more than the other commands; delete, mkdir and
    // move each go out twice.
    EXPECT_EQ(live.count(c.command), std::string(c.command) == "open" ? 3 : 2);
    // Exactly one information query confirms the state before the command reports success.
    EXPECT_EQ(live.count("getinfo"), 1);
  }
  // A repeat that finds another state is a failure as before: the target
  // of a move that did not happen is not there.
  live.clear_log();
  // The on_pause hook from the last case is still set, so the dropped first try is repeated
  // against a working server, which answers "not found" for a source that never existed; the
  // confirmation finds no target, and the refusal stands.
  live.set_faults(TrialFaultKind::kDrop);
  EXPECT_TRUE(remote.move("/nothing.txt", "/elsewhere.txt", false).is(ErrorKind::kNotFound));
}

// Each case gives one canned answer to both a read and a write, and checks how the transfer
// helpers read it.
TEST(RemoteTransfers, AnswersThatMakeNoSense) {
  struct Case {
    const char* name;
    std::string answer;
    Status read;  // and the bytes are the answer's body (at most the 1000 asked)
    Status write;
    uint32_t written;  // for a write that succeeds
  };
  const Case cases[] = {
      {"count", canned_ok("512\n"), Status(), Status(), 512},
      {"fewer than sent", canned_ok("3\n"), Status(), Status(), 3},
      {"no number", canned_ok("no number\n"), Status(), Status(ErrorKind::kBadAnswer), 0},
      {"empty", canned_ok(""), Status(), Status(ErrorKind::kBadAnswer), 0},
      {"HTTP status", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       Status(ErrorKind::kHttpStatus, 403), Status(ErrorKind::kHttpStatus, 403), 0},
      {"no session line",
       "HTTP/1.1 200 OK\r\nX-Vesmo-Response: OK\r\nContent-Length: 0\r\n\r\n",
       Status(ErrorKind::kBadAnswer), Status(ErrorKind::kBadAnswer), 0},
      {"server error",
       "HTTP/1.1 200 OK\r\nX-Vesmo-Response: ERROR 17 disk on fire\r\nX-Vesmo-Session: s\r\n"
       "Content-Length: 0\r\n\r\n",
       Status(ErrorKind::kServer, 17), Status(ErrorKind::kServer, 17), 0},
      {"server error with a text",
       "HTTP/1.1 200 OK\r\nX-Vesmo-Response: ERROR 17 disk on fire\r\nX-Vesmo-Session: s\r\n"
       "Content-Length: 9\r\n\r\nsmoke...\n",
       Status(ErrorKind::kServer, 17), Status(ErrorKind::kServer, 17), 0},
      {"more than asked", canned_ok(std::string(1200, 'm')), Status(),
       Status(ErrorKind::kBadAnswer), 0},
      {"huge header", canned_ok("", "X-Padding: " + std::string(9000, 'p') + "\r\n"),
       Status(ErrorKind::kBadAnswer, error_number::kHeaderTooLarge),
       Status(ErrorKind::kBadAnswer, error_number::kHeaderTooLarge), 0},
  };
  for (const Case& c : cases) {
    // The scripted server gives this same answer to every request it gets.
    ScriptedServer server(c.answer);
    LocalSession local(server.port(), nullptr);
    FakeClock clock;
    Remote remote(local.session, clock);
    std::vector<char> bytes;
    // The bytes of a read are its answer's body, never more than asked;
    // a failed read has none.
    EXPECT_EQ(hv::read_bytes(remote, 7, 0, 1000, &bytes), c.read) << c.name;
    // For a read that succeeds, the expected bytes are the body after the blank line, cut to the
    // 1000 asked for: "more than asked" gives 1000 of its 1200 bytes, and "count" gives the 4
    // bytes of "512\n".
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              c.read.ok() ? c.answer.substr(c.answer.find("\r\n\r\n") + 4, 1000) : "")
        << c.name;
    const std::string block(1000, 'x');
    uint32_t written = 0;
    EXPECT_EQ(hv::write_bytes(remote, 7, 0, block.data(), 1000, &written), c.write) << c.name;
    if (c.write.ok()) {
      // The count in the answer is taken as it stands: 512 or 3 of the 1000 bytes sent.
      EXPECT_EQ(written, c.written) << c.name;
    }
    // One read and one write: neither a bad answer, an HTTP status nor a server error was asked
    // again.
    EXPECT_EQ(static_cast<int>(server.requests().size()), 2) << c.name;
  }
}

// The open answer of the scripted server.
std::string open_answer(const std::string& handle, const std::string& session) {
  // The body is the handle on its first line, followed by one tab-separated entry line that the
  // open parses into its RemoteEntry.
  return protocol_answer(
      "OK", session, handle + "\n7\ta\tS\t0\t2010-12-17 01:05:00\t2010-12-17 01:05:00\t-a--\n");
}

TEST(RemoteRequests, AsTheServerReceivesThem) {
  // The server hands out S1, S2, ..., answers with the newest, and lets the
  // first listing meet an expired session.
  int cookies = 0;
  bool expired_once = false;
  ScriptedServer server([&](const RecordedRequest& request) {
    std::map<std::string, std::string> params = query_params(request.target);
    const std::string& cmd = params["cmd"];
    if (cmd == "cookie") ++cookies;
    const std::string session = "S" + std::to_string(cookies);
    if (cmd == "cookie") return protocol_answer("OK", session, "");
    if (cmd == "login") return protocol_answer("OK", session, "1\n");
    // /a gets handle 7 and every other path gets 3, so after 3 is opened last, the highest handle
    // is still 7.
    if (cmd == "open") return open_answer(params["path"] == "/a" ? "7" : "3", session);
    if (cmd == "write") {
      // The write answer counts the bytes received, so "hello" gives 5.
      return protocol_answer("OK", session, std::to_string(request.body.size()) + "\n");
    }
    // The first listing is answered as "not logged in" with a session text that is not kept; the
    // client then fetches a new cookie, logs in again and repeats the listing.
    if (cmd == "list" && !expired_once) {
      expired_once = true;
      return protocol_answer("ERROR 12015 expired", "dead", "");
    }
    if (cmd == "list") return protocol_answer("OK", session, "D1\n");
    return protocol_answer("ERROR 1 unknown command", session, "");
  });
  LocalSession local(server.port(), nullptr);
  FakeClock clock;
  Remote remote(local.session, clock);

  ASSERT_TRUE(local.session.login(false).ok());
  uint32_t handle = 0;
  RemoteEntry entry;
  ASSERT_TRUE(remote.open("/a", OpenMode::kWriteNew, kAttributesCreate, &handle, &entry).ok());
  EXPECT_EQ(handle, 7u);
  ASSERT_TRUE(remote.open("/b", OpenMode::kRead, kAttributesNone, &handle, &entry).ok());
  EXPECT_EQ(handle, 3u);
  uint32_t written = 0;
  ASSERT_TRUE(hv::write_bytes(remote, 7, 4, "hello", 5, &written).ok());
  EXPECT_EQ(written, 5u);
  Listing entries;
  ASSERT_TRUE(remote.list("/", &entries).ok());
  // After the new login the session text is the second cookie's.
  EXPECT_EQ(local.session.session_text(), "S2");

  using Params = std::map<std::string, std::string>;
  struct Expected {
    const char* method;
    Params params;
    std::string body;
  };
  const Expected expected[] = {
      {"GET", {{"cmd", "cookie"}}, ""},
      {"POST",
       {{"cmd", "login"}, {"maxhandle", "0"}, {"version", "9.8.7"}, {"session", "S1"}},
       "login=alice\npassword=" + login_proof("pw", "S1") + "\n"},
      {"GET",
       {{"cmd", "open"},
        {"mode", "write"},
        {"submode", "new"},
        {"path", "/a"},
        {"attr", "-a--"},
        {"session", "S1"}},
       ""},
      {"GET",
       {{"cmd", "open"}, {"mode", "read"}, {"path", "/b"}, {"attr", "----"}, {"session", "S1"}},
       ""},
      {"POST",
       {{"cmd", "write"}, {"handle", "7"}, {"pos", "4"}, {"size", "5"}, {"session", "S1"}},
       "hello"},
      {"GET", {{"cmd", "list"}, {"path", "/"}, {"session", "S1"}}, ""},
      {"GET", {{"cmd", "cookie"}}, ""},
      // The highest handle handed out so far goes with the new login.
      {"POST",
       {{"cmd", "login"}, {"maxhandle", "7"}, {"version", "9.8.7"}, {"session", "S2"}},
       "login=alice\npassword=" + login_proof("pw", "S2") + "\n"},
  };
  std::vector<RecordedRequest> requests = server.requests();
  // The one extra request is the repeated listing, checked on its own below.
  ASSERT_EQ(requests.size(), std::size(expected) + 1);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(requests[i].method, expected[i].method) << i;
    // Every request targets the same script; only the part before '?' is compared here.
    EXPECT_EQ(requests[i].target.substr(0, requests[i].target.find('?')), "/connect.php") << i;
    EXPECT_EQ(query_params(requests[i].target), expected[i].params) << i;
    EXPECT_EQ(requests[i].body, expected[i].body) << i;
  }
  // The listing is repeated after the new login.
  EXPECT_EQ(query_params(requests.back().target)["cmd"], "list");
  EXPECT_EQ(query_params(requests.back().target)["path"], "/");
}

}  // namespace
}  // namespace hv
