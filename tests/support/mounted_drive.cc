#include "tests/support/mounted_drive.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "platform/mount_point.h"

bool WaitForMount(const std::string& a_szMountPoint, bool a_bMounted, int a_nMillis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_nMillis);
  while (IsMountPoint(a_szMountPoint) != a_bMounted) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

MountedDrive::MountedDrive(const MountSettings& a_settings,
                           void (*a_fnAdjustServer)(TrialServerOptions*))
    : m_server(a_fnAdjustServer) {
  m_szData = m_home.Sub("Vesmo");
  MakeFolderTree(m_szData);
  MakeFolderTree(m_home.Sub("mnt"));
  MakeFolderTree(m_home.Sub("tmp"));
  m_szMountPoint = m_home.Sub("mnt/m");
  WriteFileText(m_szData + "/hostvolume.ini",
                "VESMO_IS_HTTPS=0\nDEBUG_MODE=" + std::to_string(a_settings.bDebug) +
                    "\nHIDE_CONSOLE_WIN=0\nFILE_NAME_LIVE_TIME=" +
                    std::to_string(a_settings.nLiveTime) + "\n" + a_settings.szIniExtra);
  WriteFileText(m_szData + "/test.prof", "VESMO_URL=" + m_server.Address() +
                                             "\nDRIVE_LETTER=m\nVESMO_LOGIN=" +
                                             a_settings.szLogin + "\nVESMO_PASSWD=" +
                                             a_settings.szPassword + "\n");
  m_child.Start({HOSTVOLUME_BIN, "/p", "test.prof"},
                {"APPDATA=" + m_home.Path(), "TEMP=" + m_home.Sub("tmp"),
                 "HOSTVOLUME_MOUNT_ROOT=" + m_home.Sub("mnt")},
                m_home.Sub("stdout.txt"), m_home.Sub("stderr.txt"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (IsMountPoint(m_szMountPoint)) {
      m_bMounted = true;
      break;
    }
    if (!m_child.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

MountedDrive::~MountedDrive() {
  if (m_bMounted) Unmount();
}

std::string MountedDrive::Path(const std::string& a_szRelative) const {
  return a_szRelative.empty() ? m_szMountPoint : m_szMountPoint + "/" + a_szRelative;
}

std::string MountedDrive::Remote(const std::string& a_szRelative) const {
  return a_szRelative.empty() ? m_server.Root() : m_server.RootFile(a_szRelative);
}

int MountedDrive::Unmount() {
  if (m_bMounted) {
    // A test that failed may still hold a file open: then detach lazily.
    if (RunProcess({"/usr/bin/fusermount3", "-u", m_szMountPoint}).nExitCode != 0) {
      RunProcess({"/usr/bin/fusermount3", "-uz", m_szMountPoint});
    }
    m_bMounted = false;
    m_nExitCode = m_child.Wait(60000);
    if (m_nExitCode == -1) {
      m_child.Signal(SIGKILL);
      m_nExitCode = m_child.Wait(5000);
      RunProcess({"/usr/bin/fusermount3", "-uz", m_szMountPoint});
    }
  } else if (m_nExitCode == -1) {
    m_nExitCode = m_child.Wait(30000);
  }
  return m_nExitCode;
}

int MountedDrive::Stop(int a_nSignal) {
  m_child.Signal(a_nSignal);
  m_nExitCode = m_child.Wait(60000);
  m_bMounted = false;
  if (IsMountPoint(m_szMountPoint)) RunProcess({"/usr/bin/fusermount3", "-uz", m_szMountPoint});
  return m_nExitCode;
}

std::string MountedDrive::Output() const { return ReadFileText(m_home.Sub("stderr.txt")); }
