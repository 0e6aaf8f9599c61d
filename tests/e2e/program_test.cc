// The program as a user starts it: with a profile (batch) or with the login
// dialog on a terminal, and the unmount script it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "base/mount_point.h"
#include "remote/session.h"
#include "tests/support/mounted_drive.h"
#include "tests/support/tmux_pane.h"

namespace {

// A run with every diagnostic on: the logs tell what happened, but neither
// they nor the terminal carry the password, its hash or a session text, and
// only their owner may read them.
TEST(ProgramLogin, TheLogsTellTheLoginButKeepTheSecrets) {
  MountSettings settings;
  settings.debug = true;
  settings.password = hv::password_hash("wonder land");
  MountedDrive drive(settings);
  ASSERT_TRUE(drive.mounted()) << drive.output();
  WriteFileText(drive.path("f.txt"), "some work");
  EXPECT_EQ(ReadFileText(drive.path("f.txt")), "some work");
  EXPECT_EQ(drive.unmount(), 0);
  std::string protocol_log = ReadFileText(drive.data_folder() + "/httpvesmo.log");
  EXPECT_NE(protocol_log.find("user \"alice\" logged in\n"), std::string::npos) << protocol_log;
  const std::string texts[] = {protocol_log, ReadFileText(drive.data_folder() + "/hostvolume.log"),
                               drive.output()};
  // A session id after "session=" or "X-Vesmo-Session:" that is not masked.
  auto shows_session = [](const std::string& text) {
    for (const std::string key : {"session=", "X-Vesmo-Session:"}) {
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t value = at + key.size();
        if (key.back() == ':' && value < text.size() && text[value] == ' ') ++value;
        if (value < text.size() && std::string_view("*& \t\r\n").find(text[value]) ==
                                       std::string_view::npos) {
          return true;
        }
      }
    }
    return false;
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("wonder land"), std::string::npos) << text;
    EXPECT_EQ(text.find(settings.password), std::string::npos) << text;
    EXPECT_FALSE(shows_session(text)) << text;
  }
  for (const char* name : {"httpvesmo.log", "hostvolume.log"}) {
    struct stat st;
    ASSERT_EQ(::stat((drive.data_folder() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The test wrote the profile for everyone to read: the program says so.
  EXPECT_NE(drive.output().find("test.prof\" can be read by other users"), std::string::npos)
      << drive.output();
}

TEST(ProgramLogin, AWrongPasswordEndsWithExitOneWithoutWaiting) {
  MountSettings settings;
  settings.password = "not the password";
  MountedDrive drive(settings);
  EXPECT_FALSE(drive.mounted());
  EXPECT_EQ(drive.unmount(), 1);
  EXPECT_EQ(drive.server().count("login", "ERROR 86"), 2);
  // Both refusals are reported, once, in words.
  const std::string report = "failed!\nWhy: the login name or the password is wrong.\n";
  size_t at = drive.output().find(report);
  EXPECT_NE(at, std::string::npos) << drive.output();
  EXPECT_EQ(drive.output().find(report, at + 1), std::string::npos) << drive.output();
  EXPECT_NE(drive.output().find("(Error code: -86)"), std::string::npos) << drive.output();
}

// hostvolume started without a profile on a terminal: the dialog asks.
class DialogStart : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = TmuxBinary();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    ::unsetenv("TMUX");
    std::filesystem::create_directories(home.Sub("Vesmo"));
    std::filesystem::create_directories(home.Sub("mnt"));
    std::filesystem::create_directories(home.Sub("tmp"));
    WriteFileText(home.Sub("Vesmo/hostvolume.ini"),
                  "VESMO_IS_HTTPS=0\nDEBUG_MODE=0\nHIDE_CONSOLE_WIN=0\n");
  }

  std::string Command() const {
    return "env TERM=xterm-256color LANG=C.UTF-8 APPDATA=" + home.Path() +
           " TEMP=" + home.Sub("tmp") + " HOSTVOLUME_MOUNT_ROOT=" + home.Sub("mnt") + " " +
           HOSTVOLUME_BIN + "; echo EXIT=$?";
  }

  // Fills the dialog: server, drive letter, login and password.
  void Fill(TmuxPane& pane, const std::string& drive) {
    ASSERT_TRUE(pane.WaitForText("Vesmo Login")) << pane.Last();
    pane.Keys({"Tab", "C-u"});
    pane.Type(server.address());
    pane.Keys({"Tab", "C-u"});
    pane.Type(drive);
    pane.Keys({"Tab", "C-u"});
    pane.Type("alice");
    pane.Keys({"Tab", "C-u"});
    pane.Type("wonder land");
  }

  LiveServer server;
  TempDir home;
  std::string tmux_;
};

TEST_F(DialogStart, TheChosenDriveIsMountedAndTheScriptUnmountsIt) {
  TmuxPane pane(tmux_, home.Sub("tmux"));
  ASSERT_TRUE(pane.Start(Command()));
  Fill(pane, "k");
  pane.Keys({"Tab", "Enter"});  // OK
  std::string mount_point = home.Sub("mnt/k");
  ASSERT_TRUE(WaitForMount(mount_point, true, 20000)) << pane.Screen();
  EXPECT_EQ(server.count("login", "OK"), 1);

  EXPECT_TRUE(pane.WaitForText("mounted alice@" + server.address() + " at " + mount_point))
      << pane.Last();
  EXPECT_FALSE(FileExists(home.Sub("Vesmo/unmount.bat")));
  ProcessResult r = RunProcess({home.Sub("Vesmo/unmount.sh")});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_TRUE(WaitForMount(mount_point, false, 10000));
  EXPECT_TRUE(pane.WaitForText("EXIT=0")) << pane.Last();
}

TEST_F(DialogStart, CancelEndsTheProgramWithoutALogin) {
  TmuxPane pane(tmux_, home.Sub("tmux"));
  ASSERT_TRUE(pane.Start(Command()));
  Fill(pane, "k");
  pane.Keys({"Tab", "Tab", "Enter"});  // Cancel
  EXPECT_TRUE(pane.WaitForText("EXIT=1")) << pane.Last();
  EXPECT_EQ(server.count("login"), 0);
  EXPECT_EQ(server.count("cookie"), 0);
}

}  // namespace
