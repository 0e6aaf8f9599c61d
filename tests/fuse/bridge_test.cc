// The FUSE bridge on real mounts served from this process: two mounts of two
// trial servers side by side, what readdir costs, and the errno of each kind
// of failure.
#include "fuse/bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <set>

#include "base/mount_point.h"
#include "tests/support/live_server.h"
#include "tests/support/mounted_drive.h"
#include "tests/support/test_support.h"

namespace {

// The nine transport, server and local kinds share EIO, and kNotSupported becomes EPERM, which the
// symlink refusal in the mount test relies on.
TEST(ErrnoOf, EveryKindHasTheErrnoOfALocalFileSystem) {
  struct Case {
    hv::ErrorKind kind;
    int error;
  } const cases[] = {
      {hv::ErrorKind::kOk, 0},
      {hv::ErrorKind::kNotFound, ENOENT},
      {hv::ErrorKind::kExists, EEXIST},
      {hv::ErrorKind::kNotEmpty, ENOTEMPTY},
      {hv::ErrorKind::kNotDirectory, ENOTDIR},
      {hv::ErrorKind::kIsDirectory, EISDIR},
      {hv::ErrorKind::kAccessDenied, EACCES},
      {hv::ErrorKind::kBusy, EBUSY},
      {hv::ErrorKind::kNoSpace, ENOSPC},
      {hv::ErrorKind::kInvalidName, EINVAL},
      {hv::ErrorKind::kNameTooLong, ENAMETOOLONG},
      {hv::ErrorKind::kTooLarge, EFBIG},
      {hv::ErrorKind::kReadOnly, EROFS},
      {hv::ErrorKind::kNotSupported, EPERM},
      {hv::ErrorKind::kTimeout, ETIMEDOUT},
      {hv::ErrorKind::kNetwork, EIO},
      {hv::ErrorKind::kHttpStatus, EIO},
      {hv::ErrorKind::kSessionExpired, EIO},
      {hv::ErrorKind::kServer, EIO},
      {hv::ErrorKind::kBadAnswer, EIO},
      {hv::ErrorKind::kLocalIo, EIO},
      {hv::ErrorKind::kFailed, EIO},
  };
  for (const Case& c : cases) {
    // Success is built as a default Status rather than from kOk, so the table covers the success
    // path as callers produce it.
    hv::Status status = c.kind == hv::ErrorKind::kOk ? hv::Status() : hv::Status(c.kind);
    // Streaming the kind's name identifies which row failed when the loop reports a mismatch.
    EXPECT_EQ(hv::errno_of(status), c.error) << hv::kind_name(c.kind);
  }
}

// A mount of a live server served by a thread of this process.
class ServedMount {
 public:
  // Gives the mount a private temp folder and a fresh mount point, logs in, then runs serve_mount
  // on its own thread; ready_ is true only if the login succeeded and the mount point appeared
  // before the wait ran out.
  explicit ServedMount(LiveServer& server, std::vector<std::string> extra_options = {}) {
    hv::Settings settings = server.settings();
    settings.temp_folder = temp_.Path();
    mount_ = server.mount(settings);
    ready_ = mount_->login(false).ok();
    mount_point_ = mnt_.Sub("m");
    hv::FuseMountOptions options;
    options.mount_point = mount_point_;
    // The bridge runs inside the test process, so it is not given the process's signals to handle.
    options.handle_signals = false;
    options.extra_options = std::move(extra_options);
    // The lambda captures this, so the serving thread uses mount_ and mount_point_ for as long as
    // it runs.
    result_ = std::async(std::launch::async, [this, options] {
      return hv::serve_mount(mount_->fs(), options, mount_->log());
    });
    ready_ = ready_ && WaitForMount(mount_point_, true, 20000);
  }
  // When not ready, nothing is unmounted; destroying result_ then blocks until serve_mount returns
  // on its own.
  ~ServedMount() {
    if (ready_) unmount();
  }
  bool ready() const { return ready_; }
  std::string path(const std::string& relative) const { return mount_point_ + "/" + relative; }
  // fusermount3 -u ends the serve loop; get() then joins the thread and yields its result, so this
  // may be called only once.
  hv::MountResult unmount() {
    RunProcess({"/usr/bin/fusermount3", "-u", mount_point_});
    // Cleared so the destructor does not unmount a second time or call get() again.
    ready_ = false;
    return result_.get();
  }

 private:
  TempDir temp_;
  TempDir mnt_;
  std::unique_ptr<hv::Mount> mount_;
  std::string mount_point_;
  // Declared after mount_ so it is destroyed first: any wait for the serving thread ends while
  // mount_ still exists.
  std::future<hv::MountResult> result_;
  bool ready_ = false;
};

// directory_iterator never yields "." or "..", so the sets compared below hold only real names.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Each mount must show only its own server's root, send writes to that server alone, and keep
// working after the other is unmounted.
TEST(Bridge, TwoMountsOfTwoServersServeSideBySide) {
  LiveServer first;
  LiveServer second;
  WriteFileText(first.root_file("only-first.txt"), "1");
  WriteFileText(second.root_file("only-second.txt"), "2");
  ServedMount a(first);
  ServedMount b(second);
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  EXPECT_EQ(names_in(a.path("")), std::set<std::string>{"only-first.txt"});
  EXPECT_EQ(names_in(b.path("")), std::set<std::string>{"only-second.txt"});
  WriteFileText(a.path("new.txt"), "written through the first mount");
  WriteFileText(b.path("new.txt"), "written through the second mount");
  EXPECT_EQ(ReadFileText(first.root_file("new.txt")), "written through the first mount");
  EXPECT_EQ(ReadFileText(second.root_file("new.txt")), "written through the second mount");
  EXPECT_EQ(a.unmount(), hv::MountResult::kUnmounted);
  EXPECT_EQ(ReadFileText(b.path("new.txt")), "written through the second mount");
  EXPECT_EQ(b.unmount(), hv::MountResult::kUnmounted);
}

// A pass over a folder lists it once, with "." and ".."; rewinding starts a
// new pass.
TEST(Bridge, ReaddirListsOncePerPass) {
  LiveServer server;
  // 300 entries plus "." and ".." gives the 302 expected below, which may take the kernel several
  // readdir calls to fetch.
  for (int i = 0; i < 300; ++i) WriteFileText(server.root_file("f" + std::to_string(i)), "");
  ServedMount mount(server);
  ASSERT_TRUE(mount.ready());
  // Drops the requests made while mounting, so the counts below cover this pass alone.
  server.clear_log();
  DIR* dir = ::opendir(mount.path("").c_str());
  ASSERT_NE(dir, nullptr);
  std::set<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
  EXPECT_EQ(names.size(), 302u);
  EXPECT_TRUE(names.count(".") && names.count(".."));
  // A single list request serves the whole pass, however many readdir calls it took.
  EXPECT_EQ(server.count("list"), 1);
  ::rewinddir(dir);
  size_t again = 0;
  while (::readdir(dir) != nullptr) ++again;
  ::closedir(dir);
  EXPECT_EQ(again, 302u);
  EXPECT_EQ(server.count("list"), 1);  // the listing is still fresh in the cache
}

// Refusals reach the call that caused them with the errno of a local file
// system; refusals the kernel cannot make itself are the server's.
TEST(Bridge, RefusalsReachTheCallThatCausedThem) {
  LiveServer server;
  std::filesystem::create_directories(server.root_file("full"));
  WriteFileText(server.root_file("full/x"), "x");
  WriteFileText(server.root_file("file"), "x");
  ServedMount mount(server);
  ASSERT_TRUE(mount.ready());
  struct stat st;
  // stat of a name the server lacks gives ENOENT.
  EXPECT_EQ(::stat(mount.path("missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // rmdir of a folder that still holds a file gives ENOTEMPTY.
  EXPECT_EQ(::rmdir(mount.path("full").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(::symlink("file", mount.path("link").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  // Handing the file to another owner is refused, while a chown to the caller's own uid and gid
  // succeeds.
  EXPECT_EQ(::chown(mount.path("file").c_str(), 12345, 12345), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::chown(mount.path("file").c_str(), ::getuid(), ::getgid()), 0);
  // rename onto an existing file replaces it, as a local file system would.
  EXPECT_EQ(::rename(mount.path("file").c_str(), mount.path("full/x").c_str()), 0);
  EXPECT_EQ(ReadFileText(server.root_file("full/x")), "x");
}

// The options libfuse's session does not know are served by the bridge:
// the permissions and owner shown; a value that is no number is refused.
TEST(Bridge, TheOptionsOfTheRepliesAreServed) {
  // The mount gets umask, uid and gid plus timeout and cache options; a second serve_mount with a
  // malformed umask must fail.
  LiveServer server;
  WriteFileText(server.root_file("file"), "x");
  std::filesystem::create_directories(server.root_file("folder"));
  {
    ServedMount mount(server, {"umask=027", "uid=4242", "gid=4343", "kernel_cache",
                               "entry_timeout=0.5", "attr_timeout=2", "negative_timeout=0"});
    ASSERT_TRUE(mount.ready());
    struct stat st;
    ASSERT_EQ(::stat(mount.path("file").c_str(), &st), 0);
    // umask 027 turns 0777 into 0750, and folders get the same bits, so the shown mode comes from
    // the option, not the server.
    EXPECT_EQ(st.st_mode, S_IFREG | 0750u);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    ASSERT_EQ(::stat(mount.path("folder").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFDIR | 0750u);
    EXPECT_EQ(ReadFileText(mount.path("file")), "x");
    EXPECT_EQ(mount.unmount(), hv::MountResult::kUnmounted);
  }
  // serve_mount is called directly on this thread; a refused option makes it return kFailed before
  // anything is served.
  std::unique_ptr<hv::Mount> other = server.mount(server.settings());
  TempDir mnt;
  hv::FuseMountOptions options;
  options.mount_point = mnt.Sub("m");
  options.handle_signals = false;
  options.extra_options = {"umask=abc"};
  EXPECT_EQ(hv::serve_mount(other->fs(), options, other->log()), hv::MountResult::kFailed);
}

TEST(Bridge, AMountPointInUseIsNotMountedAgain) {
  LiveServer server;
  ServedMount mount(server);
  ASSERT_TRUE(mount.ready());
  hv::Settings settings = server.settings();
  std::unique_ptr<hv::Mount> other = server.mount(settings);
  hv::FuseMountOptions options;
  // path("") ends in "/"; dropping that character gives the mount point exactly as the first mount
  // used it.
  options.mount_point = mount.path("").substr(0, mount.path("").size() - 1);
  options.handle_signals = false;
  // A busy mount point yields kCannotMount, a result distinct from the kFailed given for bad
  // options.
  EXPECT_EQ(hv::serve_mount(other->fs(), options, other->log()), hv::MountResult::kCannotMount);
}

}  // namespace
