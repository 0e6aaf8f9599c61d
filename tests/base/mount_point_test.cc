// Mount points of drive letters: the folder of a letter, creating it, and
// telling mount points from /proc/self/mountinfo.
#include "base/mount_point.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Sets or removes environment variables for one test and puts the old
// values back at its end.
class EnvOverride {
 public:
  EnvOverride() = default;
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  // Restores in reverse order of saving, so a variable changed twice ends with its value from
  // before the first change.
  ~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  // The old value is copied before the change. An absent variable is saved as nullopt, so the
  // destructor unsets it again.
  void save(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::vector<char> letters_from(char first, char last) {
  std::vector<char> letters;
  for (char c = first; c <= last; ++c) letters.push_back(c);
  return letters;
}

// The mount point is the fifth field. Three-digit octal escapes are decoded, a short or non-octal
// escape stays literal, and a line with fewer than five fields is refused.
TEST(MountInfo, LinesGiveTheirMountPoint) {
  struct Case {
    const char* line;
    bool ok;
    const char* mount_point;
  } const cases[] = {
      {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true,
       "/mnt2"},
      {"40 30 0:45 / /home/a/Vesmo/u rw,nosuid,nodev shared:1 - fuse.vesmo hostvolume rw", true,
       "/home/a/Vesmo/u"},
      {"41 30 0:46 / /mnt/with\\040space rw - tmpfs tmpfs rw", true, "/mnt/with space"},
      {"42 30 0:47 / /m/tab\\011nl\\012bs\\134end rw - tmpfs tmpfs rw", true,
       "/m/tab\tnl\nbs\\end"},
      {"43 30 0:48 / /m/\\04 rw - tmpfs tmpfs rw", true, "/m/\\04"},    // a cut escape stays
      {"44 30 0:49 / /m/\\089 rw - tmpfs tmpfs rw", true, "/m/\\089"},  // not octal
      {"45 30 0:50 / /last", true, "/last"},
      {"46 30 0:51 / /end\\040", true, "/end "},  // an escape that ends the line
      {"36 35 98:0 /mnt1", false, ""},
      {"36 35 98:0 /mnt1 ", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The sentinel shows that a refused line leaves the output alone.
    std::string mount_point = "untouched";
    EXPECT_EQ(hv::parse_mountinfo_line(c.line, &mount_point), c.ok);
    EXPECT_EQ(mount_point, c.ok ? c.mount_point : "untouched");
  }
}

// Only the whole decoded path matches. Prefixes, subfolders and the escaped spelling do not, and
// an empty table lists nothing.
TEST(MountInfo, OnlyWholeMountPointsMatch) {
  const std::string info =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "50 22 0:45 / /root/Vesmo/u rw - fuse.vesmo hostvolume rw\n"
      "51 22 0:46 / /root/Vesmo/with\\040space rw - tmpfs tmpfs rw";
  EXPECT_TRUE(hv::mountinfo_lists(info, "/proc"));
  EXPECT_TRUE(hv::mountinfo_lists(info, "/root/Vesmo/u"));
  EXPECT_TRUE(hv::mountinfo_lists(info, "/root/Vesmo/with space"));
  EXPECT_FALSE(hv::mountinfo_lists(info, "/root/Vesmo"));
  EXPECT_FALSE(hv::mountinfo_lists(info, "/root/Vesmo/u/x"));
  EXPECT_FALSE(hv::mountinfo_lists(info, "/root/Vesmo/v"));
  EXPECT_FALSE(hv::mountinfo_lists(info, "/root/Vesmo/with\\040space"));
  EXPECT_FALSE(hv::mountinfo_lists("", "/proc"));
}

TEST(MountPoint, MountPointsOfThisProcessAreRecognised) {
  TempDir dir;
  EXPECT_TRUE(hv::is_mount_point("/proc"));
  EXPECT_TRUE(hv::is_mount_point("/proc/"));
  // A trailing slash and ".." parts still name the /proc mount, while a plain folder, a missing
  // path and an empty one are no mount points.
  EXPECT_TRUE(hv::is_mount_point(dir.Path() + "/../../proc"));
  EXPECT_FALSE(hv::is_mount_point(dir.Path()));
  EXPECT_FALSE(hv::is_mount_point(dir.Sub("missing")));
  EXPECT_FALSE(hv::is_mount_point(""));
}

// Letters are lower-cased. Anything outside A–Z and a–z, including the neighbours '[', '`', '{'
// and a byte above 127, gives an empty path. The root's trailing slash is not doubled.
TEST(MountPoint, DriveLettersMapBelowTheMountRoot) {
  EnvOverride env;
  env.set("HOSTVOLUME_MOUNT_ROOT", "/srv/mounts/");
  EXPECT_EQ(hv::mount_point_for_drive('u'), "/srv/mounts/u");
  EXPECT_EQ(hv::mount_point_for_drive('U'), "/srv/mounts/u");
  EXPECT_EQ(hv::mount_point_for_drive('a'), "/srv/mounts/a");
  EXPECT_EQ(hv::mount_point_for_drive('z'), "/srv/mounts/z");
  for (char c : {'1', '@', '\0', '[', '`', '{', '\xE1'}) {
    EXPECT_EQ(hv::mount_point_for_drive(c), "") << static_cast<int>(c);
  }
  // Without a root of its own, the drives live in ~/Vesmo ...
  env.set("HOSTVOLUME_MOUNT_ROOT", "");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(hv::mount_point_for_drive('u'), "/home/someone/Vesmo/u");
  env.unset("HOSTVOLUME_MOUNT_ROOT");
  EXPECT_EQ(hv::mount_point_for_drive('z'), "/home/someone/Vesmo/z");
  // ... with the home folder of the user database when $HOME is not set.
  env.unset("HOME");
  const struct passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  // The expected folder comes from the password entry of the effective user, and the test stops
  // when there is none.
  EXPECT_EQ(hv::mount_point_for_drive('k'), std::string(user->pw_dir) + "/Vesmo/k");
}

// Missing nested folders are created and an existing folder is accepted again. A path that is, or
// lies below, a regular file fails, and the file is left untouched.
TEST(MountPoint, EnsureMountPointCreatesMissingFoldersOnly) {
  TempDir dir;
  EXPECT_TRUE(hv::ensure_mount_point(dir.Sub("Vesmo/u")));
  struct stat st;
  ASSERT_EQ(::stat(dir.Sub("Vesmo/u").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(hv::ensure_mount_point(dir.Sub("Vesmo/u")));
  WriteFileText(dir.Sub("file"), "x");
  EXPECT_FALSE(hv::ensure_mount_point(dir.Sub("file")));
  EXPECT_FALSE(hv::ensure_mount_point(dir.Sub("file/u")));
  EXPECT_FALSE(hv::ensure_mount_point(""));
  EXPECT_EQ(ReadFileText(dir.Sub("file")), "x");
}

// With an empty mount root, the free letters are c to z in order; a and b are not listed.
TEST(MountPoint, AllLettersFromCAreFreeWhenNothingIsMounted) {
  TempDir dir;
  EnvOverride env;
  env.set("HOSTVOLUME_MOUNT_ROOT", dir.Path());
  EXPECT_EQ(hv::free_drive_letters(), letters_from('c', 'z'));
}

// In a mount namespace of its own, a child mounts a tmpfs on the folders of
// two letters and reports what the functions see; the test's own view of
// the system stays untouched.
TEST(MountPoint, MountedLettersAreNotFree) {
  TempDir dir;
  EnvOverride env;
  // A root named through "..": the mount table holds the resolved path.
  const std::string name = dir.Path().substr(dir.Path().rfind('/') + 1);
  env.set("HOSTVOLUME_MOUNT_ROOT", dir.Path() + "/../" + name);
  // The folders must exist before tmpfs can be mounted on them. The letter k stays unmounted for
  // comparison.
  for (char c : {'e', 'k', 'x'}) ASSERT_TRUE(hv::ensure_mount_point(hv::mount_point_for_drive(c)));

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The child writes its answer once and leaves with _exit, so none of the copied process's exit
    // handlers run.
    auto report = [&](const std::string& text) {
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    };
    // Without root, a user namespace is created as well, to gain the right to make a mount
    // namespace.
    int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (::unshare(flags) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", hv::mount_point_for_drive('e').c_str(), "tmpfs", 0, nullptr) != 0 ||
        ::mount("none", hv::mount_point_for_drive('x').c_str(), "tmpfs", 0, nullptr) != 0) {
      // Any failure is reported as "skip", and the parent then skips the test instead of failing
      // it.
      report("skip");
    }
    std::vector<char> free = hv::free_drive_letters();
    std::string text(free.begin(), free.end());
    for (char c : {'e', 'k', 'x'}) {
      text += hv::is_mount_point(hv::mount_point_for_drive(c)) ? '1' : '0';
    }
    report(text);
  }
  ::close(pipe_fds[1]);
  std::string result;
  char buffer[256];
  ssize_t count;
  // Reads until the child exits and its write end closes. The parent has already closed its own
  // write end, or the read would never see the end.
  while ((count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    result.append(buffer, static_cast<size_t>(count));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (result == "skip") GTEST_SKIP() << "no mount namespace of our own can be made here";

  std::vector<char> free = letters_from('c', 'z');
  std::erase(free, 'e');
  std::erase(free, 'x');
  // The expected answer is c..z without e and x, followed by "101": e and x are mounted and k is
  // not.
  EXPECT_EQ(result, std::string(free.begin(), free.end()) + "101");
  // The test's own namespace saw none of it.
  EXPECT_FALSE(hv::is_mount_point(hv::mount_point_for_drive('e')));
}

}  // namespace
