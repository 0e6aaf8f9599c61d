// A trial server in the test process over a fresh folder, with the users
// "alice" (password "wonder land") and the built-in sample account, a clock
// the test can move, the settings of a mount of it, and the request log.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "fs/mount.h"
#include "tests/support/test_support.h"
#include "trial_server/trial_server.h"

class LiveServer {
 public:
  // adjust may change the options (prefix, TLS, ...) before the start.
  explicit LiveServer(void (*adjust)(TrialServerOptions*) = nullptr);

  TrialServer* server() { return server_.get(); }
  const std::string& root() const { return root_.Path(); }
  std::string root_file(const std::string& relative) const { return root_.Sub(relative); }
  // "127.0.0.1:PORT", as a server address of the settings.
  std::string address() const;
  // The per-user data folder of mounts of this server.
  const std::string& data_folder() const { return data_; }

  // Settings of a mount of this server: plain HTTP, no diagnostics, the
  // data folder above and a temporary folder of its own.
  hv::Settings settings(const std::string& login = "alice",
                        const std::string& password = "wonder land") const;

  // A mount of this server with the given settings, not logged in yet.
  std::unique_ptr<hv::Mount> mount(const hv::Settings& settings, hv::Clock* clock = nullptr,
                                   hv::LoginUi* ui = nullptr);

  // Moves the server's session clock forward.
  void advance_clock(int64_t seconds) { clock_offset_ += seconds; }

  std::vector<TrialLogRecord> log() { return TrialServerLog(server_.get()); }
  void clear_log() { TrialServerClearLog(server_.get()); }
  // Number of logged requests with this cmd (and, when given, this outcome).
  int count(const std::string& cmd, const std::string& outcome = "");
  // Turns injected faults on (kNone: off).
  void set_faults(TrialFaultKind kind, double rate = 1.0);

 private:
  TempDir root_;
  TempDir home_;
  std::string data_;
  std::atomic<int64_t> clock_offset_{0};
  TrialServerPtr server_;
};
