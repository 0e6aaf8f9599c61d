// A real mount for end-to-end tests: a trial server in this process, and
// the hostvolume program as a child process that logs in with a profile and
// mounts the drive under a temporary mount root. The destructor unmounts.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/live_server.h"

struct MountSettings {
  std::string ini_extra;  // more lines for hostvolume.ini
  int cache_lifetime = 10;  // FILE_NAME_LIVE_TIME
  bool debug = false;       // DEBUG_MODE (the logs are kept for failures)
  std::string login = "alice";
  std::string password = "wonder land";
};

class MountedDrive {
 public:
  explicit MountedDrive(const MountSettings& settings = MountSettings{},
                        void (*adjust_server)(TrialServerOptions*) = nullptr);
  ~MountedDrive();

  bool mounted() const { return mounted_; }
  LiveServer& server() { return server_; }
  const std::string& mount_point() const { return mount_point_; }
  // A path on the mount, and the same file in the server's folder.
  std::string path(const std::string& relative) const;
  std::string remote(const std::string& relative) const;
  const std::string& data_folder() const { return data_; }
  // The program's temporary folder (its per-run folder of buffer files is
  // made inside) and its process id while it runs.
  std::string temp_folder() const { return home_.Sub("tmp"); }
  pid_t pid() const { return child_.Pid(); }

  // Unmounts with fusermount3 -u and returns the program's exit code.
  int unmount();
  // Stops the program with a signal (the mount goes with it) and returns
  // its exit code.
  int stop(int signal);
  // Unmounts and starts the program again with the same settings over the
  // same server, so nothing the previous run cached survives. True when the
  // new run mounted.
  bool remount();
  std::string output() const;  // the program's standard error

 private:
  void start();

  LiveServer server_;
  TempDir home_;
  std::string data_;
  std::string mount_point_;
  ChildProcess child_;
  bool mounted_ = false;
  int exit_code_ = -1;
};

bool WaitForMount(const std::string& mount_point, bool mounted, int millis);
