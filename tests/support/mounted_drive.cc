/*
 * Runs the mounting program as a child process against an in-process LiveServer and tracks whether
 * its mount point is live. The constructor writes the program's ini file and a profile that points
 * at the server, then start launches the child with APPDATA, TEMP and the mount root set to
 * folders under home_ and polls until the mount appears or the child exits. unmount, stop and
 * remount share mounted_ and exit_code_, where -1 means the exit code has not been collected yet.
 */
#include "tests/support/mounted_drive.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "base/env.h"
#include "base/mount_point.h"

// The state is checked before the deadline, so with millis 0 this is true only when the mount is
// already in the wanted state; otherwise it polls every 20 ms.
bool WaitForMount(const std::string& mount_point, bool mounted, int millis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (hv::is_mount_point(mount_point) != mounted) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

MountedDrive::MountedDrive(const MountSettings& settings,
                           void (*adjust_server)(TrialServerOptions*))
    : server_(adjust_server) {
  data_ = home_.Sub("Vesmo");
  hv::make_folder_tree(data_);
  hv::make_folder_tree(home_.Sub("mnt"));
  hv::make_folder_tree(home_.Sub("tmp"));
  mount_point_ = home_.Sub("mnt/m");
  // cache_lifetime and debug fill fixed keys; ini_extra is appended as-is after the last fixed
  // line.
  WriteFileText(data_ + "/hostvolume.ini",
                "VESMO_IS_HTTPS=0\nDEBUG_MODE=" + std::to_string(settings.debug ? 1 : 0) +
                    "\nHIDE_CONSOLE_WIN=0\nFILE_NAME_LIVE_TIME=" +
                    std::to_string(settings.cache_lifetime) + "\n" + settings.ini_extra);
  WriteFileText(data_ + "/test.prof", "VESMO_URL=" + server_.address() +
                                          "\nDRIVE_LETTER=m\nVESMO_LOGIN=" + settings.login +
                                          "\nVESMO_PASSWD=" + settings.password + "\n");
  start();
}

void MountedDrive::start() {
  // Reset so that unmount knows this run's exit code is still to be collected.
  exit_code_ = -1;
  child_.Start({HOSTVOLUME_BIN, "/p", "test.prof"},
               {"APPDATA=" + home_.Path(), "TEMP=" + home_.Sub("tmp"),
                "HOSTVOLUME_MOUNT_ROOT=" + home_.Sub("mnt")},
               home_.Sub("stdout.txt"), home_.Sub("stderr.txt"));
  // Gives the child up to 30 s; mounted_ stays false when the child exits first or time runs out,
  // which callers see through mounted() or remount's result.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (hv::is_mount_point(mount_point_)) {
      mounted_ = true;
      break;
    }
    if (!child_.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

MountedDrive::~MountedDrive() {
  if (mounted_) unmount();
}

std::string MountedDrive::path(const std::string& relative) const {
  return relative.empty() ? mount_point_ : mount_point_ + "/" + relative;
}

std::string MountedDrive::remote(const std::string& relative) const {
  return relative.empty() ? server_.root() : server_.root_file(relative);
}

int MountedDrive::unmount() {
  if (mounted_) {
    // A test that failed may still hold a file open: then detach lazily.
    if (RunProcess({"/usr/bin/fusermount3", "-u", mount_point_}).exit_code != 0) {
      RunProcess({"/usr/bin/fusermount3", "-uz", mount_point_});
    }
    mounted_ = false;
    // A result of -1 is taken to mean the child is still running after 60 s, so it is killed and
    // any mount left behind is detached lazily.
    exit_code_ = child_.Wait(60000);
    if (exit_code_ == -1) {
      child_.Signal(SIGKILL);
      exit_code_ = child_.Wait(5000);
      RunProcess({"/usr/bin/fusermount3", "-uz", mount_point_});
    }
  } else if (exit_code_ == -1) {
    // Not mounted but not yet reaped, as when the mount never appeared: collect the exit code now
    // so a later call returns it without waiting again.
    exit_code_ = child_.Wait(30000);
  }
  return exit_code_;
}

int MountedDrive::stop(int signal) {
  child_.Signal(signal);
  exit_code_ = child_.Wait(60000);
  mounted_ = false;
  // The mount point can outlive the killed child, so it is detached lazily, but only when it is
  // still mounted.
  if (hv::is_mount_point(mount_point_)) RunProcess({"/usr/bin/fusermount3", "-uz", mount_point_});
  return exit_code_;
}

bool MountedDrive::remount() {
  // A non-zero exit of the old run, or -1 when it could not be collected, stops the restart.
  if (unmount() != 0) return false;
  start();
  return mounted_;
}

std::string MountedDrive::output() const { return ReadFileText(home_.Sub("stderr.txt")); }
