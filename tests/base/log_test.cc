// The diagnostic log: which levels reach standard error and the file, whole
// messages of any length, texts printed as they are, lines of many threads
// kept apart.
#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using hv::LogLevel;

// Writes one message of every level, each in its own way of writing.
void write_all_levels(hv::Log& log) {
  log.error("error %d", 1);
  log.info("info %d", 2);
  log.debug("debug %d", 3);
  log.write(LogLevel::kInfo, "written");
}

// Levels rank none, error, info, debug. A message appears where its level is at or below that
// destination's threshold, and write(kInfo, ...) ranks as info.
TEST(DiagnosticLog, LevelsReachTerminalAndFileAsConfigured) {
  struct Case {
    LogLevel terminal;
    LogLevel file;
    const char* on_terminal;
    const char* in_file;
  } const cases[] = {
      {LogLevel::kNone, LogLevel::kNone, "", ""},
      {LogLevel::kError, LogLevel::kNone, "error 1\n", ""},
      {LogLevel::kInfo, LogLevel::kError, "error 1\ninfo 2\nwritten\n", "error 1\n"},
      {LogLevel::kNone, LogLevel::kDebug, "", "error 1\ninfo 2\ndebug 3\nwritten\n"},
      {LogLevel::kDebug, LogLevel::kInfo, "error 1\ninfo 2\ndebug 3\nwritten\n",
       "error 1\ninfo 2\nwritten\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.terminal) << "/"
                                    << static_cast<int>(c.file));
    TempDir dir;
    hv::Log log;
    ASSERT_TRUE(log.open_file(dir.Sub("test.log")));
    log.configure(c.terminal, c.file);
    // enabled(kDebug) holds when either destination takes debug messages.
    EXPECT_EQ(log.enabled(LogLevel::kDebug),
              c.terminal == LogLevel::kDebug || c.file == LogLevel::kDebug);
    testing::internal::CaptureStderr();
    write_all_levels(log);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.on_terminal);
    log.close_file();
    // The file is read after close_file, so every written line must be in it.
    EXPECT_EQ(ReadFileText(dir.Sub("test.log")), c.in_file);
  }
}

TEST(DiagnosticLog, NothingIsWrittenBeforeConfiguring) {
  hv::Log log;
  // A fresh Log admits nothing, not even errors, and has no file to write to.
  EXPECT_FALSE(log.enabled(LogLevel::kError));
  testing::internal::CaptureStderr();
  write_all_levels(log);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DiagnosticLog, FileIsTruncatedAndClosedOnRequest) {
  TempDir dir;
  const std::string path = dir.Sub("test.log");
  // The old text must be gone after open_file, so opening truncates rather than appends.
  WriteFileText(path, "old run\n");
  hv::Log log;
  log.configure(LogLevel::kNone, LogLevel::kDebug);
  EXPECT_FALSE(log.file_open());
  ASSERT_TRUE(log.open_file(path));
  EXPECT_TRUE(log.file_open());
  log.info("new run");
  // An error reaches the file at once, with what was written before it.
  log.error("failed");
  // The info line reaches the file together with the error while the file is still open.
  EXPECT_EQ(ReadFileText(path), "new run\nfailed\n");
  log.close_file();
  EXPECT_FALSE(log.file_open());
  log.error("after closing");
  // Once closed, the file keeps its content and later messages for it are dropped.
  EXPECT_EQ(ReadFileText(path), "new run\nfailed\n");

  // Opening below a missing folder fails and leaves the log without a file.
  EXPECT_FALSE(log.open_file(dir.Sub("missing/test.log")));
  EXPECT_FALSE(log.file_open());
}

TEST(DiagnosticLog, MessagesAreWrittenWholeAndAsTheyAre) {
  TempDir dir;
  hv::Log log;
  ASSERT_TRUE(log.open_file(dir.Sub("test.log")));
  log.configure(LogLevel::kInfo, LogLevel::kInfo);
  const std::string long_text(100000, 'a');
  testing::internal::CaptureStderr();
  log.info("%s", long_text.c_str());
  log.write(LogLevel::kInfo, long_text + "b");
  // Percent signs inside an argument, or in a text given to write, come out literally: write takes
  // no format.
  log.info("name: %s", "100%s.txt");
  log.write(LogLevel::kInfo, "50% of %d");
  log.info("a block\nof lines\n");  // ends in a line break: none is added
  // One line break is added only when the message does not already end in one; inner breaks stay
  // as they are.
  log.write(LogLevel::kError, "first\nsecond\n");
  const std::string expected = long_text + "\n" + long_text + "b\n" +
                               "name: 100%s.txt\n50% of %d\na block\nof lines\nfirst\nsecond\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  log.close_file();
  EXPECT_EQ(ReadFileText(dir.Sub("test.log")), expected);
}

TEST(DiagnosticLog, LinesOfManyThreadsDoNotMix) {
  TempDir dir;
  hv::Log log;
  ASSERT_TRUE(log.open_file(dir.Sub("test.log")));
  log.configure(LogLevel::kNone, LogLevel::kDebug);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  constexpr size_t kLength = 5000;  // longer than a stdio buffer
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      const std::string line(kLength, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log.debug("%s", line.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  log.close_file();

  const std::string text = ReadFileText(dir.Sub("test.log"));
  // Each debug line is kLength letters plus a break, so 4 × 200 × 5001 = 4,004,000 bytes means
  // nothing was lost.
  ASSERT_EQ(text.size(), kThreads * kLines * (kLength + 1));
  // Stepping by whole lines, any interleaving of two threads would put a wrong letter or break
  // inside some line.
  for (size_t start = 0; start < text.size(); start += kLength + 1) {
    const std::string line = text.substr(start, kLength + 1);
    ASSERT_EQ(line, std::string(kLength, line[0]) + "\n") << "line at byte " << start;
  }
}

}  // namespace
