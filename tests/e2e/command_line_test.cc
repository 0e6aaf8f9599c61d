// The command line of the FUSE world on real mounts: an address with the
// password asked on the terminal without echo (through tmux), read-only in
// the background with the password from standard input, in Czech, and the
// mount that mount(8) makes for an fstab line, through mount.fuse3.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/mount_point.h"
#include "remote/session.h"
#include "tests/support/mounted_drive.h"
#include "tests/support/tmux_pane.h"

namespace {

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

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
  ASSERT_TRUE(pane.Start(command + " " + HOSTVOLUME_BIN + " -f " + address() + " " +
                         mount_point() + "; echo EXIT=$?"));
  // (the screen shows no blank at the end of a line)
  const std::string prompt = "Password for alice@" + server.address() + ":";
  ASSERT_TRUE(pane.WaitForText(prompt)) << pane.Last();
  pane.Type("not the password");
  pane.Keys({"Enter"});
  // Refused twice, reported once, then asked again.
  ASSERT_TRUE(pane.WaitForText("(Error code: -86)")) << pane.Last();
  ASSERT_TRUE(pane.WaitFor([&](const std::string& screen) {
    size_t first = screen.find(prompt);
    return first != std::string::npos && screen.find(prompt, first + 1) != std::string::npos;
  })) << pane.Last();
  pane.Type("wonder land");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("mounted alice@" + server.address() + " at " + mount_point()))
      << pane.Last();
  EXPECT_EQ(pane.Last().find("not the password"), std::string::npos) << pane.Last();
  EXPECT_EQ(pane.Last().find("wonder land"), std::string::npos) << pane.Last();
  size_t report = pane.Last().find("(Error code: -86)");
  EXPECT_EQ(pane.Last().find("(Error code: -86)", report + 1), std::string::npos) << pane.Last();
  EXPECT_EQ(ReadFileText(mount_point() + "/hello.txt"), "hello from the server\n");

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
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.output, "připojeno alice@" + server.address() + " do " + mount_point() + "\n");
  EXPECT_EQ(r.errors, "");
  ASSERT_TRUE(hv::is_mount_point(mount_point()));

  EXPECT_EQ(ReadFileText(mount_point() + "/hello.txt"), "hello from the server\n");
  errno = 0;
  FILE* file = std::fopen((mount_point() + "/new.txt").c_str(), "w");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(errno, EROFS);
  if (file != nullptr) std::fclose(file);
  EXPECT_NE(::unlink((mount_point() + "/hello.txt").c_str()), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_TRUE(FileExists(server.root_file("hello.txt")));

  // The unmount script of this run names this mount point; no batch file.
  EXPECT_FALSE(FileExists(home.Sub("Vesmo/unmount.bat")));
  ProcessResult unmount = RunProcess({home.Sub("Vesmo/unmount.sh")});
  EXPECT_EQ(unmount.exit_code, 0) << unmount.errors;
  EXPECT_TRUE(WaitForMount(mount_point(), false, 10000));
}

TEST_F(CommandLineMount, AnFstabLineMountsThroughMountFuse3) {
  const char* helper = "/sbin/mount.fuse3";
  if (::access(helper, X_OK) != 0) GTEST_SKIP() << "mount.fuse3 is not installed";
  WriteFileText(home.Sub("Vesmo/work.prof"), "VESMO_URL=" + server.address() +
                                                 "\nVESMO_LOGIN=alice\nVESMO_PASSWD=" +
                                                 hv::password_hash("wonder land") + "\n");
  // What mount(8) runs for the line
  //   none  MOUNTPOINT  fuse.hostvolume  noauto,user,profile=work  0 0
  // with the program found on PATH.
  std::vector<std::string> env = environment();
  env.push_back("PATH=" + folder_of(HOSTVOLUME_BIN) + ":/usr/sbin:/usr/bin:/sbin:/bin");
  ProcessResult r = RunProcess({helper, "none", mount_point(), "-o", "rw,noauto,user,profile=work",
                                "-t", "fuse.hostvolume"},
                               env);
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.output, "mounted alice@" + server.address() + " at " + mount_point() + "\n");
  ASSERT_TRUE(hv::is_mount_point(mount_point()));
  EXPECT_EQ(ReadFileText(mount_point() + "/hello.txt"), "hello from the server\n");
  ProcessResult unmount = RunProcess({"/bin/umount", mount_point()});
  EXPECT_EQ(unmount.exit_code, 0) << unmount.errors;
  EXPECT_TRUE(WaitForMount(mount_point(), false, 10000));
}

TEST_F(CommandLineMount, AllowOtherLetsAnotherUserIn) {
  if (::geteuid() != 0 || ::access("/usr/sbin/runuser", X_OK) != 0) {
    GTEST_SKIP() << "needs root and runuser";
  }
  ASSERT_EQ(::chmod(home.Path().c_str(), 0755), 0);
  const std::vector<std::string> read_as_nobody = {"/usr/sbin/runuser", "-u", "nobody", "--",
                                                   "/bin/cat", mount_point() + "/hello.txt"};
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

TEST_F(CommandLineMount, AMountedFolderIsRefusedWithItsPath) {
  ProcessResult first = RunProcess({HOSTVOLUME_BIN, "-o", "password_stdin", address(),
                                    mount_point()},
                                   environment(), "wonder land\n");
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  ProcessResult second = RunProcess({HOSTVOLUME_BIN, "-o", "password_stdin", address(),
                                     mount_point()},
                                    environment(), "wonder land\n");
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_EQ(second.errors, "hostvolume: cannot mount at \"" + mount_point() +
                               "\": something is mounted there already. Unmount it first: "
                               "fusermount3 -u " + mount_point() + "\n");
  EXPECT_EQ(server.count("login", "OK"), 1) << "refused before any login";
  RunProcess({"/usr/bin/fusermount3", "-u", mount_point()});
}

}  // namespace
