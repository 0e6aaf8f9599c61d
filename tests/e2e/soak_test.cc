// Random operations through a real mount against a model of the files, for
// each kind of fault the trial server can inject (3% of the requests): the
// mount must never report success for something that did not happen, nor
// serve bytes the file does not hold. An operation may fail when the
// server keeps failing beyond the repeats (EIO, ETIMEDOUT); the model then
// takes the server's state for that file. Bounded in time; the seed is
// printed with every failure (HV_SOAK_SEED repeats a run).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/support/mounted_drive.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kDuration = std::chrono::seconds(8);
constexpr int kMaxOperations = 3000;

uint64_t soak_seed() {
  const char* given = std::getenv("HV_SOAK_SEED");
  return given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device()();
}

// The outcome of one system call: 0, or the errno.
int call(int result) { return result < 0 ? errno : 0; }

// Failures that say "the server could not be reached in time": the state
// of the file is then unknown to the application too.
bool gave_up(int error) { return error == EIO || error == ETIMEDOUT; }

class Soak : public ::testing::TestWithParam<TrialFaultKind> {
 protected:
  std::string path(const std::string& name) const { return drive.path(name); }

  // The files as the server holds them.
  std::map<std::string, std::string> server_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(drive.remote(""))) {
      if (entry.is_regular_file()) files[entry.path().filename()] = ReadFileText(entry.path());
    }
    return files;
  }

  int write_file(const std::string& name, int flags, off_t at, const std::string& data) {
    int fd = ::open(path(name).c_str(), flags, 0644);
    if (fd < 0) return errno;
    int error = 0;
    for (size_t done = 0; done < data.size() && error == 0;) {
      size_t chunk = std::min<size_t>(data.size() - done, 50000);
      ssize_t n = (flags & O_APPEND) != 0 ? ::write(fd, data.data() + done, chunk)
                                          : ::pwrite(fd, data.data() + done, chunk, at + done);
      if (n < 0) error = errno;
      if (n > 0) done += static_cast<size_t>(n);
    }
    int closed = call(::close(fd));
    return error != 0 ? error : closed;
  }

  int read_file(const std::string& name, std::string* content) {
    int fd = ::open(path(name).c_str(), O_RDONLY);
    if (fd < 0) return errno;
    content->clear();
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        int error = errno;
        ::close(fd);
        return error;
      }
      if (n == 0) break;
      content->append(buffer, static_cast<size_t>(n));
    }
    return call(::close(fd));
  }

  MountedDrive drive;
};

TEST_P(Soak, RandomOperationsMatchTheModel) {
  ASSERT_TRUE(drive.mounted()) << drive.output();
  const uint64_t seed = soak_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (HV_SOAK_SEED repeats the run)");
  std::mt19937_64 random(seed);
  auto pick = [&](uint64_t n) { return static_cast<size_t>(random() % n); };
  auto some_bytes = [&](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>('a' + pick(26));
    return bytes;
  };
  const std::string names[] = {"a", "b", "c", "d", "e", "f"};

  TrialFaults faults;
  faults.kind = GetParam();
  faults.rate = GetParam() == TrialFaultKind::kNone ? 0.0 : 0.03;
  faults.seed = seed;
  faults.slow_min_ms = 10;
  faults.slow_max_ms = 60;
  TrialServerSetFaults(drive.server().server(), faults);

  std::map<std::string, std::string> model;
  const bool trace = std::getenv("HV_SOAK_TRACE") != nullptr;  // each operation to stdout
  int operations = 0;
  int given_up = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDuration;
  while (operations < kMaxOperations && std::chrono::steady_clock::now() < deadline) {
    ++operations;
    const std::string name = names[pick(std::size(names))];
    const bool exists = model.count(name) > 0;
    std::string& content = model[name];
    if (!exists) model.erase(name);
    int error = 0;
    std::string what;
    switch (pick(8)) {
      case 0: {
        what = "create " + name;
        std::string data = some_bytes(pick(200000));
        error = write_file(name, O_WRONLY | O_CREAT | O_TRUNC, 0, data);
        if (error == 0) model[name] = data;
        break;
      }
      case 1: {
        what = "append to " + name;
        std::string data = some_bytes(1 + pick(3000));
        error = write_file(name, O_WRONLY | O_CREAT | O_APPEND, 0, data);
        if (error == 0) model[name] += data;
        break;
      }
      case 2: {
        if (!exists) continue;
        what = "overwrite in " + name;
        off_t at = static_cast<off_t>(pick(content.size() + 10));
        std::string data = some_bytes(1 + pick(70000));
        error = write_file(name, O_RDWR, at, data);
        if (error == 0) {
          std::string& file = model[name];
          if (file.size() < at + data.size()) file.resize(at + data.size(), '\0');
          file.replace(static_cast<size_t>(at), data.size(), data);
        }
        break;
      }
      case 3: {
        if (!exists) continue;
        what = "truncate " + name;
        size_t size = pick(content.size() + 5000);
        error = call(::truncate(path(name).c_str(), static_cast<off_t>(size)));
        if (error == 0) model[name].resize(size, '\0');
        break;
      }
      case 4: {
        what = "rename to " + name;
        const std::string from = names[pick(std::size(names))];
        if (from == name || model.count(from) == 0) continue;
        what = "rename " + from + " to " + name;
        error = call(::rename(path(from).c_str(), path(name).c_str()));
        if (error == 0) {
          model[name] = model[from];
          model.erase(from);
        }
        break;
      }
      case 5: {
        if (!exists) continue;
        what = "unlink " + name;
        error = call(::unlink(path(name).c_str()));
        if (error == 0) model.erase(name);
        break;
      }
      case 6: {
        what = "read " + name;
        std::string read;
        error = read_file(name, &read);
        if (error == 0) {
          ASSERT_TRUE(exists) << what << " after " << operations << " operations";
          ASSERT_TRUE(read == model[name]) << what << ": " << read.size() << " bytes, the model "
                                           << model[name].size() << ", after " << operations;
        } else if (error == ENOENT) {
          ASSERT_FALSE(exists) << what << " after " << operations << " operations";
          error = 0;
        }
        break;
      }
      default: {
        what = "stat " + name;
        struct stat st;
        error = call(::stat(path(name).c_str(), &st));
        if (error == 0) {
          ASSERT_TRUE(exists) << what << " after " << operations << " operations";
          ASSERT_EQ(static_cast<size_t>(st.st_size), model[name].size()) << what;
        } else if (error == ENOENT) {
          ASSERT_FALSE(exists) << what << " after " << operations << " operations";
          error = 0;
        }
        break;
      }
    }
    if (trace) {
      std::printf("%d %s: %s\n", operations, what.c_str(), std::strerror(error));
      for (const TrialLogRecord& r : drive.server().log()) {
        std::printf("   %s %s %s %s %s %s\n", r.cmd.c_str(), r.object.c_str(), r.pos.c_str(),
                    r.size.c_str(), r.outcome.c_str(), r.fault.c_str());
      }
      drive.server().clear_log();
    }
    if (error != 0) {
      ASSERT_TRUE(gave_up(error)) << what << ": " << std::strerror(error) << " after "
                                  << operations << " operations";
      ++given_up;
      // The release after a failed close tries the write-back once more,
      // after close(2) has returned: the state is the server's once that
      // try ended (or the file was left open to the end of the run).
      const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (TrialServerOpenHandles(drive.server().server()) > 0 &&
             std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      model = server_files();  // the application does not know either
    }
  }
  TrialServerSetFaults(drive.server().server(), TrialFaults{});
  // Everything the mount reported done is on the server.
  EXPECT_TRUE(server_files() == model) << "after " << operations << " operations";
  if (GetParam() == TrialFaultKind::kNone) {
    EXPECT_EQ(given_up, 0);
  }
  // A rare run of failures longer than the repeats may give up; more than
  // a few means the repeats do not work.
  EXPECT_LE(given_up, 3) << "of " << operations << " operations";
  std::printf("%d operations, %d given up\n", operations, given_up);
}

INSTANTIATE_TEST_SUITE_P(Faults, Soak,
                         ::testing::Values(TrialFaultKind::kNone, TrialFaultKind::kDrop,
                                           TrialFaultKind::kLose, TrialFaultKind::kExpire,
                                           TrialFaultKind::kHttp500, TrialFaultKind::kSlow),
                         [](const ::testing::TestParamInfo<TrialFaultKind>& info) {
                           std::string name = TrialFaultKindName(info.param);
                           return name == "-" ? std::string("none") : name;
                         });

}  // namespace
