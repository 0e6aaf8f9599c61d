// One file system under comparison ("a side"): where it is mounted, where
// the files it serves are kept, how it is mounted afresh, and what it takes
// for written bytes to count as stored.
//
// Sides:
//   passthrough_ll  libfuse's example over a local folder; a file is stored
//                   once fsync has returned
//   sshfs           an sshd on a loopback port, key login; a file is stored
//                   once close has returned (sshfs waits for the server's
//                   answers to its writes there)
//   hostvolume      the program over a trial server in this process; a file
//                   is stored once close has returned and the server's
//                   folder holds all of its bytes with no handle left open
//
// Each side records the mounts, processes and folders it makes in the state
// file the bench script names (BENCH_STATE), so the script can clean up
// after a bench that was killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/mounted_drive.h"

namespace hv::bench {

class Side {
 public:
  virtual ~Side() = default;

  virtual const char* name() const = 0;
  virtual std::string mount_point() const = 0;
  // A path on the mount.
  std::string path(const std::string& relative) const { return mount_point() + "/" + relative; }
  // The same file where the side keeps it (the "server's" folder).
  virtual std::string stored(const std::string& relative) const = 0;

  // True when the file system process caches names, attributes or data of
  // its own; a cold start then takes a new mount besides the dropped page
  // cache.
  virtual bool caches_itself() const = 0;
  // Unmounts and mounts again. True when mounted afterwards.
  virtual bool remount() = 0;
  virtual bool mounted() const = 0;
  // The process that serves the mount (for its memory figures).
  virtual pid_t pid() const = 0;

  // What a durable write does before close (fd is the open file), and what
  // it waits for after close.
  virtual bool before_close(int fd) {
    (void)fd;
    return true;
  }
  virtual bool await_stored(const std::string& relative, uint64_t size) {
    (void)relative;
    (void)size;
    return true;
  }
};

// A FUSE program started as a child process in the foreground (-f), over a
// folder of its own.
class ChildSide : public Side {
 public:
  ~ChildSide() override;
  std::string mount_point() const override { return mount_point_; }
  std::string stored(const std::string& relative) const override {
    return backing_.Sub(relative);
  }
  bool remount() override;
  bool mounted() const override { return mounted_; }
  pid_t pid() const override { return child_.Pid(); }

 protected:
  ChildSide();
  // The command line that mounts backing at mount_point.
  virtual std::vector<std::string> command(const std::string& backing,
                                           const std::string& mount_point) const = 0;
  bool mount();
  void unmount();

 private:
  TempDir backing_;
  TempDir home_;  // mount point, output of the child
  std::string mount_point_;
  ChildProcess child_;
  bool mounted_ = false;
};

class PassthroughSide : public ChildSide {
 public:
  explicit PassthroughSide(std::string program);
  const char* name() const override { return "passthrough_ll"; }
  bool caches_itself() const override { return false; }
  bool before_close(int fd) override;

 protected:
  std::vector<std::string> command(const std::string& backing,
                                   const std::string& mount_point) const override;

 private:
  std::string program_;
};

class SshfsSide : public ChildSide {
 public:
  SshfsSide(std::string port, std::string key);
  const char* name() const override { return "sshfs"; }
  bool caches_itself() const override { return true; }

 protected:
  std::vector<std::string> command(const std::string& backing,
                                   const std::string& mount_point) const override;

 private:
  std::string port_;
  std::string key_;
};

class HostvolumeSide : public Side {
 public:
  // ini_lines: more lines for hostvolume.ini.
  explicit HostvolumeSide(const std::string& ini_lines);
  ~HostvolumeSide() override;
  const char* name() const override { return "hostvolume"; }
  std::string mount_point() const override { return drive_.mount_point(); }
  std::string stored(const std::string& relative) const override {
    return drive_.remote(relative);
  }
  bool caches_itself() const override { return true; }
  bool remount() override;
  bool mounted() const override { return drive_.mounted(); }
  pid_t pid() const override { return drive_.pid(); }
  bool await_stored(const std::string& relative, uint64_t size) override;

  LiveServer& server() { return drive_.server(); }
  // The folder the program makes its per-run folder of buffer files in.
  std::string temp_folder() const { return drive_.temp_folder(); }

 private:
  MountedDrive drive_;
};

// Appends "kind value" to the state file named by BENCH_STATE, if any.
void note_state(const char* kind, const std::string& value);

}  // namespace hv::bench
