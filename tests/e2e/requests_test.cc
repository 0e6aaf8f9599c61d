// What everyday operations cost in server requests on a real mount: after
// its own changes the mount knows the outcome, so the next operation asks
// nothing it could know.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/mounted_drive.h"

namespace {

bool AppendText(const std::string& path, const std::string& text, int flags) {
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

bool StatSize(const std::string& path, off_t* size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *size = st.st_size;
  return true;
}

// The commands the server saw, in order, separated by blanks. The kernel
// releases a closed file after close(2) has returned: the log is read once
// it holds `expected` requests and has stayed quiet for a moment.
std::string Commands(LiveServer& server, size_t expected) {
  for (int i = 0; i < 200 && server.log().size() < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string commands;
  for (const TrialLogRecord& record : server.log()) {
    commands += (commands.empty() ? "" : " ") + record.cmd;
  }
  return commands;
}

TEST(Requests, OperationsAfterTheMountsOwnChangesAskNothingTwice) {
  MountedDrive drive;
  ASSERT_TRUE(drive.mounted()) << drive.output();
  const std::string text(4096, 't');
  struct Step {
    const char* what;
    std::function<bool()> run;
    const char* commands;
  };
  const Step steps[] = {
      {"listing of the top folder",
       [&] { return std::filesystem::is_empty(drive.path("")); }, "list"},
      {"mkdir", [&] { return ::mkdir(drive.path("work").c_str(), 0755) == 0; }, "mkdir"},
      {"create, write, close",
       [&] { return AppendText(drive.path("work/a.txt"), text, O_WRONLY | O_CREAT | O_TRUNC); },
       "open write close"},
      {"stat of the new file",
       [&] {
         off_t size = 0;
         return StatSize(drive.path("work/a.txt"), &size) && size == 4096;
       },
       ""},
      {"open, append, close",
       [&] { return AppendText(drive.path("work/a.txt"), "more", O_WRONLY | O_APPEND); },
       "open write close"},
      {"stat after the append",
       [&] {
         off_t size = 0;
         return StatSize(drive.path("work/a.txt"), &size) && size == 4100;
       },
       ""},
      {"stat of a name the folder lacks",
       [&] {
         struct stat st;
         return ::stat(drive.path("work/nothing").c_str(), &st) == -1 && errno == ENOENT;
       },
       ""},
      {"rename",
       [&] {
         return std::rename(drive.path("work/a.txt").c_str(), drive.path("work/b.txt").c_str()) ==
                0;
       },
       "move"},
      {"stat of both names",
       [&] {
         struct stat st;
         return ::stat(drive.path("work/a.txt").c_str(), &st) == -1 &&
                ::stat(drive.path("work/b.txt").c_str(), &st) == 0 && st.st_size == 4100;
       },
       ""},
      {"delete", [&] { return ::unlink(drive.path("work/b.txt").c_str()) == 0; }, "delete"},
      {"stat of the deleted name",
       [&] {
         struct stat st;
         return ::stat(drive.path("work/b.txt").c_str(), &st) == -1 && errno == ENOENT;
       },
       ""},
  };
  for (const Step& step : steps) {
    drive.server().clear_log();
    EXPECT_TRUE(step.run()) << step.what << ": " << std::strerror(errno);
    std::string expected = step.commands;
    size_t count = expected.empty() ? 0 : std::count(expected.begin(), expected.end(), ' ') + 1;
    EXPECT_EQ(Commands(drive.server(), count), expected) << step.what;
  }
  // And the server holds what the mount showed.
  EXPECT_TRUE(std::filesystem::is_empty(drive.remote("work")));
}

}  // namespace
