// VesmoSession: the state of the remote-protocol module (the exchange, the
// header protocol, the login and the command set), one per process.
//
// Constant after start-up (set by HttpVesmoInit on the main thread, before
// the drive is mounted): szVersion, szUserDataPath, szScript,
// szModuleLogPath, szProfilePattern, pfnRelogin. The address and login
// data (szServer, szServerPath, bIsHttps, wDriveLetter, szLogin, szPasswd)
// are touched only by the login and its dialog, which run one at a time;
// the exchanges of other threads read the address through
// GetServerAddress, which the login publishes.
// Shared while mounted: the session text (replaced by every parsed answer,
// read whole by every command: always through GetSessionText and
// SetSessionText), nMaxHandle (atomic, only grows), fModuleLog (locked).
// The output switches nOutputFlags live with the diagnostic output
// (g_nOutputFlags in startup/diag.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "startup/diag.h"

struct VesmoSession {
  std::string szServer;      // host name, may carry ":port"
  std::string szServerPath;  // folder before the script; no trailing separator
  int bIsHttps = 1;
  char wDriveLetter = 'u';
  std::string szLogin;
  std::string szPasswd;      // the password, or its 40-digit SHA-1 hex form
  std::string szVersion;
  std::string szUserDataPath;
  std::string szScript = "connect.php";
  std::string szModuleLogPath;   // szUserDataPath + "httpvesmo.log"
  std::string szProfilePattern;  // szUserDataPath + "*.prof"

  std::mutex sessionMutex;  // guards szSession
  std::string szSession;    // session text of the latest parsed answer

  std::atomic<uint32_t> nMaxHandle{0};  // highest remote handle seen
  LogFile fModuleLog;                   // httpvesmo.log, may be closed

  // Called by the exchange when the server says the session is not logged
  // in; returns 1 when logged in again. Set by HttpVesmoInit.
  int (*pfnRelogin)(int a_bShowDialog) = nullptr;
};

extern VesmoSession g_VesmoSession;

// The server's address as the exchanges use it.
struct ServerAddress {
  std::string szServer;
  std::string szServerPath;
  int bIsHttps = 1;
};

// Publishes szServer, szServerPath and bIsHttps to the exchanges (by the
// login, before its requests; a re-login's dialog may have changed them).
void PublishServerAddress();

// A complete copy of the published address.
ServerAddress GetServerAddress();

// A complete copy of the current session text.
std::string GetSessionText();

// Replaces the session text as a whole; readers see the old or the new text.
// The calling thread also keeps it as the session of its latest answer.
void SetSessionText(const std::string& a_szSession);

// The session text of the latest answer parsed on the calling thread: the
// login takes its proof from its own cookie answer, whatever answers other
// threads receive meanwhile.
std::string GetThreadSessionText();

// Raises nMaxHandle to a_nHandle when that is larger; never loses a larger
// value stored by another thread.
void RaiseMaxHandle(uint32_t a_nHandle);
