/*
 * Mounts and unmounts the file systems under comparison: ChildSide runs a FUSE program as a
 * foreground child over a temporary backing folder and polls until its mount point is mounted,
 * while HostvolumeSide wraps a MountedDrive. Each side appends its folders, mount point and
 * serving pid to the BENCH_STATE file as soon as it knows them.
 */
#include "bench/side.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/mount_point.h"

namespace hv::bench {

namespace {

using Clock = std::chrono::steady_clock;

MountSettings hostvolume_settings(const std::string& ini_lines) {
  MountSettings settings;
  settings.ini_extra = ini_lines;
  return settings;
}

}  // namespace

// Opening, appending and closing for every line means a run killed at any point has each line so
// far on disk; without BENCH_STATE nothing is written.
void note_state(const char* kind, const std::string& value) {
  const char* file = std::getenv("BENCH_STATE");
  if (file == nullptr || *file == '\0') return;
  if (FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%s %s\n", kind, value.c_str());
    std::fclose(out);
  }
}

// ---------------------------------------------------------------- children

ChildSide::ChildSide() {
  mount_point_ = home_.Sub("mnt");
  std::filesystem::create_directories(mount_point_);
  // Recorded before any mount is tried, so a failed or killed mount still leaves these folders
  // listed for cleanup.
  note_state("dir", backing_.Path());
  note_state("dir", home_.Path());
  note_state("mount", mount_point_);
}

ChildSide::~ChildSide() { unmount(); }

bool ChildSide::mount() {
  child_.Start(command(backing_.Path(), mount_point_), {}, home_.Sub("stdout.txt"),
               home_.Sub("stderr.txt"));
  // Polls every 20 ms for up to 30 s, and gives up early when the child has already exited; the
  // child's stderr is then printed.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (is_mount_point(mount_point_)) {
      note_state("pid", std::to_string(child_.Pid()));
      return mounted_ = true;
    }
    if (!child_.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "bench: %s did not mount: %s\n", name(),
               ReadFileText(home_.Sub("stderr.txt")).c_str());
  return false;
}

void ChildSide::unmount() {
  // A plain unmount first; only when fusermount3 fails does -z detach the mount lazily.
  if (mounted_ && RunProcess({"/usr/bin/fusermount3", "-u", mount_point_}).exit_code != 0) {
    RunProcess({"/usr/bin/fusermount3", "-uz", mount_point_});
  }
  mounted_ = false;
  // A child that has not ended within 30 s (Wait returns -1) is killed, and a mount it left behind
  // is detached lazily.
  if (child_.Wait(30000) == -1) {
    child_.Signal(SIGKILL);
    child_.Wait(5000);
    if (is_mount_point(mount_point_)) RunProcess({"/usr/bin/fusermount3", "-uz", mount_point_});
  }
}

bool ChildSide::remount() {
  unmount();
  return mount();
}

PassthroughSide::PassthroughSide(std::string program) : program_(std::move(program)) {
  // Mounting here rather than in ChildSide's constructor, because command() is virtual and reaches
  // this override only once this object is built.
  mount();
}

std::vector<std::string> PassthroughSide::command(const std::string& backing,
                                                  const std::string& mount_point) const {
  return {program_, "-f", "-o", "source=" + backing, mount_point};
}

bool PassthroughSide::before_close(int fd) { return ::fsync(fd) == 0; }

SshfsSide::SshfsSide(std::string port, std::string key)
    : port_(std::move(port)), key_(std::move(key)) {
  mount();
}

std::vector<std::string> SshfsSide::command(const std::string& backing,
                                            const std::string& mount_point) const {
  // The user this bench runs as logs in to the loopback sshd with the key
  // the script made; sshfs's own caching and transfer options stay at their
  // defaults.
  std::string user = "root";
  // The login user is the effective user's name, or root when the lookup fails.
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr) user = entry->pw_name;
  // Host key checks are off and BatchMode forbids prompts, so the loopback sshd's unknown key
  // cannot stall the mount waiting for an answer.
  return {"/usr/bin/sshfs",
          "-f",
          "-p",
          port_,
          "-o",
          "IdentityFile=" + key_ +
              ",IdentitiesOnly=yes,BatchMode=yes,StrictHostKeyChecking=no,"
              "UserKnownHostsFile=/dev/null,LogLevel=ERROR",
          user + "@127.0.0.1:" + backing,
          mount_point};
}

// ---------------------------------------------------------------- hostvolume

HostvolumeSide::HostvolumeSide(const std::string& ini_lines)
    : drive_(hostvolume_settings(ini_lines)) {
  std::string home = drive_.temp_folder();
  // Cuts the last path component, e.g. /tmp/run/buffers becomes /tmp/run, the folder above the
  // buffer folder.
  home.resize(home.rfind('/'));
  note_state("dir", drive_.remote(""));
  note_state("dir", home);
  note_state("mount", drive_.mount_point());
  note_state("pid", std::to_string(drive_.pid()));
  if (!drive_.mounted()) {
    std::fprintf(stderr, "bench: hostvolume did not mount: %s\n", drive_.output().c_str());
  }
}

HostvolumeSide::~HostvolumeSide() { drive_.unmount(); }

bool HostvolumeSide::remount() {
  // The remounted program is a new process, so its pid is recorded again.
  if (drive_.remount()) {
    note_state("pid", std::to_string(drive_.pid()));
    return true;
  }
  std::fprintf(stderr, "bench: hostvolume did not mount again: %s\n", drive_.output().c_str());
  return false;
}

bool HostvolumeSide::await_stored(const std::string& relative, uint64_t size) {
  // The program may hand the last block and the close to the server after
  // close(2) has returned (the kernel's release does not hold the caller):
  // the bytes are stored once the file has its size on the server and no
  // handle is open there any more.
  const std::string file = drive_.remote(relative);
  // Polls every 0.5 ms for up to 5 minutes; both checks must hold at once, since the size can be
  // reached while the last close is still on its way.
  auto deadline = Clock::now() + std::chrono::minutes(5);
  for (;;) {
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == size &&
        TrialServerOpenHandles(drive_.server().server()) == 0) {
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace hv::bench
