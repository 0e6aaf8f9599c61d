// A small in-memory drive for the bridge tests: a DOKAN_OPERATIONS table
// over a map of drive paths, which records the calls it receives grouped
// into sessions (one per open: from the call that opens a DokanFileInfo to
// its CloseFile), and can be told to fail an operation on a path. The drive
// mimics the real drive layer where the bridge depends on it: deletion
// happens at Cleanup with DeleteOnClose, MoveFile leaves the open without a
// handle, and Cleanup of a file without a handle answers -1.
//
// MountedDrive mounts it with DokanMain on a thread under a temporary mount
// root and unmounts it again at the end of the scope, also when a test
// fails. The drive is process-wide (the table holds plain functions); all
// functions are thread-safe.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/dokan.h"
#include "tests/support/test_support.h"

// The calls of one open, as text: "CreateFile \a access=0x80 share=0x7
// disp=3 flags=0x2000000 dir=0", "ReadFile \a off=0", "Cleanup \a delete=1".
struct DriveSession {
  std::vector<std::string> calls;
  bool bClosed = false;  // CloseFile was the last call
};

// Empties the drive: only the root "\" remains; no failures, no sessions.
void ResetTestDrive();
void AddTestFile(const std::string& a_szPath, const std::string& a_szContent,
                 DWORD a_nAttributes = FILE_ATTRIBUTE_NORMAL);
void AddTestDir(const std::string& a_szPath);
// Sets the three times of an object (FILETIMEs).
void SetTestTimes(const std::string& a_szPath, uint64_t a_nCreation, uint64_t a_nAccess,
                  uint64_t a_nWrite);
bool TestNodeExists(const std::string& a_szPath);
std::string TestFileContent(const std::string& a_szPath);
// Makes every call of a_szOperation on a_szPath answer a_nResult.
void FailTestOperation(const std::string& a_szOperation, const std::string& a_szPath,
                       int a_nResult);
// Makes GetFileInformation take a_nMs; the highest number of operations
// that ran at once is counted.
void SetTestInfoDelay(int a_nMs);
int MaxConcurrentOperations();
int TestUnmountCalls();

// The recorded sessions, oldest first, and forgetting them.
std::vector<DriveSession> TestSessions();
void ClearTestSessions();
// The first session whose first call starts with a_szPrefix, waiting up to
// a few seconds for it to be closed (release arrives after close(2)).
// Returns an empty session when there is none.
DriveSession WaitForSession(const std::string& a_szPrefix);
// The number of recorded calls that start with a_szPrefix.
int CountCalls(const std::string& a_szPrefix);

DOKAN_OPERATIONS TestOperations();

// FILETIME of a POSIX time in seconds.
uint64_t FileTimeOfUnix(int64_t a_nSeconds);

// One mount of the test drive at $HOSTVOLUME_MOUNT_ROOT/<letter>.
class MountedDrive {
 public:
  explicit MountedDrive(WCHAR a_cLetter = u'u', uint16_t a_nThreads = 0,
                        uint32_t a_nOptions = DOKAN_OPTION_KEEP_ALIVE);
  ~MountedDrive();
  MountedDrive(const MountedDrive&) = delete;
  MountedDrive& operator=(const MountedDrive&) = delete;

  bool IsUp() const { return m_bUp; }
  const std::string& Root() const { return m_root.Path(); }
  const std::string& MountPoint() const { return m_szMountPoint; }
  // The local path of a path inside the mount ("/a" or "a").
  std::string Path(const std::string& a_szInside) const;
  DOKAN_OPTIONS* Options() { return &m_options; }
  DOKAN_OPERATIONS* Operations() { return &m_operations; }
  pthread_t Thread() { return m_thread.native_handle(); }
  // Waits for DokanMain to return (after an unmount) and gives its result.
  int WaitForEnd();
  // fusermount3 -u; true when it succeeded.
  bool UnmountWithHelper();

 private:
  TempDir m_root;  // destroyed last: never while mounted
  std::string m_szMountPoint;
  DOKAN_OPTIONS m_options;
  DOKAN_OPERATIONS m_operations;
  std::atomic<bool> m_bEnded{false};
  int m_nResult = -100;
  bool m_bUp = false;
  std::thread m_thread;
};
