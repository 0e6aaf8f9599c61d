// Mount points of drive letters: the folder of a letter, creating it, and
// telling mount points from /proc/self/mountinfo.
#include "platform/mount_point.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// Each case is one /proc/self/mountinfo line. The mount point is the fifth field, with octal
// escapes such as \040 turned back into a space. An escape cut short or holding a digit above 7 is
// kept as written. A line with fewer than five fields fails, while exactly five, as in "/last", is
// enough.
TEST(MountPointTest, MountInfoLinesGiveTheirMountPoint) {
  struct Case {
    const char* szLine;
    bool bOk;
    const char* szMountPoint;
  } cases[] = {
      {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true,
       "/mnt2"},
      {"40 30 0:45 / /home/a/Vesmo/u rw,nosuid,nodev shared:1 - fuse.vesmo hostvolume rw", true,
       "/home/a/Vesmo/u"},
      {"41 30 0:46 / /mnt/with\\040space rw - tmpfs tmpfs rw", true, "/mnt/with space"},
      {"42 30 0:47 / /m/tab\\011nl\\012bs\\134end rw - tmpfs tmpfs rw", true,
       "/m/tab\tnl\nbs\\end"},
      {"43 30 0:48 / /m/\\04 rw - tmpfs tmpfs rw", true, "/m/\\04"},    // cut escape stays
      {"44 30 0:49 / /m/\\089 rw - tmpfs tmpfs rw", true, "/m/\\089"},  // not octal
      {"45 30 0:50 / /last", true, "/last"},
      {"36 35 98:0 /mnt1", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szLine);
    std::string szMountPoint;
    // The parsed path is compared only for lines that should parse, so a failing case may leave
    // szMountPoint in any state.
    EXPECT_EQ(ParseMountInfoLine(c.szLine, &szMountPoint), c.bOk);
    if (c.bOk) {
      EXPECT_EQ(szMountPoint, c.szMountPoint);
    }
  }
}

// IsMountPointIn matches only a whole decoded mount point. Neither the parent "/root/Vesmo" nor a
// path below a mount matches. Empty mount info matches nothing.
TEST(MountPointTest, OnlyWholeMountPointsMatch) {
  std::string szInfo =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "50 22 0:45 / /root/Vesmo/u rw - fuse.vesmo hostvolume rw\n"
      "51 22 0:46 / /root/Vesmo/with\\040space rw - tmpfs tmpfs rw";
  EXPECT_TRUE(IsMountPointIn(szInfo, "/root/Vesmo/u"));
  EXPECT_TRUE(IsMountPointIn(szInfo, "/root/Vesmo/with space"));
  EXPECT_FALSE(IsMountPointIn(szInfo, "/root/Vesmo"));
  EXPECT_FALSE(IsMountPointIn(szInfo, "/root/Vesmo/u/x"));
  EXPECT_FALSE(IsMountPointIn(szInfo, "/root/Vesmo/v"));
  EXPECT_FALSE(IsMountPointIn("", "/proc"));

  // Against the live mount table, a trailing slash and a route through ".." still name /proc. An
  // ordinary folder, a missing path and the empty path are expected to be no mount point.
  TempDir dir;
  EXPECT_TRUE(IsMountPoint("/proc"));
  EXPECT_TRUE(IsMountPoint("/proc/"));
  EXPECT_TRUE(IsMountPoint(dir.Path() + "/../../proc"));
  EXPECT_FALSE(IsMountPoint(dir.Path()));
  EXPECT_FALSE(IsMountPoint(dir.Sub("missing")));
  EXPECT_FALSE(IsMountPoint(""));
}

// The letter is lower-cased and put below HOSTVOLUME_MOUNT_ROOT without doubling its trailing
// slash, so 'U' under "/srv/mounts/" gives "/srv/mounts/u".
TEST(MountPointTest, DriveLettersMapBelowTheMountRoot) {
  ::setenv("HOSTVOLUME_MOUNT_ROOT", "/srv/mounts/", 1);
  EXPECT_EQ(MountPointForDrive('u'), "/srv/mounts/u");
  EXPECT_EQ(MountPointForDrive('U'), "/srv/mounts/u");
  EXPECT_EQ(MountPointForDrive('c'), "/srv/mounts/c");
  // '@', '[' and '{' lie just outside the ASCII letter ranges, so these probe both edges of
  // 'A'..'Z' and 'a'..'z'. Each of them, like a digit or NUL, gives an empty path.
  for (char c : {'1', '@', '\0', '[', '{'}) EXPECT_EQ(MountPointForDrive(c), "") << int(c);
  // Without a root of its own, the drives live in ~/Vesmo.
  ::setenv("HOSTVOLUME_MOUNT_ROOT", "", 1);
  ::setenv("HOME", "/home/someone", 1);
  // An empty root falls back to $HOME/Vesmo in the same way as an unset one does.
  EXPECT_EQ(MountPointForDrive('u'), "/home/someone/Vesmo/u");
  ::unsetenv("HOSTVOLUME_MOUNT_ROOT");
  EXPECT_EQ(MountPointForDrive('z'), "/home/someone/Vesmo/z");
}

// Missing parents ("Vesmo" and then "u") are created, and an existing folder is accepted again. A
// path that is a file, lies below a file or is empty fails.
TEST(MountPointTest, EnsureMountPointCreatesMissingFoldersOnly) {
  TempDir dir;
  EXPECT_TRUE(EnsureMountPoint(dir.Sub("Vesmo/u")));
  struct stat st;
  ASSERT_EQ(::stat(dir.Sub("Vesmo/u").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(EnsureMountPoint(dir.Sub("Vesmo/u")));
  WriteFileText(dir.Sub("file"), "x");
  EXPECT_FALSE(EnsureMountPoint(dir.Sub("file")));
  EXPECT_FALSE(EnsureMountPoint(dir.Sub("file/u")));
  EXPECT_FALSE(EnsureMountPoint(""));
}

// Under an empty mount root every letter from 'c' to 'z' is free (24 letters), and 'a' and 'b' are
// never offered.
TEST(MountPointTest, AllLettersFromCAreFreeWhenNothingIsMounted) {
  TempDir dir;
  ::setenv("HOSTVOLUME_MOUNT_ROOT", dir.Path().c_str(), 1);
  std::vector<char> expected;
  for (char c = 'c'; c <= 'z'; ++c) expected.push_back(c);
  EXPECT_EQ(FreeDriveLetters(), expected);
}

}  // namespace
