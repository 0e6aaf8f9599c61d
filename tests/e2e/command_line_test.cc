// The command line of the FUSE world on real mounts: an address with the
// password asked on the terminal without echo (through tmux), read-only in
// the background with the password from standard input, in Czech, and the
// mount that mount(8) makes for an fstab line, through mount.fuse3, and
// the end of a run in the background.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/mount_point.h"
#include "remote/session.h"
#include "tests/support/mounted_drive.h"
#include "tests/support/tmux_pane.h"

namespace {

// Returns the text before the last '/'. A path without '/' comes back whole, because rfind gives
// npos.
std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Each test gets a fake home holding the program's data folder, an ini that turns HTTPS off, a
// mount point and one file on the server. TearDown lazily unmounts anything still mounted there,
// so a failed test cannot block the next one.
class CommandLineMount : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home.Sub("Vesmo"));
    std::filesystem::create_directories(mount_point());
    WriteFileText(home.Sub("Vesmo/hostvolume.ini"), "VESMO_IS_HTTPS=0\n");
    WriteFileText(server.root_file("hello.txt"), "hello from the server\n");
  }
  void TearDown() override {
    if (hv::is_mount_point(mount_point())) {
      RunProcess({"/usr/bin/fusermount3", "-uz", mount_point()});
    }
  }

  std::string mount_point() const { return home.Sub("mnt"); }
  // The address with the scheme and the login, as a user types it.
  std::string address() const { return "http://alice@" + server.address(); }
  // The environment given to every run. The data and temp folders are redirected into the fake
  // home, and the message language can be chosen.
  std::vector<std::string> environment(const std::string& language = "en") const {
    return {"APPDATA=" + home.Path(), "TEMP=" + home.Sub("tmp"), "LANG=C.UTF-8",
            "LANGUAGE=" + language, "HOSTVOLUME_MOUNT_ROOT=" + home.Sub("roots")};
  }

  LiveServer server;
  TempDir home;
};

TEST_F(CommandLineMount, ThePasswordIsAskedWithoutEchoAndAgainAfterARefusal) {
  const std::string tmux = TmuxBinary();
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  ::unsetenv("TMUX");
  TmuxPane pane(tmux, home.Sub("tmux"));
  std::string command = "env";
  for (const std::string& entry : environment()) command += " " + entry;
  // -f keeps the program in the foreground inside the pane. The echo prints its exit status once
  // it ends.
  ASSERT_TRUE(pane.Start(command + " " + HOSTVOLUME_BIN + " -f " + address() + " " +
                         mount_point() + "; echo EXIT=$?"));
  // (the screen shows no blank at the end of a line)
  const std::string prompt = "Password for alice@" + server.address() + ":";
  ASSERT_TRUE(pane.WaitForText(prompt)) << pane.Last();
  pane.Type("not the password");
  pane.Keys({"Enter"});
  // Refused twice, reported once, then asked again.
  ASSERT_TRUE(pane.WaitForText("(Error code: -86)")) << pane.Last();
  // Succeeds once the prompt appears a second time; the second search starts one character past
  // the first match.
  ASSERT_TRUE(pane.WaitFor([&](const std::string& screen) {
    size_t first = screen.find(prompt);
    return first != std::string::npos && screen.find(prompt, first + 1) != std::string::npos;
  })) << pane.Last();
  pane.Type("wonder land");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("mounted alice@" + server.address() + " at " + mount_point()))
      << pane.Last();
  // Neither password may appear anywhere on the screen, which proves the input was not echoed.
  EXPECT_EQ(pane.Last().find("not the password"), std::string::npos) << pane.Last();
  EXPECT_EQ(pane.Last().find("wonder land"), std::string::npos) << pane.Last();
  // The refusal message must appear exactly once, even though the server refused twice.
  size_t report = pane.Last().find("(Error code: -86)");
  EXPECT_EQ(pane.Last().find("(Error code: -86)", report + 1), std::string::npos) << pane.Last();
  EXPECT_EQ(ReadFileText(mount_point() + "/hello.txt"), "hello from the server\n");

  // Unmounting ends the foreground program with status 0. Exactly one login succeeded, the one
  // with the right password.
  ProcessResult r = RunProcess({"/usr/bin/fusermount3", "-u", mount_point()});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_TRUE(pane.WaitForText("EXIT=0")) << pane.Last();
  EXPECT_EQ(server.count("login", "OK"), 1);
}

TEST_F(CommandLineMount, ReadOnlyInTheBackgroundInCzech) {
  // The parent says where it mounted and ends; the mount stays.
  ProcessResult r = RunProcess({HOSTVOLUME_BIN, "-o", "ro,password_stdin", address(),
                                mount_point()},
                               environment("cs"), "wonder land\n");
  // The parent exits 0 after printing where it mounted, and the mount stays behind it.
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.output, "připojeno alice@" + server.address() + " do " + mount_point() + "\n");
  EXPECT_EQ(r.errors, "");
  ASSERT_TRUE(hv::is_mount_point(mount_point()));

  EXPECT_EQ(ReadFileText(mount_point() + "/hello.txt"), "hello from the server\n");
  errno = 0;
  // Creating a file and deleting one both fail with EROFS, and the server's file is untouched.
  FILE* file = std::fopen((mount_point() + "/new.txt").c_str(), "w");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(errno, EROFS);
  if (file != nullptr) std::fclose(file);
  EXPECT_NE(::unlink((mount_point() + "/hello.txt").c_str()), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_TRUE(FileExists(server.root_file("hello.txt")));

  // The unmount script of this run names this mount point; no batch file.
  EXPECT_FALSE(FileExists(home.Sub("Vesmo/unmount.bat")));
  // The script written into the data folder must unmount this mount point by itself, within 10 s.
  ProcessResult unmount = RunProcess({home.Sub("Vesmo/unmount.sh")});
  EXPECT_EQ(unmount.exit_code, 0) << unmount.errors;
  EXPECT_TRUE(WaitForMount(mount_point(), false, 10000));
}

TEST_F(CommandLineMount, AnFstabLineMountsThroughMountFuse3) {
  const char* helper = "/sbin/mount.fuse3";
  if (::access(helper, X_OK) != 0) GTEST_SKIP() << "mount.fuse3 is not installed";
  // A profile holding the address, the login and the password hash, so mounting through the helper
  // asks for no password.
  WriteFileText(home.Sub("Vesmo/work.prof"), "VESMO_URL=" + server.address() +
                                                 "\nVESMO_LOGIN=alice\nVESMO_PASSWD=" +
                                                 hv::password_hash("wonder land") + "\n");
  // What mount(8) runs for the line
  //   none  MOUNTPOINT  fuse.hostvolume  noauto,user,profile=work  0 0
  // with the program found on PATH.
  std::vector<std::string> env = environment();
  // mount.fuse3 looks up the program for the type fuse.hostvolume on PATH, so the program's own
  // folder comes first.
  env.push_back("PATH=" + folder_of(HOSTVOLUME_BIN) + ":/usr/sbin:/usr/bin:/sbin:/bin");
  ProcessResult r = RunProcess({helper, "none", mount_point(), "-o", "rw,noauto,user,profile=work",
                                "-t", "fuse.hostvolume"},
                               env);
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.output, "mounted alice@" + server.address() + " at " + mount_point() + "\n");
  ASSERT_TRUE(hv::is_mount_point(mount_point()));
  EXPECT_EQ(ReadFileText(mount_point() + "/hello.txt"), "hello from the server\n");
  // A plain umount must be enough to end this mount.
  ProcessResult unmount = RunProcess({"/bin/umount", mount_point()});
  EXPECT_EQ(unmount.exit_code, 0) << unmount.errors;
  EXPECT_TRUE(WaitForMount(mount_point(), false, 10000));
}

TEST_F(CommandLineMount, AllowOtherLetsAnotherUserIn) {
  if (::geteuid() != 0 || ::access("/usr/sbin/runuser", X_OK) != 0) {
    GTEST_SKIP() << "needs root and runuser";
  }
  // The home folder is opened up so that nobody can reach the mount point beneath it.
  ASSERT_EQ(::chmod(home.Path().c_str(), 0755), 0);
  const std::vector<std::string> read_as_nobody = {"/usr/sbin/runuser", "-u", "nobody", "--",
                                                   "/bin/cat", mount_point() + "/hello.txt"};
  // Without allow_other, nobody is refused; with it, nobody reads the file. Each round waits until
  // the unmount has finished so the next mount can use the same folder.
  for (bool allow : {false, true}) {
    ProcessResult r = RunProcess({HOSTVOLUME_BIN, "-o",
                                  allow ? "password_stdin,allow_other" : "password_stdin",
                                  address(), mount_point()},
                                 environment(), "wonder land\n");
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    ProcessResult other = RunProcess(read_as_nobody);
    if (allow) {
      EXPECT_EQ(other.exit_code, 0) << other.errors;
      EXPECT_EQ(other.output, "hello from the server\n");
    } else {
      EXPECT_NE(other.exit_code, 0) << "only the mounting user is served";
    }
    EXPECT_EQ(RunProcess({"/usr/bin/fusermount3", "-u", mount_point()}).exit_code, 0);
    ASSERT_TRUE(WaitForMount(mount_point(), false, 10000));
  }
}

// The process that serves a mount point in the background, or 0.
pid_t server_process_of(const std::string& mount_point) {
  // Scans the numeric entries under /proc. cmdline separates arguments with NUL bytes; turned into
  // spaces, the final NUL also becomes a space. A run matches when it starts with the program path
  // and contains the mount point with a space on each side, so a mount point given as the last
  // argument still matches.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = ReadFileText(entry.path().string() + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.rfind(std::string(HOSTVOLUME_BIN) + " ", 0) == 0 &&
        line.find(" " + mount_point + " ") != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

// kill with signal 0 only checks whether the process exists. The check runs up to 500 times, 20 ms
// apart, so about 10 s, and returns false if the process is still there.
bool wait_for_end(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// In the background the program goes on after the terminal's process ends:
// however the mount goes, its last steps run (open files sent, or kept in
// a local copy when the server refuses them; the run's folder removed; the
// log's last line), as in the foreground.
TEST_F(CommandLineMount, ABackgroundRunEndsAsInTheForeground) {
  WriteFileText(home.Sub("Vesmo/hostvolume.ini"), "VESMO_IS_HTTPS=0\nDEBUG_MODE=1\n");
  // Each round mounts again in the background. Faults are reset first because the last round turns
  // them on.
  enum class End { kUnmount, kSignal, kSignalServerRefuses };
  for (End end : {End::kUnmount, End::kSignal, End::kSignalServerRefuses}) {
    SCOPED_TRACE(static_cast<int>(end));
    server.set_faults(TrialFaultKind::kNone);
    ProcessResult r = RunProcess({HOSTVOLUME_BIN, "-o", "password_stdin", address(), mount_point()},
                                 environment(), "wonder land\n");
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const pid_t pid = server_process_of(mount_point());
    ASSERT_NE(pid, 0);
    if (end == End::kUnmount) {
      EXPECT_EQ(RunProcess({"/usr/bin/fusermount3", "-u", mount_point()}).exit_code, 0);
      ASSERT_TRUE(wait_for_end(pid));
    } else {
      // Written but not yet sent when the signal comes.
      int fd = ::open((mount_point() + "/open.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "kept\n", 5), 5);
      // From here the server refuses with 403, so the open file cannot be sent when the program
      // ends.
      if (end == End::kSignalServerRefuses) server.set_faults(TrialFaultKind::kHttp403);
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
      ASSERT_TRUE(wait_for_end(pid));
      ::close(fd);
    }
    const std::string log = ReadFileText(home.Sub("Vesmo/hostvolume.log"));
    // The log must end with its fixed 16-character last line. On failure, the last 300 characters
    // are shown.
    EXPECT_TRUE(log.size() >= 16 && log.compare(log.size() - 16, 16, "hostvolume ends\n") == 0)
        << log.substr(log.size() > 300 ? log.size() - 300 : 0);
    // Every way of ending must leave the run's temp folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(home.Sub("tmp/Vesmo")));
    if (end == End::kSignal) {
      EXPECT_EQ(ReadFileText(server.root_file("open.txt")), "kept\n");
    }
    if (end == End::kSignalServerRefuses) {
      // When the server refuses, exactly one local copy is saved under recovery. It holds the
      // written text, and the log names its path.
      std::vector<std::filesystem::path> saved;
      for (const auto& entry : std::filesystem::directory_iterator(home.Sub("Vesmo/recovery"))) {
        saved.push_back(entry.path());
      }
      ASSERT_EQ(saved.size(), 1u);
      EXPECT_EQ(ReadFileText(saved[0].string()), "kept\n");
      EXPECT_NE(log.find(saved[0].string()), std::string::npos);
    }
    // The mount must be gone before the next round reuses the folder.
    ASSERT_TRUE(WaitForMount(mount_point(), false, 10000));
  }
}

TEST_F(CommandLineMount, AMountedFolderIsRefusedWithItsPath) {
  ProcessResult first = RunProcess({HOSTVOLUME_BIN, "-o", "password_stdin", address(),
                                    mount_point()},
                                   environment(), "wonder land\n");
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  ProcessResult second = RunProcess({HOSTVOLUME_BIN, "-o", "password_stdin", address(),
                                     mount_point()},
                                    environment(), "wonder land\n");
  // A second run on a mounted folder exits with 2 and a message that gives the unmount command.
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_EQ(second.errors, "hostvolume: cannot mount at \"" + mount_point() +
                               "\": something is mounted there already. Unmount it first: "
                               "fusermount3 -u " + mount_point() + "\n");
  // Only the first run's login is logged, so the second was refused before it logged in.
  EXPECT_EQ(server.count("login", "OK"), 1) << "refused before any login";
  RunProcess({"/usr/bin/fusermount3", "-u", mount_point()});
}

}  // namespace
