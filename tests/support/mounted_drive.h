// A real mount for end-to-end tests: a trial server in this process, and
// the hostvolume program as a child process that logs in with a profile and
// mounts the drive under a temporary mount root. The destructor unmounts.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/live_server.h"

struct MountSettings {
  std::string szIniExtra;        // more lines for hostvolume.ini
  int nLiveTime = 10;            // FILE_NAME_LIVE_TIME
  int bDebug = 0;                // DEBUG_MODE (the logs are kept for failures)
  std::string szLogin = "alice";
  std::string szPassword = "wonder land";
};

class MountedDrive {
 public:
  explicit MountedDrive(const MountSettings& a_settings = MountSettings{},
                        void (*a_fnAdjustServer)(TrialServerOptions*) = nullptr);
  ~MountedDrive();

  bool Mounted() const { return m_bMounted; }
  LiveServer& Server() { return m_server; }
  const std::string& MountPoint() const { return m_szMountPoint; }
  // A path on the mount, and the same file in the server's folder.
  std::string Path(const std::string& a_szRelative) const;
  std::string Remote(const std::string& a_szRelative) const;
  const std::string& DataFolder() const { return m_szData; }

  // Unmounts with fusermount3 -u and returns the program's exit code.
  int Unmount();
  // Stops the program with a signal (the mount goes with it) and returns
  // its exit code.
  int Stop(int a_nSignal);
  std::string Output() const;  // the program's standard error

 private:
  LiveServer m_server;
  TempDir m_home;
  std::string m_szData;
  std::string m_szMountPoint;
  ChildProcess m_child;
  bool m_bMounted = false;
  int m_nExitCode = -1;
};

bool WaitForMount(const std::string& a_szMountPoint, bool a_bMounted, int a_nMillis);
