// A trial server in the test process over a fresh folder, with the users
// "alice" (password "wonder land") and the built-in sample account, a clock
// the test can move, and helpers to log the remote-protocol module in and to
// count the requests the server received.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "trial_server/trial_server.h"

class LiveServer {
 public:
  // a_fnAdjust may change the options (prefix, TLS, ...) before the start.
  explicit LiveServer(void (*a_fnAdjust)(TrialServerOptions*) = nullptr);
  ~LiveServer();

  TrialServer* Server() { return m_pServer.get(); }
  const std::string& Root() const { return m_root.Path(); }
  std::string RootFile(const std::string& a_szRelative) const { return m_root.Sub(a_szRelative); }
  const std::string& DataFolder() const { return m_szData; }
  // "127.0.0.1:PORT", as a server address of the settings.
  std::string Address() const;

  // Initializes the module for this server and logs in (batch mode, quiet).
  // Returns HttpVesmoInit's result.
  int Login(const std::string& a_szLogin = "alice", const std::string& a_szPassword = "wonder land",
            int a_bHttps = 0);

  // Moves the server's session clock forward.
  void AdvanceClock(int64_t a_nSeconds) { m_nClockOffset += a_nSeconds; }

  std::vector<TrialLogRecord> Log() { return TrialServerLog(m_pServer.get()); }
  void ClearLog() { TrialServerClearLog(m_pServer.get()); }
  // Number of logged requests with this cmd (and, when given, this outcome).
  int Count(const std::string& a_szCmd, const std::string& a_szOutcome = "");

 private:
  TempDir m_root;
  TempDir m_home;
  std::string m_szData;
  std::atomic<int64_t> m_nClockOffset{0};
  TrialServerPtr m_pServer;
};
